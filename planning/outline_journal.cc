#include "planning/outline_journal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <span>

#include <fmt/format.h>

#include "core/files.h"
#include "core/home_entries.h"
#include "store/book_lock.h"
#include "store/paths.h"

namespace planning {

namespace {

bool entry_exists(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::unexpected<std::string> write_failed(const fs::path& path, const std::string& error) {
  return core::fail(fmt::format("保存大纲文件失败 {}: {}", path.string(), error));
}

// The path relative to the outline folder when the journal may name it: inside the folder,
// every folder on the way a real one, and (for a file to write) not itself a link. Nothing for
// a file the author keeps elsewhere through a link.
std::optional<fs::path> journal_entry(const fs::path& outline_dir, const fs::path& path, bool entry_may_be_link) {
  if (!core::path_within(path, outline_dir)) return std::nullopt;
  auto relative = core::plain_relative_path(path.lexically_relative(outline_dir).string());
  if (!relative || !core::reached_without_link(outline_dir, *relative)) return std::nullopt;
  struct stat st{};
  if (!entry_may_be_link && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;
  return relative;
}

// Writes `text` beside `path` under a staging name, flushed, with the permission bits of the
// file it will replace.
core::Result<fs::path> stage(const fs::path& path, const std::string& text) {
  core::StageOptions options{.prefix = kStagedPrefix};
  struct stat old{};
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) options.mode = old.st_mode & 07777;
  std::string_view bytes = text;
  auto staged = core::write_staged_file(path.parent_path(), std::span<const std::string_view>(&bytes, 1), options);
  if (!staged) return write_failed(path, staged.error());
  return staged;
}

// Removes staged files below `dir`, never following links.
void sweep_staged(const fs::path& dir) {
  std::vector<fs::path> folders;
  (void)core::for_each_dir_entry(dir, [&](const core::DirEntryView& entry) {
    struct stat st{};
    if (::fstatat(entry.dir_fd, std::string(entry.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (entry.name.starts_with(kStagedPrefix) && S_ISREG(st.st_mode)) {
      (void)::unlinkat(entry.dir_fd, std::string(entry.name).c_str(), 0);
    } else if (S_ISDIR(st.st_mode)) {
      folders.push_back(dir / entry.name);
    }
    return true;
  });
  for (const auto& folder : folders) sweep_staged(folder);
}

}  // namespace

core::Status settle_workshop(const fs::path& outline_dir, bool sweep) {
  auto plan = store::read_workshop_journal(outline_dir);
  if (!plan) return core::fail(plan.error());
  if (!*plan) {
    if (sweep) sweep_staged(outline_dir);
    return {};
  }
  const fs::path journal = outline_dir / kWorkshopJournalName;
  auto failed = [&](int err) {
    return core::fail(fmt::format("完成大纲保存失败 {}: {}", journal.string(), core::errno_text(err)));
  };
  std::set<fs::path> touched;
  for (const auto& [staged, file] : (*plan)->renames) {
    fs::path from = outline_dir / staged, to = outline_dir / file;
    // A staged file that is gone was renamed in place already.
    if (!entry_exists(from)) continue;
    if (::rename(from.c_str(), to.c_str()) != 0) return failed(errno);
    touched.insert(to.parent_path());
  }
  for (const auto& item : (*plan)->removals) {
    fs::path path = outline_dir / item;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
    touched.insert(path.parent_path());
  }
  for (const auto& dir : touched) (void)core::sync_dir(dir);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return failed(errno);
  (void)core::sync_dir(outline_dir);
  if (sweep) sweep_staged(outline_dir);
  return {};
}

core::Status commit_workshop_change(const fs::path& outline_dir, const WorkshopChange& change) {
  std::vector<fs::path> staged;
  auto undo = [&](core::Status st) {
    for (const auto& s : staged) ::unlink(s.c_str());
    return st;
  };
  store::WorkshopPlan plan;
  std::vector<const std::pair<fs::path, std::string>*> linked_writes;
  for (const auto& write : change.writes) {
    auto relative = journal_entry(outline_dir, write.first, false);
    if (!relative) {
      linked_writes.push_back(&write);
      continue;
    }
    auto one = stage(write.first, write.second);
    if (!one) return undo(core::fail(one.error()));
    plan.renames.emplace_back(relative->parent_path() / one->filename(), *relative);
    staged.push_back(std::move(*one));
  }
  std::vector<fs::path> linked_removals;
  for (const auto& path : change.removals) {
    if (auto relative = journal_entry(outline_dir, path, true))
      plan.removals.push_back(std::move(*relative));
    else
      linked_removals.push_back(path);
  }
  // Files reached through the author's links are written as any save writes them, before the
  // journal: a failure there still leaves the folder's own files as they were.
  for (const auto* write : linked_writes) {
    if (auto st = core::write_file_atomic(write->first, write->second); !st)
      return undo(write_failed(write->first, st.error()));
  }
  // The journal is staged like the files, so a kill before it lands leaves only staged files.
  const fs::path journal = outline_dir / kWorkshopJournalName;
  auto staged_journal = stage(journal, store::encode_workshop_plan(plan));
  if (!staged_journal) return undo(core::fail(staged_journal.error()));
  if (auto st = core::place_staged_file(*staged_journal, journal); !st) return undo(write_failed(journal, st.error()));
  // The change is made from here on: what stops it now, the next load or save finishes.
  (void)settle_workshop(outline_dir, false);
  for (const auto& path : linked_removals) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return core::fail(fmt::format("删除大纲旧文件失败 {}: {}", path.string(), core::errno_text(errno)));
  }
  return {};
}

void settle_every_workshop(std::FILE* log) {
  fs::path books = store::data_root() / "books";
  auto names = core::list_dir_names(books);
  if (!names) return;
  for (const auto& name : *names) {
    if (!core::is_plain_component(name)) continue;
    fs::path outline = books / name / "outline";
    struct stat st{};
    if (::lstat(outline.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto hold = store::lock_outline(name);
    if (auto settled = settle_workshop(outline, true); !settled && log) {
      std::fprintf(log, "%s\n", settled.error().c_str());
      std::fflush(log);
    }
  }
}

}  // namespace planning
