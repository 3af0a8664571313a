// Waiting for the SDK's queues in tests.
#pragma once

namespace vanyx::testbed {

// Returns once everything queued on the main queue before the call has run, and what those tasks queued on
// main in turn (a few hops deep: a main task that posts a notification queues one more). Must not be called
// on the main queue itself.
void drainMainQueue();

// Returns once the device cache writes queued before the call have run. The home cache hands its queue to
// the core cache once per process; from then on cache writes are queued there and a read right after a write
// may not see it yet.
void waitForCoreCacheWrites();

}  // namespace vanyx::testbed
