/*
 * Brings a book's files and catalog in line with a chapter change that its note shows was cut off.
 * chapter_change_landed decides from the disk whether the text reached its target, and
 * settle_chapter_change acts on that answer. settle_pending_chapter_change does this under the
 * book lock: it stores the catalog, then clears the note only when no old copy remains, so a later
 * settle can repeat the work.
 */
#include "safety/chapter_change_settle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "safety/chapter_versions.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/paths.h"
#include "store/volume_removal_note.h"

namespace safety {

namespace fs = std::filesystem;

namespace {

// lstat, not stat: a link at the path counts as present even when it points nowhere.
bool exists_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool same_entry(const store::CatalogChapter& a, const store::CatalogChapter& b) {
  return store::to_ojson(a) == store::to_ojson(b);
}

// Puts the entry as the cut-off change meant to write it: where it sits when that is already
// its place, else at the end of the target volume's list.
bool place_entry(store::Catalog& catalog, const store::ChapterChange& change) {
  const store::CatalogChapter& meant = change.entry;
  for (auto& volume : catalog.volumes) {
    auto& chapters = volume.chapters;
    for (size_t i = 0; i < chapters.size(); ++i) {
      if (chapters[i].id != meant.id) continue;
      // An appended change wants the entry last in its volume: at index 0 of three in the target
      // volume, 0 + 1 != 3, so the entry is moved to the end.
      bool in_place = volume.id == change.to_volume && (!change.appended || i + 1 == chapters.size());
      if (in_place) {
        // Already as meant: nothing to store, so a repeated settle does not rewrite the catalog.
        if (same_entry(chapters[i], meant)) return false;
        chapters[i] = meant;
        return true;
      }
      // Sitting in the wrong volume or the wrong place: taken out, then appended to the target
      // volume, which is created if missing.
      chapters.erase(chapters.begin() + static_cast<std::ptrdiff_t>(i));
      volume_for_folder(catalog, change.to_volume, core::utc_now_rfc3339()).chapters.push_back(meant);
      return true;
    }
  }
  volume_for_folder(catalog, change.to_volume, core::utc_now_rfc3339()).chapters.push_back(meant);
  return true;
}

}  // namespace

store::CatalogVolume& volume_for_folder(store::Catalog& catalog, const std::string& folder, const std::string& now) {
  // The first volume with that id wins; an added one gets sort order 0 and goes last, and the
  // returned reference holds only until catalog.volumes grows again.
  if (store::CatalogVolume* found = store::find_volume_by_id(catalog.volumes, folder)) return *found;
  store::CatalogVolume added;
  added.id = folder;
  added.title = folder == store::kDefaultVolumeId ? "未分卷" : folder;
  added.created_at = now;
  added.sort_order = 0;
  catalog.volumes.push_back(std::move(added));
  return catalog.volumes.back();
}

bool chapter_change_landed(std::string_view book_id, const store::ChapterChange& change) {
  const std::string& id = change.entry.id;
  fs::path to = store::chapter_file_path(book_id, change.to_volume, id);
  auto target_text = core::read_file_bytes(to);
  // With new text, only target bytes that match the noted digest count; an unreadable target means
  // the text has not landed.
  if (change.content_digest) return target_text && store::content_digest(*target_text) == *change.content_digest;
  // Without a digest, only a move between two volumes can land: the target must be readable and
  // the old path gone. A same-volume change without text never counts as landed.
  return change.from_volume != change.to_volume && target_text &&
         !exists_no_follow(store::chapter_file_path(book_id, change.from_volume, id));
}

bool settle_chapter_change(std::string_view book_id, store::Catalog& catalog, const store::ChapterChange& change,
                           bool& finished) {
  const std::string& id = change.entry.id;
  fs::path from = store::chapter_file_path(book_id, change.from_volume, id);
  fs::path to = store::chapter_file_path(book_id, change.to_volume, id);
  const bool landed = chapter_change_landed(book_id, change);
  bool changed = false;
  finished = true;
  if (landed) {
    // A missing old file is as good as removed; any other failure sets finished false, so the note
    // stays.
    if (change.from_volume != change.to_volume && ::unlink(from.c_str()) != 0 && errno != ENOENT) finished = false;
    changed = place_entry(catalog, change);
  }
  // Versions are tidied against the text that now stands: the new file when the text landed, else
  // the old one. An unreadable file skips this step.
  if (auto current = core::read_file_bytes(landed ? to : from)) tidy_cut_off_version(book_id, id, *current);
  return changed;
}

bool recount_chapter_entry(std::string_view book_id, store::Catalog& catalog, const std::string& chapter_id) {
  for (auto& volume : catalog.volumes) {
    for (auto& chapter : volume.chapters) {
      if (chapter.id != chapter_id) continue;
      auto text = core::read_text_file(store::chapter_file_path(book_id, volume.id, chapter_id));
      // An unreadable file leaves the count as it is.
      if (!text) return false;
      int64_t words = core::count_words(*text);
      if (chapter.word_count == words) return false;
      chapter.word_count = words;
      return true;
    }
  }
  return false;
}

core::Status settle_pending_chapter_change(std::string_view book_id) {
  // A book id that is not one plain path part is passed over and reported as success.
  if (!core::is_plain_component(book_id)) return {};
  // The book lock holds off the book's writers while the note, the files and the catalog are read
  // and changed.
  store::BookGuard guard = store::lock_book(book_id);
  auto note = store::read_chapter_change(book_id);
  if (!note) return core::fail(note.error());
  if (!*note) return {};
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  bool finished = false;
  bool changed = settle_chapter_change(book_id, *catalog, **note, finished);
  if (recount_chapter_entry(book_id, *catalog, (*note)->entry.id)) changed = true;
  if (changed) {
    // A failed store returns before the note is cleared, so the next settle tries again.
    if (auto st = store::write_catalog(book_id, *catalog); !st) return st;
  }
  // Totals that fail to store are no reason to keep the note: every open compares them.
  (void)store::refresh_book_stats(book_id, catalog->volumes);
  // The catalog and the totals are already stored here; only the note stays, and the error names
  // the old file.
  if (!finished)
    return core::fail(fmt::format("{}: {}（{}）", kLeftoverChapterCopy,
                                  store::chapter_file_path(book_id, (*note)->from_volume, (*note)->entry.id).string(),
                                  kLeftoverChapterCopyAdvice));
  // Cleared only after the catalog is stored: a kill before this leaves the note to be settled
  // again.
  store::clear_chapter_change(book_id);
  return {};
}

std::optional<std::filesystem::path> leftover_chapter_copy(std::string_view book_id) {
  if (!core::is_plain_component(book_id)) return std::nullopt;
  auto note = store::read_chapter_change(book_id);
  // No note, an unreadable note or a change within one volume yields nothing.
  if (!note || !*note || (*note)->from_volume == (*note)->to_volume) return std::nullopt;
  const store::ChapterChange& change = **note;
  if (!core::is_plain_component(change.from_volume) || !core::is_plain_component(change.entry.id)) return std::nullopt;
  if (!chapter_change_landed(book_id, change)) return std::nullopt;
  // Given only once the text landed: the old path, lexically normalized.
  return store::chapter_file_path(book_id, change.from_volume, change.entry.id).lexically_normal();
}

void end_chapter_change(std::string_view book_id, bool done) {
  if (done) {
    store::clear_chapter_change(book_id);
  } else {
    (void)settle_pending_chapter_change(book_id);
  }
}

}  // namespace safety
