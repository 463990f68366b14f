#pragma once
// Catalog entries a rescan dropped because their file was gone, kept for a while: editors save
// by renaming the old file away and writing a new one, and when that takes longer than one
// batch of reports the entry is dropped in between. A file that comes back under the same id
// gets its entry back, with every field the user gave it.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"

namespace library {

class VanishedChapters {
 public:
  struct Entry {
    store::CatalogChapter chapter;
    std::string folder;  // the volume that listed it
    size_t index = 0;    // its place in that volume
  };

  void remember(std::string_view book_id, Entry entry);
  // The entry of that id, if it vanished recently; it is forgotten by being taken.
  std::optional<Entry> take(std::string_view book_id, const std::string& chapter_id);

 private:
  using Clock = std::chrono::steady_clock;
  struct Kept {
    Entry entry;
    Clock::time_point when;
  };
  void forget_old_locked(Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, std::map<std::string, Kept>, std::less<>> books_;
};

}  // namespace library
