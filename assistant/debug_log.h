#pragma once
// The assistant's trace file: one file per run, lines "[run#0] {text}". It is a developer's
// aid and off unless the build names a folder for it (TANDREL_CHAT_DEBUG_LOG_DIR); then the
// file lives in a per-user private folder inside it ("chat-log-<uid>", mode 0700, never a
// link) and is created with mode 0600 without following links. Callers never put tokens or
// authorization headers into lines; the tokens in use are redacted besides.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace assistant {

// True when lines are written somewhere; callers skip building costly lines otherwise.
bool chat_debug_enabled();

// Appends one line; failures are silent.
void chat_debug_log(std::string_view text);

// Waits for a line being written; does nothing before the first line.
void flush_chat_debug_log();

// From now until the end of the run every line has each form of this text (a token or a
// password: as given and trimmed, see log_secret_forms) replaced by "[redacted]", whoever
// writes the line. Kept for the whole run: a later turn logs the history, which may hold an
// earlier turn's token echoed by the service.
void remember_log_secret(std::string_view secret);

// The text with every remembered secret, and every piece of one, replaced: a text is redacted
// whole before it is cut for a line, so that a cut never leaves the start of a secret.
std::string redacted_for_log(std::string_view text);
// redacted_for_log, then cut to at most `max_bytes` on a character boundary.
std::string cut_for_log(std::string_view text, size_t max_bytes);

// The pieces of one stream (an answer's text deltas), each logged on a line of its own: a
// secret split between pieces is redacted whole, never shown part by part.
class LogStream {
 public:
  // What of the stream can be shown now, redacted; an end that could be the start of a secret
  // waits for the next piece.
  std::string next(std::string_view piece);

 private:
  std::string held_;
};

// Points the log at another folder (or turns it off) before its first line; for tests.
void configure_chat_debug_log(std::optional<std::filesystem::path> dir);

// The file in use, once the first line opened it.
std::optional<std::filesystem::path> chat_debug_log_file();

// The log folder named at build time (TANDREL_CHAT_DEBUG_LOG_DIR), if any.
std::optional<std::filesystem::path> built_debug_log_dir();

// A log file opened for appending (0600, never through a link) in the per-user private folder
// "<base>/<folder>-<uid>", `base` created when missing; nothing when that cannot be done.
struct OpenedLog {
  int fd = -1;
  std::filesystem::path path;
};
std::optional<OpenedLog> open_private_log(const std::filesystem::path& base, std::string_view folder,
                                          const std::string& name);

}  // namespace assistant
