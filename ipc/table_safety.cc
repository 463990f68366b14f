// Commands of book safety and export: backups, versions, drafts, safety status, export.
#include "ipc/command_table.h"
#include "safety/chapter_drafts.h"
#include "safety/chapter_versions.h"

namespace ipc {

using std::optional;
using std::string;

std::vector<CommandRow> safety_commands() {
  return {
      sync("create_chapter_version", safety::create_chapter_version_command, arg<string>("bookId"),
           arg<string>("chapterId"), arg<optional<string>>("kind")),
      sync("list_chapter_versions", safety::list_chapter_versions, arg<string>("bookId"), arg<string>("chapterId")),
      sync("restore_chapter_version", safety::restore_chapter_version, arg<string>("bookId"),
           arg<string>("chapterId"), arg<string>("versionId")),
      sync("save_chapter_draft", safety::save_chapter_draft, arg<string>("bookId"), arg<string>("chapterId"),
           arg<string>("content")),
      sync("get_chapter_draft", safety::get_chapter_draft, arg<string>("bookId"), arg<string>("chapterId")),
      sync("clear_chapter_draft", safety::clear_chapter_draft, arg<string>("bookId"), arg<string>("chapterId")),
  };
}

}  // namespace ipc
