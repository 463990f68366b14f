#include "assistant/outline_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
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

struct Walk {
  const WalkLimits& limits;
  size_t files = 0;
  bool complete = true;

  // Calls take(relative, full, kind) for every file and link; stops at the file bound.
  template <class Take>
  void run(const fs::path& folder, const std::string& prefix, Take&& take) {
    auto names = core::list_dir_names(folder);
    // What could not be listed is unknown, not gone.
    if (!names) {
      complete = false;
      return;
    }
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

bool is_link(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True when a folder between the outline folder and the file is a link or no folder.
bool has_linked_parent(const fs::path& folder, const std::string& relative) {
  fs::path at = folder;
  fs::path rel(relative);
  for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
    at /= *it;
    struct stat st{};
    if (::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

// Bytes a walk may still read.
struct ReadBudget {
  uint64_t max_file;
  uint64_t left;
};

// The state of one entry the walk takes; none when it cannot be told (a link that cannot be read).
std::optional<EntryState> entry_at(const fs::path& book, const fs::path& full, Kind kind, UndoStash* stash,
                                   ReadBudget& budget) {
  EntryState entry;
  if (kind != Kind::File) {
    auto named = core::read_link_text(full);
    if (!named) return std::nullopt;
    entry.link = std::move(*named);
    if (kind == Kind::OtherLink) return entry;
    // A linked file outside the book is neither read nor, on undo, written.
    if (!write_target_in_book(book, full)) return entry;
  }
  int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return entry;
  struct stat st{};
  const uint64_t limit = std::min(budget.max_file, budget.left);
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit) {
    ContentDigest digest;
    if (stash) {
      entry.copy = stash->append_from(fd, limit, &digest);
      if (entry.copy) entry.content = digest;
    } else {
      entry.content = digest_of(fd, limit);
    }
    if (entry.content) budget.left -= entry.content->size;
  }
  ::close(fd);
  return entry;
}

}  // namespace

OutlineView view_outline_folder(const fs::path& folder, UndoStash* stash, const WalkLimits& limits) {
  OutlineView view;
  Walk walk{limits};
  ReadBudget budget{limits.max_file_bytes, limits.max_total_bytes};
  const fs::path book = folder.parent_path();
  walk.run(folder, "", [&](const std::string& relative, const fs::path& full, Kind kind) {
    auto entry = entry_at(book, full, kind, stash, budget);
    if (!entry) {
      view.complete = false;
      return;
    }
    view.entries.emplace(relative, std::move(*entry));
  });
  if (!walk.complete) view.complete = false;
  return view;
}

OutlineView view_book_outline(std::string_view book_id, UndoStash* stash, const WalkLimits& limits) {
  fs::path folder = planning::outline_dir(book_id);
  // A linked outline folder leads out of the book: nothing is recorded, and nothing is taken
  // for new.
  if (is_link(folder)) return OutlineView{{}, false};
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return {};
  return view_outline_folder(folder, stash, limits);
}

std::optional<EntryState> observe_outline_entry(std::string_view book_id, const std::string& relative,
                                                const WalkLimits& limits) {
  fs::path folder = planning::outline_dir(book_id);
  if (is_link(folder) || has_linked_parent(folder, relative)) return std::nullopt;
  fs::path full = folder / relative;
  Kind kind = kind_of(full);
  if (kind == Kind::Skip || kind == Kind::Folder) return std::nullopt;
  ReadBudget budget{limits.max_file_bytes, limits.max_total_bytes};
  return entry_at(store::book_dir(book_id), full, kind, nullptr, budget);
}

core::Status put_back_outline_entry(std::string_view book_id, const std::string& relative,
                                    const std::optional<EntryState>& before, const UndoStash* stash) {
  const fs::path book = store::book_dir(book_id);
  const fs::path folder = planning::outline_dir(book_id);
  auto failed = [&](std::string_view why) { return core::fail(fmt::format("恢复文件 {} 失败: {}", relative, why)); };
  // Never through a linked folder: what goes through one lands outside the outline.
  if (is_link(folder) || has_linked_parent(folder, relative)) return failed("上级目录是链接");
  const fs::path target = folder / relative;
  struct stat st{};
  const bool present = ::lstat(target.c_str(), &st) == 0;
  if (present && S_ISDIR(st.st_mode)) return failed("该位置现在是文件夹");
  if (!before) {
    if (present && ::unlink(target.c_str()) != 0) return failed(core::errno_text(errno));
    chat_debug_log(fmt::format("[undo] deleted new file: {}", relative));
    return {};
  }
  if (auto st2 = check_folders_in_book(book, target.parent_path()); !st2) return failed(st2.error());
  if (auto st2 = core::create_dir_all_0777(target.parent_path()); !st2) return failed(st2.error());
  if (before->link) {
    if (core::read_link_text(target) != before->link) {
      if (present && ::unlink(target.c_str()) != 0) return failed(core::errno_text(errno));
      if (::symlink(before->link->c_str(), target.c_str()) != 0) return failed(core::errno_text(errno));
      chat_debug_log(fmt::format("[undo] restored link: {}", relative));
    }
    if (!before->content || !before->copy) return {};
    // Written through only while the link leads to a file inside the book.
    auto through = write_target_in_book(book, target);
    if (!through) {
      chat_debug_log(fmt::format("[undo] left linked file: {}: {}", relative, through.error()));
      return {};
    }
    auto now = observe_outline_entry(book_id, relative);
    if (now && now->content == before->content) return {};
    auto bytes = stash ? stash->read(*before->copy) : core::fail(std::string("没有保存其内容"));
    if (!bytes) return failed(bytes.error());
    if (auto w = core::write_file_atomic(*through, *bytes); !w) return failed(w.error());
    chat_debug_log(fmt::format("[undo] restored file: {}", relative));
    return {};
  }
  if (!before->copy || !stash) return failed("没有保存其内容");
  auto bytes = stash->read(*before->copy);
  if (!bytes) return failed(bytes.error());
  // A link now standing where the file was is replaced by the file, not written through.
  if (present && S_ISLNK(st.st_mode) && ::unlink(target.c_str()) != 0) return failed(core::errno_text(errno));
  if (auto w = core::write_file_atomic(target, *bytes); !w) return failed(w.error());
  chat_debug_log(fmt::format("[undo] restored file: {}", relative));
  return {};
}

}  // namespace assistant
