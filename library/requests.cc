/*
 * Decodes the request records by pairing each record with a table of its JSON member names and
 * fields, and handing that table to core::decode_into together with the type's name, an
 * expected-shape text and an element count. The table's order is the array form's element order,
 * so moving an entry changes how arrays decode. The true flag is given exactly to the record
 * members that are not std::optional.
 */
#include "library/requests.h"

namespace library {

using core::Field;
using core::JNode;
using core::RecordNames;
using core::Status;


namespace {

// Keys are the camelCase member names, and entries follow the struct's member order; title is the
// one true entry, as it is the one plain string.
const Field<CreateBookRequest> kCreateBook[] = {
    RECORD_FIELD(CreateBookRequest, "title", title, true),
    RECORD_FIELD(CreateBookRequest, "genre", genre, false),
    RECORD_FIELD(CreateBookRequest, "description", description, false),
    RECORD_FIELD(CreateBookRequest, "author", author, false),
    RECORD_FIELD(CreateBookRequest, "targetWords", target_words, false),
    RECORD_FIELD(CreateBookRequest, "tags", tags, false),
    RECORD_FIELD(CreateBookRequest, "status", status, false),
    RECORD_FIELD(CreateBookRequest, "worldviewId", worldview_id, false),
};

// All nine entries carry false, as every member of the record is optional.
const Field<UpdateBookRequest> kUpdateBook[] = {
    RECORD_FIELD(UpdateBookRequest, "title", title, false),
    RECORD_FIELD(UpdateBookRequest, "cover", cover, false),
    RECORD_FIELD(UpdateBookRequest, "genre", genre, false),
    RECORD_FIELD(UpdateBookRequest, "description", description, false),
    RECORD_FIELD(UpdateBookRequest, "author", author, false),
    RECORD_FIELD(UpdateBookRequest, "targetWords", target_words, false),
    RECORD_FIELD(UpdateBookRequest, "tags", tags, false),
    RECORD_FIELD(UpdateBookRequest, "status", status, false),
    RECORD_FIELD(UpdateBookRequest, "worldviewId", worldview_id, false),
};

// bookId and title carry true, the two plain strings; sortOrder may be left out.
const Field<CreateVolumeRequest> kCreateVolume[] = {
    RECORD_FIELD(CreateVolumeRequest, "bookId", book_id, true),
    RECORD_FIELD(CreateVolumeRequest, "title", title, true),
    RECORD_FIELD(CreateVolumeRequest, "sortOrder", sort_order, false),
};

const Field<UpdateVolumeRequest> kUpdateVolume[] = {
    RECORD_FIELD(UpdateVolumeRequest, "title", title, false),
    RECORD_FIELD(UpdateVolumeRequest, "sortOrder", sort_order, false),
};

// volumeId sits between bookId and title, so in the array form the second element is the volume
// and the third the title.
const Field<CreateChapterRequest> kCreateChapter[] = {
    RECORD_FIELD(CreateChapterRequest, "bookId", book_id, true),
    RECORD_FIELD(CreateChapterRequest, "volumeId", volume_id, false),
    RECORD_FIELD(CreateChapterRequest, "title", title, true),
    RECORD_FIELD(CreateChapterRequest, "content", content, false),
    RECORD_FIELD(CreateChapterRequest, "sortOrder", sort_order, false),
    RECORD_FIELD(CreateChapterRequest, "note", note, false),
    RECORD_FIELD(CreateChapterRequest, "targetWords", target_words, false),
};

// This order differs from kCreateChapter: volumeId is third and sortOrder last, so the two array
// forms are not interchangeable.
const Field<UpdateChapterRequest> kUpdateChapter[] = {
    RECORD_FIELD(UpdateChapterRequest, "title", title, false),
    RECORD_FIELD(UpdateChapterRequest, "content", content, false),
    RECORD_FIELD(UpdateChapterRequest, "volumeId", volume_id, false),
    RECORD_FIELD(UpdateChapterRequest, "status", status, false),
    RECORD_FIELD(UpdateChapterRequest, "note", note, false),
    RECORD_FIELD(UpdateChapterRequest, "targetWords", target_words, false),
    RECORD_FIELD(UpdateChapterRequest, "sortOrder", sort_order, false),
};

}  // namespace

// The count, 8, equals the table's eight entries and the count in the shape text.
Status read_into(const JNode& n, CreateBookRequest& out) {
  return core::decode_into(n, out, {"struct CreateBookRequest", "struct CreateBookRequest with 8 elements", 8}, kCreateBook);
}
// The count 8 against the nine table entries expresses this; with 9, every array would have to
// carry worldviewId.
Status read_into(const JNode& n, UpdateBookRequest& out) {
  // worldviewId alone may be left out of the array form.
  return core::decode_into(n, out, {"struct UpdateBookRequest", "struct UpdateBookRequest with 9 elements", 8}, kUpdateBook);
}
// As with the other records, the count equals the table length.
Status read_into(const JNode& n, CreateVolumeRequest& out) {
  return core::decode_into(n, out, {"struct CreateVolumeRequest", "struct CreateVolumeRequest with 3 elements", 3},
                     kCreateVolume);
}
Status read_into(const JNode& n, UpdateVolumeRequest& out) {
  return core::decode_into(n, out, {"struct UpdateVolumeRequest", "struct UpdateVolumeRequest with 2 elements", 2},
                     kUpdateVolume);
}
Status read_into(const JNode& n, CreateChapterRequest& out) {
  return core::decode_into(n, out, {"struct CreateChapterRequest", "struct CreateChapterRequest with 7 elements", 7},
                     kCreateChapter);
}
Status read_into(const JNode& n, UpdateChapterRequest& out) {
  return core::decode_into(n, out, {"struct UpdateChapterRequest", "struct UpdateChapterRequest with 7 elements", 7},
                     kUpdateChapter);
}

}  // namespace library
