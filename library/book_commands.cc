/*
 * Serves the book-level commands from the book folders under the data root. list_books gathers
 * every readable book's metadata, newest update first, and build_book_list turns such a list into
 * the JSON answer. get_books, sort_books and search_books therefore differ only in how they
 * reorder or filter between those two steps. Writers hold the book's lock while they read and
 * rewrite its files, and get_recent_writing_entry takes each book's lock in turn while it scans.
 * Search compares text through to_lower, which lowers ASCII directly and other characters through
 * a C.UTF-8 locale.
 */
#include "library/book_commands.h"

#include "core/text_space.h"
#include "core/utf8.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>

#include <fmt/format.h>

#include "core/files.h"
#include "core/parallel_for.h"
#include "core/ids.h"
#include "core/time_stamp.h"
#include "library/cover_thumbnail.h"
#include "library/opener.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/front_records.h"
#include "store/paths.h"

namespace library {

namespace fs = std::filesystem;
using store::BookMeta;

core::Result<std::vector<BookMeta>> list_books() {
  fs::path books = store::data_root() / "books";
  std::vector<BookMeta> out;
  std::vector<std::string> names;
  // A books folder that is missing or not readable answers with an empty list rather than an
  // error.
  if (!core::path_status_readable(books)) return out;
  auto listed = core::for_each_dir_entry(books, [&](const core::DirEntryView& entry) {
    // Names that are not valid UTF-8 are left out; returning true keeps the listing going.
    if (!core::is_valid_utf8(entry.name)) return true;
    // The entry's type comes with the listing; links (followed) and unknown types need a stat.
    if (entry.type != DT_DIR) {
      if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return true;
      struct stat st{};
      // A link is kept only when its target is a directory; a failed stat drops the entry quietly.
      if (::stat((books / entry.name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    }
    names.emplace_back(entry.name);
    return true;
  });
  // Only a failure of the listing itself fails the call; skipped entries never do.
  if (!listed) return core::fail(listed.error().error);
  // One small file per book: read side by side, kept in listing order.
  std::vector<std::optional<BookMeta>> metas(names.size());
  core::parallel_for(names.size(), [&](size_t i) {
    // A folder whose metadata cannot be read leaves its slot empty and is dropped below, so one
    // unreadable book never hides the others.
    if (auto meta = store::read_book_meta(names[i])) metas[i] = std::move(*meta);
  });
  for (auto& meta : metas) {
    if (meta) out.push_back(std::move(*meta));
  }
  // Newest first by updated_at; the sort is stable, so books with equal stamps keep their listing
  // order.
  std::stable_sort(out.begin(), out.end(),
                   [](const BookMeta& a, const BookMeta& b) { return a.updated_at > b.updated_at; });
  return out;
}

core::Result<core::ojson> build_book_list(const std::vector<BookMeta>& books) {
  // Each entry looks for the book's cover file: built side by side, answered in order.
  std::vector<core::Result<core::ojson>> entries(books.size());
  core::parallel_for(books.size(), [&](size_t i) { entries[i] = store::build_book_entry(books[i]); });
  core::ojson list = core::ojson::array();
  list.get_ref<core::ojson::array_t&>().reserve(books.size());
  for (auto& entry : entries) {
    // Every entry is built before any is checked; the first failed entry in order fails the whole
    // list. An empty input gives an empty JSON array.
    if (!entry) return core::fail(entry.error());
    list.push_back(std::move(*entry));
  }
  return list;
}

namespace {

locale_t utf8_locale() {
  // Made once on first use and kept for the process. If newlocale fails the value is a null
  // locale, and to_lower then leaves non-ASCII characters as they are.
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}



bool contains(const std::optional<std::string>& field, const std::string& query) {
  // An absent field never matches. A present one is lowered before the search, so the query must
  // already be lower-case.
  return field && to_lower(*field).find(query) != std::string::npos;
}

}  // namespace

// ASCII bytes are lowered by arithmetic alone; other characters are decoded, mapped with
// towlower_l and re-encoded. Example: É is 0xC3 0x89, a two-byte lead, so cp starts at 0x03 and
// becomes (0x03 << 6) | 0x09 = 0xC9. towlower_l gives 0xE9, which is appended as 0xC3 0xA9.
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      // 'A'..'Z' are 0x41..0x5A, and adding 32 gives 'a'..'z'; for example 'B' 0x42 becomes 0x62.
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    // The length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3, anything else 4.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Each continuation byte adds six bits; the i + k < n check stops at the end of a sequence cut
    // off by the end of the text.
    for (size_t k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    uint32_t lower = loc ? static_cast<uint32_t>(::towlower_l(static_cast<wint_t>(cp), loc)) : cp;
    core::append_utf8(out, lower);
    // The step is the full length even past the end of the text, which simply ends the loop.
    i += len;
  }
  return out;
}

// query must already be lowered, as search_books does. An empty query is found in every title, so
// every book is kept. The title is always searched; description and author only when present.
std::vector<BookMeta> filter_books(const std::vector<BookMeta>& books, const std::string& query) {
  std::vector<BookMeta> out;
  for (const auto& b : books) {
    if (to_lower(b.title).find(query) != std::string::npos || contains(b.description, query) ||
        contains(b.author, query))
      out.push_back(b);
  }
  return out;
}

core::Result<core::ojson> get_books() {
  auto books = list_books();
  if (!books) return core::fail(books.error());
  return build_book_list(*books);
}

core::Result<core::ojson> sort_books(std::string sort_by, std::optional<std::string> order) {
  auto books = list_books();
  if (!books) return core::fail(books.error());
  // Only the exact text "asc" sorts ascending; no order, or any other value such as "ASC", sorts
  // descending.
  bool ascending = order && *order == "asc";
  auto key_less = [&](const BookMeta& a, const BookMeta& b) {
    if (sort_by == "title") return a.title < b.title;
    if (sort_by == "created_at") return a.created_at < b.created_at;
    if (sort_by == "word_count") return a.word_count < b.word_count;
    // Any sort_by other than the three names falls back to updated_at.
    return a.updated_at < b.updated_at;
  };
  if (ascending) {
    std::stable_sort(books->begin(), books->end(), key_less);
  } else {
    // Descending is done by swapping the arguments. The sort stays stable, so ties keep
    // list_books' newest-first order.
    std::stable_sort(books->begin(), books->end(), [&](const BookMeta& a, const BookMeta& b) { return key_less(b, a); });
  }
  return build_book_list(*books);
}

core::Result<core::ojson> search_books(std::string query) {
  auto books = list_books();
  if (!books) return core::fail(books.error());
  // The query is lowered once here, which filter_books requires.
  return build_book_list(filter_books(*books, to_lower(query)));
}

core::Result<core::ojson> create_book(CreateBookRequest req) {
  std::string id = core::new_uuid_v4();
  std::string now = core::utc_now_rfc3339();
  // The lock is held until return, so the folders, the empty catalog and book.json are all written
  // before another writer of this id can start.
  store::BookGuard guard = store::lock_book(id);
  if (auto st = store::ensure_book_dirs(id); !st) return core::fail(st.error());
  // A new book starts with a catalog of no volumes.
  if (auto st = store::write_catalog(id, store::Catalog{id, {}}); !st) return core::fail(st.error());
  BookMeta meta;
  meta.id = id;
  meta.title = std::move(req.title);
  meta.genre = std::move(req.genre);
  meta.description = std::move(req.description);
  meta.author = std::move(req.author);
  meta.target_words = req.target_words;
  meta.tags = std::move(req.tags);
  meta.worldview_id = std::move(req.worldview_id);
  // A request without a status makes a "draft" book.
  meta.status = req.status.value_or("draft");
  meta.created_at = now;
  meta.updated_at = now;
  if (auto st = store::write_book_meta(id, meta); !st) return core::fail(st.error());
  // No cover file exists yet, so the entry's coverData is null.
  return store::build_book_entry(meta);
}

core::Status update_book(std::string id, UpdateBookRequest data) {
  // Read, change and write all happen under the book's lock, so concurrent updates of one book
  // cannot interleave.
  store::BookGuard guard = store::lock_book(id);
  auto meta = store::read_book_meta(id);
  if (!meta) return core::fail(meta.error());
  // Only fields present in the request change. Title and status unwrap the value, while the other
  // optional fields replace the stored optional as a whole.
  if (data.title) meta->title = std::move(*data.title);
  if (data.genre) meta->genre = std::move(data.genre);
  if (data.description) meta->description = std::move(data.description);
  if (data.author) meta->author = std::move(data.author);
  if (data.target_words) meta->target_words = data.target_words;
  if (data.tags) meta->tags = std::move(data.tags);
  if (data.status) meta->status = std::move(*data.status);
  if (data.worldview_id) {
    // A blank worldview id clears the link instead of storing blank text.
    if (core::is_blank(*data.worldview_id)) {
      meta->worldview_id.reset();
    } else {
      meta->worldview_id = std::move(data.worldview_id);
    }
  }
  // Every update refreshes updated_at, even one that changes no field, which moves the book to the
  // front of list_books' order.
  meta->updated_at = core::utc_now_rfc3339();
  return store::write_book_meta(id, *meta);
}

core::Status delete_book(std::string id) {
  // An id that is not one plain path component is refused before any path is built or removed from
  // it.
  if (!core::is_plain_component(id)) return core::fail(fmt::format("Book meta not found: {}", id));
  store::BookGuard guard = store::lock_book(id);
  fs::path dir = store::book_dir(id);
  // A book whose folder is already gone counts as deleted.
  if (!core::path_status_readable(dir)) return {};
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return core::fail(core::error_code_text(ec));
  return {};
}

core::Result<std::string> upload_cover(std::string book_id, std::vector<uint8_t> bytes) {
  store::BookGuard guard = store::lock_book(book_id);
  // A cover is accepted only for a book whose metadata can be read.
  if (auto meta = store::read_book_meta(book_id); !meta) return core::fail(meta.error());
  if (auto st = store::ensure_book_dirs(book_id); !st) return core::fail(st.error());
  fs::path path = store::cover_path(book_id);
  // The earlier cover's thumbnail goes first: whatever fails below, it is never shown again.
  std::error_code ec;
  fs::remove(store::cover_thumb_path(book_id), ec);
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto st = core::write_file_atomic(path, data); !st) return core::fail(st.error());
  // A picture that cannot be made small simply has none: the shelf draws the cover itself.
  (void)write_cover_thumbnail(book_id, data);
  std::string absolute = fs::absolute(path).string();
  auto meta = store::read_book_meta(book_id);
  // If the metadata cannot be read at this point, the cover stays written and its path is
  // returned, but book.json is left as it was.
  if (!meta) return absolute;
  meta->cover = absolute;
  meta->updated_at = core::utc_now_rfc3339();
  if (auto st = store::write_book_meta(book_id, *meta); !st) return core::fail(st.error());
  return absolute;
}

core::Status open_book_folder(std::string book_id) {
  fs::path dir = store::book_dir(book_id);
  // The id must be a plain component and the folder readable before any program is started.
  if (!core::is_plain_component(book_id) || !core::path_status_readable(dir))
    return core::fail(fmt::format("文件夹不存在: {}", dir.string()));
  if (auto st = spawn_detached({opener_program(), dir.string()}); !st)
    return core::fail(fmt::format("无法打开文件夹: {}", st.error()));
  return {};
}

core::Result<core::ojson> get_recent_writing_entry() {
  auto books = list_books();
  if (!books) return core::fail(books.error());
  const BookMeta* best_book = nullptr;
  store::CatalogChapter best;
  // Books come in list_books order and chapters in catalog order; the strict > below keeps the
  // first chapter seen among equal stamps.
  for (const auto& book : *books) {
    // Held so that a chapter moving between folders is never seen half-way.
    store::BookGuard guard = store::lock_book(book.id);
    auto catalog = store::read_catalog(book.id);
    if (!catalog) return core::fail(catalog.error());
    for (const auto& volume : catalog->volumes) {
      for (const auto& chapter : volume.chapters) {
        // Each chapter's file must be readable: one that is not fails the whole command, though
        // its text is not used.
        if (auto text = store::read_chapter_file(book.id, volume.id, chapter.id); !text) return core::fail(text.error());
        if (!best_book || chapter.updated_at > best.updated_at) {
          best_book = &book;
          best = chapter;
        }
      }
    }
  }
  // When no book has any chapter, the answer is JSON null.
  if (!best_book) return core::ojson(nullptr);
  core::ojson o = core::ojson::object();
  o["bookId"] = best_book->id;
  o["bookTitle"] = best_book->title;
  o["chapterId"] = best.id;
  o["chapterTitle"] = best.title;
  o["updatedAt"] = best.updated_at;
  o["wordCount"] = best.word_count;
  return o;
}

}  // namespace library
