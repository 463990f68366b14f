/*
 * Checks one book's files against its book.json and catalog, and builds the book's safety-status
 * JSON. Problems found become issues with a severity rather than failures. Only a failed directory
 * listing or chapter read ends a check as an error. check_book_integrity runs the book's own file
 * checks, then adds journal and workspace-wide issues, but only when the file checks succeeded.
 * Both commands refuse a book id that is not a single plain name before touching anything. The
 * book lock is held from the catalog read to the end of the file checks.
 */
#include "safety/safety_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json_write.h"
#include "core/word_count.h"
#include "safety/backups.h"
#include "safety/chapter_change_settle.h"
#include "safety/tree_copy.h"
#include "safety/workspace_swap.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/chapter_change.h"
#include "store/database_file.h"
#include "store/paths.h"
#include "store/volume_removal_note.h"
#include "store/workshop_journal.h"

namespace safety {

namespace {

namespace fs = std::filesystem;

using Issues = std::vector<IntegrityIssue>;

void push_integrity_issue(Issues& issues, const char* severity, std::string message, const fs::path& path) {
  issues.push_back(IntegrityIssue{severity, std::move(message), path_text(path)});
}

// What an entry is, without following a link to a folder: walks never leave the book.
enum class Kind { kFolder, kFolderLink, kOther };

// A failed lstat gives kOther. A link whose target is a folder is kFolderLink, which the walks
// neither enter nor count. Any other link, dangling or not, is kOther, so a link named *.md counts
// as a markdown file.
Kind entry_kind(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Kind::kOther;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (S_ISLNK(st.st_mode) && core::is_directory(path)) return Kind::kFolderLink;
  return Kind::kOther;
}

// The match is exact and case-sensitive: "a.MD" is not markdown.
bool is_markdown(const std::string& name) { return fs::path(name).extension() == ".md"; }

core::Result<std::vector<std::string>> list_for_walk(const fs::path& dir) {
  auto names = core::list_dir_names(dir);
  if (names) return *names;
  // An error marked at_entry is answered as it stands; any other gets the folder's path put in
  // front.
  if (names.error().at_entry) return core::fail(names.error().error);
  return core::fail(fmt::format("读取目录失败 {}: {}", path_text(dir), names.error().error));
}

// `leftover`: the old copy of a moved chapter that could not be removed, described as the
// book's refused chapter changes describe it.
core::Status find_orphan_chapter_files(const fs::path& dir, const std::set<fs::path>& chapter_files,
                                       const std::optional<fs::path>& leftover, Issues& issues) {
  auto names = list_for_walk(dir);
  if (!names) return core::fail(names.error());
  for (const auto& name : *names) {
    fs::path path = dir / name;
    Kind kind = entry_kind(path);
    if (kind == Kind::kFolder) {
      if (auto st = find_orphan_chapter_files(path, chapter_files, leftover, issues); !st) return st;
    } else if (kind == Kind::kOther && is_markdown(name) && !chapter_files.contains(path.lexically_normal())) {
      // The left-over copy of a moved chapter gets its own message; every other unlisted .md file
      // is reported as an orphan.
      if (leftover && path.lexically_normal() == *leftover)
        push_integrity_issue(issues, "error",
                             fmt::format("{}（{}）", safety::kLeftoverChapterCopy, safety::kLeftoverChapterCopyAdvice),
                             path);
      else
        push_integrity_issue(issues, "error", "文件系统中存在孤儿章节文件", path);
    }
  }
  return {};
}

core::Result<uint64_t> count_markdown_files(const fs::path& dir) {
  // When path_status_readable says no, the count is 0 rather than an error, so a book without
  // versions or drafts reports zero.
  if (!core::path_status_readable(dir)) return 0;
  auto names = list_for_walk(dir);
  if (!names) return core::fail(names.error());
  uint64_t count = 0;
  for (const auto& name : *names) {
    Kind kind = entry_kind(dir / name);
    if (kind == Kind::kFolder) {
      auto inner = count_markdown_files(dir / name);
      // An error from a deeper folder ends the whole count.
      if (!inner) return inner;
      count += *inner;
    } else if (kind == Kind::kOther && is_markdown(name)) {
      ++count;
    }
  }
  return count;
}

// The chapter file's text; anything but a regular file counts as unreadable (a pipe would
// otherwise hold the check forever).
core::Result<std::string> read_chapter_text(const fs::path& path) {
  if (!core::is_regular_file(path) && !core::is_directory(path)) return core::fail(core::errno_text(EINVAL));
  return core::read_text_file(path);
}

core::ojson or_null_entry(const std::vector<BackupEntry>& list) {
  // The first listed entry is reported as the latest; an empty list gives JSON null.
  if (list.empty()) return nullptr;
  return to_json(list.front());
}

}  // namespace

// Each issue becomes an object with severity, message and path, kept in the vector's order.
core::ojson to_json(const std::vector<IntegrityIssue>& issues) {
  core::ojson out = core::ojson::array();
  for (const auto& i : issues) {
    core::ojson j;
    j["severity"] = i.severity;
    j["message"] = i.message;
    j["path"] = i.path;
    out.push_back(std::move(j));
  }
  return out;
}

namespace {

// What stays out of sight of the shelf and the planning panels because a file does not read:
// a damaged database, and books whose book.json does not read (the shelf leaves them out).
void add_workspace_issues(const std::string& book_id, Issues& issues) {
  fs::path database = store::database_path();
  // A database that fails its check becomes an error issue; the other books are still checked.
  if (auto st = store::check_database_file(database); !st) push_integrity_issue(issues, "error", st.error(), database);
  fs::path books = store::data_root() / "books";
  auto names = core::list_dir_names(books);
  // A books folder that cannot be listed adds no issues and no failure.
  if (!names) return;
  // Sorted, so the issues about other books come in folder-name order.
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    // Skips the book being checked, which its own checks cover. Also skips names that are not
    // plain or not valid UTF-8, entries that are not folders, and folders without a readable
    // book.json.
    if (name == book_id || !core::is_plain_component(name) || !core::is_valid_utf8(name)) continue;
    if (!core::is_directory(books / name)) continue;
    fs::path meta_path = store::book_meta_path(name);
    if (!core::path_status_readable(meta_path)) continue;
    if (auto meta = store::read_book_meta(name); !meta)
      push_integrity_issue(issues, "error",
                           fmt::format("书籍文件夹 {} 的 book.json 读取或解析失败，书架上不显示这本书: {}", name,
                                       meta.error()),
                           meta_path);
  }
}

core::Result<std::vector<IntegrityIssue>> check_book_files(const std::string& book_id) {
  Issues issues;
  fs::path book = store::book_dir(book_id);
  fs::path meta_path = book / "book.json";
  // An id that is not one plain name cannot name a book folder.
  if (!core::is_plain_component(book_id) || !core::path_status_readable(meta_path)) {
    push_integrity_issue(issues, "error", "book.json 不存在", meta_path);
    return issues;
  }
  if (auto meta = store::read_book_meta(book_id); !meta) {
    push_integrity_issue(issues, "error", fmt::format("book.json 读取或解析失败: {}", meta.error()), meta_path);
    return issues;
  }
  fs::path catalog_path = book / "catalog.json";
  if (!core::path_status_readable(catalog_path)) {
    push_integrity_issue(issues, "error", "catalog.json 不存在", catalog_path);
    return issues;
  }
  // Held so that a chapter moving between folders is never reported as missing and orphaned.
  store::BookGuard guard = store::lock_book(book_id);
  auto catalog = store::read_catalog(book_id);
  if (!catalog) {
    push_integrity_issue(issues, "error", fmt::format("catalog.json 读取或解析失败: {}", catalog.error()),
                         catalog_path);
    return issues;
  }

  std::set<fs::path> chapter_files;
  for (const auto& volume : catalog->volumes) {
    for (const auto& chapter : volume.chapters) {
      fs::path path = store::chapter_file_path(book_id, volume.id, chapter.id);
      // With a non-plain volume or chapter id, the joined path could lead out of the book. Such a
      // chapter is reported missing, its file is never read, and its path is left out of the set.
      bool plain = core::is_plain_component(volume.id) && core::is_plain_component(chapter.id);
      if (plain) chapter_files.insert(path.lexically_normal());
      if (!plain || !core::path_status_readable(path)) {
        push_integrity_issue(issues, "error", fmt::format("章节文件不存在: {}", chapter.title), path);
        continue;
      }
      auto text = read_chapter_text(path);
      // A chapter file that exists but cannot be read ends the whole check as a failure rather
      // than an issue.
      if (!text) return core::fail(fmt::format("读取章节文件失败 {}: {}", path_text(path), text.error()));
      int64_t counted = core::count_words(*text);
      // A mismatch is only a warning. Example: catalog 1200 and counted 1180 gives
      // "catalog=1200，实际=1180".
      if (counted != chapter.word_count) {
        push_integrity_issue(issues, "warning",
                             fmt::format("章节字数不一致: {}，catalog={}，实际={}", chapter.title, chapter.word_count, counted),
                             path);
      }
    }
  }

  fs::path volumes = book / "volumes";
  // Only a real volumes folder is walked; a link named volumes is not followed.
  if (entry_kind(volumes) == Kind::kFolder) {
    if (auto st = find_orphan_chapter_files(volumes, chapter_files, leftover_chapter_copy(book_id), issues); !st)
      return core::fail(st.error());
  }

  fs::path cover = book / "covers" / "cover.png";
  if (core::path_status_readable(cover)) {
    // O_NONBLOCK keeps the open from waiting on a pipe, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. Only the open is tested; the image is never read.
    int fd = ::open(cover.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
      push_integrity_issue(issues, "error", "封面文件不可读", cover);
    else
      ::close(fd);
  }
  return issues;
}

// Journals and notes that were refused (they name something outside their folder or reach it
// through a link) or do not read: left for the author, who learns here which file to look at.
void add_journal_issues(const std::string& book_id, Issues& issues) {
  // A refused swap journal is reported under the data root's journal name.
  if (auto refused = refused_swap_journal(store::data_root()))
    push_integrity_issue(issues, "error", *refused, store::data_root() / kSwapJournalName);
  // The book's own journals are read only for a plain id, since their paths are built from it.
  if (!core::is_plain_component(book_id)) return;
  fs::path outline = store::book_dir(book_id) / "outline";
  // Each reader's failure text becomes the issue's message as it stands.
  if (auto plan = store::read_workshop_journal(outline); !plan)
    push_integrity_issue(issues, "error", plan.error(), outline / store::kWorkshopJournalName);
  if (auto note = store::read_chapter_change(book_id); !note)
    push_integrity_issue(issues, "error", note.error(), store::chapter_change_path(book_id));
  if (auto note = store::read_volume_removal(book_id); !note)
    push_integrity_issue(issues, "error", note.error(), store::volume_removal_path(book_id));
}

}  // namespace

core::Result<std::vector<IntegrityIssue>> check_book_integrity(const std::string& book_id) {
  auto issues = check_book_files(book_id);
  // When the file checks fail, their error is answered and no other issues are gathered.
  if (issues) {
    add_journal_issues(book_id, *issues);
    add_workspace_issues(book_id, *issues);
  }
  return issues;
}

// An id that is no single folder name ("../..", "/etc") names no book: answered as a book
// without book.json, the status would describe some folder outside the shelf.
core::Status check_book_id(const std::string& book_id) {
  if (core::is_plain_component(book_id)) return {};
  // Quoted so that empty or control characters show in the message.
  std::string shown = core::quote(book_id);
  return core::fail(fmt::format(
      "书籍 ID 无效: {}（书籍 ID 是书籍文件夹的名称：不能为空，不能是 . 或 ..，也不能含 /、\\ 或空字符），没有检查任何文件",
      shown));
}

core::Result<core::ojson> run_book_integrity_check(std::string book_id) {
  if (auto st = check_book_id(book_id); !st) return core::fail(st.error());
  auto issues = check_book_integrity(book_id);
  if (!issues) return core::fail(issues.error());
  return to_json(*issues);
}

core::Result<core::ojson> get_book_safety_status(std::string book_id) {
  if (auto st = check_book_id(book_id); !st) return core::fail(st.error());
  fs::path root = store::data_root();
  fs::path book = store::book_dir(book_id);
  // Either backup listing failing ends the status with that error, before any integrity check
  // runs.
  auto manual = list_backups_of_kind("manual");
  if (!manual) return core::fail(manual.error());
  auto automatic = list_backups_of_kind("auto");
  if (!automatic) return core::fail(automatic.error());
  auto issues = check_book_integrity(book_id);
  if (!issues) return core::fail(issues.error());
  uint64_t versions = 0, drafts = 0;
  if (core::is_plain_component(book_id)) {
    // Markdown files under versions and drafts are counted through real folders only; a missing
    // folder counts 0.
    auto v = count_markdown_files(book / "versions");
    if (!v) return core::fail(v.error());
    auto d = count_markdown_files(book / "drafts");
    if (!d) return core::fail(d.error());
    versions = *v;
    drafts = *d;
  }
  core::ojson j;
  // The JSON holds both paths, the newest and full backup lists of each kind, the two counts and
  // the issues.
  j["dataDir"] = path_text(root);
  j["bookDir"] = path_text(book);
  j["latestManualBackup"] = or_null_entry(*manual);
  j["latestAutoBackup"] = or_null_entry(*automatic);
  j["manualBackups"] = to_json(*manual);
  j["autoBackups"] = to_json(*automatic);
  j["versionCount"] = versions;
  j["draftCount"] = drafts;
  j["issues"] = to_json(*issues);
  return j;
}

}  // namespace safety
