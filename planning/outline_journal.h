#pragma once
// A save of the outline workshop changes many files, made whole by a journal: every new text is
// first written beside its file under a staging name, then the journal listing the renames and
// removals is put in place, then they are carried out and the journal removed. A save cut off
// before its journal leaves only staged files, which the next save removes (the old workshop
// stands); one cut off after it is finished by the next load or save (the new workshop stands).
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "store/workshop_journal.h"

namespace planning {

namespace fs = std::filesystem;

struct WorkshopChange {
  std::vector<std::pair<fs::path, std::string>> writes;  // files and their new texts
  std::vector<fs::path> removals;
};

using store::kStagedPrefix;
using store::kWorkshopJournalName;

// Makes the change in `outline_dir`. A failure before the journal is on disk removes what was
// staged and answers the error, nothing changed; once the journal is on disk the change is
// made, and a failure in carrying it out is left for the next load or save to finish.
// The journal names only files inside the folder reached without a link. A file the author
// keeps elsewhere through a link (the file itself, or a folder on its way) is written through
// that link directly, before the journal, and a stale one removed after it: such files follow
// the author's link as every file command does, outside the all-or-nothing of the rest.
core::Status commit_workshop_change(const fs::path& outline_dir, const WorkshopChange& change);

// Finishes the change a killed save left in `outline_dir`. With `sweep`, staged files of a save
// cut off before its journal are removed too (a load never reads them, so only saves look).
// A journal that names anything outside the folder or through a link is refused whole and
// stays for the author; the error names it. The caller holds the book's outline lock.
core::Status settle_workshop(const fs::path& outline_dir, bool sweep);

// At start, before any save can run: what killed saves left in every book's workshop is
// finished or swept. A journal that cannot be finished or is refused is named in `log` and
// stays for the book's next load to name.
void settle_every_workshop(std::FILE* log = stderr);

}  // namespace planning
