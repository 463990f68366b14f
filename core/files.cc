/*
 * Wraps POSIX calls for reading regular files, checking UTF-8, listing and creating folders, and
 * writing a file by staging a randomly named file beside its target and renaming it over. Failures
 * become text through errno_text. Folder flushes go through sync_dir, which flushes at once unless
 * a FolderFlushes is alive on the thread; in that case folders are gathered and each is flushed
 * once when the outermost FolderFlushes ends. A write runs as stage_file_write, then either
 * place_file_write or discard_file_write.
 */
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "core/late_release.h"

namespace core {

namespace {

// Eight characters drawn from 62; if getentropy fails, the bytes of clock() fill raw instead.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[8];
  if (::getentropy(raw, sizeof raw) != 0) {
    auto t = static_cast<uint64_t>(::clock());
    std::memcpy(raw, &t, sizeof raw);
  }
  std::string out;
  for (unsigned char b : raw) out.push_back(kChars[b % (sizeof kChars - 1)]);
  return out;
}

}  // namespace

// E.g. "No such file or directory (os error 2)" for ENOENT on a typical system.
std::string errno_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string error_code_text(const std::error_code& ec) {
  // These two categories hold errno values, so their text matches that of the direct system calls;
  // other categories use their own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return errno_text(ec.value());
  return ec.message();
}

Status create_dir_all_0777(const fs::path& path) {
  if (path.empty()) return {};
  // mkdir first, so a failure carries the system's own error (a file in place of a parent
  // folder gives "Not a directory", a file in place of the folder "File exists").
  auto is_dir = [&path] {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  // A new folder's entry is flushed in its parent, so files saved in it survive a power cut.
  auto made = [&path] {
    fs::path parent = path.parent_path();
    (void)sync_dir(parent.empty() ? fs::path(".") : parent);
    return Status{};
  };
  if (::mkdir(path.c_str(), 0777) == 0) return made();
  int err = errno;
  // EEXIST and the like: a folder already standing there counts as success; anything else is
  // reported as is.
  if (err != ENOENT) {
    if (is_dir()) return {};
    return fail(errno_text(err));
  }
  // ENOENT means a parent is missing: make the parents, then try again.
  fs::path parent = path.parent_path();
  // A path with no parent above it (a root or a single relative name) has nothing left to create.
  if (parent.empty() || parent == path) return fail(errno_text(err));
  if (auto r = create_dir_all_0777(parent); !r) return r;
  if (::mkdir(path.c_str(), 0777) == 0) return made();
  err = errno;
  // Another process may have made the folder between the two calls, which still counts as success.
  if (is_dir()) return {};
  return fail(errno_text(err));
}

// True whenever stat succeeds, whatever the file's type; links are followed.
bool path_status_readable(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<void, ListFailure> for_each_dir_entry(const fs::path& dir,
                                                    const std::function<bool(const DirEntryView&)>& on_entry) {
  DIR* d = ::opendir(dir.c_str());
  // The flag is false when opening failed and true when reading failed part way through.
  if (!d) return std::unexpected(ListFailure{false, errno_text(errno)});
  while (true) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell them
    // apart.
    errno = 0;
    dirent* entry = ::readdir(d);
    if (!entry) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(ListFailure{true, errno_text(err)});
      return {};
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The descriptor is valid only during the callback. A false return stops the listing early and
    // still counts as success.
    if (!on_entry(DirEntryView{name, entry->d_type, ::dirfd(d)})) {
      ::closedir(d);
      return {};
    }
  }
}

std::expected<std::vector<std::string>, ListFailure> list_dir_names(const fs::path& dir) {
  std::vector<std::string> names;
  auto listed = for_each_dir_entry(dir, [&](const DirEntryView& entry) {
    names.emplace_back(entry.name);
    return true;
  });
  if (!listed) return std::unexpected(listed.error());
  return names;
}

std::string ReadFailure::text() const {
  // A kind failure other than a folder gives kNotRegularFile; a folder gives the EISDIR text.
  if (step == Step::kKind && err != EISDIR) return std::string(kNotRegularFile);
  return errno_text(err);
}

std::expected<int, ReadFailure> open_regular_file(const fs::path& path, struct stat& opened) {
  // O_NONBLOCK so a named pipe opens at once instead of waiting for a writer; the type is then
  // checked on the opened descriptor, so nothing can swap the file in between.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ReadFailure{ReadFailure::Step::kOpen, errno});
  if (::fstat(fd, &opened) != 0) {
    int err = errno;
    ::close(fd);
    // A failed fstat is reported as a read-step failure.
    return std::unexpected(ReadFailure{ReadFailure::Step::kRead, err});
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    // Pipes, sockets and devices would block or never end (a link to /dev/zero).
    return std::unexpected(ReadFailure{ReadFailure::Step::kKind, S_ISDIR(opened.st_mode) ? EISDIR : 0});
  }
  return fd;
}

std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path) {
  struct stat st{};
  auto opened = open_regular_file(path, st);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  std::string out;
  // The size at open is only a capacity hint; reading goes on to end of file, so a file that grew
  // since is read whole.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{ReadFailure::Step::kRead, err});
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file_bytes(const fs::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return fail(bytes.error().text());
  return std::move(*bytes);
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  // Valid bytes are returned unchanged.
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

// Returns 0 or the errno of the failed write; short writes and EINTR are retried.
int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::string temp_file_name() { return std::string(kTempPrefix) + random_suffix(); }

Status check_name_length(const fs::path& path) {
  std::string name = path.filename().string();
  // Only the last component is checked, not the parent folders; the message gives its byte count,
  // the limit and the name.
  if (name.size() <= kMaxNameBytes) return {};
  return fail(fmt::format("名称过长，无法保存（{} 字节，最多 {} 字节）: {}", name.size(), kMaxNameBytes, name));
}

std::optional<std::string> read_link_text(const fs::path& path) {
  std::string text(PATH_MAX, '\0');
  // readlink writes no terminator; n is the length of the link text.
  ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

Result<fs::path> link_final_target(const fs::path& path) {
  fs::path target = path;
  // Follows at most 40 links before giving ELOOP. The first path that is not a link is returned,
  // including one that does not exist, so a new file can be created at it.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    auto link = read_link_text(target);
    if (!link) return fail(errno_text(errno));
    fs::path next(*link);
    // A relative link resolves against the link's own folder: /a/b holding "c" leads to /a/c.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return fail(errno_text(ELOOP));
}

Result<fs::path> real_path(const fs::path& path) {
  // With a null buffer realpath allocates the result, freed once copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(errno_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Compares whole components, lexically: /a/b is within /a, /ab is not, and a path is within
// itself.
bool path_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

namespace {

int flush_dir_now(const fs::path& dir) {
  // An empty path means the current folder; O_DIRECTORY makes the open fail for anything that is
  // not a folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// The folders a command on this thread has yet to flush: per thread because a command runs on
// one, and it lives only as long as that command's FolderFlushes.
struct GatheredFlushes {
  // Counts nested FolderFlushes on this thread; only the outermost flushes.
  int depth = 0;
  std::vector<fs::path> folders;
};

thread_local GatheredFlushes gathered;

}  // namespace

int sync_dir(const fs::path& dir) {
  // While gathering, the normalized path is recorded once and 0 returned, so a later flush error
  // is never reported to this caller.
  if (gathered.depth == 0) return flush_dir_now(dir);
  fs::path folder = dir.lexically_normal();
  if (std::find(gathered.folders.begin(), gathered.folders.end(), folder) == gathered.folders.end())
    gathered.folders.push_back(std::move(folder));
  return 0;
}

FolderFlushes::FolderFlushes() { ++gathered.depth; }

FolderFlushes::~FolderFlushes() {
  if (--gathered.depth > 0) return;
  // Moved out and then cleared, since a moved-from vector is valid but not guaranteed empty.
  std::vector<fs::path> folders = std::move(gathered.folders);
  gathered.folders.clear();
  // A folder removed since has nothing left to flush.
  for (const auto& folder : folders) (void)flush_dir_now(folder);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, Flush flush) {
  return write_file_atomic_pieces(path, std::span<const std::string_view>(&bytes, 1), flush);
}

Result<fs::path> write_staged_file(const fs::path& dir, std::span<const std::string_view> pieces,
                                   const StageOptions& options) {
  // O_EXCL with mode 0666 lets the umask apply as it would to a new file, without touching the
  // process-wide umask; a file with set bits is private until they are applied.
  const mode_t create_mode = options.mode ? 0600 : 0666;
  fs::path staged;
  int fd = -1;
  // Up to 100 names are tried, retrying only on EEXIST; O_EXCL with O_NOFOLLOW refuses any
  // existing entry, a link included.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    staged = dir / (std::string(options.prefix) + random_suffix());
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
    if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  if (fd < 0) return fail(errno_text(EEXIST));
  // Set as soon as the file exists, before anything is written into it.
  if (options.created) *options.created = true;
  int err = 0;
  // The mask keeps only permission bits, dropping the file type bits of st_mode.
  if (options.mode && ::fchmod(fd, *options.mode & 07777) != 0) err = errno;
  for (std::string_view bytes : pieces) {
    // The first error sticks and the remaining pieces are skipped.
    if (err == 0) err = write_all(fd, bytes);
  }
  // The data first: a rename that reaches the disk before the bytes would leave an empty file.
  if (err == 0 && options.flush == Flush::kDurable && ::fsync(fd) != 0) err = errno;
  // An error from close counts only when nothing failed earlier.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(staged.c_str());
    return fail(errno_text(err));
  }
  return staged;
}

Status place_staged_file(const fs::path& staged, const fs::path& target, Flush flush) {
  // The replaced file is freed after the rename, off this path (late_release.h).
  const int replaced = hold_file(target);
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(staged.c_str());
    release_later(replaced);
    return fail(errno_text(err));
  }
  release_later(replaced);
  // Only a durable write flushes the folder, through sync_dir, so it can be gathered.
  if (flush == Flush::kDurable) (void)sync_dir(target.has_parent_path() ? target.parent_path() : fs::path("."));
  return {};
}

Result<StagedWrite> stage_file_write(const fs::path& path, std::span<const std::string_view> pieces, Flush flush) {
  // A name the file system cannot hold is refused before anything is written.
  if (auto st = check_name_length(path); !st) return fail(st.error());
  // The write goes to the end of any link chain, so a link at path stays a link.
  auto target = link_final_target(path);
  if (!target) return fail(target.error());
  if (auto st = check_name_length(*target); !st) return fail(st.error());
  fs::path dir = target->has_parent_path() ? target->parent_path() : fs::path(".");
  // The replaced file's permission bits stay (a private 0600 chapter stays private).
  StageOptions options{.flush = flush};
  struct stat old{};
  // The mode is kept only when the target is an existing regular file; otherwise the new file
  // takes 0666 less the umask.
  if (::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode)) options.mode = old.st_mode & 07777;
  auto staged = write_staged_file(dir, pieces, options);
  if (!staged) return fail(staged.error());
  // The staged file sits in the target's folder, so the rename stays within one file system.
  return StagedWrite{std::move(*staged), std::move(*target), flush};
}

Status place_file_write(const StagedWrite& write) { return place_staged_file(write.staged, write.target, write.flush); }

void discard_file_write(const StagedWrite& write) { ::unlink(write.staged.c_str()); }

Status write_file_atomic_pieces(const fs::path& path, std::span<const std::string_view> pieces, Flush flush) {
  auto staged = stage_file_write(path, pieces, flush);
  if (!staged) return fail(staged.error());
  return place_file_write(*staged);
}

// Unlike write_file_atomic, no link is followed and default StageOptions are used: a link at path
// is replaced by a regular file.
Status write_file_replacing_entry(const fs::path& path, std::string_view bytes) {
  if (auto st = check_name_length(path); !st) return st;
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto staged = write_staged_file(dir, std::span<const std::string_view>(&bytes, 1));
  if (!staged) return fail(staged.error());
  return place_staged_file(*staged, path);
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Any byte with its high bit set leaves the fast path for a byte-by-byte check.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Most CJK text: a three-byte lead whose second byte has no narrower range.
    if (((c >= 0xE1 && c <= 0xEC) || c >= 0xEE) && c <= 0xEF && i + 3 <= n) {
      if ((p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
      i += 3;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0 with length
    // 2 and fails, and lead F5 gives at least 0x140000 and fails.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool is_plain_component(std::string_view id) {
  // Only a single path component passes: "a.b" does, while "", ".", "..", "a/b" and names holding
  // a backslash or NUL do not.
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

}  // namespace core
