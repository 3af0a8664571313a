#include "foundation/once.h"

#include <atomic>
#include <mutex>

namespace vanyx {

struct OnceSlot::State {
  std::atomic<bool> claimed{false};
  std::mutex mutex;
  TimerHandle timeout;  // guarded by mutex
};

OnceSlot::OnceSlot() : state_(std::make_shared<State>()) {}

bool OnceSlot::claim() const {
  if (state_->claimed.exchange(true)) return false;
  TimerHandle timeout;
  {
    std::lock_guard lock(state_->mutex);
    timeout = std::move(state_->timeout);
  }
  timeout.cancel();
  return true;
}

bool OnceSlot::isClaimed() const { return state_->claimed.load(); }

void OnceSlot::armTimeout(Duration delay, std::shared_ptr<Executor> queue, Task onTimeout) const {
  // The time-out holds the slot: it must fire even when the answer path dropped its blocks unanswered.
  auto handle = TimerService::shared().schedule(std::move(queue), delay,
                                                [state = state_, onTimeout = std::move(onTimeout)] {
                                                  if (state->claimed.exchange(true)) return;
                                                  onTimeout();
                                                });
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->claimed.load()) {
      std::swap(state_->timeout, handle);
      if (!handle) return;
    }
  }
  handle.cancel();  // already claimed, or replacing an earlier time-out
}

}  // namespace vanyx
