/*
 * Makes, lists and restores snapshots of a chapter's text, each a Markdown file in the chapter's
 * versions folder recorded in a per-chapter manifest. Creation holds the book lock and reuses the
 * newest "auto" version when it is under 300 seconds old. Otherwise it writes a snapshot named by
 * local time to the millisecond plus the cleaned kind, moving to a later millisecond while the
 * name is taken. It then appends the snapshot to the manifest and deletes the snapshot if the
 * manifest cannot be written. Restore settles pending changes, snapshots as "pre_restore", notes
 * the change, rewrites the chapter, then the catalog.
 */
#include "safety/chapter_versions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "core/temp_leftovers.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "safety/chapter_change_settle.h"
#include "safety/rfc3339_parse.h"
#include "safety/snapshot_file.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/chapter_change.h"
#include "store/front_records.h"

namespace safety {

namespace {

using Clock = std::chrono::system_clock;
// 300 seconds in nanoseconds, the window in which a new "auto" version reuses the newest one.
constexpr __int128 kAutoReuseNanos = static_cast<__int128>(300) * 1000000000;

__int128 nanos_since_epoch(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t millis_since_epoch(Clock::time_point t) {
  // floor, not truncation, so a time before the epoch falls in the earlier millisecond.
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

// Waits until the clock has passed the millisecond of `t`, so the next name differs.
Clock::time_point next_millisecond(Clock::time_point t) {
  int64_t current = millis_since_epoch(t);
  while (true) {
    auto now = Clock::now();
    // Returns the real current time, not t plus one millisecond, so the name built from it matches
    // the clock; polls every 200 microseconds.
    if (millis_since_epoch(now) > current) return now;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool names_taken(const std::vector<ChapterVersion>& versions, std::string_view id, std::string_view file_name) {
  for (const auto& v : versions) {
    // A match on either counts as taken: restore finds versions by id, snapshots by file name.
    if (v.id == id || v.file_name == file_name) return true;
  }
  return false;
}

// The snapshot of a manifest entry; a file name that is not one plain component names nothing.
std::optional<fs::path> snapshot_path(const fs::path& dir, const ChapterVersion& v) {
  if (!core::is_plain_component(v.file_name)) return std::nullopt;
  return dir / v.file_name;
}

bool snapshot_exists(const fs::path& dir, const ChapterVersion& v) {
  auto path = snapshot_path(dir, v);
  return path && core::path_status_readable(*path);
}

}  // namespace

core::Result<std::string> find_chapter_volume(std::string_view book_id, std::string_view chapter_id) {
  auto not_found = [&] { return core::fail(fmt::format("章节不存在: {}", chapter_id)); };
  // Checked before the catalog is read; an id that fails it gets the same not-found error as an
  // unknown one.
  if (!core::is_plain_component(chapter_id)) return not_found();
  auto catalog = store::read_catalog_shared(book_id);
  if (!catalog) return core::fail(catalog.error());
  for (const auto& volume : (*catalog)->volumes) {
    for (const auto& chapter : volume.chapters) {
      // The first volume holding the chapter wins; a later duplicate is never seen.
      if (chapter.id == chapter_id) return volume.id;
    }
  }
  return not_found();
}

std::string clean_version_kind(std::string_view kind) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(kind.data());
  for (size_t i = 0; i < kind.size();) {
    unsigned char c = s[i];
    // Length of the UTF-8 sequence from its lead byte, so a multi-byte character becomes one "_",
    // not one per byte; e.g. "pre restore" gives "pre_restore", and a three-byte character gives a
    // single "_".
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += len;
  }
  return out;
}

core::Result<ChapterVersion> create_chapter_version(std::string_view book_id, std::string_view chapter_id,
                                                    std::string_view kind) {
  // The manifest is a read-modify-write shared with every thread that changes chapters.
  store::BookGuard guard = store::lock_book(book_id);
  auto volume = find_chapter_volume(book_id, chapter_id);
  if (!volume) return core::fail(volume.error());
  auto text = store::read_chapter_file(book_id, *volume, chapter_id);
  if (!text) return core::fail(text.error());
  return create_chapter_version_of(book_id, chapter_id, kind, *text);
}

core::Result<ChapterVersion> create_chapter_version_of(std::string_view book_id, std::string_view chapter_id,
                                                       std::string_view kind, std::string_view text) {
  store::BookGuard guard = store::lock_book(book_id);
  auto now = Clock::now();
  auto versions = read_version_manifest(book_id, chapter_id);
  if (!versions) return core::fail(versions.error());
  fs::path dir = chapter_versions_dir(book_id, chapter_id);

  // Only "auto" is throttled; every other kind always makes a new snapshot.
  if (kind == "auto") {
    if (auto newest = newest_auto_version(*versions)) {
      auto at = parse_rfc3339_nanos(newest->created_at);
      if (!at) return core::fail(fmt::format("版本时间解析失败: {}", "input is not RFC 3339"));
      // A newest version in the future (clock set back) is reused as well.
      if (nanos_since_epoch(now) - *at < kAutoReuseNanos) {
        // Reuse needs the listed snapshot to exist; a missing one is an error, not a reason to
        // write anew. E.g. newest auto at 12:00:00 and now 12:04:59 gives reuse; at 12:05:00 the
        // difference equals kAutoReuseNanos and a new one is made.
        if (snapshot_exists(dir, *newest)) return *newest;
        return core::fail(
            fmt::format("版本清单指向的快照文件不存在: {}", (dir / fs::path(newest->file_name)).string()));
      }
    }
  }

  if (auto st = core::create_dir_all_0777(dir); !st)
    return core::fail(fmt::format("创建版本目录失败 {}: {}", dir.string(), st.error()));

  const std::string cleaned = clean_version_kind(kind);
  ChapterVersion entry;
  fs::path snapshot;
  // Two versions in one millisecond would share a name: the later one waits for the next.
  for (int attempt = 0;; ++attempt) {
    // The millisecond part of the name, moved into 0..999 for a time before the epoch, where %
    // gives a negative value.
    int64_t millis = millis_since_epoch(now) % 1000;
    if (millis < 0) millis += 1000;
    std::string time_part = fmt::format("{}_{:03}", core::local_strftime(now, "%Y%m%d_%H%M%S"), millis);
    entry.file_name = fmt::format("{}_{}.md", time_part, cleaned);
    entry.id = entry.file_name.substr(0, entry.file_name.size() - 3);
    snapshot = dir / entry.file_name;
    // After 10000 attempts the manifest check is skipped and the write decides; a NameTaken there
    // ends in an EEXIST error.
    if (attempt < 10000 && names_taken(*versions, entry.id, entry.file_name)) {
      now = next_millisecond(now);
      continue;
    }
    SnapshotResult written = write_new_snapshot(snapshot, text);
    if (written.outcome == SnapshotWrite::Done) break;
    // A name already on disk moves on to the next millisecond, like a clash with the manifest.
    if (written.outcome == SnapshotWrite::NameTaken && attempt < 10000) {
      now = next_millisecond(now);
      continue;
    }
    if (written.outcome == SnapshotWrite::CreateFailed)
      return core::fail(fmt::format("创建版本文件失败 {}: {}", snapshot.string(), written.error));
    return core::fail(fmt::format("写入版本文件失败 {}: {}", snapshot.string(),
                                  written.outcome == SnapshotWrite::NameTaken ? core::errno_text(EEXIST)
                                                                              : written.error));
  }

  // created_at comes from the same `now` as the file name, so the name and the recorded time
  // agree.
  entry.created_at = core::utc_to_rfc3339(now);
  entry.kind = std::string(kind);
  entry.word_count = static_cast<uint64_t>(core::count_words(text));
  entry.path = snapshot.string();
  versions->push_back(entry);

  fs::path manifest = version_manifest_path(book_id, chapter_id);
  // The snapshot is on disk from here on, so each failure below goes through the unlink, keeping
  // snapshot and manifest in step.
  core::Status st = core::create_dir_all_0777(dir);
  if (!st) st = core::fail(fmt::format("创建版本目录失败 {}: {}", dir.string(), st.error()));
  if (st) {
    st = write_version_manifest(book_id, chapter_id, *versions);
    if (!st) st = core::fail(fmt::format("写入版本清单失败 {}: {}", manifest.string(), st.error()));
  }
  if (!st) {
    // A snapshot listed nowhere would make the folder unreadable as a manifest later.
    ::unlink(snapshot.c_str());
    return core::fail(st.error());
  }
  return entry;
}

void tidy_cut_off_version(std::string_view book_id, std::string_view chapter_id, std::string_view current_text) {
  // Non-plain ids name no folder to tidy, so the call does nothing.
  if (!core::is_plain_component(book_id) || !core::is_plain_component(chapter_id)) return;
  fs::path dir = chapter_versions_dir(book_id, chapter_id);
  auto names = core::list_dir_names(dir);
  if (!names) return;
  core::remove_abandoned_temp_files(dir, *names);
  std::set<std::string> listed;
  // Without a manifest every .md file counts as unlisted and is compared with current_text.
  const bool has_manifest = core::path_status_readable(version_manifest_path(book_id, chapter_id));
  if (has_manifest) {
    auto versions = read_version_manifest(book_id, chapter_id);
    if (!versions) return;  // an unreadable manifest: nothing can be told apart
    for (const auto& v : *versions) listed.insert(v.file_name);
  }
  for (const auto& name : *names) {
    // Only unlisted .md files are candidates; listed snapshots and other files are never touched.
    if (fs::path(name).extension() != ".md" || listed.contains(name)) continue;
    fs::path path = dir / name;
    struct stat st{};
    // lstat, so a link or folder named *.md is skipped, not followed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto bytes = core::read_file_bytes(path);
    if (bytes && *bytes == current_text) (void)::unlink(path.c_str());
  }
  // The folder the cut-off version made, when it holds nothing now.
  if (!has_manifest) (void)::rmdir(dir.c_str());
}

core::Result<core::ojson> create_chapter_version_command(std::string book_id, std::string chapter_id,
                                                         std::optional<std::string> kind) {
  auto version = create_chapter_version(book_id, chapter_id, kind ? *kind : std::string("manual"));
  if (!version) return core::fail(version.error());
  return to_ojson(*version);
}

core::Result<core::ojson> list_chapter_versions(std::string book_id, std::string chapter_id) {
  // Ids that are not one path component name no versions folder.
  if (!core::is_plain_component(book_id) || !core::is_plain_component(chapter_id)) return core::ojson::array();
  auto versions = read_version_manifest(book_id, chapter_id);
  if (!versions) return core::fail(versions.error());
  fs::path dir = chapter_versions_dir(book_id, chapter_id);
  // One listed snapshot missing fails the whole listing rather than hiding that entry.
  for (const auto& v : *versions) {
    if (!snapshot_exists(dir, v))
      return core::fail(fmt::format("版本文件不存在: {}", (dir / fs::path(v.file_name)).string()));
  }
  sort_newest_first(*versions);
  return to_ojson(*versions);
}

core::Result<core::ojson> restore_chapter_version(std::string book_id, std::string chapter_id,
                                                  std::string version_id) {
  // Refused before the lock, with the version-not-found error, so a non-plain id never reaches the
  // versions folder.
  if (!core::is_plain_component(book_id) || !core::is_plain_component(chapter_id))
    return core::fail(fmt::format("版本不存在: {}", version_id));
  core::FolderFlushes flushes;  // each folder once, before the answer
  store::BookGuard guard = store::lock_book(book_id);
  // Any chapter change noted earlier is settled first, before this chapter is read and a new
  // change is noted.
  if (auto st = settle_pending_chapter_change(book_id); !st) return core::fail(st.error());
  auto versions = read_version_manifest(book_id, chapter_id);
  if (!versions) return core::fail(versions.error());
  const ChapterVersion* found = nullptr;
  for (const auto& v : *versions) {
    if (v.id == version_id) {
      found = &v;
      break;
    }
  }
  if (!found) return core::fail(fmt::format("版本不存在: {}", version_id));
  fs::path dir = chapter_versions_dir(book_id, chapter_id);
  fs::path snapshot = dir / fs::path(found->file_name);
  if (!snapshot_exists(dir, *found)) return core::fail(fmt::format("版本文件不存在: {}", snapshot.string()));
  auto text = core::read_text_file(snapshot);
  if (!text) return core::fail(fmt::format("读取版本文件失败 {}: {}", snapshot.string(), text.error()));

  auto catalog = store::read_catalog(book_id);
  if (!catalog) return core::fail(catalog.error());
  std::string volume_id;
  store::CatalogChapter* entry = nullptr;
  for (auto& volume : catalog->volumes) {
    for (auto& chapter : volume.chapters) {
      // `!entry` keeps the first volume holding the chapter, as find_chapter_volume does.
      if (chapter.id == chapter_id && !entry) {
        volume_id = volume.id;
        entry = &chapter;
      }
    }
  }
  if (!entry) return core::fail(fmt::format("章节不存在: {}", chapter_id));

  // The chapter's current text is kept as "pre_restore" before anything changes, so the restore
  // can itself be undone; failing here leaves the chapter untouched.
  if (auto pre = create_chapter_version(book_id, chapter_id, "pre_restore"); !pre) return core::fail(pre.error());
  entry->word_count = core::count_words(*text);
  entry->updated_at = core::utc_now_rfc3339();
  // Noted like every change of a chapter's text: once the text is restored the restore stands,
  // and the next open finishes its count and totals if the process is cut off before them.
  auto change = store::chapter_change_of(volume_id, volume_id, false, *entry, *text);
  if (auto st = store::note_chapter_change(book_id, change); !st) return core::fail(st.error());
  if (auto st = store::write_chapter_file(book_id, volume_id, chapter_id, *text);
      !st && !chapter_change_landed(book_id, change)) {
    store::clear_chapter_change(book_id);
    return core::fail(st.error());
  }
  core::ojson answer = store::chapter_entry(book_id, *entry, entry->volume_id, *text);
  // When the catalog write fails, the noted change is settled now instead of cleared, since the
  // restored text is already on disk.
  if (store::write_catalog(book_id, *catalog)) {
    store::clear_chapter_change(book_id);
    (void)store::refresh_book_stats(book_id, catalog->volumes);  // else compared at the next open
  } else {
    (void)settle_pending_chapter_change(book_id);
  }
  return answer;
}

}  // namespace safety
