#pragma once
// Reading a book's outline workshop folder into one OutlineWorkshop object. Loading only reads.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace planning {

// Nothing when the book has no workshop yet (no outline/_meta.md), else the object with its
// ten keys; the first fault ends the load with its text, except an entity file that does not
// read: it is left out and its error text, which names the file, listed under kUnreadableKey.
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
// the loaded workshop could not show them).
bool is_readable_entity_file(const std::filesystem::path& path, std::string_view folder);

// The elements of outline/plot/events.json; a missing file gives none.
core::Result<std::vector<core::json>> read_plot_events(std::string_view book_id);

}  // namespace planning
