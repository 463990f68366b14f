// Commands of book safety and export: backups, versions, drafts, safety status, export.
#include <cstdio>

#include "ipc/command_table.h"
#include "library/book_watchers.h"
#include "library/cover_thumbnail.h"
#include "planning/avatar_files.h"
#include "safety/backups.h"
#include "safety/chapter_drafts.h"
#include "safety/chapter_versions.h"
#include "safety/draft_splice.h"
#include "safety/restore.h"
#include "safety/safety_status.h"
#include "localapi/start.h"

namespace ipc {

using std::optional;
using std::string;

namespace {

// A restore swaps the folders that live services point at: the book watchers are stopped
// before it and started again on the restored folders, and the local API's port and token
// files, which the backup may have replaced, get the live values back.
core::Result<string> restore_backup_by_name_command(Context& ctx, string name, string kind) {
  if (auto found = safety::find_backup(name, kind); !found) return core::fail(found.error());
  std::vector<string> watched;
  if (auto watchers = ctx.shell.states().try_state<library::BookWatchers>()) {
    std::lock_guard lock(watchers->mutex);
    for (const auto& [id, watcher] : watchers->watchers) watched.push_back(id);
  }
  for (const auto& id : watched) (void)library::stop_watching_book(ctx.shell, id);
  auto result = safety::restore_backup_by_name(std::move(name), std::move(kind));
  for (const auto& id : watched) (void)library::start_watching_book(ctx.shell, id);
  if (auto api = ctx.shell.states().try_state<localapi::LocalApi>()) {
    // The restore itself stands either way; a failure here only concerns the API's clients.
    if (auto st = localapi::write_api_files(*api); !st) std::fprintf(stderr, "%s\n", st.error().c_str());
  }
  // Covers restored may lack thumbnails or come with older ones: made behind the window, the
  // next list load picks them up.
  if (result) {
    ctx.tasks.spawn(library::refresh_cover_thumbnails);
    if (auto pass = ctx.shell.states().try_state<planning::AvatarThumbnailPass>())
      planning::request_avatar_thumbnails(pass, ctx.tasks);
  }
  return result;
}

}  // namespace

std::vector<CommandRow> safety_commands() {
  return {
      sync("create_backup", safety::create_backup),
      // A task, so that the copy never holds up the window; writers that come meanwhile wait.
      task("auto_backup", safety::auto_backup),
      sync("list_backups", safety::list_backups),
      sync("restore_backup", safety::restore_backup),
      sync("import_data", safety::import_data),
      sync("restore_backup_by_name", restore_backup_by_name_command, arg<string>("name"), arg<string>("kind")),
      sync("get_book_safety_status", safety::get_book_safety_status, arg<string>("bookId")),
      sync("run_book_integrity_check", safety::run_book_integrity_check, arg<string>("bookId")),
      sync("create_chapter_version", safety::create_chapter_version_command, arg<string>("bookId"),
           arg<string>("chapterId"), arg<optional<string>>("kind")),
      sync("list_chapter_versions", safety::list_chapter_versions, arg<string>("bookId"), arg<string>("chapterId")),
      sync("restore_chapter_version", safety::restore_chapter_version, arg<string>("bookId"),
           arg<string>("chapterId"), arg<string>("versionId")),
      sync("save_chapter_draft", safety::save_chapter_draft, arg<string>("bookId"), arg<string>("chapterId"),
           arg<string>("content")),
      sync("splice_chapter_draft", safety::splice_chapter_draft, arg<string>("bookId"), arg<string>("chapterId"),
           arg<string>("base"), arg<safety::DraftEdits>("edits")),
      sync("get_chapter_draft", safety::get_chapter_draft, arg<string>("bookId"), arg<string>("chapterId")),
      sync("clear_chapter_draft", safety::clear_chapter_draft, arg<string>("bookId"), arg<string>("chapterId")),
  };
}

}  // namespace ipc
