#pragma once
// File helpers shared by every part of the store: system error texts, folder creation,
// whole-file reads and atomic whole-file writes.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>

#include <sys/stat.h>

#include "core/result.h"

namespace core {

namespace fs = std::filesystem;

// The system's text for an errno value: its description and number, "{} (os error {})".
std::string errno_text(int err);
std::string error_code_text(const std::error_code& ec);

// Creates the folder and its missing parents with mode 0777 (less the umask).
Status create_dir_all_0777(const fs::path& path);

// True when the path's status can be read (links followed).
bool path_status_readable(const fs::path& path);

// File kinds, links followed.
bool is_directory(const fs::path& path);
bool is_regular_file(const fs::path& path);

// Why a folder could not be listed: it could not be opened, or reading an entry failed.
struct ListFailure {
  bool at_entry = false;
  std::string error;  // the system's text
};

// One entry of a folder being listed: its name, the type the listing gives (a DT_* value;
// DT_UNKNOWN where the file system does not tell) and the open folder's descriptor, for
// looking the entry up without building its path.
struct DirEntryView {
  std::string_view name;
  unsigned char type;
  int dir_fd;
};

// Calls `on_entry` for the folder's entries in the order the system gives them ("." and ".."
// left out) until it answers false.
std::expected<void, ListFailure> for_each_dir_entry(const fs::path& dir,
                                                    const std::function<bool(const DirEntryView&)>& on_entry);

// The names of the folder's entries in the order the system gives them ("." and ".." left out).
std::expected<std::vector<std::string>, ListFailure> list_dir_names(const fs::path& dir);

// The error of reading something that is not a regular file (a pipe, socket or device).
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

// Why a file could not be read, for callers that sort failures by their cause: the step that
// failed and the errno value (for kKind EISDIR when it is a folder, 0 for another kind).
struct ReadFailure {
  enum class Step { kOpen, kKind, kRead } step;  // kKind: no regular file; kRead: its status or bytes
  int err = 0;
  // The system's text (kNotRegularFile for a pipe, socket or device).
  std::string text() const;
};

// A regular file opened for reading, its status in `opened`; named pipes (opened without
// waiting for a writer), sockets, devices and folders are refused. The caller closes it.
std::expected<int, ReadFailure> open_regular_file(const fs::path& path, struct stat& opened);

// The whole file as bytes. Only regular files are read (links followed): anything else fails
// at once rather than blocking or reading forever.
std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path);
// The same, the error being the system's text.
Result<std::string> read_file_bytes(const fs::path& path);

// Reads the whole file and checks that it is UTF-8 text.
Result<std::string> read_text_file(const fs::path& path);

// Writes every byte to the descriptor (retrying short writes); 0 or the errno value.
int write_all(int fd, std::string_view bytes);

// The longest file name (in bytes) the file systems we run on accept.
inline constexpr size_t kMaxNameBytes = 255;

// Temporary files of atomic writes are named this prefix plus eight random letters and digits.
inline constexpr std::string_view kTempPrefix = ".tandrel-tmp-";
std::string temp_file_name();

// Refuses a path whose own name is longer than the file system allows, naming it.
Status check_name_length(const fs::path& path);

// Whether a write must be on disk before it answers. Stored work is flushed so that a save
// that answered success survives a power cut; drafts and caches, which the next save or start
// makes again, skip the flush and stay fast.
enum class Flush { kDurable, kCached };

// Flushes the folder itself, so that entries just created, renamed or removed in it survive a
// power cut; 0 or the errno value. Inside a FolderFlushes on this thread the flush is gathered
// instead (answering 0) and done when it ends.
int sync_dir(const fs::path& dir);

// How a file is staged: the prefix of its name (eight random letters and digits follow), the
// permission bits it ends with (none: those a newly created file gets), and whether it is
// flushed to disk before it is put in place. `created`, when given, is set once the staged
// file exists, so a caller can tell a failure to create it from one to write it.
struct StageOptions {
  std::string_view prefix = kTempPrefix;
  std::optional<mode_t> mode = std::nullopt;
  Flush flush = Flush::kDurable;
  bool* created = nullptr;
};

// The one way a whole file is written before it takes its place: `pieces` go to a new file in
// `dir` under a staged name (created exclusively, never through a link; with a set mode it is
// private while written), and with kDurable the file is flushed, so that a rename or link of it
// that reaches the disk never shows an empty or partial file after a power cut. Answers the
// staged file's path; on failure nothing of it is left.
Result<fs::path> write_staged_file(const fs::path& dir, std::span<const std::string_view> pieces,
                                   const StageOptions& options = {});

// Renames a staged file over `target` (the entry itself: a link there is replaced, not
// followed) and with kDurable flushes the folder. On failure the staged file is removed and
// the target is as before.
Status place_staged_file(const fs::path& staged, const fs::path& target, Flush flush = Flush::kDurable);

// One command's folder flushes, once per folder: while one lives on this thread (they nest;
// the outermost counts), folders to flush are gathered and flushed when it ends, each once,
// before the command answers. The files themselves are still flushed before each rename.
class FolderFlushes {
 public:
  FolderFlushes();
  ~FolderFlushes();
  FolderFlushes(const FolderFlushes&) = delete;
  FolderFlushes& operator=(const FolderFlushes&) = delete;
};

// write_file_atomic in two steps, for a write prepared beside other work and put in place
// after it: the staged file is written (and with kDurable flushed) next to the file a write of
// `path` lands in; placing it renames it over that file. Until then readers see the old file;
// a staged write never placed is discarded (a process killed first leaves a temporary file
// that the next open sweeps away).
struct StagedWrite {
  fs::path staged;
  fs::path target;
  Flush flush = Flush::kDurable;
};
Result<StagedWrite> stage_file_write(const fs::path& path, std::span<const std::string_view> pieces,
                                     Flush flush = Flush::kDurable);
Status place_file_write(const StagedWrite& write);
void discard_file_write(const StagedWrite& write);

// Writes to a temporary file in the target's folder and renames it over the target, so
// readers never see half a file. A link is written through to its final target and stays a
// link; a replaced file keeps its permission bits, a new one gets the mode a newly created
// file would get. A name longer than kMaxNameBytes is refused before anything is written.
// kDurable flushes the file before the rename and the folder after it. An error means the
// target is as before: a failed flush of the folder, once the new file is in place, is not
// reported (the save did land, and the system writes the entry out with its next commit).
Status write_file_atomic(const fs::path& path, std::string_view bytes, Flush flush = Flush::kDurable);
// The same, the file being `pieces` one after another (a text spliced from parts of another
// is written without first being joined).
Status write_file_atomic_pieces(const fs::path& path, std::span<const std::string_view> pieces,
                                Flush flush = Flush::kDurable);

// A file the application keeps for itself (a journal or note): written as write_file_atomic
// does, durably, but a link standing at `path` is replaced rather than written through, so the
// file never lands outside its folder.
Status write_file_replacing_entry(const fs::path& path, std::string_view bytes);

// The text of the link at `path`; nothing (errno set) when it is no link or cannot be read.
std::optional<std::string> read_link_text(const fs::path& path);

// The file a write of `path` lands in: links followed to their final target, which need not
// exist (a dangling link names the file it would create).
Result<fs::path> link_final_target(const fs::path& path);

// The absolute path with every link, "." and ".." resolved (the system's realpath).
Result<fs::path> real_path(const fs::path& path);

// Component-wise: "/a/user" holds "/a/user" and "/a/user/x", not "/a/users".
bool path_within(const fs::path& inner, const fs::path& outer);

bool is_valid_utf8(std::string_view text);

// An id that may become one path component: not empty, not "." or "..", no "/", "\" or NUL.
bool is_plain_component(std::string_view id);

}  // namespace core
