#include "assistant/world_setting_log.h"

#include <unistd.h>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "assistant/debug_log.h"
#include "core/files.h"
#include "core/time_stamp.h"

namespace assistant {

namespace fs = std::filesystem;

namespace {

struct WorldLog {
  std::mutex mutex;
  std::optional<fs::path> primary;
  int fd = -1;
  std::optional<fs::path> file;

  WorldLog() : primary(built_debug_log_dir()) {}
};

WorldLog& log_state() {
  static WorldLog s;
  return s;
}

// Under the lock: the development folder first, then the private temporary folder. Both are
// per-user private folders and the file is never opened through a link, so no other user can
// read the lines or plant a link where the log goes.
void open_world_setting_log(WorldLog& s) {
  if (s.fd >= 0) return;
  std::optional<OpenedLog> log;
  if (s.primary) {
    auto stamp = core::local_strftime(std::chrono::system_clock::now(), "%Y%m%d%H%M%S");
    log = open_private_log(*s.primary, "world-setting-log", fmt::format("world_setting_debug_{}.log", stamp));
  }
  if (!log) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    log = open_private_log(ec ? fs::path("/tmp") : temp, "world-setting-log", "world_setting_debug.log");
  }
  if (!log) return;
  s.fd = log->fd;
  s.file = std::move(log->path);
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
