#include "assistant/world_setting_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/files.h"
#include "core/time_stamp.h"
#include "library/private_temp_dir.h"

#ifndef TANDREL_CHAT_DEBUG_LOG_DIR
#define TANDREL_CHAT_DEBUG_LOG_DIR ""
#endif

namespace assistant {

namespace fs = std::filesystem;

namespace {

struct WorldLog {
  std::mutex mutex;
  std::optional<fs::path> primary;
  int fd = -1;
  std::optional<fs::path> file;

  WorldLog() {
    std::string_view built = TANDREL_CHAT_DEBUG_LOG_DIR;
    if (!built.empty()) primary = fs::path(built);
  }
};

WorldLog& log_state() {
  static WorldLog s;
  return s;
}

// Files live in per-user private folders, opened without following links, so no other user
// can read the lines or plant a link where the log goes.
bool open_in(WorldLog& s, const library::PrivateDir& folder, const std::string& name) {
  int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  s.fd = fd;
  s.file = folder.path() / name;
  return true;
}

// Under the lock: the development folder first, then the private temporary folder.
void open_world_setting_log(WorldLog& s) {
  if (s.fd >= 0) return;
  auto stamp = core::local_strftime(std::chrono::system_clock::now(), "%Y%m%d%H%M%S");
  if (s.primary) {
    std::error_code ec;
    fs::create_directories(*s.primary, ec);
    if (auto folder = library::open_private_dir(*s.primary, "world-setting-log")) {
      if (open_in(s, *folder, fmt::format("world_setting_debug_{}.log", stamp))) return;
    }
  }
  if (auto folder = library::open_private_temp_dir("world-setting-log")) open_in(s, *folder, "world_setting_debug.log");
}

}  // namespace

core::Status world_setting_log(std::string_view msg) {
  auto& s = log_state();
  std::lock_guard lock(s.mutex);
  open_world_setting_log(s);
  if (s.fd < 0) return core::fail("Failed to create world_setting log file");
  auto now = std::chrono::system_clock::now();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string line =
      fmt::format("[{}.{:03}] {}\n", core::local_strftime(now, "%Y-%m-%d %H:%M:%S"), millis < 0 ? millis + 1000 : millis, msg);
  (void)core::write_all(s.fd, line);
  return {};
}

void configure_world_setting_log(std::optional<fs::path> primary_dir) {
  auto& s = log_state();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.file.reset();
  s.primary = std::move(primary_dir);
}

std::optional<fs::path> world_setting_log_file() {
  auto& s = log_state();
  std::lock_guard lock(s.mutex);
  return s.file;
}

}  // namespace assistant
