#include "assistant/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "assistant/log_redaction.h"
#include "assistant/text_cuts.h"
#include "core/files.h"
#include "core/time_stamp.h"
#include "library/private_temp_dir.h"

#ifndef TANDREL_CHAT_DEBUG_LOG_DIR
#define TANDREL_CHAT_DEBUG_LOG_DIR ""
#endif

namespace assistant {

namespace fs = std::filesystem;

namespace {

struct LogState {
  std::mutex mutex;
  std::optional<fs::path> dir;
  bool opened = false;  // the one opening was tried
  int fd = -1;
  std::optional<fs::path> file;
  uint64_t lines = 0;  // lines written; the run number of every line stays 0
  std::vector<std::string> secrets;
  SecretPieces pieces;  // of `secrets`

  LogState() : dir(built_debug_log_dir()) {}
};

LogState& state() {
  static LogState s;
  return s;
}

constexpr size_t kMaxSecrets = 1024;

std::atomic<bool> g_enabled_checked{false};
std::atomic<bool> g_enabled{false};

// Under the lock: the first line opens the file once; a failed opening leaves the log off.
void open_once(LogState& s) {
  if (s.opened) return;
  s.opened = true;
  if (!s.dir) return;
  std::string name = fmt::format("chat_debug_{}.log", core::local_strftime(std::chrono::system_clock::now(), "%Y%m%d%H%M%S"));
  auto log = open_private_log(*s.dir, "chat-log", name);
  if (!log) return;
  s.fd = log->fd;
  s.file = std::move(log->path);
}

}  // namespace

bool chat_debug_enabled() {
  if (!g_enabled_checked.load(std::memory_order_acquire)) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    g_enabled.store(s.dir.has_value() && (!s.opened || s.fd >= 0), std::memory_order_relaxed);
    g_enabled_checked.store(true, std::memory_order_release);
  }
  return g_enabled.load(std::memory_order_relaxed);
}

void chat_debug_log(std::string_view text) {
  if (!chat_debug_enabled()) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  open_once(s);
  if (s.fd < 0) {
    g_enabled.store(false, std::memory_order_relaxed);
    return;
  }
  std::string line = s.pieces.redact(redact_secrets(fmt::format("[run#0] {}\n", text), s.secrets));
  (void)core::write_all(s.fd, line);
  ++s.lines;
}

void flush_chat_debug_log() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Lines are written unbuffered: holding the lock is enough to wait for one in progress.
}

void remember_log_secret(std::string_view secret) {
  auto forms = log_secret_forms(secret);
  if (forms.empty()) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& form : forms) {
    if (std::find(s.secrets.begin(), s.secrets.end(), form) != s.secrets.end()) continue;
    // A run meets a handful of tokens; a bound keeps a caller that sends a new one with every
    // message from growing the list without end.
    if (s.secrets.size() >= kMaxSecrets) s.secrets.erase(s.secrets.begin());
    s.secrets.push_back(std::move(form));
  }
  s.pieces = SecretPieces(s.secrets);
}

std::string redacted_for_log(std::string_view text) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.pieces.redact(redact_secrets(std::string(text), s.secrets));
}

std::string cut_for_log(std::string_view text, size_t max_bytes) {
  size_t longest = 0;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& secret : s.secrets) longest = std::max(longest, secret.size());
  }
  // A secret that starts before the cut ends within `longest` bytes after it: the rest of a
  // long text is never shown and need not be searched.
  if (text.size() > max_bytes + longest) text = text.substr(0, max_bytes + longest);
  std::string redacted = redacted_for_log(text);
  redacted.resize(cut_at_boundary(redacted, max_bytes).size());
  return redacted;
}

std::string LogStream::next(std::string_view piece) {
  held_.append(piece);
  std::vector<std::string> secrets;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    secrets = s.secrets;
  }
  std::string shown = redact_secrets(std::move(held_), secrets);
  size_t keep = secret_start_at_end(shown, secrets);
  held_ = shown.substr(shown.size() - keep);
  shown.resize(shown.size() - keep);
  return shown;
}

void configure_chat_debug_log(std::optional<fs::path> dir) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.file.reset();
  s.opened = false;
  s.dir = std::move(dir);
  g_enabled_checked.store(false, std::memory_order_release);
}

std::optional<fs::path> built_debug_log_dir() {
  std::string_view built = TANDREL_CHAT_DEBUG_LOG_DIR;
  if (built.empty()) return std::nullopt;
  return fs::path(built);
}

std::optional<OpenedLog> open_private_log(const fs::path& base, std::string_view folder, const std::string& name) {
  std::error_code ec;
  fs::create_directories(base, ec);
  auto dir = library::open_private_dir(base, folder);
  if (!dir) return std::nullopt;
  int fd = ::openat(dir->fd(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  return OpenedLog{fd, dir->path() / name};
}

std::optional<fs::path> chat_debug_log_file() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.file;
}

}  // namespace assistant
