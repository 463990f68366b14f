#include "store/front_records.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/ids.h"
#include "store/paths.h"

namespace store {

std::string sniff_image_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
  return "application/octet-stream";
}

core::Result<core::ojson> build_book_entry(const BookMeta& m) {
  core::ojson cover_data = nullptr;
  fs::path cover = cover_path(m.id);
  if (core::is_plain_component(m.id) && core::path_status_readable(cover)) {
    auto bytes = core::read_file_bytes(cover);
    if (!bytes) return core::fail(bytes.error());
    cover_data = fmt::format("data:{};base64,{}", sniff_image_type(*bytes), core::base64_encode(*bytes));
  }
  core::ojson o = core::ojson::object();
  o["id"] = m.id;
  o["title"] = m.title;
  o["cover"] = core::or_null(m.cover);
  o["coverData"] = std::move(cover_data);
  o["genre"] = core::or_null(m.genre);
  o["description"] = core::or_null(m.description);
  o["author"] = core::or_null(m.author);
  o["targetWords"] = core::or_null(m.target_words);
  o["tags"] = m.tags ? core::ojson(core::to_compact(core::ojson(*m.tags))) : core::ojson(nullptr);
  o["wordCount"] = m.word_count;
  o["chapterCount"] = m.chapter_count;
  o["createdAt"] = m.created_at;
  o["updatedAt"] = m.updated_at;
  o["status"] = m.status;
  o["worldviewId"] = core::or_null(m.worldview_id);
  return o;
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
  o.get_ref<core::ojson::object_t&>().reserve(12);
  o["id"] = c.id;
  o["bookId"] = book_id;
  o["volumeId"] = core::or_null(volume_id);
  o["title"] = c.title;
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
  out += c.target_words ? fmt::format("{}", *c.target_words) : std::string("null");
  out += fmt::format(",\"sortOrder\":{},\"createdAt\":", c.sort_order);
  core::append_quoted(out, c.created_at);
  out += ",\"updatedAt\":";
  core::append_quoted(out, c.updated_at);
  out += '}';
}

}  // namespace store
