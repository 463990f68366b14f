#pragma once
// Chapter versions: snapshots of a chapter file kept beside a per-chapter manifest, made on
// request, before a chapter's content changes ("auto", throttled to one per 300 seconds),
// before it is deleted ("delete") and before a restore ("pre_restore").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "safety/version_manifest.h"

namespace safety {

// The id of the first volume whose chapter list holds the chapter, or "章节不存在: {}".
core::Result<std::string> find_chapter_volume(std::string_view book_id, std::string_view chapter_id);

// The kind with every character other than an ASCII letter, digit or "-" turned into "_".
std::string clean_version_kind(std::string_view kind);

core::Result<ChapterVersion> create_chapter_version(std::string_view book_id, std::string_view chapter_id,
                                                    std::string_view kind);
// The same for a caller that holds the book's lock and has just read the chapter's current
// text, which the snapshot keeps.
core::Result<ChapterVersion> create_chapter_version_of(std::string_view book_id, std::string_view chapter_id,
                                                       std::string_view kind, std::string_view text);

// What a version cut off by a killed process leaves in the chapter's versions folder: temporary
// files, and a snapshot the manifest never came to list. Such a snapshot goes only when it holds
// exactly `current_text`, the chapter's text, which the change it was kept for never replaced;
// any other one may be the only copy of some text and stays.
void tidy_cut_off_version(std::string_view book_id, std::string_view chapter_id, std::string_view current_text);

// Front-end commands.
core::Result<core::ojson> create_chapter_version_command(std::string book_id, std::string chapter_id,
                                                         std::optional<std::string> kind);
core::Result<core::ojson> list_chapter_versions(std::string book_id, std::string chapter_id);
core::Result<core::ojson> restore_chapter_version(std::string book_id, std::string chapter_id,
                                                  std::string version_id);

}  // namespace safety
