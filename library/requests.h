/*
 * Each struct's member order must match the order of its field table in requests.cc, since that
 * gives the array positions; the plain (non-optional) members are the ones the tables mark
 * required.
 */
#pragma once
// The request records of the book, volume and chapter commands, decoded from an object
// (members by name) or an array (one element per field in declared order).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.h"

namespace library {

// title is the one member that is not optional, so it is the one thing a create request must
// carry.
struct CreateBookRequest {
  std::string title;
  std::optional<std::string> genre;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<int64_t> target_words;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> status;
  std::optional<std::string> worldview_id;
};

// Unlike CreateBookRequest, every member is optional, and cover appears only here.
struct UpdateBookRequest {
  std::optional<std::string> title;
  std::optional<std::string> cover;  // accepted, has no effect
  std::optional<std::string> genre;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<int64_t> target_words;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> status;
  std::optional<std::string> worldview_id;  // a null folds into "not given"
};

struct CreateVolumeRequest {
  std::string book_id;
  std::string title;
  // When absent, create_volume uses 0.
  std::optional<int64_t> sort_order;
};

struct UpdateVolumeRequest {
  // update_volume replaces the title and sort order only when the matching member is given.
  std::optional<std::string> title;
  std::optional<int64_t> sort_order;
};

struct CreateChapterRequest {
  std::string book_id;
  std::optional<std::string> volume_id;
  std::string title;
  std::optional<std::string> content;
  std::optional<int64_t> sort_order;
  std::optional<std::string> note;
  std::optional<int64_t> target_words;
};

struct UpdateChapterRequest {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> volume_id;
  std::optional<std::string> status;
  std::optional<std::string> note;
  std::optional<int64_t> target_words;
  std::optional<int64_t> sort_order;
};

// Each overload fills `out` from an object or array node and answers the decoder's status.
core::Status read_into(const core::JNode& n, CreateBookRequest& out);
core::Status read_into(const core::JNode& n, UpdateBookRequest& out);
core::Status read_into(const core::JNode& n, CreateVolumeRequest& out);
core::Status read_into(const core::JNode& n, UpdateVolumeRequest& out);
core::Status read_into(const core::JNode& n, CreateChapterRequest& out);
core::Status read_into(const core::JNode& n, UpdateChapterRequest& out);

}  // namespace library
