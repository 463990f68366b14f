/*
 * Reads and writes a book folder's book.json, catalog.json and chapter files, refusing any book,
 * volume or chapter id that is not one plain path component. Catalog reads go through the catalog
 * cache, and writes update it only when the written text reads back as exactly the catalog.
 * Catalog and stats writes can be split into a stage step and a place step, so their text is
 * flushed while other work goes on. Chapter moves and removals treat an absent file or an
 * impossible id as nothing to do.
 */
#include "store/book_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/files.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "store/book_lock.h"
#include "store/book_not_found.h"
#include "store/catalog_cache.h"
#include "store/catalog_text.h"
#include "store/paths.h"
#include "store/word_count_cache.h"

namespace store {

std::string book_not_found(std::string_view book_id) { return fmt::format("Book meta not found: {}", book_id); }

namespace {

// Strict parse of the JSON text, then read_into fills a default-constructed record; either error
// is passed on unchanged.
template <class R>
core::Result<R> parse_record(std::string_view text) {
  auto node = core::parse_strict(text);
  if (!node) return core::fail(node.error());
  R record;
  if (auto st = read_into(*node, record); !st) return core::fail(st.error());
  return record;
}

}  // namespace

// The book folder and its "volumes" and "covers" subfolders are created in that order; the first
// failure stops the rest.
core::Status ensure_book_dirs(std::string_view book_id) {
  if (!core::is_plain_component(book_id)) return core::fail(book_not_found(book_id));
  fs::path dir = book_dir(book_id);
  for (const fs::path& p : {dir, dir / "volumes", dir / "covers"}) {
    if (auto st = core::create_dir_all_0777(p); !st) return st;
  }
  return {};
}

core::Status ensure_volume_dir(std::string_view book_id, std::string_view volume_id) {
  if (!core::is_plain_component(book_id)) return core::fail(book_not_found(book_id));
  if (!core::is_plain_component(volume_id)) return core::fail(fmt::format("Volume not found: {}", volume_id));
  // A link or a file in the volume folder's place answers with the path, not a bare system text.
  fs::path dir = book_dir(book_id) / "volumes" / fs::path(volume_id);
  if (auto st = core::create_dir_all_0777(dir); !st) return core::fail(fmt::format("创建卷目录失败 {}: {}", dir.string(), st.error()));
  return {};
}

// Prefixes the parse error so the caller can tell a bad book.json from a bad catalog.
core::Result<BookMeta> parse_book_meta(std::string_view text) {
  auto r = parse_record<BookMeta>(text);
  if (!r) return core::fail("Failed to parse book meta: " + r.error());
  return r;
}

core::Result<Catalog> parse_catalog(std::string_view text) {
  auto r = parse_record<Catalog>(text);
  if (!r) return core::fail("Failed to parse catalog: " + r.error());
  return r;
}

// An impossible id reads as a missing book, the same answer as a missing file.
core::Result<BookMeta> read_book_meta(std::string_view book_id) {
  if (!core::is_plain_component(book_id)) return core::fail(book_not_found(book_id));
  fs::path path = book_meta_path(book_id);
  auto text = core::read_text_file(path);
  if (!text) {
    // Only a file whose status cannot be read counts as missing; the status is asked only
    // on failure, which keeps listing many books cheap.
    if (!core::path_status_readable(path)) return core::fail(book_not_found(book_id));
    return core::fail(text.error());
  }
  return parse_book_meta(*text);
}

// Checks only that the status of book.json can be read; the file is neither opened nor parsed.
core::Status check_book_exists(std::string_view book_id) {
  if (!core::is_plain_component(book_id) || !core::path_status_readable(book_meta_path(book_id)))
    return core::fail(book_not_found(book_id));
  return {};
}

// Creates the folders first, then replaces book.json atomically with pretty-printed JSON.
core::Status write_book_meta(std::string_view book_id, const BookMeta& meta) {
  if (auto st = ensure_book_dirs(book_id); !st) return st;
  return core::write_file_atomic(book_meta_path(book_id), core::to_pretty(to_ojson(meta)));
}

namespace {

// A catalog that does not read names its file and its book, so the author knows what to mend
// or restore; the reader's own text stays first.
std::string catalog_failure(std::string_view book_id, const fs::path& path, const std::string& error) {
  // Reads book.json again only to name the book by its title, falling back to the id when that
  // read fails.
  auto meta = read_book_meta(book_id);
  std::string book = meta ? meta->title : std::string(book_id);
  return fmt::format("{}（书籍《{}》的目录文件 {}）", error, book, path.string());
}

}  // namespace

// An impossible id and an unreadable catalog.json both answer with an empty catalog of that id
// instead of an error.
core::Result<SharedCatalog> read_catalog_shared(std::string_view book_id) {
  if (!core::is_plain_component(book_id)) return std::make_shared<const Catalog>(Catalog{std::string(book_id), {}});
  fs::path path = catalog_path(book_id);
  if (!core::path_status_readable(path)) return std::make_shared<const Catalog>(Catalog{std::string(book_id), {}});
  auto text = core::read_text_file(path);
  if (!text) return core::fail(catalog_failure(book_id, path, text.error()));
  // When the cache holds this path with the same text, its shared catalog comes back without
  // parsing again.
  auto catalog = parse_catalog_remembered(path, *text);
  if (!catalog) return core::fail(catalog_failure(book_id, path, catalog.error()));
  return catalog;
}

core::Result<Catalog> read_catalog(std::string_view book_id) {
  auto shared = read_catalog_shared(book_id);
  if (!shared) return core::fail(shared.error());
  // The copy is made from the shared value, so the cached catalog is never changed through it.
  return Catalog(**shared);
}

namespace {

// Writes the catalog's text; `keep` is called with the text when it reads back as exactly this
// catalog (a string that is not UTF-8 throughout would read back with replaced characters).
template <class Keep>
core::Status write_catalog_text(std::string_view book_id, const Catalog& catalog, Keep&& keep) {
  // Stage and place run back to back here, so the file is replaced before any cache update.
  auto staged = stage_catalog(book_id, catalog);
  if (!staged) return core::fail(staged.error());
  if (auto st = core::place_file_write(staged->write); !st) return st;
  // When the text is not exact the cache is left alone; its entry then no longer matches the
  // file's text, so the next read parses again.
  if (staged->exact) keep(std::move(staged->text));
  return {};
}

}  // namespace

// The catalog is copied for the cache because the caller keeps its own, which it may go on
// changing.
core::Status write_catalog(std::string_view book_id, const Catalog& catalog) {
  return write_catalog_text(book_id, catalog, [&](std::string text) {
    // Too large to keep: no copy either, and the entry of the old text goes.
    auto kept = catalog_worth_remembering(text.size()) ? std::make_shared<const Catalog>(catalog) : nullptr;
    remember_catalog(catalog_path(book_id), std::move(text), std::move(kept));
  });
}

// No size check here: put itself drops the entry when the text is too large to remember.
core::Status write_catalog_shared(std::string_view book_id, const SharedCatalog& catalog) {
  return write_catalog_text(book_id, *catalog, [&](std::string text) {
    remember_catalog(catalog_path(book_id), std::move(text), catalog);
  });
}

// Creates the book folders before staging, so staging fails on an impossible book id as
// ensure_book_dirs does.
core::Result<StagedCatalog> stage_catalog(std::string_view book_id, const Catalog& catalog) {
  if (auto st = ensure_book_dirs(book_id); !st) return core::fail(st.error());
  StagedCatalog staged;
  // catalog_text reports through the pointer whether its text reads back as exactly this catalog.
  staged.text = catalog_text(catalog, &staged.exact);
  std::string_view text = staged.text;
  auto write = core::stage_file_write(catalog_path(book_id), std::span<const std::string_view>(&text, 1));
  if (!write) return core::fail(write.error());
  staged.write = std::move(*write);
  return staged;
}

// Places a staged write, possibly long after staging; the cache only learns of the catalog once
// the file is in place.
core::Status place_catalog(std::string_view book_id, StagedCatalog staged, const SharedCatalog& catalog) {
  if (auto st = core::place_file_write(staged.write); !st) return st;
  if (staged.exact) remember_catalog(catalog_path(book_id), std::move(staged.text), catalog);
  return {};
}

// The catalog is moved into shared storage, so the returned pointer and the cache entry are the
// same object.
core::Result<SharedCatalog> write_catalog_kept(std::string_view book_id, Catalog&& catalog) {
  auto shared = std::make_shared<const Catalog>(std::move(catalog));
  if (auto st = write_catalog_shared(book_id, shared); !st) return core::fail(st.error());
  return shared;
}

core::Result<std::string> read_chapter_file(std::string_view book_id, std::string_view volume_id,
                                            std::string_view chapter_id) {
  fs::path path = chapter_file_path(book_id, volume_id, chapter_id);
  // The path is built before the ids are checked so that the message for an impossible id also
  // shows it.
  auto missing = [&] { return core::fail(fmt::format("章节文件不存在: {}", path.string())); };
  if (!core::is_plain_component(book_id) || !core::is_plain_component(volume_id) ||
      !core::is_plain_component(chapter_id))
    return missing();
  auto text = core::read_text_file(path);
  if (!text) {
    // Whether it is there is asked only on failure: a listing of thousands of chapters reads
    // each file with no stat beside it.
    if (!core::path_status_readable(path)) return missing();
    return core::fail(fmt::format("读取章节文件失败 {}: {}", path.string(), text.error()));
  }
  return text;
}

core::Status write_chapter_file(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id,
                                std::string_view content) {
  // Only the chapter id is checked here; ensure_book_dirs and ensure_volume_dir check the book and
  // volume ids.
  if (!core::is_plain_component(chapter_id)) return core::fail(fmt::format("章节不存在: {}", chapter_id));
  if (auto st = ensure_book_dirs(book_id); !st) return st;
  if (auto st = ensure_volume_dir(book_id, volume_id); !st) return st;
  return core::write_file_atomic(chapter_file_path(book_id, volume_id, chapter_id), content);
}

namespace {

// True only when all three ids are single plain path components.
bool plain_parts(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id) {
  return core::is_plain_component(book_id) && core::is_plain_component(volume_id) &&
         core::is_plain_component(chapter_id);
}

// lstat does not follow links, so a dangling link still counts as present.
bool exists_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

core::Status move_chapter_file(std::string_view book_id, std::string_view from_volume_id,
                               std::string_view to_volume_id, std::string_view chapter_id) {
  // Impossible ids and an absent source both count as success, with nothing moved.
  if (!plain_parts(book_id, from_volume_id, chapter_id) || !core::is_plain_component(to_volume_id)) return {};
  fs::path from = chapter_file_path(book_id, from_volume_id, chapter_id);
  // A link at the source is present too, and rename moves the link itself.
  if (!exists_no_follow(from)) return {};
  if (auto st = ensure_volume_dir(book_id, to_volume_id); !st) return st;
  fs::path to = chapter_file_path(book_id, to_volume_id, chapter_id);
  // rename replaces any file already at the destination; the errno text is returned without the
  // paths.
  if (::rename(from.c_str(), to.c_str()) != 0) return core::fail(core::errno_text(errno));
  // Both entries on disk; the move has landed, so a failed flush is not the caller's failure.
  (void)core::sync_dir(to.parent_path());
  (void)core::sync_dir(from.parent_path());
  return {};
}

core::Status remove_chapter_file(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id) {
  if (!plain_parts(book_id, volume_id, chapter_id)) return {};
  fs::path path = chapter_file_path(book_id, volume_id, chapter_id);
  if (!exists_no_follow(path)) return {};
  // ENOENT is tolerated because the file can vanish between the lstat and the unlink.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::fail(core::errno_text(errno));
  (void)core::sync_dir(path.parent_path());
  return {};
}

namespace {

// Sums the chapter lists of all volumes, e.g. volumes of 3 and 5 chapters give 8.
int64_t chapter_total(const std::vector<CatalogVolume>& volumes) {
  int64_t chapters = 0;
  for (const auto& volume : volumes) chapters += static_cast<int64_t>(volume.chapters.size());
  return chapters;
}

// Every other field of book.json is kept as read; only the word count, chapter count and update
// time are replaced.
core::Result<BookMeta> meta_with_totals(std::string_view book_id, const std::vector<CatalogVolume>& volumes,
                                        const std::optional<WrittenChapter>& written) {
  auto meta = read_book_meta(book_id);
  if (!meta) return core::fail(meta.error());
  auto words = count_book_words(book_id, volumes, written);
  if (!words) return core::fail(words.error());
  meta->word_count = *words;
  meta->chapter_count = chapter_total(volumes);
  // updated_at is set on every recount, even when both totals come out unchanged.
  meta->updated_at = core::utc_now_rfc3339();
  return meta;
}

}  // namespace

core::Status refresh_book_stats(std::string_view book_id, const std::vector<CatalogVolume>& volumes) {
  // The guard keeps the read of book.json and its rewrite from interleaving with another writer;
  // being recursive, it also works for a caller that already holds it.
  BookGuard guard = lock_book(book_id);
  auto meta = meta_with_totals(book_id, volumes, std::nullopt);
  if (!meta) return core::fail(meta.error());
  return write_book_meta(book_id, *meta);
}

core::Result<core::StagedWrite> stage_book_stats(std::string_view book_id, const std::vector<CatalogVolume>& volumes,
                                                 const std::optional<WrittenChapter>& written) {
  // Word counts come from the files as they are, except the chapter in `written`, whose given
  // count is used.
  auto meta = meta_with_totals(book_id, volumes, written);
  if (!meta) return core::fail(meta.error());
  // The folders are created only after the totals are known, so a failed recount creates nothing.
  if (auto st = ensure_book_dirs(book_id); !st) return core::fail(st.error());
  std::string text = core::to_pretty(to_ojson(*meta));
  std::string_view bytes = text;
  return core::stage_file_write(book_meta_path(book_id), std::span<const std::string_view>(&bytes, 1));
}

}  // namespace store
