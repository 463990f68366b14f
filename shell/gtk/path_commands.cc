/*
 * Answers the front end's path commands. The text helpers work on '/'-separated strings without
 * touching files; only resolve reads the current folder. base_directory maps a folder name to a
 * path built from HOME and the XDG variables. run_path_command reads the JSON arguments, picks the
 * helper by command name and writes the answer as quoted JSON text or as a failure.
 */
#include "shell/gtk/path_commands.h"

#include <fmt/format.h>

#include <cstdlib>

#include "shell/gtk/builtin_call.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// The last component, ignoring trailing separators.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // There is no component for "/" or ""; "a/b//" gives "b", and "//" trims to "/" and gives
  // nothing.
  if (path == "/" || path.empty()) return {};
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

fs::path env_or(const char* name, const fs::path& fallback) {
  const char* value = std::getenv(name);
  // Only absolute values count; an unset, empty or relative variable falls back to the default
  // under HOME.
  if (value && *value == '/') return value;
  return fallback;
}

core::Result<std::vector<std::string>> text_list(const core::json& args, std::string_view key) {
  if (!args.is_object() || !args.contains(key)) return core::fail(fmt::format("missing required key {}", key));
  const auto& list = args.at(std::string(key));
  if (!list.is_array()) return core::fail(fmt::format("invalid type for key {}, expected a list of strings", key));
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (!item.is_string()) return core::fail(fmt::format("invalid type for key {}, expected a list of strings", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

core::Result<std::string> path_basename(std::string_view path, std::string_view ext) {
  std::string_view name = last_component(path);
  if (name.empty() || name == "..") return core::fail("Could not get the base name of the path");
  // The suffix is removed only when something is left: ("a/x.md", ".md") gives "x", but (".md",
  // ".md") keeps ".md".
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

core::Result<std::string> path_dirname(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty() || trimmed == "/") return core::fail("Could not get the parent folder of the path");
  size_t slash = trimmed.rfind('/');
  // A bare name has an empty parent ("a" gives ""), and a name directly under the root has "/"
  // ("/a" gives "/").
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return std::string("/");
  return std::string(trimmed.substr(0, slash));
}

core::Result<std::string> path_extname(std::string_view path) {
  std::string_view name = last_component(path);
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, and a trailing dot gives none: ".bashrc"
  // and "a." fail, while "a.tar.gz" gives "gz" without its dot.
  if (name.empty() || dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return core::fail("Could not get the extension of the path");
  }
  return std::string(name.substr(dot + 1));
}

std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  // lexically_normal folds "." and ".." without looking at the disk but keeps a trailing slash,
  // which the loop strips; "a/./b/../c/" becomes "a/c".
  std::string out = fs::path(path).lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    // Empty parts are skipped so they add no doubled separator. An absolute part does not restart
    // the path: ["a", "/b"] joins to "a//b", which normalises to "a/b".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts) {
  std::error_code ec;
  // If the current folder cannot be read, the start is empty and relative parts stay relative.
  fs::path result = fs::current_path(ec);
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // An absolute part replaces everything before it: ["a", "/b", "c"] gives "/b/c" whatever the
    // current folder is.
    result = part.starts_with('/') ? fs::path(part) : result / part;
  }
  return path_normalize(result.generic_string());
}

core::Result<fs::path> base_directory(std::string_view name, std::string_view identifier) {
  const char* home_env = std::getenv("HOME");
  // HOME is required for every name, even for ones that do not use it, such as temp and runtime.
  if (!home_env || !*home_env) return core::fail("The home folder is unknown");
  fs::path home = home_env;
  fs::path config = env_or("XDG_CONFIG_HOME", home / ".config");
  fs::path data = env_or("XDG_DATA_HOME", home / ".local" / "share");
  fs::path cache = env_or("XDG_CACHE_HOME", home / ".cache");
  std::string id(identifier);
  if (name == "home") return home;
  // The user folders are fixed English names under HOME.
  if (name == "document") return home / "Documents";
  if (name == "download") return home / "Downloads";
  if (name == "desktop") return home / "Desktop";
  if (name == "picture") return home / "Pictures";
  if (name == "audio") return home / "Music";
  if (name == "video") return home / "Videos";
  if (name == "public") return home / "Public";
  if (name == "template") return home / "Templates";
  if (name == "temp") {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    if (ec) return core::fail(ec.message());
    return tmp;
  }
  if (name == "config") return config;
  if (name == "data" || name == "localData") return data;
  if (name == "cache") return cache;
  if (name == "font") return data / "fonts";
  if (name == "executable") return home / ".local" / "bin";
  if (name == "runtime") {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return core::fail("The runtime folder is unknown");
    return fs::path(runtime);
  }
  if (name == "appConfig") return config / id;
  if (name == "appData" || name == "appLocalData") return data / id;
  if (name == "appCache") return cache / id;
  if (name == "appLog") return data / id / "logs";
  if (name == "resource") {
    std::error_code ec;
    // The resource folder is the folder of the running executable, read through the /proc/self/exe
    // link.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return core::fail(ec.message());
    return exe.parent_path();
  }
  return core::fail(fmt::format("unknown base folder: {}", name));
}

bool run_path_command(std::string_view command, const core::json& args, std::string_view identifier,
                      core::Result<std::string>& answer) {
  auto text = [&](core::Result<std::string> r) {
    // A success is quoted as JSON text; a failure passes its message on unchanged.
    answer = r ? core::Result<std::string>(core::quote(*r)) : core::fail(r.error());
  };
  if (command == "basename" || command == "dirname" || command == "extname" || command == "normalize" ||
      command == "is_absolute") {
    auto path = text_arg(args, "path");
    if (!path) {
      answer = core::fail(path.error());
      return true;
    }
    if (command == "basename") text(path_basename(*path, optional_text_arg(args, "ext")));
    if (command == "dirname") text(path_dirname(*path));
    if (command == "extname") text(path_extname(*path));
    if (command == "normalize") text(path_normalize(*path));
    // is_absolute answers a bare JSON true or false, not quoted text.
    if (command == "is_absolute") answer = std::string(path->starts_with('/') ? "true" : "false");
    return true;
  }
  if (command == "join" || command == "resolve") {
    auto parts = text_list(args, "paths");
    if (!parts) {
      answer = core::fail(parts.error());
      return true;
    }
    text(command == "join" ? path_join(*parts) : path_resolve(*parts));
    return true;
  }
  if (command == "resolve_directory") {
    auto directory = text_arg(args, "directory");
    if (!directory) {
      answer = core::fail(directory.error());
      return true;
    }
    auto base = base_directory(*directory, identifier);
    if (!base) {
      answer = core::fail(base.error());
      return true;
    }
    std::string sub = optional_text_arg(args, "path");
    // relative_path drops a leading root, so a sub path of "/x" is appended under the base instead
    // of replacing it.
    fs::path full = sub.empty() ? *base : *base / fs::path(sub).relative_path();
    text(path_normalize(full.generic_string()));
    return true;
  }
  // Returns false only for command names not handled here, and then leaves answer untouched.
  return false;
}

}  // namespace shell::gtk
