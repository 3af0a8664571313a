// VanyxBMulticastDelegate: one call handed to several delegates. Delegates are held weakly, each with the
// queue it is called on; a call is posted to every live delegate's queue in registration order and the caller
// never waits for it.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/executor.h"

namespace vanyx {

template <class Delegate>
class VanyxBMulticastDelegate {
 public:
  // A delegate registered twice is called once, on the queue of its first registration.
  void addDelegate(const std::shared_ptr<Delegate>& delegate, std::shared_ptr<Executor> queue) {
    if (!delegate || !queue) return;
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
      if (entry.raw == delegate.get() && !entry.delegate.expired()) return;
    }
    entries_.push_back({delegate, delegate.get(), std::move(queue)});
  }
  void removeDelegate(const Delegate* delegate) {
    if (!delegate) return;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.raw == delegate || e.delegate.expired(); });
  }
  void removeAllDelegates() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  // Posts `call` for every delegate alive now; a delegate gone by the time its turn comes is skipped.
  void invoke(const std::function<void(Delegate&)>& call) {
    std::vector<Entry> now;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [](const Entry& e) { return e.delegate.expired(); });
      now = entries_;
    }
    for (auto& entry : now) {
      entry.queue->async([weak = entry.delegate, call] {
        if (auto delegate = weak.lock()) call(*delegate);
      });
    }
  }

 private:
  struct Entry {
    std::weak_ptr<Delegate> delegate;
    const Delegate* raw;
    std::shared_ptr<Executor> queue;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace vanyx
