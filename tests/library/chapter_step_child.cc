// A child process for the tests of chapter and volume changes cut off by a kill. It either runs
// one change and dies before its Nth step on disk (a rename, link, unlink or write of a file in
// the data root), with _exit as abruptly as a killed process, or opens a book again (the rescan
// that starting to watch it runs) as a restarted application does. With TANDREL_STEP_ERRNO set,
// the Nth step fails with that errno instead, and the change answers as it would.
//
//   chapter_step_child update|api-update <step|0> <bookId> <chapterId> <title> <volumeId|-> <contentFile|->
//   chapter_step_child create <step|0> <bookId> <volumeId|-> <title> <contentFile>
//   chapter_step_child delete <step|0> <bookId> <chapterId>
//   chapter_step_child restore <step|0> <bookId> <chapterId> <versionId>
//   chapter_step_child delete-volume|api-delete-volume <step|0> <bookId> <volumeId>
//   chapter_step_child open <bookId>
//
// Exit status: 0 when the change answered success, 1 when it answered an error, 86 when cut off.
// With TANDREL_STEP_LOG set, each counted step is appended to that file as one line:
// "rename <from> <to>", "link <from> <to>", "unlink <path>" or "write <path>".
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "library/catalog_sync.h"
#include "library/chapter_commands.h"
#include "library/volume_commands.h"
#include "safety/chapter_versions.h"
#include "shell/headless/headless_shell.h"
#include "store/paths.h"
#include "tests/support/step_child.h"
#include "localapi/chapter_routes.h"
#include "localapi/library_routes.h"

using testing_support::at_path;
using testing_support::fd_path;

namespace {

// Set once in main before the command runs; the interposed calls only read them.
struct Steps {
  bool armed = false;
  long die_before = 0;
  int fail_with = 0;  // an errno value: the step fails instead of the process ending
  long count = 0;
  int log_fd = -1;
  char root[PATH_MAX] = {};
  size_t root_size = 0;
};
Steps steps;
// A change may write on helper threads beside its own: one step at a time, each logged step
// done before another thread can end the process, so the log holds exactly the steps taken.
std::mutex step_lock;

bool in_root(const char* path) {
  return steps.root_size > 0 && path && std::strncmp(path, steps.root, steps.root_size) == 0;
}

void log_line(const std::string& line) {
  if (steps.log_fd < 0) return;
  std::string text = line + "\n";
  (void)syscall(SYS_write, steps.log_fd, text.data(), text.size());
}

// Counts a step on a file of the data root; the step that is to be cut off never happens. An
// errno value when the step is to fail instead.
int step(const char* what, const char* a, const char* b = nullptr) {
  if (!steps.armed || !(in_root(a) || in_root(b))) return 0;
  ++steps.count;
  if (steps.count == steps.die_before) {
    if (steps.fail_with == 0) _exit(86);
    return steps.fail_with;
  }
  log_line(std::string(what) + " " + a + (b ? std::string(" ") + b : std::string()));
  return 0;
}

int failed(int err) {
  errno = err;
  return -1;
}

}  // namespace

// The system calls of every file step, counted first. The executable's own definitions take the
// place of the C library's for the whole program.
extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  std::lock_guard one_step(step_lock);
  if (steps.armed && fd != steps.log_fd && fd > 2) {
    std::string path = fd_path(fd);
    if (int err = step("write", path.c_str())) return failed(err);
  }
  return syscall(SYS_write, fd, buf, n);
}

int rename(const char* from, const char* to) noexcept {
  std::lock_guard one_step(step_lock);
  if (int err = step("rename", from, to)) return failed(err);
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  std::lock_guard one_step(step_lock);
  if (int err = step("rename", at_path(from_dir, from).c_str(), at_path(to_dir, to).c_str())) return failed(err);
  return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, 0));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
  std::lock_guard one_step(step_lock);
  if (int err = step("rename", at_path(from_dir, from).c_str(), at_path(to_dir, to).c_str())) return failed(err);
  return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

int link(const char* from, const char* to) noexcept {
  std::lock_guard one_step(step_lock);
  if (int err = step("link", from, to)) return failed(err);
  return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int unlink(const char* path) noexcept {
  std::lock_guard one_step(step_lock);
  if (int err = step("unlink", path)) return failed(err);
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

int unlinkat(int dir, const char* path, int flags) noexcept {
  std::lock_guard one_step(step_lock);
  if (!(flags & AT_REMOVEDIR)) {
    if (int err = step("unlink", at_path(dir, path).c_str())) return failed(err);
  }
  return static_cast<int>(syscall(SYS_unlinkat, dir, path, flags));
}

}  // extern "C"

namespace {

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the change the arguments name with the steps armed; 0 on success, 1 on an error.
int run_change(const std::string& mode, char** args, int count) {
  auto done = [](const auto& answer) {
    steps.armed = false;
    if (answer) return 0;
    std::cerr << answer.error() << "\n";
    return 1;
  };
  auto opt = [](const char* arg) { return std::string(arg) == "-" ? std::nullopt : std::optional<std::string>(arg); };
  if ((mode == "update" || mode == "api-update") && count == 5) {
    library::UpdateChapterRequest data;
    data.title = args[2];
    data.volume_id = opt(args[3]);
    if (std::string(args[4]) != "-") data.content = read_whole(args[4]);
    if (mode == "api-update") {
      // The same change through the local API's route, as a script would send it.
      core::json body = {{"title", *data.title}};
      if (data.volume_id) body["volume_id"] = *data.volume_id;
      if (data.content) body["content"] = *data.content;
      localapi::ApiRequest request;
      request.method = "PUT";
      request.target = std::string("/api/chapters/") + args[1] + "?bookId=" + args[0];
      request.body = body.dump();
      steps.armed = true;
      localapi::ApiReply reply = localapi::update_api_chapter(request);
      steps.armed = false;
      if (reply.status != 200) {
        std::cerr << reply.body << "\n";
        return 1;
      }
      return 0;
    }
    steps.armed = true;
    return done(library::update_chapter(args[1], std::move(data), std::string(args[0])));
  }
  if (mode == "create" && count == 4) {
    library::CreateChapterRequest req;
    req.book_id = args[0];
    req.volume_id = opt(args[1]);
    req.title = args[2];
    req.content = read_whole(args[3]);
    steps.armed = true;
    return done(library::create_chapter(std::move(req)));
  }
  if (mode == "delete" && count == 2) {
    steps.armed = true;
    return done(library::delete_chapter(args[1], std::string(args[0])));
  }
  if (mode == "restore" && count == 3) {
    steps.armed = true;
    return done(safety::restore_chapter_version(args[0], args[1], args[2]));
  }
  if (mode == "delete-volume" && count == 2) {
    steps.armed = true;
    return done(library::delete_volume(args[1], std::string(args[0])));
  }
  if (mode == "api-delete-volume" && count == 2) {
    // DELETE /api/volumes/<id>, which keeps the volume's chapters.
    localapi::ApiRequest request;
    request.method = "DELETE";
    request.target = std::string("/api/volumes/") + args[1] + "?bookId=" + args[0];
    steps.armed = true;
    localapi::ApiReply reply = localapi::delete_api_volume(request);
    steps.armed = false;
    if (reply.status == 200) return 0;
    std::cerr << reply.body << "\n";
    return 1;
  }
  std::cerr << "usage: chapter_step_child update|api-update|create|delete|restore|delete-volume|api-delete-volume|open "
               "...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "open" && argc == 3) {
    shell::HeadlessShell shell;
    auto st = library::sync_catalog_with_files(shell, argv[2]);
    if (!st) std::cerr << st.error() << "\n";
    return st ? 0 : 1;
  }
  if (argc < 3) {
    std::cerr << "usage: chapter_step_child <change> <step> ...\n";
    return 2;
  }
  std::string root = store::data_root().string() + "/";
  std::snprintf(steps.root, sizeof steps.root, "%s", root.c_str());
  steps.root_size = std::strlen(steps.root);
  steps.die_before = std::strtol(argv[2], nullptr, 10);
  if (const char* err = std::getenv("TANDREL_STEP_ERRNO")) steps.fail_with = std::atoi(err);
  if (const char* log = std::getenv("TANDREL_STEP_LOG"))
    steps.log_fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return run_change(mode, argv + 3, argc - 3);
}
