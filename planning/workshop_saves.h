#pragma once
// What the author's own saves of the outline workshop wrote, per book: a registered state, so
// that a running assistant turn tells the author's work from its tools' and undo never takes
// back what the author saved while the turn ran.
//
// A save announces every file it is about to write or remove (with the digest of the new
// bytes) before it touches one, and closes when it is done. A watch (one tool call of a turn)
// takes a mark when it starts; a save still open at the mark or opened later counts for it.
// Only the last announcement per path is kept, and none that no open watch can ask for.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/content_digest.h"

namespace planning {

using core::ContentDigest;
using core::digest_of_text;

class WorkshopSaves {
 public:
  // One save in progress; closed when it goes.
  class Save {
   public:
    Save(std::shared_ptr<WorkshopSaves> record, std::string book_id);
    ~Save();
    Save(const Save&) = delete;
    Save& operator=(const Save&) = delete;
    // `relative` below the book's outline folder; `text` none: the file goes.
    void announce(const std::string& relative, std::optional<std::string_view> text);

   private:
    std::shared_ptr<WorkshopSaves> record_;
    std::string book_id_;
    uint64_t id_;
  };

  // One watch; its mark holds the announcements it may ask for until it goes.
  class Watch {
   public:
    explicit Watch(std::shared_ptr<WorkshopSaves> record);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // What the last save that ran since the mark announced for the path: none when no such
    // save touched it; an empty inner value when it removed the file.
    std::optional<std::optional<ContentDigest>> written(std::string_view book_id, const std::string& relative) const;

   private:
    std::shared_ptr<WorkshopSaves> record_;
    uint64_t mark_;
  };

  // Announcements kept now (for tests of the bound).
  size_t kept() const;

 private:
  struct Written {
    std::optional<ContentDigest> left;
    uint64_t save = 0;
  };
  uint64_t open();
  void close(uint64_t save);
  void note(std::string_view book_id, const std::string& relative, std::optional<ContentDigest> left, uint64_t save);
  uint64_t start_watch();
  void end_watch(uint64_t mark);
  void prune();  // the caller holds the lock

  mutable std::mutex mutex_;
  uint64_t clock_ = 0;
  std::map<uint64_t, uint64_t> saves_;  // save -> the clock at its close (0: still open)
  std::map<std::string, std::map<std::string, Written>, std::less<>> books_;
  std::multiset<uint64_t> watches_;
};

}  // namespace planning
