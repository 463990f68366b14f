/*
 * Removes temporary files left by interrupted atomic writes: names must pass is_temp_file_name and
 * lstat must find a regular file (a link is never followed), and the modification time is then
 * compared with the time taken at program start.
 */
#include "core/temp_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/files.h"

namespace core {

namespace {

using Clock = std::chrono::system_clock;

// Set once, when the program starts; read only afterwards.
const Clock::time_point kProcessStart = Clock::now();

// How long a temporary file must have been left alone before it is taken for the remains of an
// interrupted write rather than a write in progress.
constexpr auto kAbandonedAfter = std::chrono::seconds(30);

// Turns a stat timestamp (seconds plus nanoseconds since the epoch) into a system_clock point so
// it compares with kProcessStart and now.
Clock::time_point time_of(const timespec& t) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                        std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  auto alnum_tail = [](std::string_view tail) {
    return tail.size() == 8 && std::all_of(tail.begin(), tail.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  };
  if (name.starts_with(kTempPrefix)) return alnum_tail(name.substr(kTempPrefix.size()));
  constexpr std::string_view kInfix = ".tmp-";
  // The shortest older form is a dot, a name of at least one character, ".tmp-" and eight
  // characters, fifteen bytes in all, as in ".a.tmp-Ab3dE9fG".
  if (name.size() < 1 + 1 + kInfix.size() + 8 || name.front() != '.') return false;
  size_t infix = name.size() - 8 - kInfix.size();
  return name.substr(infix, kInfix.size()) == kInfix && alnum_tail(name.substr(infix + kInfix.size()));
}

void remove_abandoned_temp_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  auto now = Clock::now();
  for (const auto& name : names) {
    if (!is_temp_file_name(name)) continue;
    std::filesystem::path path = dir / name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto touched = time_of(st.st_mtim);
    // Kept only when written since this process started and less than thirty seconds ago; a file
    // dated before the start is removed however recent its time.
    if (touched >= kProcessStart && now - touched < kAbandonedAfter) continue;
    (void)::unlink(path.c_str());
  }
}

void remove_temp_files_from_earlier_runs(const std::filesystem::path& dir) {
  auto names = list_dir_names(dir);
  if (!names) return;
  for (const auto& name : *names) {
    // Older-form names are skipped here even though is_temp_file_name accepts them.
    if (!name.starts_with(kTempPrefix) || !is_temp_file_name(name)) continue;
    std::filesystem::path path = dir / name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (time_of(st.st_mtim) < kProcessStart) (void)::unlink(path.c_str());
  }
}

void remove_abandoned_temp_files(const std::filesystem::path& dir) {
  if (auto names = list_dir_names(dir)) remove_abandoned_temp_files(dir, *names);
}

}  // namespace core
