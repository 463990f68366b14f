#pragma once
// Downloading an update package named by the front end, checking its SHA-256 when given,
// saving it in the per-user update folder and handing it to the opener.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace library {

struct UpdateDownloadLimits {
  uint64_t max_bytes = uint64_t{4} << 30;  // larger packages are refused
};

// The saved file's name: the address's last segment without its query, every character other
// than an ASCII letter, digit, "-", "." or "_" turned into "_"; "plotwick-update" when nothing
// (or only dots) remains.
std::string update_file_name(std::string_view address);

// Answers the saved file's full path.
core::Result<std::string> download_and_open_update(std::string url, std::optional<std::string> sha256);
core::Result<std::string> download_and_open_update_body(std::string url, std::optional<std::string> sha256,
                                                        const UpdateDownloadLimits& limits);

}  // namespace library
