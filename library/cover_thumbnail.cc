/*
 * Keeps the small cover copies in step with the covers. An upload writes its thumbnail directly
 * through write_cover_thumbnail under the lock its caller holds, while refresh_cover_thumbnails
 * walks every book folder and remakes the thumbnails that are missing or not fresh. The background
 * pass reads the cover under the book's lock, decodes it without the lock, then takes the lock
 * again and writes only if the cover's stat still matches the one read, so a thumbnail made
 * meanwhile for a new cover is never overwritten.
 */
#include "library/cover_thumbnail.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/picture_thumbnail.h"
#include "store/book_lock.h"
#include "store/front_records.h"
#include "store/paths.h"

namespace library {

namespace fs = std::filesystem;

namespace {

// Device, inode, size and modification time to the nanosecond must all match; a cover replaced by
// rename changes the inode, and one rewritten in place normally changes its size or time.
bool same_file_version(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// False for a missing path and for anything but a regular file; stat follows links, so a link to a
// regular file passes.
bool stat_regular(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

// One book of the background pass.
void refresh_book_thumbnail(const std::string& book_id) {
  const fs::path cover = store::cover_path(book_id);
  const fs::path thumb = store::cover_thumb_path(book_id);
  struct stat read_st{};
  std::string picture;
  {
    store::BookGuard guard = store::lock_book(book_id);
    struct stat thumb_st{};
    if (!stat_regular(cover, read_st)) return;
    if (stat_regular(thumb, thumb_st) && store::cover_thumb_fresh(read_st, thumb_st)) return;
    // A cover over kThumbMaxSourceBytes is left without a thumbnail rather than read whole into
    // memory.
    if (read_st.st_size > kThumbMaxSourceBytes) return;
    auto bytes = core::read_file_bytes(cover);
    if (!bytes) return;
    picture = std::move(*bytes);
  }
  // Decoded without the lock: a large picture must not hold up the book's writers.
  std::optional<std::string> made = make_cover_thumbnail(picture);
  store::BookGuard guard = store::lock_book(book_id);
  // A cover replaced meanwhile was given its own thumbnail by the upload.
  struct stat now_st{};
  // A cover gone or changed since it was read is left to the thumbnail its upload wrote.
  if (!stat_regular(cover, now_st) || !same_file_version(read_st, now_st)) return;
  std::error_code ec;
  if (made) {
    (void)core::write_file_atomic(thumb, *made, core::Flush::kCached);
  } else {
    // A remove error is ignored through `ec`; the cover then just has no thumbnail.
    fs::remove(thumb, ec);  // stale: the list would not show it, nor need it kept
  }
}

}  // namespace

std::optional<std::string> make_cover_thumbnail(std::string_view picture) {
  return core::picture_thumbnail(picture, kThumbWidth, kThumbHeight);
}

bool write_cover_thumbnail(std::string_view book_id, std::string_view picture) {
  const fs::path thumb = store::cover_thumb_path(book_id);
  // A failed decode and a failed write both end in the removal below, so no thumbnail of an
  // earlier cover is left next to the new one.
  if (auto made = make_cover_thumbnail(picture)) {
    if (core::write_file_atomic(thumb, *made, core::Flush::kCached)) return true;
  }
  std::error_code ec;
  fs::remove(thumb, ec);
  return false;
}

void refresh_cover_thumbnails() {
  auto names = core::list_dir_names(store::data_root() / "books");
  if (!names) return;
  for (const auto& name : *names) {
    // Folder names that are not valid UTF-8 or not a plain component are skipped.
    if (core::is_valid_utf8(name) && core::is_plain_component(name)) refresh_book_thumbnail(name);
  }
}

}  // namespace library
