/*
 * Implements the read_into overloads. Each request type has a table of fields that maps a JSON
 * name to a member, and core::decode_into fills the record from that table and from a descriptor
 * holding two name texts and the field count. WorkshopData is not decoded field by field: the node
 * is converted whole to a JSON value.
 */
#include "planning/requests.h"

namespace planning {

using core::Field;
using core::JNode;
using core::Status;

namespace {

// The table order must match the struct's member order. The last flag of each entry is true
// exactly for the members that are not std::optional. Adding a member means adding an entry here
// and raising the count in the matching descriptor.
const Field<CreateOutlineNodeRequest> kCreateNode[] = {
    RECORD_FIELD(CreateOutlineNodeRequest, "book_id", book_id, true),
    RECORD_FIELD(CreateOutlineNodeRequest, "parent_id", parent_id, false),
    RECORD_FIELD(CreateOutlineNodeRequest, "title", title, true),
    RECORD_FIELD(CreateOutlineNodeRequest, "content", content, false),
    RECORD_FIELD(CreateOutlineNodeRequest, "chapter_id", chapter_id, false),
    RECORD_FIELD(CreateOutlineNodeRequest, "sort_order", sort_order, true),
};

const Field<UpdateOutlineNodeRequest> kUpdateNode[] = {
    RECORD_FIELD(UpdateOutlineNodeRequest, "title", title, false),
    RECORD_FIELD(UpdateOutlineNodeRequest, "content", content, false),
    RECORD_FIELD(UpdateOutlineNodeRequest, "chapter_id", chapter_id, false),
    RECORD_FIELD(UpdateOutlineNodeRequest, "sort_order", sort_order, false),
    RECORD_FIELD(UpdateOutlineNodeRequest, "parent_id", parent_id, false),
};

// Character requests use camelCase JSON names ("bookId", "extraFields"), while outline-node
// requests use snake_case ("book_id", "parent_id"). Each name is matched as written.
const Field<CreateCharacterRequest> kCreateCharacter[] = {
    RECORD_FIELD(CreateCharacterRequest, "bookId", book_id, true),
    RECORD_FIELD(CreateCharacterRequest, "name", name, true),
    RECORD_FIELD(CreateCharacterRequest, "role", role, false),
    RECORD_FIELD(CreateCharacterRequest, "age", age, false),
    RECORD_FIELD(CreateCharacterRequest, "gender", gender, false),
    RECORD_FIELD(CreateCharacterRequest, "appearance", appearance, false),
    RECORD_FIELD(CreateCharacterRequest, "personality", personality, false),
    RECORD_FIELD(CreateCharacterRequest, "background", background, false),
    RECORD_FIELD(CreateCharacterRequest, "avatar", avatar, false),
    RECORD_FIELD(CreateCharacterRequest, "extraFields", extra_fields, false),
};

const Field<UpdateCharacterRequest> kUpdateCharacter[] = {
    RECORD_FIELD(UpdateCharacterRequest, "name", name, false),
    RECORD_FIELD(UpdateCharacterRequest, "role", role, false),
    RECORD_FIELD(UpdateCharacterRequest, "age", age, false),
    RECORD_FIELD(UpdateCharacterRequest, "gender", gender, false),
    RECORD_FIELD(UpdateCharacterRequest, "appearance", appearance, false),
    RECORD_FIELD(UpdateCharacterRequest, "personality", personality, false),
    RECORD_FIELD(UpdateCharacterRequest, "background", background, false),
    RECORD_FIELD(UpdateCharacterRequest, "avatar", avatar, false),
    RECORD_FIELD(UpdateCharacterRequest, "extraFields", extra_fields, false),
};

// Goal names are camelCase too. The goal records carry no book field, in line with the goals
// table, which has no book_id column.
const Field<CreateGoalRequest> kCreateGoal[] = {
    RECORD_FIELD(CreateGoalRequest, "type", type, true),
    RECORD_FIELD(CreateGoalRequest, "targetWords", target_words, true),
    RECORD_FIELD(CreateGoalRequest, "startDate", start_date, true),
    RECORD_FIELD(CreateGoalRequest, "endDate", end_date, false),
};

const Field<UpdateGoalRequest> kUpdateGoal[] = {
    RECORD_FIELD(UpdateGoalRequest, "targetWords", target_words, false),
    RECORD_FIELD(UpdateGoalRequest, "currentWords", current_words, false),
};

}  // namespace

Status read_into(const JNode& n, CreateOutlineNodeRequest& out) {
  // The descriptor's count, 6 here, equals the number of entries in kCreateNode and also appears
  // in the second text. The other overloads follow the same pattern with 5, 10, 9, 4 and 2.
  return core::decode_into(
      n, out, {"struct CreateOutlineNodeRequest", "struct CreateOutlineNodeRequest with 6 elements", 6}, kCreateNode);
}
Status read_into(const JNode& n, UpdateOutlineNodeRequest& out) {
  return core::decode_into(
      n, out, {"struct UpdateOutlineNodeRequest", "struct UpdateOutlineNodeRequest with 5 elements", 5}, kUpdateNode);
}
Status read_into(const JNode& n, CreateCharacterRequest& out) {
  return core::decode_into(
      n, out, {"struct CreateCharacterRequest", "struct CreateCharacterRequest with 10 elements", 10},
      kCreateCharacter);
}
Status read_into(const JNode& n, UpdateCharacterRequest& out) {
  return core::decode_into(
      n, out, {"struct UpdateCharacterRequest", "struct UpdateCharacterRequest with 9 elements", 9},
      kUpdateCharacter);
}
Status read_into(const JNode& n, CreateGoalRequest& out) {
  return core::decode_into(n, out, {"struct CreateGoalRequest", "struct CreateGoalRequest with 4 elements", 4},
                           kCreateGoal);
}
Status read_into(const JNode& n, UpdateGoalRequest& out) {
  return core::decode_into(n, out, {"struct UpdateGoalRequest", "struct UpdateGoalRequest with 2 elements", 2},
                           kUpdateGoal);
}

core::Status read_into(const core::JNode& n, WorkshopData& out) {
  // Always succeeds: nothing is checked here, and the converted value replaces whatever out.value
  // held.
  out.value = core::to_json(n);
  return {};
}

}  // namespace planning
