/*
 * Declares the request records and their read_into decoders. Create records hold some members as
 * plain values and the rest as std::optional. Update records hold only optionals, so a member left
 * out stays distinguishable from an empty string or zero.
 */
#pragma once
// The request records of the outline-node, character and goal commands, decoded from an object
// (members by name) or an array (one element per field in declared order).
#include <cstdint>
#include <optional>
#include <string>

#include "core/decode.h"

namespace planning {

struct CreateOutlineNodeRequest {
  std::string book_id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> chapter_id;
  // int32_t is the same width that Statement::int32 accepts when reading an integer column.
  int32_t sort_order = 0;
};

struct UpdateOutlineNodeRequest {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> chapter_id;
  std::optional<int32_t> sort_order;
  std::optional<std::string> parent_id;
};

struct CreateCharacterRequest {
  std::string book_id;
  std::string name;
  std::optional<std::string> role;
  // age and extra_fields are text, like the TEXT columns of the same names; extra_fields carries
  // its content as one string.
  std::optional<std::string> age;
  std::optional<std::string> gender;
  std::optional<std::string> appearance;
  std::optional<std::string> personality;
  std::optional<std::string> background;
  std::optional<std::string> avatar;
  std::optional<std::string> extra_fields;
};

struct UpdateCharacterRequest {
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> age;
  std::optional<std::string> gender;
  std::optional<std::string> appearance;
  std::optional<std::string> personality;
  std::optional<std::string> background;
  std::optional<std::string> avatar;
  std::optional<std::string> extra_fields;
};

struct CreateGoalRequest {
  std::string type;
  // int64_t is the width Statement::int64 reads from INTEGER columns. The dates are kept as text,
  // as in the goals table.
  int64_t target_words = 0;
  std::string start_date;
  std::optional<std::string> end_date;
};

// Both members are optional, and the record carries no goal id.
struct UpdateGoalRequest {
  std::optional<int64_t> target_words;
  std::optional<int64_t> current_words;
};

core::Status read_into(const core::JNode& n, CreateOutlineNodeRequest& out);
core::Status read_into(const core::JNode& n, UpdateOutlineNodeRequest& out);
core::Status read_into(const core::JNode& n, CreateCharacterRequest& out);
core::Status read_into(const core::JNode& n, UpdateCharacterRequest& out);
core::Status read_into(const core::JNode& n, CreateGoalRequest& out);
core::Status read_into(const core::JNode& n, UpdateGoalRequest& out);

// The `data` argument of save_outline_workshop: any JSON value, checked by the save itself.
struct WorkshopData {
  core::json value;
};

core::Status read_into(const core::JNode& n, WorkshopData& out);

}  // namespace planning
