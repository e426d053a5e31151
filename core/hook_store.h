// The store of a hook table that a higher layer installs for a lower one:
// installed under a lock, read under it shared (every conversion reads it,
// threads at once), handed out as a copy.
#pragma once
#include <mutex>
#include <shared_mutex>

template <typename Hooks>
class HookStore {
 public:
  void Set(const Hooks& hooks) {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    hooks_ = hooks;
  }
  Hooks Get() {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return hooks_;
  }

 private:
  std::shared_mutex mutex_;
  Hooks hooks_;
};
