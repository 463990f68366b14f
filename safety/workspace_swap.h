#pragma once
// Swapping a staged workspace into the data root by renames. The renames are many, so a plan
// of them (the journal) is written beside the staging folder before the first one: a process
// killed between two renames leaves the journal, and the next start finishes the swap from it
// (or undoes it) before anything else uses the data root. The root is then wholly the old
// workspace or wholly the new one, and no work folder is removed while it holds the only copy
// of something.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "safety/step_hook.h"

namespace safety {

namespace fs = std::filesystem;

// Names of the work entries in the data root.
inline constexpr std::string_view kStagingPrefix = ".restore-staging-";  // the new entries, built first
inline constexpr std::string_view kSetAsidePrefix = ".restore-old-";     // the replaced entries
inline constexpr std::string_view kSwapJournalName = ".restore-journal";
inline constexpr std::string_view kSwapJournalNewName = ".restore-journal-new";  // prefix of the staged journal

// True for the work entries above: no part of the workspace, never copied into a backup.
inline bool is_swap_work_entry(std::string_view name) {
  return name.starts_with(kStagingPrefix) || name.starts_with(kSetAsidePrefix) || name == kSwapJournalName ||
         name.starts_with(kSwapJournalNewName);
}

// Moves every entry of `staging` (a folder directly in `root`) into `root`. The root's entries
// of the same names and those named in `take_out` are set aside first and removed when all is
// in. A failed step puts everything back and answers the system's text. The staging folder is
// removed in the end, unless even putting back failed: then it stays with the journal for the
// next start.
core::Status swap_into_root(const fs::path& root, const fs::path& staging, const std::vector<std::string>& take_out,
                            const StepHook& hook = {});

// Run before anything else uses the data root (at start, and before each backup copies it):
// finishes a swap a killed process left halfway, or undoes it where it cannot be finished, then
// removes work folders of restores that never got to swapping. Fails, touching nothing more,
// when the journal cannot be read or the swap can be neither finished nor undone. A journal
// that is a link, whose work folders are links, or that would move a link leading outside the
// root into it, is refused: nothing is moved or removed and the error names it.
core::Status recover_workspace_swap(const fs::path& root, const StepHook& hook = {});

// The refusal text of a journal that stands in the root and is refused as above; nothing when
// there is none, or it reads and may be carried out, or it does not read at all.
std::optional<std::string> refused_swap_journal(const fs::path& root);

}  // namespace safety
