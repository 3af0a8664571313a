#include "testbed/support/main_queue.h"

#include "foundation/dispatch.h"

namespace vanyx::testbed {

void drainMainQueue() {
  constexpr int kHops = 4;
  for (int i = 0; i < kHops; ++i) mainQueue()->sync([] {});
}

}  // namespace vanyx::testbed
