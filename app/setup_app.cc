#include "app/setup_app.h"

#include <cstdio>
#include <memory>

#include "app/window_sizing.h"
#include "assistant/chat_state.h"
#include "core/files.h"
#include "library/book_watchers.h"
#include "library/cover_thumbnail.h"
#include "planning/avatar_files.h"
#include "planning/outline_journal.h"
#include "planning/schema.h"
#include "planning/workshop_saves.h"
#include "safety/workspace_swap.h"
#include "store/database_file.h"
#include "store/leftover_sweep.h"
#include "store/paths.h"
#include "localapi/start.h"
#include "terminals/agent_locate.h"
#include "aiskill/relay_threads.h"
#include "terminals/runner_processes.h"
#include "terminals/running.h"
#include "terminals/session.h"

namespace app {

namespace {

core::Status create_data_folders() {
  auto root = store::data_root();
  for (const char* sub : {"", "books", "cache", "covers", "avatars", "backups/auto", "backups/manual", "exports",
                          "skills/user"}) {
    auto path = *sub ? root / sub : root;
    if (auto st = core::create_dir_all_0777(path); !st) return st;
  }
  return {};
}

}  // namespace

core::Status setup_app(shell::Shell& shell) {
  // First of all: a restore killed halfway is finished or undone before the folders below are
  // made (an empty books folder must not stand in for one that is set aside).
  // A journal refused for reaching outside the root is named and left for the author, and the
  // start goes on with the root as it stands; backups and restores refuse while it is there.
  if (auto refused = safety::refused_swap_journal(store::data_root())) {
    std::fprintf(stderr, "%s\n", refused->c_str());
  } else if (auto st = safety::recover_workspace_swap(store::data_root()); !st) {
    return st;
  }
  if (auto st = create_data_folders(); !st) return st;
  store::remove_leftover_temp_files();
  planning::settle_every_workshop();
  if (auto st = planning::create_schema(); !st) {
    // A damaged database only holds the planning data: the books stay open to the author, and
    // every planning command and the safety status name the file until a restore replaces it.
    if (!store::is_database_damaged_text(st.error())) return st;
    std::fprintf(stderr, "%s\n", st.error().c_str());
  }
  // The local API never ends start-up; the shell keeps the running server for the process.
  // Registered before the API starts: /api/exec's commands register with it.
  auto runner = std::make_shared<terminals::RunnerProcesses>();
  shell.states().manage(runner);
  if (auto api = localapi::start_local_api(localapi::kApiPortRange, stderr, {}, runner))
    shell.states().manage(std::move(api));
  shell.states().manage(std::make_shared<terminals::TerminalRunning>());
  shell.states().manage(std::make_shared<terminals::TerminalState>());
  shell.states().manage(std::make_shared<terminals::AgentLocations>());
  shell.states().manage(std::make_shared<aiskill::RelayThreads>());
  shell.states().manage(std::make_shared<planning::WorkshopSaves>());
  shell.states().manage(std::make_shared<assistant::ChatState>());
  shell.states().manage(std::make_shared<library::BookWatchers>());
  shell.states().manage(std::make_shared<planning::AvatarThumbnailPass>());
  // The window step stays the last one.
  size_main_window(shell);
  return {};
}

core::Status setup_app(shell::Shell& shell, core::TaskPool& tasks) {
  if (auto st = setup_app(shell); !st) return st;
  tasks.spawn(library::refresh_cover_thumbnails);
  if (auto pass = shell.states().try_state<planning::AvatarThumbnailPass>()) planning::request_avatar_thumbnails(pass, tasks);
  return {};
}

}  // namespace app
