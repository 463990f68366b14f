#pragma once
// What one chat turn did to its book's outline folder, so that undo takes back the turn and
// nothing else. Around every tool that may write the outline, the folder is looked at before
// (keeping a copy of each file's bytes until the tool is done) and after; each entry the tool
// created, changed or deleted is recorded with the state before the turn first touched it (its
// bytes kept in a stash on disk) and the state the turn left. Undo puts an entry back only
// while it still holds what the turn left: an entry changed since (by the author, a later
// save) is kept and named. What the author's own workshop save wrote while a tool ran is told
// apart by the save's record (WorkshopSaves): it is the author's, kept and named, and the
// turn's later writes there go back to the author's version.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/outline_snapshot.h"
#include "assistant/undo_stash.h"
#include "planning/workshop_saves.h"

namespace assistant {

// True for the tools that can change outline files.
bool tool_may_change_outline(std::string_view tool_name);

struct UndoReport {
  size_t restored = 0;
  std::vector<std::string> saved_by_author;  // the author saved them while the turn ran: left as they are
  std::vector<std::string> kept;            // changed since the turn: left as they are
  std::vector<std::string> not_restorable;  // no copy of the earlier bytes was kept, or the write failed
};

// Bytes of earlier file states one turn keeps for undo.
inline constexpr uint64_t kMaxTurnKeptBytes = uint64_t{256} << 20;

class TurnChanges {
 public:
  // `author_saves`: the record of the author's workshop saves (none: every change seen around
  // a tool call counts as the turn's).
  explicit TurnChanges(std::string book_id, uint64_t max_kept_bytes = kMaxTurnKeptBytes,
                       WalkLimits limits = {}, std::shared_ptr<planning::WorkshopSaves> author_saves = nullptr);
  TurnChanges(const TurnChanges&) = delete;
  TurnChanges& operator=(const TurnChanges&) = delete;

  const std::string& book_id() const { return book_id_; }

  // The folder before one tool call; the copies live until the call's end() is done.
  struct Watch {
    std::shared_ptr<UndoStash> scratch;
    OutlineView before;
    std::shared_ptr<planning::WorkshopSaves::Watch> author;  // taken before the walk
  };
  Watch begin() const;
  void end(const Watch& watch);

  // Bytes kept for undo (copies of earlier file states).
  uint64_t kept_bytes() const;
  // Relative paths the turn changed, in order.
  std::vector<std::string> changed_paths() const;

  // Takes back what the turn did and still stands.
  UndoReport undo();

 private:
  enum class Owner {
    Turn,    // undo puts `before` back while the entry holds `left`
    Author,  // last written by the author's save: never taken back
    Lost,    // a tool wrote over the author's save: the author's bytes were never seen
  };
  struct Change {
    std::optional<EntryState> before;  // none: the turn created the entry
    std::optional<EntryState> left;    // none: the turn deleted it
    Owner owner = Owner::Turn;
  };
  // The state a call saw before it ran, its bytes moved into the turn's stash (within bound).
  std::optional<EntryState> keep_before(const Watch& watch, const EntryState& seen);

  const std::string book_id_;
  const uint64_t max_kept_bytes_;
  const WalkLimits limits_;
  const std::shared_ptr<planning::WorkshopSaves> author_saves_;
  mutable std::mutex mutex_;
  std::map<std::string, Change> changes_;
  std::shared_ptr<UndoStash> stash_;
};

// The author's note on what an undo left alone (Chinese); empty when it left nothing.
std::string undo_kept_note(const UndoReport& report);

}  // namespace assistant
