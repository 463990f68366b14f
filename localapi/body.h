#pragma once
// Request bodies of the local HTTP API: read as UTF-8 text, decoded strictly into a record
// (unknown keys ignored; repeated keys, missing required keys, wrong types and trailing text
// refused with "Invalid JSON: {}").
#include <cstdint>
#include <optional>
#include <string>

#include "core/decode.h"
#include "localapi/request.h"

namespace localapi {

struct CreateVolumeReq {
  std::string title;
  std::optional<uint64_t> position;
};

struct UpdateVolumeReq {
  std::optional<std::string> title;
};

struct CreateChapterReq {
  std::string title;
  std::string volume_id;
  std::optional<std::string> content;
  std::optional<uint64_t> position;
};

struct UpdateChapterReq {
  std::optional<std::string> title;
  std::optional<std::string> volume_id;
  std::optional<std::string> content;
  std::optional<std::string> status;
};

struct ExecRequest {
  std::string command;
  std::optional<std::string> cwd;
  std::optional<uint64_t> timeout_secs;
};

core::Status read_into(const core::JNode& n, CreateVolumeReq& out);
core::Status read_into(const core::JNode& n, UpdateVolumeReq& out);
core::Status read_into(const core::JNode& n, CreateChapterReq& out);
core::Status read_into(const core::JNode& n, UpdateChapterReq& out);
core::Status read_into(const core::JNode& n, ExecRequest& out);

// The body as text, or the 400 reply that tells why it could not be read.
std::expected<std::string_view, ApiReply> read_body_text(const ApiRequest& request);

// Reads and decodes the body into R, or the 400 reply.
template <class R>
std::expected<R, ApiReply> decode_body(const ApiRequest& request);

ApiReply invalid_json(std::string_view reason);

template <class R>
std::expected<R, ApiReply> decode_body(const ApiRequest& request) {
  auto text = read_body_text(request);
  if (!text) return std::unexpected(text.error());
  auto node = core::parse_strict(*text);
  if (!node) return std::unexpected(invalid_json(node.error()));
  R record{};
  if (auto st = read_into(*node, record); !st) return std::unexpected(invalid_json(st.error()));
  return record;
}

}  // namespace localapi
