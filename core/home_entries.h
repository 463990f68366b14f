#pragma once
// Checks for the entries a journal or note names before it acts on them. A journal acts only
// inside the folder it belongs to (its home) and never through a link: a hand-edited or crafted
// one must not move, write or delete anything elsewhere.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace core {

namespace fs = std::filesystem;

// The path a journal names below its home, when it is one: relative, every component a plain
// name (not empty, "." or "..", no NUL). Otherwise nothing.
std::optional<fs::path> plain_relative_path(std::string_view text);

// Whether the entry `relative` (a plain relative path) below `home` is reached without a link:
// every folder on the way is a real folder or missing. The entry itself may be anything, as a
// rename or removal acts on the entry and never through it. The error is the first folder on
// the way that is a link or no folder, as a path below `home`.
std::expected<void, fs::path> reached_without_link(const fs::path& home, const fs::path& relative);

}  // namespace core
