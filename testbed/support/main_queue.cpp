#include "testbed/support/main_queue.h"

#include "foundation/dispatch.h"

namespace vanyx::testbed {

void drainMainQueue() { mainQueue()->sync([] {}); }

}  // namespace vanyx::testbed
