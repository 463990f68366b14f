#include "core/late_release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace core {

namespace {

// One thread closes what it is handed, in order, for as long as the process lives.
class Releaser {
 public:
  Releaser() {
    try {
      std::thread([this] { serve(); }).detach();
      running_ = true;
    } catch (...) {
      running_ = false;  // no helper: descriptors are closed at once
    }
  }

  void hand(int fd) {
    if (!running_) {
      ::close(fd);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(fd);
    }
    wake_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        fd = queue_.front();
        queue_.pop_front();
      }
      ::close(fd);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> queue_;
  bool running_ = false;
};

Releaser& releaser() {
  // Never destroyed: its thread waits until the process ends.
  static Releaser* shared = new Releaser();
  return *shared;
}

}  // namespace

int hold_file(const std::filesystem::path& path) {
  struct stat st{};
  // Only a regular file: opening a pipe or a device could block or act on the device.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

void release_later(int fd) {
  if (fd < 0) return;
  releaser().hand(fd);
}

}  // namespace core
