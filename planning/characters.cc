/*
 * Reads and writes character rows in the planning database, each call opening the database itself.
 * get_characters selects rows with SQL that nulls out inline data: URLs too long to answer.
 * place_avatar then adds the avatar file's absolute path and size, and the thumbnail path while it
 * is fresh, without reading either file. It also tells whether a thumbnail is missing or stale, so
 * the caller can start the background pass. Changing the avatar, by update or by upload, drops the
 * old thumbnail. An upload writes the file, points the row at it and scales small pictures at
 * once.
 */
#include "planning/characters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/time_stamp.h"
#include "planning/avatar_files.h"
#include "planning/database.h"
#include "planning/statement.h"
#include "store/front_records.h"
#include "store/paths.h"

namespace planning {

namespace fs = std::filesystem;
using std::optional;
using std::string;

namespace {

constexpr const char* kNotFound = "角色不存在";

// The first thirteen fields follow the SELECT's columns 0 to 12. The last three are filled only by
// place_avatar and are never stored.
struct CharacterRow {
  string id, book_id, name;
  optional<string> role, age, gender, appearance, personality, background, avatar, extra_fields;
  string created_at, updated_at;
  // Where the page reads the avatar from: its file and size, and its thumbnail while fresh.
  optional<string> avatar_file, avatar_thumb;
  optional<int64_t> avatar_size;
};

// Takes the row by value so its strings can be moved. Each absent optional becomes JSON null.
core::ojson character_json(CharacterRow r) {
  core::ojson o = core::ojson::object();
  o["id"] = std::move(r.id);
  o["book_id"] = std::move(r.book_id);
  o["name"] = std::move(r.name);
  o["role"] = core::or_null(r.role);
  o["age"] = core::or_null(r.age);
  o["gender"] = core::or_null(r.gender);
  o["appearance"] = core::or_null(r.appearance);
  o["personality"] = core::or_null(r.personality);
  o["background"] = core::or_null(r.background);
  o["avatar"] = core::or_null(r.avatar);
  o["extra_fields"] = core::or_null(r.extra_fields);
  o["created_at"] = std::move(r.created_at);
  o["updated_at"] = std::move(r.updated_at);
  o["avatar_file"] = core::or_null(r.avatar_file);
  o["avatar_size"] = r.avatar_size ? core::ojson(*r.avatar_size) : core::ojson(nullptr);
  o["avatar_thumb"] = core::or_null(r.avatar_thumb);
  return o;
}

core::Result<CharacterRow> read_character(const Statement& row) {
  CharacterRow r;
  core::Status st;
  // Once one column fails, `st` holds that error and every later read returns at once. Only the
  // first error is reported, and a row comes back only when all thirteen columns were read.
  auto text = [&](int column, string& out) {
    if (!st) return;
    auto v = row.text(column);
    if (!v) st = core::fail(v.error());
    else out = std::move(*v);
  };
  auto optional_text = [&](int column, optional<string>& out) {
    if (!st) return;
    auto v = row.optional_text(column);
    if (!v) st = core::fail(v.error());
    else out = std::move(*v);
  };
  text(0, r.id);
  text(1, r.book_id);
  text(2, r.name);
  optional_text(3, r.role);
  optional_text(4, r.age);
  optional_text(5, r.gender);
  optional_text(6, r.appearance);
  optional_text(7, r.personality);
  optional_text(8, r.background);
  optional_text(9, r.avatar);
  optional_text(10, r.extra_fields);
  text(11, r.created_at);
  text(12, r.updated_at);
  if (!st) return core::fail(st.error());
  return r;
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool stat_regular(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

// Names the avatar's file and thumbnail in the row without reading either; true when a
// thumbnail is missing or stale. `inline_too_long`: the column held a data: URL too long to
// answer, read as null.
bool place_avatar(CharacterRow& r, bool inline_too_long) {
  struct stat thumb_st{};
  const fs::path thumb = avatar_thumb_path(r.id);
  // The id forms the thumbnail's file name, so an id that is not a plain component never has a
  // thumbnail looked up.
  const bool has_thumb = core::is_plain_component(r.id) && stat_regular(thumb, thumb_st);
  // An empty thumbnail marks a picture that none can be made of.
  const bool drawable = has_thumb && thumb_st.st_size > 0;
  // The SQL already read this avatar as null, so only a thumbnail can be offered. Even an empty
  // marker file counts as present, so it is not asked for again.
  if (inline_too_long) {
    if (drawable) r.avatar_thumb = fs::absolute(thumb).string();
    return !has_thumb;
  }
  // A short data: URL is answered inline as it is, and an empty or null value has nothing to
  // place. Neither needs a thumbnail.
  if (!r.avatar || r.avatar->starts_with("data:") || r.avatar->empty()) return false;
  struct stat st{};
  const fs::path file = avatar_source_path(*r.avatar);
  // With no readable source file the pass would have nothing to scale, so no thumbnail is reported
  // missing.
  if (!stat_regular(file, st)) return false;
  r.avatar_file = fs::absolute(file).string();
  r.avatar_size = st.st_size;
  // When store::cover_thumb_fresh accepts the source and thumbnail, the thumbnail is named if it
  // is drawable, and nothing is reported missing.
  if (has_thumb && store::cover_thumb_fresh(st, thumb_st)) {
    if (drawable) r.avatar_thumb = fs::absolute(thumb).string();
    return false;
  }
  // A stale or missing thumbnail is requested only for sources the pass would read. A 100 MiB file
  // is over kAvatarMaxSourceBytes (64 MiB) and gives false.
  return st.st_size <= kAvatarMaxSourceBytes;
}

}  // namespace

core::Result<core::ojson> get_characters(std::string book_id, bool* thumbnails_missing) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // A long inline picture is not even read: the list never carries one.
  auto stmt = Statement::prepare(
      *db, fmt::format("SELECT id, book_id, name, role, age, gender, appearance, personality, background, "
                       "CASE WHEN length(avatar) > {0} AND substr(avatar, 1, 5) = 'data:' THEN NULL ELSE avatar END, "
                       "extra_fields, created_at, updated_at, "
                       "length(avatar) > {0} AND substr(avatar, 1, 5) = 'data:' FROM characters WHERE book_id = ?",
                       kAvatarInlineMaxBytes));
  if (!stmt) return core::fail(stmt.error());
  if (auto st = stmt->bind(1, book_id); !st) return core::fail(st.error());
  bool missing = false;
  core::ojson list = core::ojson::array();
  while (true) {
    auto more = stmt->step();
    if (!more) return core::fail(more.error());
    if (!*more) break;
    auto row = read_character(*stmt);
    if (!row) return core::fail(row.error());
    // Column 13 is the too-long flag; a 70,000-byte data: URL exceeds 65,536, so it reads 1 while
    // column 9 is null. A failed read counts as not too long.
    auto too_long = stmt->int64(13);
    if (place_avatar(*row, too_long && *too_long == 1)) missing = true;
    list.push_back(character_json(std::move(*row)));
  }
  // The out flag is optional and is set only when the whole list was read.
  if (thumbnails_missing) *thumbnails_missing = missing;
  return list;
}

core::Result<core::ojson> create_character(CreateCharacterRequest c) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // The four trailing braces are updated_at and the three avatar fields. The returned JSON
  // therefore has null avatar_file, avatar_size and avatar_thumb, since place_avatar is not
  // called.
  CharacterRow r{core::new_uuid_v4(), std::move(c.book_id), std::move(c.name),
                 std::move(c.role), std::move(c.age), std::move(c.gender),
                 std::move(c.appearance), std::move(c.personality), std::move(c.background),
                 std::move(c.avatar), std::move(c.extra_fields), core::local_now_rfc3339(), {}, {}, {}, {}};
  // A new row starts with equal created and updated times.
  r.updated_at = r.created_at;
  if (auto st = execute(*db,
                        "INSERT INTO characters (id, book_id, name, role, age, gender, appearance, personality, "
                        "background, avatar, extra_fields, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                        "?, ?, ?, ?, ?)",
                        r.id, r.book_id, r.name, r.role, r.age, r.gender, r.appearance, r.personality, r.background,
                        r.avatar, r.extra_fields, r.created_at, r.updated_at);
      !st)
    return core::fail(st.error());
  return character_json(std::move(r));
}

core::Status update_character(std::string id, UpdateCharacterRequest data) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  std::string now = core::local_now_rfc3339();
  // Fixed fragments in a fixed order; values only as bound parameters.
  const std::pair<const char*, const optional<string>*> fields[] = {
      {"name = ?", &data.name},
      {"role = ?", &data.role},
      {"age = ?", &data.age},
      {"gender = ?", &data.gender},
      {"appearance = ?", &data.appearance},
      {"personality = ?", &data.personality},
      {"background = ?", &data.background},
      {"avatar = ?", &data.avatar},
      {"extra_fields = ?", &data.extra_fields},
  };
  string sets;
  // This loop and the binding loop walk `fields` in the same order, so the k-th placeholder gets
  // the k-th given field. With only name and avatar, the SQL is "name = ?, avatar = ?, updated_at
  // = ?"; it binds name at 1, avatar at 2, the time at 3 and the id at 4.
  for (const auto& [fragment, value] : fields) {
    if (!*value) continue;
    sets += fragment;
    sets += ", ";
  }
  // With no field given, only updated_at changes, and a missing row is still detected below.
  sets += "updated_at = ?";
  auto stmt = Statement::prepare(*db, fmt::format("UPDATE characters SET {} WHERE id = ?", sets));
  if (!stmt) return core::fail(stmt.error());
  int index = 0;
  for (const auto& [fragment, value] : fields) {
    if (!*value) continue;
    if (auto st = stmt->bind(++index, **value); !st) return st;
  }
  if (auto st = stmt->bind(index + 1, now); !st) return st;
  if (auto st = stmt->bind(index + 2, id); !st) return st;
  if (auto st = stmt->run(); !st) return st;
  // The thumbnail is dropped only when the row really changed, and only for a plain id, since that
  // id names the file.
  if (data.avatar && db->changes() > 0 && core::is_plain_component(id)) drop_avatar_thumbnail(id);
  // A card still open in the front end whose character is gone (deleted, or lost with a restore).
  if (db->changes() == 0) return core::fail(kNotFound);
  return {};
}

core::Status delete_character(std::string id) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // No avatar or thumbnail file is removed here; only the row goes.
  return execute_on_row(*db, kNotFound, "DELETE FROM characters WHERE id = ?", id);
}

core::Result<std::string> upload_avatar(std::string character_id, std::vector<uint8_t> bytes) {
  auto db = open_database();
  if (!db) return core::fail(db.error());
  // The id names a file: one that could leave the avatars folder names no character.
  if (!core::is_plain_component(character_id)) return core::fail(kNotFound);
  {
    // The row is checked before any file is written, so an unknown id leaves nothing behind. Any
    // failure to check is answered as not found.
    auto stmt = Statement::prepare(*db, "SELECT EXISTS(SELECT 1 FROM characters WHERE id = ?)");
    if (!stmt || !stmt->bind(1, character_id)) return core::fail(kNotFound);
    auto row = stmt->step();
    if (!row || !*row) return core::fail(kNotFound);
    auto exists = stmt->int64(0);
    if (!exists || *exists == 0) return core::fail(kNotFound);
  }
  fs::path dir = store::data_root() / "avatars";
  std::error_code ec;
  // An avatars folder that already exists is no error.
  fs::create_directories(dir, ec);
  if (ec) return core::fail(core::errno_text(ec.value()));
  string file_name = avatar_file_name(character_id);
  fs::path path = dir / file_name;
  // The earlier avatar's thumbnail goes first: whatever fails below, it is never shown again.
  drop_avatar_thumbnail(character_id);
  // The bytes are viewed as characters in place, with no copy.
  std::string_view picture(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Every upload for a character writes the same file name, so a new picture replaces the old one.
  if (auto st = core::write_file_atomic(path, picture); !st) return core::fail(st.error());
  string relative = "avatars/" + file_name;
  // The new updated_at makes a background pass still scaling the old avatar see a changed time and
  // discard its thumbnail.
  if (auto st = execute(*db, "UPDATE characters SET avatar = ?, updated_at = ? WHERE id = ?", relative,
                        core::local_now_rfc3339(), character_id);
      !st)
    return core::fail(st.error());
  // A picture scaled by the page is small; a larger one is left to the background pass.
  if (static_cast<int64_t>(picture.size()) <= kAvatarThumbAtOnceBytes) (void)write_avatar_thumbnail(character_id, picture);
  // Answers the same relative path stored in the row, which avatar_source_path resolves against
  // the data root.
  return relative;
}

}  // namespace planning
