#include "planning/avatar_files.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/picture_thumbnail.h"
#include "planning/database.h"
#include "planning/statement.h"
#include "store/front_records.h"
#include "store/paths.h"

namespace planning {

namespace fs = std::filesystem;

namespace {

bool stat_regular(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

bool same_file_version(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A character whose avatar may need a thumbnail, as the pass found it.
struct Pending {
  std::string id;
  bool inline_picture = false;
  std::string path;  // the file, for an avatar stored as a path
  std::string updated_at;
};

std::vector<Pending> pending_characters(const Database& db) {
  std::vector<Pending> out;
  // Only the start of an inline value is read here: the pass reads each large one on its own.
  auto stmt = Statement::prepare(db,
                                 "SELECT id, updated_at, substr(avatar, 1, 5) = 'data:', "
                                 "CASE WHEN substr(avatar, 1, 5) = 'data:' THEN NULL ELSE avatar END, "
                                 "CASE WHEN substr(avatar, 1, 5) = 'data:' THEN length(avatar) ELSE 0 END "
                                 "FROM characters WHERE avatar IS NOT NULL");
  if (!stmt) return out;
  while (true) {
    auto more = stmt->step();
    if (!more || !*more) break;
    auto id = stmt->text(0);
    auto updated_at = stmt->text(1);
    auto is_inline = stmt->int64(2);
    auto path = stmt->optional_text(3);
    auto length = stmt->int64(4);
    if (!id || !updated_at || !is_inline || !path || !length || !core::is_plain_component(*id)) continue;
    if (*is_inline) {
      if (*length <= static_cast<int64_t>(kAvatarInlineMaxBytes)) continue;
      out.push_back({std::move(*id), true, {}, std::move(*updated_at)});
    } else if (*path && !(*path)->empty()) {
      out.push_back({std::move(*id), false, avatar_source_path(**path).string(), std::move(*updated_at)});
    }
  }
  return out;
}

// The one column `select` reads from the character's row, as `read` turns it into a value.
template <class Read>
auto character_column(const Database& db, const char* select, const std::string& id, Read read)
    -> decltype(read(std::string_view())) {
  auto stmt = Statement::prepare(db, select);
  if (!stmt || !stmt->bind(1, id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->text_view(0);
  if (!value) return std::nullopt;
  return read(*value);
}

std::optional<std::string> current_updated_at(const Database& db, const std::string& id) {
  return character_column(db, "SELECT updated_at FROM characters WHERE id = ?", id,
                          [](std::string_view text) { return std::optional<std::string>(text); });
}

std::optional<std::string> inline_picture(const Database& db, const std::string& id) {
  return character_column(db, "SELECT avatar FROM characters WHERE id = ?", id,
                          [](std::string_view text) { return core::data_url_bytes(text); });
}

// A long inline picture is moved to the character's avatar file, as an upload stores it: the
// list then reads a short path instead of megabytes. The row keeps its time (the picture is
// the same); nothing happens when the avatar changed meanwhile.
std::optional<std::string> move_inline_picture(const Database& db, const Pending& p, std::string_view picture) {
  const std::string relative = "avatars/" + avatar_file_name(p.id);
  if (!core::create_dir_all_0777(store::data_root() / "avatars")) return std::nullopt;
  if (!core::write_file_atomic(avatar_source_path(relative), picture)) return std::nullopt;
  if (!execute(db, "UPDATE characters SET avatar = ? WHERE id = ? AND updated_at = ?", relative, p.id, p.updated_at) ||
      db.changes() == 0)
    return std::nullopt;
  return relative;
}

void refresh_one(const Database& db, Pending p) {
  const fs::path thumb = avatar_thumb_path(p.id);
  struct stat source_st{}, thumb_st{};
  if (p.inline_picture) {
    auto inline_bytes = inline_picture(db, p.id);
    if (!inline_bytes) return;
    if (!core::picture_media_type(*inline_bytes)) {
      // No picture: left as it is, marked so that it is not read again (whoever changes the
      // avatar drops the mark).
      (void)core::write_file_atomic(thumb, std::string());
      return;
    }
    auto moved = move_inline_picture(db, p, *inline_bytes);
    if (!moved) return;
    p.inline_picture = false;
    p.path = avatar_source_path(*moved).string();
  }
  if (!stat_regular(p.path, source_st)) return;
  if (stat_regular(thumb, thumb_st) && store::cover_thumb_fresh(source_st, thumb_st)) return;
  if (source_st.st_size > kAvatarMaxSourceBytes) return;
  auto picture = core::read_file_bytes(p.path);
  if (!picture) return;
  auto made = core::picture_thumbnail(*picture, kAvatarThumbSide, kAvatarThumbSide);
  // The avatar changed while it was scaled: its new value has (or will get) its own.
  if (current_updated_at(db, p.id) != p.updated_at) return;
  struct stat now_st{};
  if (!stat_regular(p.path, now_st) || !same_file_version(source_st, now_st)) return;
  // An empty file marks a picture that no thumbnail can be made of, so it is not tried again.
  (void)core::write_file_atomic(thumb, made ? *made : std::string());
}

}  // namespace

std::string avatar_file_name(std::string_view character_id) { return fmt::format("{}_avatar.png", character_id); }

fs::path avatar_thumb_path(std::string_view character_id) {
  return store::data_root() / "avatars" / fmt::format("{}_avatar.thumb.jpg", character_id);
}

fs::path avatar_source_path(std::string_view stored) { return store::data_root() / stored; }

bool write_avatar_thumbnail(std::string_view character_id, std::string_view picture) {
  auto made = core::picture_thumbnail(picture, kAvatarThumbSide, kAvatarThumbSide);
  if (core::write_file_atomic(avatar_thumb_path(character_id), made ? *made : std::string())) return made.has_value();
  drop_avatar_thumbnail(character_id);
  return false;
}

void drop_avatar_thumbnail(std::string_view character_id) {
  std::error_code ec;
  fs::remove(avatar_thumb_path(character_id), ec);
}

void refresh_avatar_thumbnails() {
  auto db = open_database();
  if (!db) return;
  for (auto& p : pending_characters(*db)) refresh_one(*db, std::move(p));
}

void request_avatar_thumbnails(const std::shared_ptr<AvatarThumbnailPass>& pass, core::TaskPool& tasks) {
  pass->requested = true;
  if (pass->running.exchange(true)) return;
  tasks.spawn([pass] {
    // A request that came after the last look at `requested` finds `running` false and runs.
    do {
      pass->requested = false;
      refresh_avatar_thumbnails();
      pass->running = false;
    } while (pass->requested && !pass->running.exchange(true));
  });
}

}  // namespace planning
