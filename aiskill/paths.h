#pragma once
// Where the AI-skill commands look for the paths the front end gives them.
#include <filesystem>
#include <optional>
#include <string>

namespace aiskill {

// A working folder of this name is the build folder of a development checkout: the rules
// below treat its parent as the working folder, where the front end's files are.
inline constexpr char kNativeFolderName[] = "build";

// The application's working folder; none when it cannot be read.
std::optional<std::filesystem::path> working_folder();

// The working folder as the AI-skill feature sees it (the parent of a build folder).
std::optional<std::filesystem::path> skill_base_folder();

// An absolute path (after "\" became "/") as it is; a relative one against the working
// folder, the folder it stands for and its parent, with `src` tried for "aiskill/..." and
// `demo` for "Skill/...": the first candidate that exists (for writing: whose parent exists),
// else the first candidate.
std::filesystem::path resolve_skill_path(const std::string& path, bool for_writing = false);

// The data root's skills/user folder, computed without touching the disk.
std::filesystem::path user_skills_dir();

// The path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace aiskill
