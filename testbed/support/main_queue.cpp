/*
 * Waits for a queue by sending a marker task through it and sleeping until the marker has run or
 * the limit is over. The main queue gets several such passes in a row; cache writes are waited for
 * with an empty synchronous task.
 */
#include "testbed/support/main_queue.h"

#include "device_model/cache/core_cache_service.h"
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/dispatch.h"

namespace vanyx::testbed {

bool drainQueue(DispatchQueue& queue, std::chrono::milliseconds limit) {
  // Shared with the marker task, which may still run after the wait gave up.
  struct Marker {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;
  };
  auto marker = std::make_shared<Marker>();
  queue.async([marker] {
    std::lock_guard lock(marker->mutex);
    marker->done = true;
    marker->reached.notify_all();
  });
  std::unique_lock lock(marker->mutex);
  // The predicate covers a marker that ran before the wait began, and spurious wake-ups.
  if (marker->reached.wait_for(lock, limit, [&] { return marker->done; })) return true;
  std::fprintf(stderr, "testbed: the queue \"%s\" did not reach a task queued %lld ms ago (held up)\n",
               queue.label().c_str(), static_cast<long long>(limit.count()));
  return false;
}

bool drainMainQueue() {
  constexpr int kHops = 4;
  // Pass 1 covers tasks already queued, pass 2 those they queued in turn, and so on up to pass 4.
  for (int i = 0; i < kHops; ++i) {
    if (!drainQueue(*mainQueue())) return false;
  }
  return true;
}

void waitForCoreCacheWrites() {
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
}

}  // namespace vanyx::testbed
