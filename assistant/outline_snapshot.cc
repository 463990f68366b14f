#include "assistant/outline_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>

#include "assistant/book_bounds.h"
#include "assistant/debug_log.h"
#include "core/files.h"
#include "planning/outline_paths.h"
#include "store/paths.h"

namespace assistant {

namespace {

enum class Kind { Skip, Folder, File, LinkedFile, OtherLink };

// Links are followed to files only: a link to a folder could lead out of the book or in circles.
Kind kind_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Kind::Skip;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (!S_ISLNK(st.st_mode)) return Kind::Skip;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return Kind::LinkedFile;
  return Kind::OtherLink;
}

std::optional<std::string> link_text(const fs::path& path) {
  std::string text(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

// The file's text; none for anything but a regular UTF-8 file of at most `max_bytes`.
std::optional<std::string> read_small_text(const fs::path& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(got + 4096);  // the file grew since fstat
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > max_bytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  out.resize(got);
  if (!core::is_valid_utf8(out)) return std::nullopt;
  return out;
}

struct Walk {
  const WalkLimits& limits;
  size_t files = 0;
  bool complete = true;

  // Calls take(relative, full, kind) for every file and link; stops at the file bound.
  template <class Take>
  void run(const fs::path& folder, const std::string& prefix, Take&& take) {
    auto names = core::list_dir_names(folder);
    if (!names) return;
    for (const auto& name : *names) {
      if (!complete) return;
      if (name.empty() || name.front() == '.' || !core::is_valid_utf8(name)) continue;
      fs::path full = folder / name;
      std::string relative = prefix.empty() ? name : prefix + "/" + name;
      Kind kind = kind_of(full);
      if (kind == Kind::Folder) {
        run(full, relative, take);
      } else if (kind != Kind::Skip) {
        if (++files > limits.max_files) {
          complete = false;
          return;
        }
        take(relative, full, kind);
      }
    }
  }
};

std::string relative_prefix(const fs::path& folder, const fs::path& root) {
  auto rel = folder.lexically_relative(root).generic_string();
  return rel == "." ? std::string() : rel;
}

}  // namespace

void snapshot_outline_files(const fs::path& folder, const fs::path& root, OutlineSnapshot& out,
                            const WalkLimits& limits) {
  Walk walk{limits};
  size_t bytes = 0;
  const fs::path book = root.parent_path();
  walk.run(folder, relative_prefix(folder, root), [&](const std::string& relative, const fs::path& full, Kind kind) {
    if (kind != Kind::File) {
      if (auto text = link_text(full)) out.links[relative] = *text;
      if (kind == Kind::OtherLink) return;
    }
    // A linked file outside the book is neither read nor, on undo, written.
    bool readable = kind == Kind::File || write_target_in_book(book, full).has_value();
    auto text = readable ? read_small_text(full, limits.max_file_bytes) : std::nullopt;
    if (text && bytes + text->size() > limits.max_total_bytes) {
      // Recorded without text: undo then leaves this file as it finds it.
      text.reset();
    }
    if (text) bytes += text->size();
    out.files[relative] = std::move(text);
  });
  if (!walk.complete) out.complete = false;
}

bool list_files_relative(const fs::path& folder, const fs::path& root,
                         std::vector<std::pair<std::string, fs::path>>& out, const WalkLimits& limits) {
  Walk walk{limits};
  walk.run(folder, relative_prefix(folder, root), [&](const std::string& relative, const fs::path& full, Kind kind) {
    if (kind != Kind::OtherLink) out.emplace_back(relative, full);
  });
  return walk.complete;
}

namespace {

bool is_link(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True when a folder between the outline folder and the file is a link.
bool has_linked_parent(const fs::path& folder, const std::string& relative) {
  fs::path at = folder;
  fs::path rel(relative);
  for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
    at /= *it;
    if (is_link(at)) return true;
  }
  return false;
}

}  // namespace

OutlineSnapshot snapshot_book_outline(std::string_view book_id) {
  OutlineSnapshot snapshot;
  fs::path folder = planning::outline_dir(book_id);
  // A linked outline folder leads out of the book: nothing is recorded, and undo deletes nothing.
  if (is_link(folder)) {
    snapshot.complete = false;
    return snapshot;
  }
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return snapshot;
  snapshot_outline_files(folder, folder, snapshot);
  return snapshot;
}

core::Status restore_outline_snapshot(std::string_view book_id, const OutlineSnapshot& snapshot) {
  chat_debug_log(fmt::format("[undo] restoring {} outline files for book {}", snapshot.files.size(), book_id));
  const fs::path book = store::book_dir(book_id);
  fs::path folder = planning::outline_dir(book_id);
  if (is_link(folder)) return core::fail(fmt::format("创建 outline 目录失败: {} 是链接", folder.string()));
  if (auto st = core::create_dir_all_0777(folder); !st) return core::fail("创建 outline 目录失败: " + st.error());
  // Files that appeared since the snapshot go; a snapshot cut short by a bound cannot tell
  // which files are new, so then nothing is deleted. A recorded link stays, whatever it
  // leads to now: it is put back below.
  if (snapshot.complete) {
    std::vector<std::pair<std::string, fs::path>> present;
    list_files_relative(folder, folder, present);
    for (const auto& [relative, full] : present) {
      if (snapshot.files.contains(relative) || snapshot.links.contains(relative)) continue;
      std::error_code ec;
      fs::remove(full, ec);
      chat_debug_log(fmt::format("[undo] deleted new file: {}", relative));
    }
  }
  // Links first, as links: a file written below then goes through its link as it did before.
  for (const auto& [relative, named] : snapshot.links) {
    fs::path target = folder / relative;
    if (has_linked_parent(folder, relative))
      return core::fail(fmt::format("恢复文件 {} 失败: 上级目录是链接", relative));
    if (link_text(target) == named) continue;
    (void)core::create_dir_all_0777(target.parent_path());
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(target.c_str());
    if (::symlink(named.c_str(), target.c_str()) != 0)
      return core::fail(fmt::format("恢复文件 {} 失败: {}", relative, core::errno_text(errno)));
    chat_debug_log(fmt::format("[undo] restored link: {}", relative));
  }
  for (const auto& [relative, text] : snapshot.files) {
    if (!text) continue;
    fs::path target = folder / relative;
    // Put back inside the book only: never through a linked folder, and a link now standing
    // where a file was is replaced by the file rather than written through. A recorded link
    // is written through when its target still lies inside the book, else left alone.
    if (has_linked_parent(folder, relative))
      return core::fail(fmt::format("恢复文件 {} 失败: 上级目录是链接", relative));
    if (snapshot.links.contains(relative)) {
      auto through = write_target_in_book(book, target);
      if (!through) {
        chat_debug_log(fmt::format("[undo] left linked file: {}: {}", relative, through.error()));
        continue;
      }
      target = *through;
    } else {
      (void)core::create_dir_all_0777(target.parent_path());
      if (is_link(target)) {
        std::error_code ec;
        fs::remove(target, ec);
      }
    }
    if (auto st = core::write_file_atomic(target, *text); !st)
      return core::fail(fmt::format("恢复文件 {} 失败: {}", relative, st.error()));
    chat_debug_log(fmt::format("[undo] restored file: {}", relative));
  }
  return {};
}

}  // namespace assistant
