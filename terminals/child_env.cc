/*
 * Copies the inherited environment without the entries whose names the overlay sets, then appends
 * the overlay's entries, so each overlaid name appears exactly once.
 */
#include "terminals/child_env.h"

#include <string_view>

extern char** environ;

namespace terminals {

std::vector<std::string> compose_environment(const std::map<std::string, std::string>& overlay) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    // An entry without '=' gives npos here, so the whole entry is taken as its name.
    std::string_view name = entry.substr(0, entry.find('='));
    if (!overlay.contains(std::string(name))) env.emplace_back(entry);
  }
  for (const auto& [name, value] : overlay) env.push_back(name + "=" + value);
  return env;
}

}  // namespace terminals
