/*
 * Runs LAN frame work on one shared pool, either queued or with the caller blocked until the work
 * ends or a time limit passes. A caller already on the pool gets its work run inline.
 */
#include "lan/socket_thread_tool.h"

#include <condition_variable>
#include <mutex>

#include "foundation/never_destroyed.h"
#include "foundation/dispatch.h"

namespace vanyx {

VanyxSmartSocketThreadTool& VanyxSmartSocketThreadTool::sharedInstance() {
  static NeverDestroyed<VanyxSmartSocketThreadTool> instance;
  return *instance;
}

VanyxSmartSocketThreadTool::VanyxSmartSocketThreadTool() : queue_(std::make_shared<GlobalPool>(2)) {}

bool VanyxSmartSocketThreadTool::isOnSocketQueue() const { return queue_->isCurrent(); }

void VanyxSmartSocketThreadTool::dispatchOnSocketQueue(Task work, bool async) {
  if (isOnSocketQueue()) {
    work();
    return;
  }
  if (async) {
    queue_->async(std::move(work));
    return;
  }
  runAndWait(work, std::chrono::hours(24));
}

bool VanyxSmartSocketThreadTool::runAndWait(const std::function<void()>& work, std::chrono::milliseconds limit) {
  // Waiting here for queued work would hold a pool thread that the work itself may need, so it
  // runs inline and `limit` does not apply.
  if (isOnSocketQueue()) {
    work();
    return true;
  }
  // Shared with the queued task, which may outlive this call when the wait runs out.
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto state = std::make_shared<State>();
  queue_->async([state, work] {
    work();
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
    }
    state->done.notify_all();
  });
  // The predicate covers work that finished before this wait began, whose notification nobody
  // received.
  std::unique_lock lock(state->mutex);
  return state->done.wait_for(lock, limit, [&] { return state->finished; });
}

}  // namespace vanyx
