#include "app/setup_app.h"

#include <memory>

#include "core/files.h"
#include "planning/schema.h"
#include "store/paths.h"
#include "tooling/terminal_running.h"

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
  if (auto st = create_data_folders(); !st) return st;
  if (auto st = planning::create_schema(); !st) return st;
  shell.states().manage(std::make_shared<tooling::TerminalRunning>());
  return {};
}

}  // namespace app
