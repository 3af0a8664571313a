#include "testbed/support/main_queue.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"

namespace vanyx::testbed {

void drainMainQueue() {
  constexpr int kHops = 4;
  for (int i = 0; i < kHops; ++i) mainQueue()->sync([] {});
}

void waitForCoreCacheWrites() {
  if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
}

}  // namespace vanyx::testbed
