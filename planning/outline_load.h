#pragma once
// Reading a book's outline workshop folder into one OutlineWorkshop object. Loading only reads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace planning {

// Nothing when the book has no workshop yet (no outline/_meta.md), else the object with its
// ten keys; the first fault ends the load with its text.
core::Result<std::optional<core::json>> load_outline_workshop(std::string_view book_id);

// The command: the workshop object, or null when there is none.
core::Result<core::json> load_outline_workshop_command(std::string book_id);

// One structure list (folder "characters", "factions", ...), sorted by sortOrder.
core::Result<core::json> load_outline_entities(std::string_view book_id, std::string_view folder);

// The elements of outline/plot/events.json; a missing file gives none.
core::Result<std::vector<core::json>> read_plot_events(std::string_view book_id);

}  // namespace planning
