#include "store/leftover_sweep.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/temp_leftovers.h"
#include "store/paths.h"

namespace store {

namespace {

namespace fs = std::filesystem;

// A folder itself, not a link to one: sweeps stay inside the data root.
bool is_own_folder(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> own_subfolders(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (is_own_folder(dir / name)) out.push_back(name);
  }
  return out;
}

// Sweeps the folder and, `depth` levels down, its subfolders.
void sweep(const fs::path& dir, int depth) {
  if (!is_own_folder(dir)) return;
  auto names = core::list_dir_names(dir);
  if (!names) return;
  core::remove_abandoned_temp_files(dir, *names);
  if (depth == 0) return;
  for (const auto& name : own_subfolders(dir, *names)) sweep(dir / name, depth - 1);
}

}  // namespace

void remove_leftover_temp_files() {
  fs::path root = data_root();
  sweep(root, 0);
  sweep(root / "covers", 0);
  sweep(root / "avatars", 0);
  fs::path books = root / "books";
  auto names = core::list_dir_names(books);
  if (!names) return;
  for (const auto& name : own_subfolders(books, *names)) {
    fs::path book = books / name;
    sweep(book, 0);
    sweep(book / "covers", 0);
    sweep(book / "drafts", 0);
    // The outline's kind folders sit one or two levels down; a few more cost nothing.
    sweep(book / "outline", 4);
    sweep(book / "versions", 1);
  }
}

}  // namespace store
