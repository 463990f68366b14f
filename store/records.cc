/*
 * Decodes and encodes the two record files of a book folder: book metadata and the catalog of
 * volumes and their chapters. Each record type has a field table that pairs JSON keys with
 * members, and its read_into passes that table with a RecordNames to core::decode_into. Nested
 * lists are decoded through table entries whose lambdas call core::read_into on the vector, which
 * in turn uses the element's read_into, so chapter decoding must be defined before the volume
 * table and volume decoding before the catalog table. The to_ojson overloads rebuild the JSON with
 * the keys in the same order as the tables.
 */
#include "store/records.h"

namespace store {

using core::Field;
using core::JNode;
using core::RecordNames;
using core::Status;


namespace {

// The flag is false for exactly the members declared std::optional and true for every plain
// member, so a new field's flag should follow its type.
const Field<BookMeta> kBookMetaFields[] = {
    RECORD_FIELD(BookMeta, "id", id, true),
    RECORD_FIELD(BookMeta, "title", title, true),
    RECORD_FIELD(BookMeta, "cover", cover, false),
    RECORD_FIELD(BookMeta, "genre", genre, false),
    RECORD_FIELD(BookMeta, "description", description, false),
    RECORD_FIELD(BookMeta, "author", author, false),
    RECORD_FIELD(BookMeta, "targetWords", target_words, false),
    RECORD_FIELD(BookMeta, "tags", tags, false),
    RECORD_FIELD(BookMeta, "wordCount", word_count, true),
    RECORD_FIELD(BookMeta, "chapterCount", chapter_count, true),
    RECORD_FIELD(BookMeta, "createdAt", created_at, true),
    RECORD_FIELD(BookMeta, "updatedAt", updated_at, true),
    RECORD_FIELD(BookMeta, "status", status, true),
    RECORD_FIELD(BookMeta, "worldviewId", worldview_id, false),
};

const Field<CatalogChapter> kChapterFields[] = {
    RECORD_FIELD(CatalogChapter, "id", id, true),
    RECORD_FIELD(CatalogChapter, "title", title, true),
    RECORD_FIELD(CatalogChapter, "volumeId", volume_id, false),
    RECORD_FIELD(CatalogChapter, "sortOrder", sort_order, true),
    RECORD_FIELD(CatalogChapter, "status", status, true),
    RECORD_FIELD(CatalogChapter, "note", note, false),
    RECORD_FIELD(CatalogChapter, "targetWords", target_words, false),
    RECORD_FIELD(CatalogChapter, "wordCount", word_count, true),
    RECORD_FIELD(CatalogChapter, "createdAt", created_at, true),
    RECORD_FIELD(CatalogChapter, "updatedAt", updated_at, true),
};

}  // namespace

// The list-of-records fields need the record readers above to be visible.
Status read_into(const JNode& n, CatalogChapter& out) {
  // The count in the names (10) equals the number of entries in kChapterFields; adding or removing
  // a field means changing it and the text beside it too.
  static constexpr RecordNames names{"struct CatalogChapter", "struct CatalogChapter with 10 elements", 10};
  return core::decode_into(n, out, names, kChapterFields);
}

namespace {
// Decodes a chapter list element by element through the read_into above; the volume table reaches
// it from a lambda because the member is a vector, not a plain value.
Status read_chapters(const JNode& n, std::vector<CatalogChapter>& out) { return core::read_into(n, out); }

// Five entries, matching the 5 in the volume names; the last one decodes the nested chapter list
// into r.chapters.
const Field<CatalogVolume> kVolumeFields[] = {
    RECORD_FIELD(CatalogVolume, "id", id, true),
    RECORD_FIELD(CatalogVolume, "title", title, true),
    RECORD_FIELD(CatalogVolume, "sortOrder", sort_order, true),
    RECORD_FIELD(CatalogVolume, "createdAt", created_at, true),
    Field<CatalogVolume>{"chapters", true, [](const JNode& n, CatalogVolume& r) { return read_chapters(n, r.chapters); }},
};
}  // namespace

Status read_into(const JNode& n, CatalogVolume& out) {
  static constexpr RecordNames names{"struct CatalogVolume", "struct CatalogVolume with 5 elements", 5};
  return core::decode_into(n, out, names, kVolumeFields);
}

namespace {
Status read_volumes(const JNode& n, std::vector<CatalogVolume>& out) { return core::read_into(n, out); }

// Two entries, matching the 2 in the catalog names; "volumes" decodes each volume, and each volume
// its chapters.
const Field<Catalog> kCatalogFields[] = {
    RECORD_FIELD(Catalog, "bookId", book_id, true),
    Field<Catalog>{"volumes", true, [](const JNode& n, Catalog& r) { return read_volumes(n, r.volumes); }},
};
}  // namespace

Status read_into(const JNode& n, Catalog& out) {
  static constexpr RecordNames names{"struct Catalog", "struct Catalog with 2 elements", 2};
  return core::decode_into(n, out, names, kCatalogFields);
}

Status read_into(const JNode& n, BookMeta& out) {
  static constexpr RecordNames names{"struct BookMeta", "struct BookMeta with 14 elements", 14};
  return core::decode_into(n, out, names, kBookMetaFields);
}

// A linear scan that stops at the first match. The pointer points into the vector, so it stops
// being valid once the vector reallocates or the element is erased.
CatalogVolume* find_volume_by_id(std::vector<CatalogVolume>& volumes, std::string_view id) {
  for (auto& v : volumes) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

using core::ojson;
using core::or_null;

// Keys are inserted in the same order as kBookMetaFields; optional members go through or_null
// instead of being left out.
ojson to_ojson(const BookMeta& m) {
  ojson o = ojson::object();
  o["id"] = m.id;
  o["title"] = m.title;
  o["cover"] = or_null(m.cover);
  o["genre"] = or_null(m.genre);
  o["description"] = or_null(m.description);
  o["author"] = or_null(m.author);
  o["targetWords"] = or_null(m.target_words);
  o["tags"] = or_null(m.tags);
  o["wordCount"] = m.word_count;
  o["chapterCount"] = m.chapter_count;
  o["createdAt"] = m.created_at;
  o["updatedAt"] = m.updated_at;
  o["status"] = m.status;
  o["worldviewId"] = or_null(m.worldview_id);
  return o;
}

ojson to_ojson(const CatalogChapter& c) {
  ojson o = ojson::object();
  o["id"] = c.id;
  o["title"] = c.title;
  o["volumeId"] = or_null(c.volume_id);
  o["sortOrder"] = c.sort_order;
  o["status"] = c.status;
  o["note"] = or_null(c.note);
  o["targetWords"] = or_null(c.target_words);
  o["wordCount"] = c.word_count;
  o["createdAt"] = c.created_at;
  o["updatedAt"] = c.updated_at;
  return o;
}

ojson to_ojson(const CatalogVolume& v) {
  ojson o = ojson::object();
  o["id"] = v.id;
  o["title"] = v.title;
  o["sortOrder"] = v.sort_order;
  o["createdAt"] = v.created_at;
  ojson chapters = ojson::array();
  // Chapters are encoded in vector order, so the list order written is the order read back.
  for (const auto& c : v.chapters) chapters.push_back(to_ojson(c));
  o["chapters"] = std::move(chapters);
  return o;
}

ojson to_ojson(const Catalog& c) {
  ojson o = ojson::object();
  o["bookId"] = c.book_id;
  ojson volumes = ojson::array();
  for (const auto& v : c.volumes) volumes.push_back(to_ojson(v));
  o["volumes"] = std::move(volumes);
  return o;
}

}  // namespace store
