#pragma once
// Ids a route takes from the request target: missing -> 400 "Missing ...", not one plain path
// component -> 400 "Invalid ..." (they become folder and file names).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.h"
#include "localapi/reply.h"
#include "localapi/url.h"

namespace localapi {

inline std::expected<std::string, ApiReply> checked_id(std::optional<std::string> id, std::string_view missing,
                                                       std::string_view invalid) {
  if (!id) return std::unexpected(api_error_response(missing, 400));
  if (!core::is_plain_component(*id)) return std::unexpected(api_error_response(invalid, 400));
  return std::move(*id);
}

inline std::expected<std::string, ApiReply> query_book(const ApiRequest& r) {
  return checked_id(query_book_id(r.target), "Missing book_id parameter", "Invalid book_id");
}

// A book named by the query alone, where the path holds another id: none when not named.
inline std::expected<std::optional<std::string>, ApiReply> named_query_book(const ApiRequest& r) {
  auto given = query_book_param(r.target);
  if (!given) return std::nullopt;
  auto checked = checked_id(std::move(given), "Missing book_id parameter", "Invalid book_id");
  if (!checked) return std::unexpected(checked.error());
  return std::move(*checked);
}

inline std::expected<std::string, ApiReply> path_volume(const ApiRequest& r) {
  return checked_id(path_id_segment(r.target), "Missing volume_id", "Invalid volume_id");
}

inline std::expected<std::string, ApiReply> path_chapter(const ApiRequest& r) {
  return checked_id(path_id_segment(r.target), "Missing chapter_id", "Invalid chapter_id");
}

}  // namespace localapi
