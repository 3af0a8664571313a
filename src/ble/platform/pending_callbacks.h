// PendingCallbacks: the callbacks of requests of one kind still waiting for their answer, oldest first. The
// platform answers GATT requests of a peripheral in the order they were made, so each answer completes the
// oldest request: a newer request never takes over an older one's callback.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vanyx {

template <typename Callback>
class PendingCallbacks {
 public:
  void push(Callback callback) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(callback));
  }
  // The oldest waiting callback, taken out of the list; none when nothing waits.
  std::optional<Callback> takeOldest() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    Callback oldest = std::move(pending_.front());
    pending_.pop_front();
    return oldest;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Callback> pending_;
};

}  // namespace vanyx
