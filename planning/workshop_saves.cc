/*
 * Records, per book and path, what the author's saves announced, using one counter that hands out
 * save ids, close times and watch marks alike. A Save opens when built and closes when destroyed;
 * a Watch takes the counter as its mark and asks about saves that were open at or after it. Each
 * close and each watch end prunes, and all of it runs under mutex_.
 */
#include "planning/workshop_saves.h"

namespace planning {

WorkshopSaves::Save::Save(std::shared_ptr<WorkshopSaves> record, std::string book_id)
    : record_(std::move(record)), book_id_(std::move(book_id)), id_(record_->open()) {}

WorkshopSaves::Save::~Save() { record_->close(id_); }

void WorkshopSaves::Save::announce(const std::string& relative, std::optional<std::string_view> text) {
  std::optional<ContentDigest> left;
  // No text means the file is removed: the entry keeps an empty digest, which written() hands back
  // as an empty inner value.
  if (text) left = digest_of_text(*text);
  record_->note(book_id_, relative, left, id_);
}

WorkshopSaves::Watch::Watch(std::shared_ptr<WorkshopSaves> record)
    : record_(std::move(record)), mark_(record_->start_watch()) {}

WorkshopSaves::Watch::~Watch() { record_->end_watch(mark_); }

std::optional<std::optional<ContentDigest>> WorkshopSaves::Watch::written(std::string_view book_id,
                                                                          const std::string& relative) const {
  std::lock_guard lock(record_->mutex_);
  auto book = record_->books_.find(book_id);
  if (book == record_->books_.end()) return std::nullopt;
  auto entry = book->second.find(relative);
  if (entry == book->second.end()) return std::nullopt;
  // Take a watch marked at 5: a save opened as 6 and closed at 7 counts (7 > 5); one closed at 4
  // does not; one still open (0) always counts.
  auto save = record_->saves_.find(entry->second.save);
  // A save that closed before the mark wrote what the watch saw at its start.
  if (save == record_->saves_.end() || (save->second != 0 && save->second <= mark_)) return std::nullopt;
  return entry->second.left;
}

size_t WorkshopSaves::kept() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [_, paths] : books_) n += paths.size();
  return n;
}

uint64_t WorkshopSaves::open() {
  std::lock_guard lock(mutex_);
  uint64_t id = ++clock_;
  saves_[id] = 0;
  return id;
}

void WorkshopSaves::close(uint64_t save) {
  std::lock_guard lock(mutex_);
  saves_[save] = ++clock_;
  prune();
}

void WorkshopSaves::note(std::string_view book_id, const std::string& relative, std::optional<ContentDigest> left,
                         uint64_t save) {
  std::lock_guard lock(mutex_);
  auto book = books_.find(book_id);
  // A later announcement for the same path, from any save, replaces the earlier one.
  if (book == books_.end()) book = books_.emplace(std::string(book_id), std::map<std::string, Written>{}).first;
  book->second[relative] = Written{left, save};
}

uint64_t WorkshopSaves::start_watch() {
  std::lock_guard lock(mutex_);
  watches_.insert(clock_);
  return clock_;
}

void WorkshopSaves::end_watch(uint64_t mark) {
  std::lock_guard lock(mutex_);
  // Only one copy goes: two watches started without a tick between them share a mark.
  watches_.erase(watches_.find(mark));
  prune();
}

void WorkshopSaves::prune() {
  // No watch open now or later asks for a save that closed at or before the oldest open mark.
  const uint64_t horizon = watches_.empty() ? clock_ : *watches_.begin();
  // With no watch open the horizon is the counter itself, so every closed save goes; with marks
  // {5, 9} a save closed at 7 stays for the watch marked 5.
  auto gone = [&](uint64_t save) {
    auto it = saves_.find(save);
    return it == saves_.end() || (it->second != 0 && it->second <= horizon);
  };
  for (auto book = books_.begin(); book != books_.end();) {
    std::erase_if(book->second, [&](const auto& entry) { return gone(entry.second.save); });
    book = book->second.empty() ? books_.erase(book) : std::next(book);
  }
  std::erase_if(saves_, [&](const auto& save) { return save.second != 0 && save.second <= horizon; });
}

}  // namespace planning
