#pragma once
// Where everything lives: the data root in the user's Documents folder and the parts of a book
// folder. These only compute paths.
#include <filesystem>
#include <string>
#include <string_view>

namespace store {

namespace fs = std::filesystem;

// $HOME/Documents/Tandrel; stops the program when no home folder can be found.
fs::path data_root();
std::string data_root_text();  // the same, as text
fs::path book_dir(std::string_view book_id);
fs::path book_meta_path(std::string_view book_id);
fs::path catalog_path(std::string_view book_id);
fs::path cover_path(std::string_view book_id);
// The cover scaled down for the shelf, made by the back end from cover.png.
fs::path cover_thumb_path(std::string_view book_id);
fs::path chapter_file_path(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id);
fs::path database_path();

[[noreturn]] void panic(std::string_view message);

}  // namespace store
