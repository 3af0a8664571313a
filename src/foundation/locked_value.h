// VanyxLockedValue: a value one part of the SDK installs and others read from any thread (a hook table, a
// setting, an installed service). Reads hand out a copy, so a caller never holds the lock while it uses it.
#pragma once

#include <mutex>
#include <utility>

namespace vanyx {

template <typename T>
class VanyxLockedValue {
 public:
  VanyxLockedValue() = default;
  explicit VanyxLockedValue(T initial) : value_(std::move(initial)) {}

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Puts `value` in and hands back what was there (to be released outside the lock).
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace vanyx
