/*
 * Turns book metadata, volumes and chapters into the JSON objects sent to the front end.
 * build_book_entry adds the cover's absolute path, its size and a fresh thumbnail from stat calls,
 * using cover_thumb_fresh to compare their times. chapter_entry builds a chapter as a value, while
 * append_chapter_entry writes the same fields as text straight into a caller's buffer, so the
 * chapter's content is not copied into a tree.
 */
#include "store/front_records.h"

#include <filesystem>

#include "core/files.h"
#include "core/ids.h"
#include "store/paths.h"

namespace store {

core::Result<core::ojson> build_book_entry(const BookMeta& m) {
  // The cover's bytes stay on disk: the page shows the file through the local-file scheme, so
  // a large picture costs no list load anything but one stat (and one more for its thumbnail).
  // Its size lets the page leave a huge picture undrawn (and shrink it) instead of decoding it.
  core::ojson cover_file = nullptr;
  core::ojson cover_size = nullptr;
  core::ojson cover_thumb = nullptr;
  // The id is checked to be one path component before it is joined into the cover's path;
  // otherwise all three cover fields stay null.
  if (core::is_plain_component(m.id)) {
    fs::path cover = cover_path(m.id);
    struct stat st{};
    if (::stat(cover.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      cover_file = fs::absolute(cover).string();
      cover_size = st.st_size;
      fs::path thumb = cover_thumb_path(m.id);
      struct stat thumb_st{};
      // A thumbnail that is missing, is not a regular file or is older than the cover leaves
      // coverThumb null.
      if (::stat(thumb.c_str(), &thumb_st) == 0 && S_ISREG(thumb_st.st_mode) && cover_thumb_fresh(st, thumb_st))
        cover_thumb = fs::absolute(thumb).string();
    }
  }
  core::ojson o = core::ojson::object();
  o["id"] = m.id;
  o["title"] = m.title;
  o["cover"] = core::or_null(m.cover);
  o["coverData"] = nullptr;
  o["coverFile"] = std::move(cover_file);
  o["coverSize"] = std::move(cover_size);
  o["coverThumb"] = std::move(cover_thumb);
  o["genre"] = core::or_null(m.genre);
  o["description"] = core::or_null(m.description);
  o["author"] = core::or_null(m.author);
  o["targetWords"] = core::or_null(m.target_words);
  // Tags travel as one string holding their compact JSON, not as an array.
  o["tags"] = m.tags ? core::ojson(core::to_compact(core::ojson(*m.tags))) : core::ojson(nullptr);
  o["wordCount"] = m.word_count;
  o["chapterCount"] = m.chapter_count;
  o["createdAt"] = m.created_at;
  o["updatedAt"] = m.updated_at;
  o["status"] = m.status;
  o["worldviewId"] = core::or_null(m.worldview_id);
  return o;
}

bool cover_thumb_fresh(const struct stat& cover, const struct stat& thumb) {
  // Seconds decide when they differ; otherwise nanoseconds decide, and equal times count as fresh.
  // A cover at 100.5 s with a thumbnail at 100.5 s is fresh; a thumbnail at 100.4 s is not.
  if (thumb.st_mtim.tv_sec != cover.st_mtim.tv_sec) return thumb.st_mtim.tv_sec > cover.st_mtim.tv_sec;
  return thumb.st_mtim.tv_nsec >= cover.st_mtim.tv_nsec;
}

core::ojson volume_entry(std::string_view book_id, const CatalogVolume& v) {
  core::ojson o = core::ojson::object();
  o["id"] = v.id;
  o["bookId"] = book_id;
  o["title"] = v.title;
  o["sortOrder"] = v.sort_order;
  o["createdAt"] = v.created_at;
  return o;
}

core::ojson chapter_entry(std::string_view book_id, const CatalogChapter& c,
                          const std::optional<std::string>& volume_id, std::string content) {
  core::ojson o = core::ojson::object();
  // Makes room for the twelve members set below.
  o.get_ref<core::ojson::object_t&>().reserve(12);
  o["id"] = c.id;
  o["bookId"] = book_id;
  o["volumeId"] = core::or_null(volume_id);
  o["title"] = c.title;
  // The content is moved in, so the chapter's text is not copied again.
  o["content"] = std::move(content);
  o["wordCount"] = c.word_count;
  o["status"] = c.status;
  o["note"] = core::or_null(c.note);
  o["targetWords"] = core::or_null(c.target_words);
  o["sortOrder"] = c.sort_order;
  o["createdAt"] = c.created_at;
  o["updatedAt"] = c.updated_at;
  return o;
}

namespace {

void append_text_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    core::append_quoted(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

void append_chapter_entry(std::string& out, std::string_view book_id, const CatalogChapter& c,
                          const std::optional<std::string>& volume_id, std::string_view content) {
  // Fields follow chapter_entry's order, which the matching bytes depend on.
  out += "{\"id\":";
  core::append_quoted(out, c.id);
  out += ",\"bookId\":";
  core::append_quoted(out, book_id);
  out += ",\"volumeId\":";
  append_text_or_null(out, volume_id);
  out += ",\"title\":";
  core::append_quoted(out, c.title);
  out += ",\"content\":";
  core::append_quoted_utf8(out, content);
  out += fmt::format(",\"wordCount\":{},\"status\":", c.word_count);
  core::append_quoted(out, c.status);
  out += ",\"note\":";
  append_text_or_null(out, c.note);
  out += ",\"targetWords\":";
  // An absent target is written as null, and a present one as a bare number.
  out += c.target_words ? fmt::format("{}", *c.target_words) : std::string("null");
  out += fmt::format(",\"sortOrder\":{},\"createdAt\":", c.sort_order);
  core::append_quoted(out, c.created_at);
  out += ",\"updatedAt\":";
  core::append_quoted(out, c.updated_at);
  out += '}';
}

}  // namespace store
