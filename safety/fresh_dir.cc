/*
 * Makes a new folder under a parent, named by a prefix plus eight characters drawn from system
 * entropy, and tries new names while a name is already taken.
 */
#include "safety/fresh_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files.h"

namespace safety {

core::Result<std::string> random_name(std::string_view prefix) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[8];
  if (::getentropy(raw, sizeof raw) != 0) return core::fail(core::errno_text(errno));
  std::string name(prefix);
  // Each random byte picks one of the 36 letters and digits by its remainder. The size minus one
  // leaves out the string's closing zero.
  for (unsigned char b : raw) name.push_back(kChars[b % (sizeof kChars - 1)]);
  return name;
}

core::Result<std::filesystem::path> make_fresh_dir(const std::filesystem::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = random_name(prefix);
    if (!name) return core::fail(name.error());
    auto path = parent / *name;
    // Only EEXIST means the name was taken, so another is tried. Any other mkdir error ends the
    // search at once. After 100 clashes the answer is EEXIST's text.
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    if (errno != EEXIST) return core::fail(core::errno_text(errno));
  }
  return core::fail(core::errno_text(EEXIST));
}

}  // namespace safety
