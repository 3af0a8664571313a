#include "testbed/ble/settle.h"

#include "testbed/support/main_queue.h"

namespace vanyx::testbed {

void settleAir(VirtualAir& air) {
  // Each round lets one hop (main to air, air to main) run; a chain of hops ends within a few rounds, and
  // the bound keeps a device that answers itself for ever from hanging the test.
  constexpr int kMaxRounds = 200;
  for (int round = 0; round < kMaxRounds; ++round) {
    uint64_t before = air.activity();
    air.drain();
    drainMainQueue();
    if (air.activity() == before) return;
  }
}

}  // namespace vanyx::testbed
