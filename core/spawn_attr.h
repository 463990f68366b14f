#pragma once
// Spawn attributes for a child that starts with every signal at its default disposition and
// nothing blocked, whatever this process has set for itself.
#include <signal.h>
#include <spawn.h>

namespace core {

class DefaultSignalsSpawnAttr {
 public:
  DefaultSignalsSpawnAttr() {
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~DefaultSignalsSpawnAttr() { posix_spawnattr_destroy(&attr_); }
  DefaultSignalsSpawnAttr(const DefaultSignalsSpawnAttr&) = delete;
  DefaultSignalsSpawnAttr& operator=(const DefaultSignalsSpawnAttr&) = delete;

  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace core
