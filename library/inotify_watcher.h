#pragma once
// A folder watcher over inotify: folders are watched recursively by adding a watch for every
// folder that appears, and single files through their folder, so that a file replaced by a
// rename stays watched. Reports are delivered in batches on the watcher's own thread; a short
// quiet period gathers the reports of one burst of changes.
#include <sys/types.h>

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

class InotifyWatcher {
 public:
  using Handler = std::function<void(const std::vector<FsEvent>&)>;

  static core::Result<std::unique_ptr<InotifyWatcher>> create(Handler handler);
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
  struct Watch {
    fs::path dir;
    bool recursive = false;
    bool all_names = false;
    std::set<std::string> names;  // when not all_names: the only names reported
  };

  InotifyWatcher(int inotify_fd, int stop_fd, Handler handler);
  core::Status add_watch(const fs::path& dir, bool recursive, const std::string* only_name);
  void add_tree(const fs::path& dir, std::vector<FsEvent>* found_files);
  void forget_tree(const fs::path& dir);
  void read_events(std::vector<FsEvent>& batch);
  void run();

  int inotify_fd_;
  int stop_fd_;
  Handler handler_;
  std::mutex mutex_;  // guards watches_
  std::map<int, Watch> watches_;
  std::thread thread_;
};

}  // namespace library
