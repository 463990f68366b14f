#pragma once
// Where a book's outline workshop lives inside its book folder. These only compute paths.
#include <filesystem>
#include <string_view>

namespace planning {

namespace fs = std::filesystem;

fs::path outline_dir(std::string_view book_id);
fs::path outline_meta_path(std::string_view book_id);
fs::path outline_editor_prompt_path(std::string_view book_id);
fs::path outline_basic_dir(std::string_view book_id);
fs::path outline_detail_dir(std::string_view book_id);
// A kind folder ("characters", "factions", ...) inside outline/structure.
fs::path outline_entity_dir(std::string_view book_id, std::string_view folder);
fs::path outline_plot_dir(std::string_view book_id);
fs::path plot_events_path(std::string_view book_id);

}  // namespace planning
