/*
 * Keeps dropped chapter entries per book under one mutex, each stamped with the steady clock when
 * remembered. Every remember and take first forgets entries older than ten minutes, along with
 * books left empty, so no separate sweep is needed.
 */
#include "library/vanished_chapters.h"

namespace library {

namespace {

// Long enough for any editor's save, short enough that a file made much later under a deleted
// chapter's name starts afresh.
constexpr auto kKeepFor = std::chrono::minutes(10);

}  // namespace

void VanishedChapters::forget_old_locked(Clock::time_point now) {
  for (auto book = books_.begin(); book != books_.end();) {
    // The comparison is strict, so an entry exactly ten minutes old is still kept.
    std::erase_if(book->second, [&](const auto& item) { return now - item.second.when > kKeepFor; });
    book = book->second.empty() ? books_.erase(book) : std::next(book);
  }
}

void VanishedChapters::remember(std::string_view book_id, Entry entry) {
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  forget_old_locked(now);
  auto book = books_.find(book_id);
  if (book == books_.end()) book = books_.emplace(std::string(book_id), std::map<std::string, Kept>{}).first;
  std::string id = entry.chapter.id;
  // A second remember of the same chapter id replaces the entry and restarts its time.
  book->second.insert_or_assign(std::move(id), Kept{std::move(entry), now});
}

std::optional<VanishedChapters::Entry> VanishedChapters::take(std::string_view book_id, const std::string& chapter_id) {
  std::lock_guard lock(mutex_);
  forget_old_locked(Clock::now());
  auto book = books_.find(book_id);
  if (book == books_.end()) return std::nullopt;
  auto it = book->second.find(chapter_id);
  if (it == book->second.end()) return std::nullopt;
  Entry entry = std::move(it->second.entry);
  // A book emptied here stays in books_ until the next forget_old_locked pass.
  book->second.erase(it);
  return entry;
}

}  // namespace library
