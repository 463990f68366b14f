/*
 * Keeps one draft text per chapter as a Markdown file named by the chapter id in the book's drafts
 * folder, apart from the chapter file. Every operation first checks through find_chapter_volume
 * that the catalog lists the chapter, so an unknown or non-plain id fails before any path is used.
 * Saving creates the folder and writes the pieces as the file's content. Reading returns the text
 * with its file time and word count. Clearing treats an absent draft as already cleared.
 */
#include "safety/chapter_drafts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/files.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "safety/chapter_versions.h"
#include "store/paths.h"

namespace safety {

std::filesystem::path drafts_dir(std::string_view book_id) { return store::book_dir(book_id) / "drafts"; }

std::filesystem::path draft_file_path(std::string_view book_id, std::string_view chapter_id) {
  return drafts_dir(book_id) / (std::string(chapter_id) + ".md");
}

// The catalog check (find_chapter_volume) refuses ids that are not one path component, so
// the paths below always stay inside the book folder.

core::Status save_chapter_draft(std::string book_id, std::string chapter_id, std::string content) {
  std::string_view piece = content;
  // Passes one piece spanning the whole content, so both save functions share one write path;
  // `content` lives until the call returns.
  return save_chapter_draft_pieces(book_id, chapter_id, std::span<const std::string_view>(&piece, 1));
}

core::Status save_chapter_draft_pieces(std::string_view book_id, std::string_view chapter_id,
                                       std::span<const std::string_view> pieces) {
  if (auto volume = find_chapter_volume(book_id, chapter_id); !volume) return core::fail(volume.error());
  auto dir = drafts_dir(book_id);
  if (auto st = core::create_dir_all_0777(dir); !st)
    return core::fail(fmt::format("创建草稿目录失败 {}: {}", dir.string(), st.error()));
  auto path = draft_file_path(book_id, chapter_id);
  if (auto st = core::write_file_atomic_pieces(path, pieces, core::Flush::kCached); !st)
    return core::fail(fmt::format("写入草稿失败 {}: {}", path.string(), st.error()));
  return {};
}

core::Result<core::ojson> get_chapter_draft(std::string book_id, std::string chapter_id) {
  if (auto volume = find_chapter_volume(book_id, chapter_id); !volume) return core::fail(volume.error());
  auto path = draft_file_path(book_id, chapter_id);
  // A missing draft is not an error: the answer is JSON null.
  if (!core::path_status_readable(path)) return core::ojson(nullptr);
  auto text = core::read_text_file(path);
  if (!text) return core::fail(fmt::format("读取草稿失败 {}: {}", path.string(), text.error()));
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return core::fail(fmt::format("读取草稿修改时间失败 {}: {}", path.string(), core::errno_text(errno)));
  // The file's modification seconds and nanoseconds become a system_clock time, so updatedAt is
  // the draft's own write time, not the time of reading.
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  core::ojson o = core::ojson::object();
  o["content"] = *text;
  o["updatedAt"] = core::utc_to_rfc3339(modified);
  o["wordCount"] = static_cast<uint64_t>(core::count_words(*text));
  o["path"] = path.string();
  return o;
}

core::Status clear_chapter_draft(std::string book_id, std::string chapter_id) {
  if (auto volume = find_chapter_volume(book_id, chapter_id); !volume) return core::fail(volume.error());
  auto path = draft_file_path(book_id, chapter_id);
  // No draft to remove counts as success, so clearing twice is harmless.
  if (!core::path_status_readable(path)) return {};
  if (::unlink(path.c_str()) != 0)
    return core::fail(fmt::format("删除草稿失败 {}: {}", path.string(), core::errno_text(errno)));
  return {};
}

}  // namespace safety
