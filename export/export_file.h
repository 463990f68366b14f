#pragma once
// Writing an export into a folder the author chose.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace exporting {

// Writes the file atomically. An export killed mid-write leaves its temporary file beside the
// author's file, where nothing else would ever remove it: the next export into that folder
// removes such leftovers of ours from earlier runs first.
core::Status write_export_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace exporting
