/*
 * Checks that paths the assistant writes stay inside the book folder. check_folders_in_book walks
 * each part below the book with lstat, so a link is seen as a link, and write_target_in_book
 * follows a file that is a link to its final target and requires that target to exist inside the
 * book. Both report paths relative to the book, and each refusal names the link and where it
 * leads.
 */
#include "assistant/book_bounds.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/files.h"
#include "aiskill/paths.h"

namespace assistant {

namespace {

// The path as the model and the writer know it: relative to the book folder.
std::string shown(const fs::path& book, const fs::path& path) {
  return aiskill::path_text(path.lexically_relative(book));
}

std::unexpected<std::string> outside(const fs::path& book, const fs::path& path, const fs::path& target) {
  return core::fail(fmt::format("{} 指向本书目录之外（{}），已拒绝", shown(book, path), aiskill::path_text(target)));
}

std::unexpected<std::string> dangling(const fs::path& book, const fs::path& path, const fs::path& target) {
  return core::fail(fmt::format("{} 是指向不存在位置的链接（{}），已拒绝", shown(book, path), aiskill::path_text(target)));
}

}  // namespace

core::Status check_folders_in_book(const fs::path& book, const fs::path& folder) {
  fs::path at = book;
  // A part that does not exist yet makes lstat fail and ends the check with success, as does a
  // part that is a plain file.
  for (const auto& part : folder.lexically_relative(book)) {
    at /= part;
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) continue;
    // A file in the way: making the folder fails with the system's own text.
    if (!S_ISLNK(st.st_mode)) return {};
    auto real = core::real_path(at);
    auto book_real = core::real_path(book);
    if (!real) return dangling(book, at, core::link_final_target(at).value_or(at));
    if (!book_real || !core::path_within(*real, *book_real)) return outside(book, at, *real);
    // A linked folder is refused even when it resolves inside the book.
    return core::fail(fmt::format("{} 是链接文件夹，已拒绝：经过它的修改无法撤销", shown(book, at)));
  }
  return {};
}

core::Result<fs::path> write_target_in_book(const fs::path& book, const fs::path& file) {
  struct stat st{};
  // A missing file or anything that is not a link is written at its own path.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
  auto final_target = core::link_final_target(file);
  if (!final_target) return core::fail(fmt::format("{} 是无法解析的链接: {}", shown(book, file), final_target.error()));
  auto folder = core::real_path(final_target->parent_path());
  auto book_real = core::real_path(book);
  fs::path name = final_target->filename();
  // Only the target's folder is resolved; its final name is kept, must not be empty, "." or "..",
  // and must exist there, else the link is refused as dangling.
  if (folder && book_real && !core::path_within(*folder, *book_real)) return outside(book, file, *folder / name);
  if (!folder || !book_real || name.empty() || name == "." || name == ".." || ::lstat((*folder / name).c_str(), &st) != 0)
    return dangling(book, file, *final_target);
  return *folder / name;
}

}  // namespace assistant
