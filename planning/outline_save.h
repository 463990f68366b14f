#pragma once
// Writing a whole OutlineWorkshop object into a book's outline folder. The object is checked
// completely before the first file is touched; volume and entity files are rewritten only when
// their text changes, and Markdown files of those folders that the object no longer produces
// are removed.
#include <memory>
#include <string>
#include <string_view>

#include "core/json_write.h"
#include "core/result.h"
#include "planning/requests.h"
#include "planning/workshop_saves.h"

namespace planning {

// With `record`, what the save writes is announced there first (see WorkshopSaves).
core::Status save_outline_workshop(std::string_view book_id, const core::json& data,
                                   const std::shared_ptr<WorkshopSaves>& record = nullptr);

// The command form: `data` is any JSON value.
core::Status save_outline_workshop_command(std::string book_id, WorkshopData data,
                                           const std::shared_ptr<WorkshopSaves>& record);

// Writes outline/plot/events.json (two-space indent), creating outline/plot when missing.
core::Status write_plot_events(std::string_view book_id, const core::json& events);

}  // namespace planning
