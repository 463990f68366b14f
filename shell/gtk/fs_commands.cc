/*
 * Serves file commands within a scope of granted files and folders. FsScope keeps each grant in
 * resolved form and admits a path that resolves to a granted file or lies under a granted folder.
 * run sends each path through checked_path against that scope, then answers with compact JSON
 * text. Line reading opens a stream and keeps it under a resource id until its last line has been
 * read or close_resource drops it.
 */
#include "shell/gtk/fs_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "core/path_text.h"
#include "shell/gtk/builtin_call.h"
#include "shell/gtk/path_commands.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// This compares whole components: folder /data admits /data and /data/x, but not /database, since
// "database" differs from "data" as a component.
bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

core::Result<std::string> answer_json(const core::json& value) { return core::to_compact(value); }

}  // namespace

// Symlinks in the existing part of the path are followed, so a link inside a granted folder is
// judged by its target. When resolving fails, the lexically normalized absolute path is used
// instead.
fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
  fs::path real = fs::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal();
  return real;
}

void FsScope::allow_file(const fs::path& path) {
  std::lock_guard lock(mutex_);
  files_.push_back(resolved_path(path));
}

void FsScope::allow_directory(const fs::path& path) {
  std::lock_guard lock(mutex_);
  folders_.push_back(resolved_path(path));
}

// Resolution happens before the lock, so no file system work is done while the lock is held.
bool FsScope::admits(const fs::path& path) const {
  fs::path real = resolved_path(path);
  std::lock_guard lock(mutex_);
  for (const auto& file : files_)
    if (real == file) return true;
  for (const auto& folder : folders_)
    if (is_within(real, folder)) return true;
  return false;
}

core::Result<fs::path> FsCommands::checked_path(const core::json& args) {
  auto text = text_arg(args, "path");
  if (!text) return core::fail(text.error());
  auto checked = core::path_from_text(*text);
  if (!checked) return core::fail(checked.error());
  fs::path path = *checked;
  if (args.contains("options") && args["options"].is_object()) {
    std::string base = optional_text_arg(args["options"], "baseDir");
    if (!base.empty()) {
      auto folder = base_directory(base, identifier_);
      if (!folder) return core::fail(folder.error());
      // With operator/, an absolute path replaces the base folder, so baseDir only takes effect
      // for relative paths.
      path = *folder / path;
    }
  }
  // This is where a relative path given without a baseDir is refused.
  if (!path.is_absolute() || !scope_.admits(path)) return core::fail(fmt::format("forbidden path: {}", path.string()));
  return path;
}

bool FsCommands::run(std::string_view command, const core::json& args, core::Result<std::string>& answer) {
  static const std::string_view kKnown[] = {"exists", "mkdir", "read_dir", "read_file", "read_text_file",
                                            "read_text_file_lines", "read_text_file_lines_next"};
  // Returning false leaves answer untouched; every command in this list returns true with answer
  // set.
  if (std::find(std::begin(kKnown), std::end(kKnown), command) == std::end(kKnown)) return false;

  if (command == "read_text_file_lines_next") {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer()) {
      answer = core::fail("missing required key rid");
      return true;
    }
    int64_t rid = args["rid"].get<int64_t>();
    // The lock is held through getline, so close_resource cannot drop the stream while it is being
    // read.
    std::lock_guard lock(mutex_);
    auto it = readers_.find(rid);
    if (it == readers_.end()) {
      answer = core::fail(fmt::format("unknown resource id {}", rid));
      return true;
    }
    std::string line;
    if (!std::getline(*it->second, line)) {
      // At end of file the stream is dropped and the answer is null, so a later next or close with
      // this rid fails as unknown.
      readers_.erase(it);
      answer = std::string("null");
      return true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!core::is_valid_utf8(line)) {
      answer = core::fail("stream did not contain valid UTF-8");
      return true;
    }
    answer = core::quote(line);
    return true;
  }

  auto path = checked_path(args);
  if (!path) {
    answer = core::fail(path.error());
    return true;
  }
  std::error_code ec;
  if (command == "exists") {
    answer = std::string(fs::exists(*path, ec) ? "true" : "false");
  } else if (command == "mkdir") {
    bool recursive = args.contains("options") && flag_arg(args["options"], "recursive");
    // create_directories returns false without an error for a folder that already exists, so only
    // the non-recursive form reports an existing path.
    bool made = recursive ? (fs::create_directories(*path, ec), !ec) : fs::create_directory(*path, ec);
    if (ec) {
      answer = core::fail(fmt::format("failed to create directory at path: {} with error: {}", path->string(), ec.message()));
    } else if (!made && !recursive) {
      answer = core::fail(fmt::format("failed to create directory at path: {} with error: File exists", path->string()));
    } else {
      answer = std::string("null");
    }
  } else if (command == "read_dir") {
    core::json entries = core::json::array();
    for (auto it = fs::directory_iterator(*path, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      // Errors reading an entry's type are ignored and read as false; only an iteration error
      // fails the whole listing.
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(type_ec)},
                         {"isFile", it->is_regular_file(type_ec)},
                         {"isSymlink", it->is_symlink(type_ec)}});
    }
    answer = ec ? core::Result<std::string>(core::fail(fmt::format("failed to read directory at path: {} with error: {}",
                                                                   path->string(), ec.message())))
                : answer_json(entries);
  } else if (command == "read_file" || command == "read_text_file") {
    auto bytes = core::read_file_bytes(*path);
    if (!bytes) {
      answer = core::fail(fmt::format("failed to read file at path: {} with error: {}", path->string(), bytes.error()));
    } else if (command == "read_file") {
      core::json list = core::json::array();
      // Bytes are answered as a JSON array of numbers, one per byte.
      for (unsigned char c : *bytes) list.push_back(c);
      answer = answer_json(list);
    } else if (!core::is_valid_utf8(*bytes)) {
      answer = core::fail("stream did not contain valid UTF-8");
    } else {
      answer = core::quote(*bytes);
    }
  } else {  // read_text_file_lines
    // The stream is opened before the lock is taken, and each successful open takes the next id.
    auto stream = std::make_unique<std::ifstream>(*path, std::ios::binary);
    if (!*stream) {
      answer = core::fail(fmt::format("failed to open file at path: {} with error: {}", path->string(),
                                      core::errno_text(errno)));
      return true;
    }
    std::lock_guard lock(mutex_);
    int64_t rid = next_rid_++;
    readers_.emplace(rid, std::move(stream));
    answer = std::to_string(rid);
  }
  return true;
}

core::Status FsCommands::close_resource(int64_t rid) {
  std::lock_guard lock(mutex_);
  if (readers_.erase(rid) == 0) return core::fail(fmt::format("unknown resource id {}", rid));
  return {};
}

}  // namespace shell::gtk
