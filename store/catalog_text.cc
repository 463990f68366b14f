/*
 * Writes a catalog as indented JSON text, appending to one string. catalog_text walks the volumes
 * and write_volume walks each volume's chapters, both through a Writer that holds the output and a
 * flag that turns false once any string could not be written exactly. The caller opens each object
 * or array, fills it with key or element calls one level deeper, and closes it with close at its
 * own level, two spaces per level.
 */
#include "store/catalog_text.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "core/json_write.h"

namespace store {

namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // One "key": value line at the given depth; the first of an object opens no comma.
  void key(int depth, std::string_view name, bool first) {
    out_ += first ? "\n" : ",\n";
    out_.append(static_cast<size_t>(depth) * 2, ' ');
    out_ += '"';
    out_ += name;
    out_ += "\": ";
  }
  // The append runs before the flag is read, so it still happens once exact_ is already false, and
  // one inexact string keeps the result false.
  void text(std::string_view s) { exact_ = core::append_quoted(out_, s) && exact_; }
  void number(int64_t n) {
    // Twenty-four bytes hold any int64_t in decimal, which takes at most nineteen digits and a
    // sign.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
  }
  void text_or_null(const std::optional<std::string>& s) {
    if (s) {
      text(*s);
    } else {
      out_ += "null";
    }
  }
  void number_or_null(const std::optional<int64_t>& n) {
    if (n) {
      number(*n);
    } else {
      out_ += "null";
    }
  }
  void close(int depth, char bracket) {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
    out_ += bracket;
  }
  // Opens element `index` of an array at the given depth.
  void element(int depth, size_t index) {
    out_ += index == 0 ? "\n" : ",\n";
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }
  std::string& out() { return out_; }
  bool exact() const { return exact_; }

 private:
  std::string& out_;
  bool exact_ = true;
};

// Keys are written in a fixed order that is part of the file's bytes, so moving a line changes the
// text. Nested keys sit one level below the chapter's opening brace.
void write_chapter(Writer& w, const CatalogChapter& c, int depth) {
  w.out() += '{';
  w.key(depth + 1, "id", true);
  w.text(c.id);
  w.key(depth + 1, "title", false);
  w.text(c.title);
  w.key(depth + 1, "volumeId", false);
  w.text_or_null(c.volume_id);
  w.key(depth + 1, "sortOrder", false);
  w.number(c.sort_order);
  w.key(depth + 1, "status", false);
  w.text(c.status);
  w.key(depth + 1, "note", false);
  w.text_or_null(c.note);
  w.key(depth + 1, "targetWords", false);
  w.number_or_null(c.target_words);
  w.key(depth + 1, "wordCount", false);
  w.number(c.word_count);
  w.key(depth + 1, "createdAt", false);
  w.text(c.created_at);
  w.key(depth + 1, "updatedAt", false);
  w.text(c.updated_at);
  w.close(depth, '}');
}

void write_volume(Writer& w, const CatalogVolume& v, int depth) {
  w.out() += '{';
  w.key(depth + 1, "id", true);
  w.text(v.id);
  w.key(depth + 1, "title", false);
  w.text(v.title);
  w.key(depth + 1, "sortOrder", false);
  w.number(v.sort_order);
  w.key(depth + 1, "createdAt", false);
  w.text(v.created_at);
  w.key(depth + 1, "chapters", false);
  // An empty list stays on one line as [] and gets no closing line.
  if (v.chapters.empty()) {
    w.out() += "[]";
  } else {
    w.out() += '[';
    for (size_t i = 0; i < v.chapters.size(); ++i) {
      w.element(depth + 2, i);
      write_chapter(w, v.chapters[i], depth + 2);
    }
    w.close(depth + 1, ']');
  }
  w.close(depth, '}');
}

}  // namespace

std::string catalog_text(const Catalog& catalog, bool* exact) {
  std::string out;
  size_t chapters = 0;
  for (const auto& v : catalog.volumes) chapters += v.chapters.size();
  // This is a size guess that avoids regrowing: a book of 2 volumes and 50 chapters reserves 256 +
  // 512 + 19200 = 19968 bytes.
  out.reserve(256 + catalog.volumes.size() * 256 + chapters * 384);
  Writer w(out);
  out += '{';
  w.key(1, "bookId", true);
  w.text(catalog.book_id);
  w.key(1, "volumes", false);
  if (catalog.volumes.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (size_t i = 0; i < catalog.volumes.size(); ++i) {
      // Volumes sit at level 2 (four spaces), their keys at level 3 and their chapters at level 4.
      w.element(2, i);
      write_volume(w, catalog.volumes[i], 2);
    }
    w.close(1, ']');
  }
  w.close(0, '}');
  if (exact) *exact = w.exact();
  return out;
}

}  // namespace store
