#pragma once
// The characters' avatar files and their small copies for the character cards. The list of characters
// names the avatar files and their thumbnails, which the page reads through the local-file
// scheme: no list ever carries a picture, however large the one uploaded or stored before.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/task_pool.h"

namespace planning {

// Twice the card's 64 CSS pixels, so that the thumbnail stays sharp on a HiDPI screen.
inline constexpr int kAvatarThumbSide = 128;
// An avatar stored inline (a data: URL) longer than this is not answered by the list; its
// thumbnail stands in.
inline constexpr std::size_t kAvatarInlineMaxBytes = 64 * 1024;
// Avatar files up to this size get their thumbnail at once on upload, larger ones from the
// background pass (decoding them would hold up the window).
inline constexpr int64_t kAvatarThumbAtOnceBytes = 4 * 1024 * 1024;
// Files larger than this are never read for a thumbnail (only ever put in by hand).
inline constexpr int64_t kAvatarMaxSourceBytes = 64 * 1024 * 1024;

// "{id}_avatar.png", the file name of a character's uploaded picture.
std::string avatar_file_name(std::string_view character_id);

// "avatars/{id}_avatar.thumb.jpg" in the data root.
std::filesystem::path avatar_thumb_path(std::string_view character_id);

// The file a stored avatar value that is no data: URL names: joined to the data root (an
// absolute path replaces it, as path joining does).
std::filesystem::path avatar_source_path(std::string_view stored);

// Replaces the character's thumbnail with one made from `picture`, or with an empty file (the
// mark of a picture none can be made of) when none can. False when no thumbnail was made.
bool write_avatar_thumbnail(std::string_view character_id, std::string_view picture);

// Removes the character's thumbnail (its avatar changed).
void drop_avatar_thumbnail(std::string_view character_id);

// Makes the thumbnails that are missing or older than their avatars (avatars stored before
// thumbnails existed, large ones uploaded just now, restored from a backup or set by hand),
// one character at a time. A picture stored inline longer than kAvatarInlineMaxBytes is moved
// to the character's avatar file first (the row then names it, as after an upload). A
// thumbnail made while the character's avatar changed is dropped.
void refresh_avatar_thumbnails();

// The background pass of the running application (a managed state): one at a time, and one
// more after it when asked for meanwhile.
struct AvatarThumbnailPass {
  std::atomic<bool> running{false};
  std::atomic<bool> requested{false};
};

// Runs refresh_avatar_thumbnails as a task, unless one runs now (which then runs once more).
void request_avatar_thumbnails(const std::shared_ptr<AvatarThumbnailPass>& pass, core::TaskPool& tasks);

}  // namespace planning
