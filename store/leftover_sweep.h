#pragma once
// Temporary files of atomic writes that a process killed mid-write left in the data root.

namespace store {

// Run at start, before anything writes: removes such leftovers (last touched before this
// process started) from the data root, its covers and avatars folders, and each book's own
// folder, covers, drafts, outline (at any depth) and versions. Links are never followed, and
// a folder that cannot be listed is passed over. Volume folders are swept when a book opens.
void remove_leftover_temp_files();

}  // namespace store
