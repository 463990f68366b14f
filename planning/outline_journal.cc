#include "planning/outline_journal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json_write.h"
#include "store/book_lock.h"
#include "store/paths.h"

namespace planning {

namespace {

struct Staged {
  fs::path from;  // the staged file
  fs::path to;    // the file it replaces (links followed)
};

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool entry_exists(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::unexpected<std::string> write_failed(const fs::path& path, int err) {
  return core::fail(fmt::format("保存大纲文件失败 {}: {}", path.string(), core::errno_text(err)));
}

// Writes `text` beside `target` under a staging name, flushed, with the permission bits of the
// file it will replace.
core::Result<Staged> stage(const fs::path& path, const std::string& text) {
  auto target = core::link_final_target(path);
  if (!target) return core::fail(fmt::format("保存大纲文件失败 {}: {}", path.string(), target.error()));
  fs::path dir = target->parent_path();
  struct stat old{};
  bool replacing = ::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode);
  fs::path staged;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    staged = dir / (std::string(kStagedPrefix) + core::temp_file_name().substr(core::kTempPrefix.size()));
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return write_failed(path, errno);
  }
  if (fd < 0) return write_failed(path, EEXIST);
  int err = 0;
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  if (err == 0) err = core::write_all(fd, text);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(staged.c_str());
    return write_failed(path, err);
  }
  return Staged{std::move(staged), std::move(*target)};
}

// Paths in the journal are relative to the outline folder where they lie inside it, so a
// journal copied into a backup and restored still names its own files.
std::string journal_path_text(const fs::path& path, const fs::path& outline_dir) {
  if (core::path_within(path, outline_dir)) return path.lexically_relative(outline_dir).string();
  return path.string();
}

fs::path from_journal(const std::string& text, const fs::path& outline_dir) {
  fs::path path(text);
  return path.is_absolute() ? path : outline_dir / path;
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
  fs::path journal = outline_dir / kWorkshopJournalName;
  if (!entry_exists(journal)) {
    if (sweep) sweep_staged(outline_dir);
    return {};
  }
  auto failed = [&](const std::string& error) {
    return core::fail(fmt::format("完成大纲保存失败 {}: {}", journal.string(), error));
  };
  auto text = core::read_file_bytes(journal);
  if (!text) return failed(text.error());
  core::json plan = core::json::parse(*text, nullptr, false);
  if (!plan.is_object() || !plan["renames"].is_array() || !plan["removals"].is_array())
    return failed("记录格式无效");
  std::set<fs::path> touched;
  for (const auto& pair : plan["renames"]) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return failed("记录格式无效");
    fs::path from = from_journal(pair[0].get<std::string>(), outline_dir);
    fs::path to = from_journal(pair[1].get<std::string>(), outline_dir);
    // A staged file that is gone was renamed in place already.
    if (!entry_exists(from)) continue;
    if (::rename(from.c_str(), to.c_str()) != 0) return failed(core::errno_text(errno));
    touched.insert(to.parent_path());
  }
  for (const auto& item : plan["removals"]) {
    if (!item.is_string()) return failed("记录格式无效");
    fs::path path = from_journal(item.get<std::string>(), outline_dir);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(core::errno_text(errno));
    touched.insert(path.parent_path());
  }
  for (const auto& dir : touched) sync_dir(dir);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return failed(core::errno_text(errno));
  sync_dir(outline_dir);
  if (sweep) sweep_staged(outline_dir);
  return {};
}

core::Status commit_workshop_change(const fs::path& outline_dir, const WorkshopChange& change) {
  std::vector<Staged> staged;
  auto undo = [&](core::Status st) {
    for (const auto& s : staged) ::unlink(s.from.c_str());
    return st;
  };
  for (const auto& [path, text] : change.writes) {
    auto one = stage(path, text);
    if (!one) return undo(core::fail(one.error()));
    staged.push_back(std::move(*one));
  }
  core::json plan = {{"renames", core::json::array()}, {"removals", core::json::array()}};
  for (const auto& s : staged)
    plan["renames"].push_back({journal_path_text(s.from, outline_dir), journal_path_text(s.to, outline_dir)});
  for (const auto& path : change.removals) plan["removals"].push_back(journal_path_text(path, outline_dir));
  // The journal is staged like the files, so a kill before it lands leaves only staged files.
  fs::path journal = outline_dir / kWorkshopJournalName;
  auto staged_journal = stage(journal, core::to_compact(plan));
  if (!staged_journal) return undo(core::fail(staged_journal.error()));
  if (::rename(staged_journal->from.c_str(), journal.c_str()) != 0) {
    int err = errno;
    ::unlink(staged_journal->from.c_str());
    return undo(write_failed(journal, err));
  }
  sync_dir(outline_dir);
  // The change is made from here on: what stops it now, the next load or save finishes.
  (void)settle_workshop(outline_dir, false);
  return {};
}

void settle_every_workshop() {
  fs::path books = store::data_root() / "books";
  auto names = core::list_dir_names(books);
  if (!names) return;
  for (const auto& name : *names) {
    if (!core::is_plain_component(name)) continue;
    fs::path outline = books / name / "outline";
    struct stat st{};
    if (::lstat(outline.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto hold = store::lock_outline(name);
    (void)settle_workshop(outline, true);
  }
}

}  // namespace planning
