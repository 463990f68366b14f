#include "safety/workspace_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "core/files.h"
#include "safety/fresh_dir.h"
#include "safety/restore_links.h"
#include "safety/tree_copy.h"

namespace safety {

namespace {

// One swap: folders and entries are names directly inside the data root.
struct SwapPlan {
  std::string staging;
  std::string set_aside;
  std::vector<std::string> out;  // root entries set aside (every staged name among them)
  std::vector<std::string> in;   // staged entries moved into the root
};

constexpr std::string_view kJournalHeader = "tandrel-workspace-swap 1";

// Names may hold any byte but NUL, so the journal is NUL-separated fields: the header, the
// tagged names, and an end mark that a whole journal always has.
std::string encode(const SwapPlan& plan) {
  std::string out;
  auto field = [&out](std::string_view text) {
    out += text;
    out.push_back('\0');
  };
  field(kJournalHeader);
  field("S:" + plan.staging);
  field("A:" + plan.set_aside);
  for (const auto& name : plan.out) field("O:" + name);
  for (const auto& name : plan.in) field("I:" + name);
  field("END");
  return out;
}

std::optional<SwapPlan> decode(std::string_view bytes) {
  std::vector<std::string_view> fields;
  while (!bytes.empty()) {
    size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  if (fields.size() < 2 || fields.front() != kJournalHeader || fields.back() != "END") return std::nullopt;
  SwapPlan plan;
  for (size_t i = 1; i + 1 < fields.size(); ++i) {
    std::string_view f = fields[i];
    if (f.size() < 2 || f[1] != ':') return std::nullopt;
    std::string name(f.substr(2));
    if (!core::is_plain_component(name)) return std::nullopt;
    switch (f[0]) {
      case 'S': plan.staging = name; break;
      case 'A': plan.set_aside = name; break;
      case 'O': plan.out.push_back(name); break;
      case 'I': plan.in.push_back(name); break;
      default: return std::nullopt;
    }
  }
  if (!plan.staging.starts_with(kStagingPrefix) || !plan.set_aside.starts_with(kSetAsidePrefix)) return std::nullopt;
  return plan;
}

// What a journal must not act through: a work folder that is not a real folder of the root (a
// link would carry the workspace out, or an outside folder in), or a staged entry to move into
// the root that is a link leading out of it. (Set-aside entries are the root's own, moved aside
// by rename: putting one back, link or not, only returns it.) The path found, for the refusal.
std::optional<fs::path> reaches_outside(const fs::path& root, const SwapPlan& plan) {
  for (const auto& folder : {plan.staging, plan.set_aside}) {
    struct stat st{};
    if (::lstat((root / folder).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return root / folder;
  }
  for (const auto& name : plan.in) {
    struct stat st{};
    fs::path entry = root / plan.staging / name;
    if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !link_stays_inside(root / plan.staging, name, root))
      return entry;
  }
  return std::nullopt;
}

// The journal is a file the restore wrote; a link in its place is refused like its entries.
bool journal_is_link(const fs::path& journal) {
  struct stat st{};
  return ::lstat(journal.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string refusal_text(const fs::path& journal, const fs::path& entry) {
  return fmt::format("恢复备份记录 {} 所列的 {} 是链接或指向数据目录之外，未执行；数据目录保持原样，请核对后删除该记录",
                     path_text(journal), path_text(entry));
}

// Whether the entry exists (links not followed); a status that cannot be read is an error,
// never taken as absence.
core::Result<bool> present(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return core::fail(core::errno_text(errno));
}

// The journal standing in the root: none (neither plan nor error), one to carry out (the plan),
// or one that is not carried out (the error; `refused` when it is refused, not unreadable).
struct Journal {
  std::optional<SwapPlan> plan = std::nullopt;
  std::string error = {};
  bool refused = false;
};

Journal load_journal(const fs::path& root) {
  const fs::path journal = root / kSwapJournalName;
  auto standing = present(journal);
  if (!standing) return {.error = fmt::format("读取恢复备份记录失败 {}: {}", path_text(journal), standing.error())};
  if (!*standing) return {};
  if (journal_is_link(journal)) return {.error = refusal_text(journal, journal), .refused = true};
  auto bytes = core::read_file_bytes(journal);
  auto plan = bytes ? decode(*bytes) : std::nullopt;
  if (!plan) return {.error = fmt::format("恢复备份记录无法读取，数据目录保持原样: {}", path_text(journal))};
  if (auto outside = reaches_outside(root, *plan)) return {.error = refusal_text(journal, *outside), .refused = true};
  return {.plan = std::move(plan)};
}

core::Status move(const fs::path& from, const fs::path& to, const StepHook& hook) {
  if (int err = before_step(hook); err != 0) return core::fail(core::errno_text(err));
  if (::rename(from.c_str(), to.c_str()) != 0) return core::fail(core::errno_text(errno));
  // Each step on disk before the next: after a power cut the journal's plan finds every entry
  // where the steps so far put it.
  (void)core::sync_dir(to.parent_path());
  if (from.parent_path() != to.parent_path()) (void)core::sync_dir(from.parent_path());
  return {};
}

// The staged workspace on disk before the journal makes it the one to keep.
core::Status flush_file_system(const fs::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return core::fail(core::errno_text(errno));
  int err = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) return core::fail(core::errno_text(err));
  return {};
}

// A removal whose failure only wastes space.
void discard(const fs::path& path, const StepHook& hook) {
  if (before_step(hook) == 0) (void)remove_tree(path);
}

core::Status write_journal(const fs::path& root, const SwapPlan& plan, const StepHook& hook) {
  std::string text = encode(plan);
  std::string_view bytes = text;
  auto staged = core::write_staged_file(root, std::span<const std::string_view>(&bytes, 1),
                                        core::StageOptions{.prefix = kSwapJournalNewName, .mode = 0600});
  if (!staged) return core::fail(staged.error());
  if (int err = before_step(hook); err != 0) {
    ::unlink(staged->c_str());
    return core::fail(core::errno_text(err));
  }
  return core::place_staged_file(*staged, root / kSwapJournalName);
}

// Each step is decided from what is where, so this continues from any point a run of it (or
// of roll_back) stopped at.
core::Status roll_forward(const fs::path& root, const SwapPlan& plan, const StepHook& hook) {
  const fs::path staging = root / plan.staging, aside = root / plan.set_aside;
  for (const auto& name : plan.out) {
    auto set_aside = present(aside / name);
    if (!set_aside) return core::fail(set_aside.error());
    if (*set_aside) continue;
    if (std::find(plan.in.begin(), plan.in.end(), name) != plan.in.end()) {
      auto staged = present(staging / name);
      if (!staged) return core::fail(staged.error());
      if (!*staged) continue;  // already moved in: the root's entry is the new one
    }
    auto in_root = present(root / name);
    if (!in_root) return core::fail(in_root.error());
    if (*in_root) {
      if (auto st = move(root / name, aside / name, hook); !st) return st;
    }
  }
  for (const auto& name : plan.in) {
    auto staged = present(staging / name);
    if (!staged) return core::fail(staged.error());
    if (!*staged) continue;
    // A rename would silently replace a file standing there; nothing should, so stop instead.
    auto in_root = present(root / name);
    if (!in_root) return core::fail(in_root.error());
    if (*in_root) return core::fail(core::errno_text(EEXIST));
    if (auto st = move(staging / name, root / name, hook); !st) return st;
  }
  return {};
}

core::Status roll_back(const fs::path& root, const SwapPlan& plan, const StepHook& hook) {
  const fs::path staging = root / plan.staging, aside = root / plan.set_aside;
  for (auto it = plan.in.rbegin(); it != plan.in.rend(); ++it) {
    auto staged = present(staging / *it);
    if (!staged) return core::fail(staged.error());
    if (*staged) continue;
    auto in_root = present(root / *it);
    if (!in_root) return core::fail(in_root.error());
    if (*in_root) {
      if (auto st = move(root / *it, staging / *it, hook); !st) return st;
    }
  }
  for (auto it = plan.out.rbegin(); it != plan.out.rend(); ++it) {
    auto set_aside = present(aside / *it);
    if (!set_aside) return core::fail(set_aside.error());
    if (*set_aside) {
      if (auto st = move(aside / *it, root / *it, hook); !st) return st;
    }
  }
  return {};
}

// Once the root is whole again the journal goes first: the work folders then hold nothing the
// root or the restore's safety copy lacks, and whatever of them a kill leaves is removed later.
// While the journal cannot be removed they stay as they are (the journal's plan reads what is
// in them).
void end_swap(const fs::path& root, const SwapPlan& plan, const StepHook& hook) {
  if (before_step(hook) != 0) return;
  if (::unlink((root / kSwapJournalName).c_str()) != 0 && errno != ENOENT) return;
  discard(root / plan.set_aside, hook);
  discard(root / plan.staging, hook);
}

}  // namespace

core::Status swap_into_root(const fs::path& root, const fs::path& staging, const std::vector<std::string>& take_out,
                            const StepHook& hook) {
  auto give_up = [&](std::string error) -> core::Status {
    (void)remove_tree(staging);
    return core::fail(std::move(error));
  };
  auto staged = core::list_dir_names(staging);
  if (!staged) return give_up(staged.error().error);
  auto aside = make_fresh_dir(root, kSetAsidePrefix);
  if (!aside) return give_up(aside.error());
  if (auto st = flush_file_system(root); !st) {
    (void)remove_tree(*aside);
    return give_up(st.error());
  }
  SwapPlan plan{staging.filename().string(), aside->filename().string(), take_out, *staged};
  for (const auto& name : plan.in) {
    if (std::find(plan.out.begin(), plan.out.end(), name) == plan.out.end()) plan.out.push_back(name);
  }
  if (auto st = write_journal(root, plan, hook); !st) {
    (void)remove_tree(*aside);
    return give_up(st.error());
  }
  core::Status st = roll_forward(root, plan, hook);
  if (!st) {
    // Left with the journal when even that fails: the next start takes it up.
    if (auto back = roll_back(root, plan, hook); !back) return st;
  }
  end_swap(root, plan, hook);
  return st;
}

core::Status recover_workspace_swap(const fs::path& root, const StepHook& hook) {
  auto journal = load_journal(root);
  if (!journal.error.empty()) return core::fail(std::move(journal.error));
  if (const auto& plan = journal.plan) {
    if (auto st = roll_forward(root, *plan, hook); !st) {
      if (auto back = roll_back(root, *plan, hook); !back)
        return core::fail(fmt::format("上次中断的恢复备份既不能完成也不能撤销，数据仍在 {} 中以 .restore- "
                                      "开头的文件夹里: {}",
                                      path_text(root), back.error()));
    }
    end_swap(root, *plan, hook);
    if (present(root / kSwapJournalName).value_or(true)) return {};
  }
  // Work entries without a journal: a restore killed before its swap began, or one whose swap
  // was already whole. Neither holds anything that exists nowhere else.
  auto names = core::list_dir_names(root);
  if (!names) return {};
  for (const auto& name : *names) {
    if (is_swap_work_entry(name) && name != kSwapJournalName) discard(root / name, hook);
  }
  return {};
}

std::optional<std::string> refused_swap_journal(const fs::path& root) {
  auto journal = load_journal(root);
  if (!journal.refused) return std::nullopt;
  return std::move(journal.error);
}

}  // namespace safety
