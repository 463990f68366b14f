/*
 * Turns request bodies into typed records for the local API. Each field table maps a JSON key to a
 * member and marks whether it is required. Optional keys leave their std::optional member empty.
 * read_into hands decode_into the record's name, a description and a field count that matches its
 * table. decode_body chains read_body_text, strict parsing and read_into, and turns each failure
 * into a 400 reply.
 */
#include "localapi/body.h"

#include <fmt/format.h>

#include "core/files.h"
#include "localapi/reply.h"

namespace localapi {

using core::Field;
using core::JNode;
using core::Status;

namespace {

const Field<CreateVolumeReq> kCreateVolume[] = {
    RECORD_FIELD(CreateVolumeReq, "title", title, true),
    RECORD_FIELD(CreateVolumeReq, "position", position, false),
};

const Field<UpdateVolumeReq> kUpdateVolume[] = {
    RECORD_FIELD(UpdateVolumeReq, "title", title, false),
};

const Field<CreateChapterReq> kCreateChapter[] = {
    RECORD_FIELD(CreateChapterReq, "title", title, true),
    RECORD_FIELD(CreateChapterReq, "volume_id", volume_id, true),
    RECORD_FIELD(CreateChapterReq, "content", content, false),
    RECORD_FIELD(CreateChapterReq, "position", position, false),
};

// Every key is optional, so "{}" decodes to an update that names no change.
const Field<UpdateChapterReq> kUpdateChapter[] = {
    RECORD_FIELD(UpdateChapterReq, "title", title, false),
    RECORD_FIELD(UpdateChapterReq, "volume_id", volume_id, false),
    RECORD_FIELD(UpdateChapterReq, "content", content, false),
    RECORD_FIELD(UpdateChapterReq, "status", status, false),
};

const Field<ExecRequest> kExec[] = {
    RECORD_FIELD(ExecRequest, "command", command, true),
    RECORD_FIELD(ExecRequest, "cwd", cwd, false),
    RECORD_FIELD(ExecRequest, "timeout_secs", timeout_secs, false),
};

}  // namespace

Status read_into(const JNode& n, CreateVolumeReq& out) {
  return core::decode_into(n, out, {"struct CreateVolumeReq", "struct CreateVolumeReq with 2 elements", 2},
                           kCreateVolume);
}
Status read_into(const JNode& n, UpdateVolumeReq& out) {
  return core::decode_into(n, out, {"struct UpdateVolumeReq", "struct UpdateVolumeReq with 1 element", 1},
                           kUpdateVolume);
}
Status read_into(const JNode& n, CreateChapterReq& out) {
  return core::decode_into(n, out, {"struct CreateChapterReq", "struct CreateChapterReq with 4 elements", 4},
                           kCreateChapter);
}
Status read_into(const JNode& n, UpdateChapterReq& out) {
  return core::decode_into(n, out, {"struct UpdateChapterReq", "struct UpdateChapterReq with 4 elements", 4},
                           kUpdateChapter);
}
Status read_into(const JNode& n, ExecRequest& out) {
  return core::decode_into(n, out, {"struct ExecRequest", "struct ExecRequest with 3 elements", 3}, kExec);
}

std::expected<std::string_view, ApiReply> read_body_text(const ApiRequest& request) {
  // A body that could not be received is refused with its own reason before the UTF-8 check.
  if (request.body_error) return std::unexpected(api_error_response(*request.body_error, 400));
  if (!core::is_valid_utf8(request.body))
    return std::unexpected(api_error_response("stream did not contain valid UTF-8", 400));
  // The view points into request.body and is valid only while the request lives.
  return std::string_view(request.body);
}

ApiReply invalid_json(std::string_view reason) { return api_error_response(fmt::format("Invalid JSON: {}", reason), 400); }

}  // namespace localapi
