// The shared caches' queue as a benchmark finds it: once any benchmark attached the home cache, the core
// cache's writes are queued, and a benchmark that starts while an earlier one's writes (or its final reset)
// are still queued measures those too. Every benchmark that uses the shared caches drains first.
#pragma once

#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"

namespace vanyx::bench {

// A task on the queue may queue another behind it (a home cache store queues the core cache's write, which
// may queue its completion): each sync runs after everything queued before it, so three reach the end.
inline void drainCacheQueue() {
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) {
    for (int level = 0; level < 3; ++level) queue->sync([] {});
  }
}

// The cache queue drained, then the main queue, where each store's and report's notifications go: a
// benchmark timed while the main queue still posts an earlier step's notifications measures those too.
inline void drainCacheAndMainQueues() {
  drainCacheQueue();
  vanyxsdk_dispatch_sync_on_main_thread([] {});
}

}  // namespace vanyx::bench
