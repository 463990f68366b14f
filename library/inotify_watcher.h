#pragma once
// Folder watching over inotify. One InotifyHub holds the process's single inotify instance and
// its one reading thread (the per-user limit on instances is small); every InotifyWatcher is a
// set of watches on the hub with a handler of its own. Folders are watched recursively by adding
// a watch for every folder that appears, and single files through their folder, so that a file
// replaced by a rename stays watched. Each watcher's reports are delivered in batches: a short
// quiet period of that watcher gathers the reports of one burst of changes. Handlers run on a
// few delivery threads, so that one book's slow rescan holds up no other book; the handler of
// one watcher never runs twice at once.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace library {

namespace fs = std::filesystem;

struct FsEvent {
  enum class Kind { Create, Modify, Remove };
  Kind kind = Kind::Modify;
  fs::path path;
  bool overflow = false;  // reports were lost: the watched tree may have changed in any way
};

class InotifyWatcher;

class InotifyHub {
 public:
  using Handler = std::function<void(const std::vector<FsEvent>&)>;

  static core::Result<std::unique_ptr<InotifyHub>> create();
  // Stops the reading thread; every watcher of the hub must be gone before.
  ~InotifyHub();
  InotifyHub(const InotifyHub&) = delete;
  InotifyHub& operator=(const InotifyHub&) = delete;

 private:
  friend class InotifyWatcher;
  using Clock = std::chrono::steady_clock;

  struct WatchSpec {
    bool recursive = false;
    bool all_names = false;
    std::set<std::string> names;  // when not all_names: the only names reported
  };
  // One kernel watch (one folder), shared by every watcher that asked for that folder.
  struct Watch {
    fs::path dir;
    std::map<uint64_t, WatchSpec> watchers;
  };
  struct Pending {
    std::vector<FsEvent> events;
    Clock::time_point first;
    Clock::time_point last;
  };

  InotifyHub(int inotify_fd, int wake_fd);
  uint64_t add_watcher(Handler handler);
  void remove_watcher(uint64_t id);
  void start_watcher(uint64_t id);
  core::Status add_watch(uint64_t id, const fs::path& dir, bool recursive, const std::string* only_name);
  void add_tree(uint64_t id, const fs::path& dir, std::vector<FsEvent>* found_files);
  void forget_tree(uint64_t id, const fs::path& dir);
  void drop_watch_locked(int wd, uint64_t id);
  void read_events();
  void deliver_due();
  void deliver_loop();
  int next_timeout_millis();
  void wake();
  void run();
  void run_once();

  int inotify_fd_;
  int wake_fd_;
  std::mutex mutex_;  // guards everything below
  bool stopping_ = false;
  std::condition_variable delivered_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::shared_ptr<const Handler>> handlers_;
  std::set<uint64_t> started_;
  std::map<int, Watch> watches_;
  std::map<uint64_t, Pending> pending_;
  std::set<uint64_t> running_;  // watchers whose handler runs now
  std::deque<std::pair<uint64_t, std::vector<FsEvent>>> queue_;  // batches for the delivery threads
  std::condition_variable queued_;
  std::thread thread_;
  std::vector<std::thread> deliverers_;
};

class InotifyWatcher {
 public:
  using Handler = InotifyHub::Handler;

  static core::Result<std::unique_ptr<InotifyWatcher>> create(InotifyHub& hub, Handler handler);
  // Removes the watches; waits for a running handler of this watcher unless called from it.
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // The folder and every folder below it, including those created later.
  core::Status watch_recursive(const fs::path& dir);
  // One file, watched through its folder (only reports naming the file are delivered).
  core::Status watch_file(const fs::path& file);
  // Starts delivering reports.
  void start();

 private:
  InotifyWatcher(InotifyHub& hub, uint64_t id) : hub_(hub), id_(id) {}
  InotifyHub& hub_;
  uint64_t id_;
};

}  // namespace library
