#include "assistant/turn_changes.h"

#include <array>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assistant/debug_log.h"

namespace assistant {

bool tool_may_change_outline(std::string_view tool_name) {
  static constexpr std::array<std::string_view, 4> kWriters = {"write_outline_file", "write_outline_volume",
                                                               "delete_outline_volume", "terminal_exec"};
  for (auto name : kWriters) {
    if (name == tool_name) return true;
  }
  return false;
}

TurnChanges::TurnChanges(std::string book_id, uint64_t max_kept_bytes, WalkLimits limits,
                         std::shared_ptr<planning::WorkshopSaves> author_saves)
    : book_id_(std::move(book_id)),
      max_kept_bytes_(max_kept_bytes),
      limits_(limits),
      author_saves_(std::move(author_saves)) {}

TurnChanges::Watch TurnChanges::begin() const {
  Watch watch;
  // The mark comes first: a save still writing while the folder is walked counts as the author's.
  if (author_saves_) watch.author = std::make_shared<planning::WorkshopSaves::Watch>(author_saves_);
  watch.scratch = std::make_shared<UndoStash>();
  watch.before = view_book_outline(book_id_, watch.scratch.get(), limits_);
  return watch;
}

std::optional<EntryState> TurnChanges::keep_before(const Watch& watch, const EntryState& seen) {
  EntryState before = seen;
  before.copy.reset();
  // The earlier bytes move from the call's scratch copy into the turn's own stash, within the
  // turn's bound; past it, undo cannot put this entry back and says so.
  if (seen.copy) {
    if (!stash_) stash_ = std::make_shared<UndoStash>();
    if (stash_->size() + seen.copy->size <= max_kept_bytes_)
      before.copy = stash_->append_copy(*watch.scratch, *seen.copy);
  }
  return before;
}

void TurnChanges::end(const Watch& watch) {
  OutlineView after = view_book_outline(book_id_, nullptr, limits_);
  std::set<std::string> paths;
  for (const auto& [path, _] : watch.before.entries) paths.insert(path);
  for (const auto& [path, _] : after.entries) paths.insert(path);

  std::lock_guard lock(mutex_);
  for (const auto& path : paths) {
    auto b = watch.before.entries.find(path);
    auto a = after.entries.find(path);
    const bool in_before = b != watch.before.entries.end();
    const bool in_after = a != after.entries.end();
    // A walk cut short cannot tell a missing entry from a new or deleted one.
    if ((!in_before && !watch.before.complete) || (!in_after && !after.complete)) continue;
    if (in_before && in_after && b->second == a->second) continue;
    std::optional<EntryState> left;
    if (in_after) left = a->second;
    auto known = changes_.find(path);

    // The author's save wrote here while the tool ran (and changed something): when what stands
    // is what it wrote, the change is the author's; otherwise a tool wrote over it, and the
    // author's bytes are gone.
    auto authored = watch.author ? watch.author->written(book_id_, path) : std::nullopt;
    if (authored && (in_before ? *authored && !b->second.link && b->second.content == *authored : !*authored))
      authored.reset();
    if (authored) {
      const bool author_left_it =
          in_after ? (*authored && !a->second.link && a->second.content == *authored) : !*authored;
      if (known == changes_.end()) known = changes_.emplace(path, Change{}).first;
      known->second.owner = author_left_it ? Owner::Author : Owner::Lost;
      if (!author_left_it) known->second.left = std::move(left);
      continue;
    }
    if (known != changes_.end()) {
      // Written again after the author's save: undo goes back to the author's version.
      if (known->second.owner == Owner::Author) {
        known->second.before = in_before ? keep_before(watch, b->second) : std::nullopt;
        known->second.owner = Owner::Turn;
      }
      known->second.left = std::move(left);  // the first state before the turn stays
      continue;
    }
    std::optional<EntryState> before;
    if (in_before) before = keep_before(watch, b->second);
    changes_.emplace(path, Change{std::move(before), std::move(left)});
  }
}

uint64_t TurnChanges::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return stash_ ? stash_->size() : 0;
}

std::vector<std::string> TurnChanges::changed_paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [path, _] : changes_) out.push_back(path);
  return out;
}

UndoReport TurnChanges::undo() {
  std::lock_guard lock(mutex_);
  UndoReport report;
  chat_debug_log(fmt::format("[undo] restoring {} outline files for book {}", changes_.size(), book_id_));
  for (const auto& [path, change] : changes_) {
    if (change.owner == Owner::Author) {
      report.saved_by_author.push_back(path);
      chat_debug_log(fmt::format("[undo] kept file the author saved: {}", path));
      continue;
    }
    if (change.owner == Owner::Turn && change.before == change.left) continue;
    auto now = observe_outline_entry(book_id_, path, limits_);
    // Only what still holds what the turn left goes back; an unreadable state is never equal.
    const bool unchanged = now == change.left && (!now || now->link || now->content);
    if (!unchanged) {
      report.kept.push_back(path);
      chat_debug_log(fmt::format("[undo] kept changed file: {}", path));
      continue;
    }
    if (change.owner == Owner::Lost || (change.before && !change.before->link && !change.before->copy)) {
      report.not_restorable.push_back(path);
      continue;
    }
    if (auto st = put_back_outline_entry(book_id_, path, change.before, stash_.get()); !st) {
      chat_debug_log(fmt::format("[undo] file restore error: {}", st.error()));
      report.not_restorable.push_back(path);
      continue;
    }
    ++report.restored;
  }
  changes_.clear();
  return report;
}

std::string undo_kept_note(const UndoReport& report) {
  std::string note;
  if (!report.saved_by_author.empty())
    note += fmt::format("以下大纲文件是你在这轮对话进行时保存的，已保留：{}。", fmt::join(report.saved_by_author, "、"));
  if (!report.kept.empty())
    note += fmt::format("以下大纲文件在这轮对话之后又被修改过，已保留现在的内容：{}。", fmt::join(report.kept, "、"));
  if (!report.not_restorable.empty())
    note += fmt::format("以下大纲文件无法恢复到这轮对话之前的内容：{}。", fmt::join(report.not_restorable, "、"));
  return note;
}

}  // namespace assistant
