// The store of a hook table that a higher layer installs for a lower one:
// installed and read under a lock, handed out as a copy.
#pragma once
#include <mutex>

template <typename Hooks>
class HookStore {
 public:
  void Set(const Hooks& hooks) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_ = hooks;
  }
  Hooks Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hooks_;
  }

 private:
  std::mutex mutex_;
  Hooks hooks_;
};
