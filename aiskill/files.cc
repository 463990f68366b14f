/*
 * Carries out the AI-skill feature's file commands. Every path a caller gives is first passed
 * through resolve_skill_path, and paths are answered as text through path_text. Folder listings go
 * through each_entry, which wraps core::for_each_dir_entry and fills in the entry types the
 * listing leaves unknown; walk_md builds on it to find Markdown files recursively. Writes and log
 * appends open a descriptor first and check with fstat that it is a regular file before writing.
 * The debug log lives in a per-user folder opened by open_log_folder. Removal resolves links and
 * refuses anything outside the user skills folder.
 */
#include "aiskill/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "library/private_temp_dir.h"
#include "aiskill/paths.h"
#include "terminals/text.h"
#include "terminals/text_file.h"

namespace aiskill {

namespace fs = std::filesystem;

namespace {

struct DirEntry {
  std::string name;
  unsigned char type;  // DT_* of the entry itself
};

// Reads a folder's entries one by one, each with its own type (links not followed, looked up
// where the listing does not tell); `on_entry` returns false to stop.
template <class F>
std::expected<void, core::ListFailure> each_entry(const fs::path& dir, F&& on_entry) {
  // Whatever for_each_dir_entry reports is passed back unchanged; on_entry returning false ends
  // the listing early.
  return core::for_each_dir_entry(dir, [&](const core::DirEntryView& e) {
    unsigned char type = e.type;
    // fstatat runs relative to the listed folder with AT_SYMLINK_NOFOLLOW, so a link reports
    // DT_LNK rather than its target's type. Anything that is neither a folder nor a link becomes
    // DT_REG, and a failed fstatat leaves DT_UNKNOWN, which every caller treats as not a folder.
    if (type == DT_UNKNOWN) {
      struct stat st{};
      std::string name(e.name);
      if (::fstatat(e.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    return on_entry(DirEntry{std::string(e.name), type});
  });
}

// Links to folders are neither entered nor collected: each real folder is listed once, so
// the walk ends in time linear in the entries, and links in circles or to far-away trees
// (two links per level to the next folder once made it exponential) cost nothing.
core::Status walk_md(const fs::path& folder, std::vector<std::string>& found) {
  // Holds the first failure of a nested walk: returning false stops this listing too, and the
  // failure travels up one level at a time.
  core::Status status;
  auto listed = each_entry(folder, [&](const DirEntry& entry) {
    // Skipping every name that starts with "." also skips "." and "..", which would otherwise be
    // walked again without end.
    if (entry.name.starts_with(".")) return true;
    fs::path path = folder / entry.name;
    if (entry.type == DT_DIR) {
      status = walk_md(path, found);
      return status.has_value();
    }
    // Links to files fall through to the name test, as do broken links, so "a.md" pointing nowhere
    // is still collected.
    if (entry.type == DT_LNK && core::is_directory(path)) return true;
    // The name must have at least one character before ".md": "a.md" is kept.
    if (entry.name.size() > 3 && entry.name.ends_with(".md")) found.push_back(path_text(path));
    return true;
  });
  // Any listing failure ends the walk with that error, whether the folder itself or one of its
  // entries could not be read.
  if (!listed) return core::fail(listed.error().error);
  return status;
}

// The per-user log folder: <temp>/tandrel-<uid>/logs, both made 0700 and checked to be ours.
core::Result<std::pair<int, fs::path>> open_log_folder() {
  auto top = library::open_private_temp_dir("tandrel");
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // Built from the temp folder and the effective uid; used only to name a path in the error when
  // the private folder cannot be opened.
  fs::path guess = temp / fmt::format("tandrel-{}", ::geteuid()) / "logs";
  if (!top) return core::fail(fmt::format("Failed to create temp log dir {}: {}", path_text(guess), top.error()));
  fs::path logs = top->path() / "logs";
  // EEXIST is accepted because the folder outlives each call; the openat below, with O_NOFOLLOW
  // and O_DIRECTORY, refuses a link or a non-folder found in its place.
  if (::mkdirat(top->fd(), "logs", 0700) != 0 && errno != EEXIST)
    return core::fail(fmt::format("Failed to create temp log dir {}: {}", path_text(logs), core::errno_text(errno)));
  int fd = ::openat(top->fd(), "logs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return core::fail(fmt::format("Failed to create temp log dir {}: {}", path_text(logs), core::errno_text(errno)));
  struct stat st{};
  // The folder must belong to the effective user; if any group or other permission bit is set, it
  // is reset to 0700.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return core::fail(fmt::format("Failed to create temp log dir {}: not a private folder", path_text(logs)));
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0700);
  // The caller owns the descriptor and must close it.
  return std::pair{fd, logs};
}

}  // namespace

bool aiskill_dir_exists(const std::string& path) { return core::is_directory(resolve_skill_path(path)); }

bool aiskill_file_exists(const std::string& path) { return core::is_regular_file(resolve_skill_path(path)); }

core::Result<std::string> aiskill_read_file(const std::string& path) {
  fs::path resolved = resolve_skill_path(path);
  auto text = terminals::read_regular_text_file(resolved);
  if (!text) return core::fail(fmt::format("Failed to read {}: {}", path_text(resolved), text.error()));
  return text;
}

core::Status aiskill_write_file(const std::string& path, const std::string& content) {
  // For writing, the path chosen is the first candidate whose parent exists, so a new file lands
  // beside existing files.
  fs::path resolved = resolve_skill_path(path, true);
  if (resolved.has_parent_path()) {
    if (auto st = core::create_dir_all_0777(resolved.parent_path()); !st)
      return core::fail(fmt::format("Failed to create parent dirs: {}", st.error()));
  }
  auto failed = [&](const std::string& why) {
    return core::fail(fmt::format("Failed to write {}: {}", path_text(resolved), why));
  };
  // Without blocking: a named pipe with no reader fails at once instead of holding the window.
  int fd = ::open(resolved.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return failed(core::errno_text(errno));
  struct stat st{};
  // O_CREAT without O_TRUNC leaves existing content alone until fstat has shown a regular file, so
  // an opened pipe or device is never truncated.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed("not a regular file");
  }
  // err stays 0 or holds the errno of the first failing step; a failure in close is reported only
  // when nothing failed before it.
  int err = ::ftruncate(fd, 0) == 0 ? core::write_all(fd, content) : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return failed(core::errno_text(err));
  return {};
}

core::Status aiskill_remove_user_skill_dir(const std::string& path) {
  fs::path resolved = resolve_skill_path(path);
  fs::path skills = user_skills_dir();
  // The skills folder is resolved first, so this call fails when that folder is missing, even if
  // the target is missing too.
  auto skills_real = core::real_path(skills);
  if (!skills_real)
    return core::fail(fmt::format("Failed to resolve user skill dir {}: {}", path_text(skills), skills_real.error()));
  // A target whose status cannot be read counts as already gone: success, with nothing removed.
  if (!core::path_status_readable(resolved)) return {};
  auto target = core::real_path(resolved);
  if (!target) return core::fail(fmt::format("Failed to resolve {}: {}", path_text(resolved), target.error()));
  // Both sides are real paths, so ".." pieces or links that lead outside the skills folder are
  // refused before anything is removed.
  if (!core::path_within(*target, *skills_real))
    return core::fail(fmt::format("Refusing to remove non-user skill path: {}", path_text(*target)));
  std::error_code ec;
  // remove_all takes links inside the folder away as links; it never follows them.
  if (core::is_directory(*target)) {
    fs::remove_all(*target, ec);
  } else {
    fs::remove(*target, ec);
  }
  if (ec) return core::fail(fmt::format("Failed to remove {}: {}", path_text(*target), core::error_code_text(ec)));
  return {};
}

core::Result<core::ojson> aiskill_list_dir(const std::string& path) {
  fs::path resolved = resolve_skill_path(path);
  if (!core::is_directory(resolved))
    return core::fail(fmt::format("Failed to read dir {}: not a directory", path_text(resolved)));
  // Entries appear in the order the listing gives, without sorting.
  core::ojson entries = core::ojson::array();
  auto listed = each_entry(resolved, [&](const DirEntry& entry) {
    if (entry.name.starts_with(".")) return true;
    core::ojson item;
    item["name"] = terminals::to_utf8_lossy(entry.name);
    // A link to a folder, or an entry whose type stayed unknown, reports is_dir false.
    item["is_dir"] = entry.type == DT_DIR;
    entries.push_back(std::move(item));
    return true;
  });
  // An entry that cannot be read is skipped; only a folder that cannot be opened fails.
  if (!listed && !listed.error().at_entry)
    return core::fail(fmt::format("Failed to read dir {}: {}", path_text(resolved), listed.error().error));
  return entries;
}

core::Status find_md_files(const std::string& folder, std::vector<std::string>& found) {
  return walk_md(fs::path(folder), found);
}

core::Result<std::vector<std::string>> aiskill_find_md_files(const std::string& dir) {
  fs::path resolved = resolve_skill_path(dir);
  std::vector<std::string> found;
  // A missing path, or one that is no folder, answers an empty list rather than an error.
  if (!core::is_directory(resolved)) return found;
  if (auto st = find_md_files(resolved.string(), found); !st)
    return core::fail(fmt::format("Failed to search {}: {}", dir, st.error()));
  return found;
}

core::Result<core::ojson> aiskill_discover_skill_dirs(const std::string& base_path) {
  fs::path base = resolve_skill_path(base_path);
  core::ojson entries = core::ojson::array();
  if (!core::is_directory(base)) return entries;
  auto listed = each_entry(base, [&](const DirEntry& entry) {
    fs::path path = base / entry.name;
    // Unlike walk_md, a link to a folder is included here, since the folder test is made on the
    // full path.
    if (!core::is_directory(path) || entry.name.starts_with(".")) return true;
    fs::path skill_md = path / "SKILL.md";
    core::ojson item;
    item["name"] = terminals::to_utf8_lossy(entry.name);
    item["path"] = path_text(path);
    item["skill_md_path"] = path_text(skill_md);
    // A SKILL.md that exists but is no regular file counts as absent.
    item["has_skill_md"] = core::is_regular_file(skill_md);
    entries.push_back(std::move(item));
    return true;
  });
  if (!listed) {
    // Unlike aiskill_list_dir, an entry that cannot be read fails the whole discovery.
    if (listed.error().at_entry) return core::fail(fmt::format("Entry error: {}", listed.error().error));
    return core::fail(fmt::format("Failed to read dir {}: {}", base_path, listed.error().error));
  }
  return entries;
}

std::string aiskill_resolve_path(const std::string& path) {
  fs::path resolved = resolve_skill_path(path);
  auto real = core::real_path(resolved);
  // When the real path cannot be found, for example because nothing exists there, the resolved
  // path is answered instead.
  std::string text = path_text(real ? *real : resolved);
  // Every backslash becomes "/", just as resolve_skill_path does on input.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

core::Result<std::string> aiskill_relative_path(const std::string& path, const std::string& cwd) {
  // Works on text alone, without touching the disk; ".." stays a component of its own and is never
  // folded away.
  auto components = [](const std::string& text) {
    std::vector<std::string> parts;
    if (text.starts_with("/")) parts.emplace_back("/");
    size_t at = 0;
    // Using "<=" lets a trailing empty piece be read, and the npos break ends the loop.
    while (at <= text.size()) {
      size_t slash = text.find('/', at);
      std::string part = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      // Repeated separators and "." inside a path say nothing; a leading "." stays, as
      // the path starts there.
      if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    return parts;
  };
  auto whole = components(path), prefix = components(cwd);
  // Example: path "/a//b/./c" gives ["/","a","b","c"] and cwd "/a/b/" gives ["/","a","b"], so "c"
  // is answered; an absolute path against a relative cwd fails on the "/" component, and equal
  // paths answer "".
  if (prefix.size() > whole.size() || !std::equal(prefix.begin(), prefix.end(), whole.begin()))
    return core::fail("Path not under cwd: prefix not found");
  std::string rest;
  for (size_t i = prefix.size(); i < whole.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += whole[i];
  }
  return rest;
}

std::string temp_log_file_name(const std::string& file_name) {
  std::string out;
  size_t i = 0;
  while (i < file_name.size()) {
    auto c = static_cast<unsigned char>(file_name[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_';
    out += keep ? static_cast<char>(c) : '_';
    // One "_" per character, whatever its length in bytes.
    size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    i += length;
  }
  return out.empty() ? "aiskill-debug.log" : out;
}

core::Result<std::string> aiskill_append_temp_log(const std::string& file_name, const std::string& line) {
  auto folder = open_log_folder();
  if (!folder) return core::fail(folder.error());
  auto [dir_fd, logs] = *folder;
  std::string name = temp_log_file_name(file_name);
  std::string file = path_text(logs / name);
  // The folder is private, so the file is made for its owner alone, and never through a link.
  int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  // errno is saved before the close below, which could change it; the folder descriptor is closed
  // whether or not the file opened.
  int err = fd < 0 ? errno : 0;
  ::close(dir_fd);
  if (fd < 0) return core::fail(fmt::format("Failed to open temp log {}: {}", file, core::errno_text(err)));
  struct stat st{};
  // With O_NONBLOCK a pipe opens or fails at once without waiting, and fstat then refuses anything
  // that is not a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::fail(fmt::format("Failed to open temp log {}: not a regular file", file));
  }
  // The line and its newline go out in one write_all call, and O_APPEND puts them at the end of
  // the file.
  err = core::write_all(fd, line + "\n");
  ::close(fd);
  if (err != 0) return core::fail(fmt::format("Failed to write temp log {}: {}", file, core::errno_text(err)));
  return file;
}

}  // namespace aiskill
