// The update task kinds' one road back onto the main queue: answers of kit objects, cloud calls and timers
// may arrive on any thread, and a task has no lock.
#pragma once

#include <memory>
#include <utility>

#include "foundation/dispatch.h"
#include "ota/tasks/ota_task.h"

namespace vanyx {

// Runs `block` with the task of kind T on the main queue, unless the task is gone, stopped or already ended
// by then: what arrives after the end (a late answer, a late report) does nothing.
template <class T, class Block>
void vanyxsdk_onLiveTask(const std::weak_ptr<VanyxOTATask>& weak, Block block) {
  vanyxsdk_dispatch_async_on_main_thread([weak, block = std::move(block)]() mutable {
    auto task = std::static_pointer_cast<T>(weak.lock());
    if (task && !task->isStopped() && !task->isEnded()) block(*task);
  });
}

}  // namespace vanyx
