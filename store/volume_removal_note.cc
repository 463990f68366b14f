/*
 * Keeps a small note in the book folder naming a volume whose deletion is under way, so an
 * interrupted deletion can be found again. Writing replaces the note file as a whole, clearing
 * removes it, and reading checks the note and the volume folders it implies before naming the
 * volume.
 */
#include "store/volume_removal_note.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/files.h"
#include "core/jnode.h"
#include "core/json_write.h"
#include "store/chapter_change.h"
#include "store/paths.h"

namespace store {

namespace fs = std::filesystem;

fs::path volume_removal_path(std::string_view book_id) { return book_dir(book_id) / ".volume-removal.json"; }

core::Status note_volume_removal(std::string_view book_id, std::string_view volume_id) {
  core::ojson note = core::ojson::object();
  note["volume"] = std::string(volume_id);
  // The note is a one-member compact JSON object, for example {"volume":"v2"}.
  return core::write_file_replacing_entry(volume_removal_path(book_id), core::to_compact(note));
}

// The unlink result is ignored: a note that is already gone leaves nothing to clear.
void clear_volume_removal(std::string_view book_id) { (void)::unlink(volume_removal_path(book_id).c_str()); }

core::Result<std::optional<std::string>> read_volume_removal(std::string_view book_id) {
  fs::path path = volume_removal_path(book_id);
  struct stat st{};
  // Any lstat failure, not only a missing file, counts as no note.
  if (::lstat(path.c_str(), &st) != 0) return std::optional<std::string>();
  if (S_ISLNK(st.st_mode)) return core::fail(*note_refusal(book_id, path, {}));
  auto text = core::read_text_file(path);
  if (!text) return core::fail(text.error());
  auto node = core::parse_strict(*text);
  if (!node) return core::fail(node.error());
  if (node->kind == core::JNode::Kind::Object) {
    for (const auto& [name, value] : node->members) {
      // Only a "volume" member holding a plain name is taken; other members are skipped, and an
      // object without such a member falls through to the unreadable error.
      if (name != "volume" || value.kind != core::JNode::Kind::String || !core::is_plain_component(value.text))
        continue;
      // Finishing moves the volume's chapter files into the default folder and removes its own.
      if (auto refused = note_refusal(book_id, path,
                                             {fs::path("volumes") / value.text / "x.md",
                                              fs::path("volumes") / kDefaultVolumeId / "x.md"}))
        return core::fail(*refused);
      return std::optional<std::string>(value.text);
    }
  }
  return core::fail(fmt::format("unreadable volume removal note {}", path.string()));
}

}  // namespace store
