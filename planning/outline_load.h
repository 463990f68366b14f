#pragma once
// Reading a book's outline workshop folder into one OutlineWorkshop object. Loading only reads.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace planning {

// Nothing when the book has no workshop yet (no outline/_meta.md), else the object with its
// ten keys. A file of it that does not read (the meta file, a setting, the editor prompt, a
// volume, the plot events, an entity) is left out and its error text, which names the file,
// listed under kUnreadableKey; only a folder that cannot be listed ends the load.
inline constexpr std::string_view kUnreadableKey = "unreadable";
core::Result<std::optional<core::json>> load_outline_workshop(std::string_view book_id);

// The command: the workshop object, or null when there is none.
core::Result<core::json> load_outline_workshop_command(std::string book_id);

// One structure list (folder "characters", "factions", ...), sorted by sortOrder. With
// `unreadable`, a file that does not read as an entity is left out and its error added there;
// without, it ends the load.
core::Result<core::json> load_outline_entities(std::string_view book_id, std::string_view folder,
                                               std::vector<std::string>* unreadable = nullptr);

// Whether the file reads as an entity of that kind folder (a save keeps the ones that do not:
// the loaded workshop could not show them). A read that fails only this time (an I/O error) is
// an error, never taken for a damaged file.
core::Result<bool> is_readable_entity_file(const std::filesystem::path& path, std::string_view folder);

// Whether the file reads as a volume of the detail folder (a save keeps the ones that do not);
// errors as above.
core::Result<bool> is_readable_volume_file(const std::filesystem::path& path);

// Whether outline/plot/events.json is missing or reads as a list of events (a save keeps a
// damaged one while it has no events to put in its place); errors as above.
core::Result<bool> holds_readable_plot_events(std::string_view book_id);

// The id and title of each volume the detail folder holds now (files that read as volumes).
std::set<std::pair<std::string, std::string>> held_volumes(std::string_view book_id);

// The elements of outline/plot/events.json; a missing file gives none.
core::Result<std::vector<core::json>> read_plot_events(std::string_view book_id);

}  // namespace planning
