#pragma once
// The journal of an outline workshop save (planning/outline_journal.h carries it out): the
// renames of staged files over their files and the removals, as paths relative to the outline
// folder. Read here, below both the workshop and the integrity check, so that both judge it
// alike: a journal names only entries inside its outline folder, reached without a link.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace store {

namespace fs = std::filesystem;

// Staged files carry this prefix; the journal has this name in the outline folder.
inline constexpr std::string_view kStagedPrefix = ".tandrel-stage-";
inline constexpr std::string_view kWorkshopJournalName = ".tandrel-workshop-journal";

struct WorkshopPlan {
  std::vector<std::pair<fs::path, fs::path>> renames;  // staged file, the file it replaces
  std::vector<fs::path> removals;
};

// The journal's text for a plan of relative paths.
std::string encode_workshop_plan(const WorkshopPlan& plan);

// The plan a save left in `outline_dir`; nothing when there is no journal. A journal that does
// not read, or that names anything outside the folder or through a link, is refused whole with
// a text that names it and the entry: nothing of it may be carried out.
core::Result<std::optional<WorkshopPlan>> read_workshop_journal(const fs::path& outline_dir);

}  // namespace store
