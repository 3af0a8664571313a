// Waiting for the SDK's main queue in tests.
#pragma once

namespace vanyx::testbed {

// Returns once everything queued on the main queue before the call has run, and what those tasks queued on
// main in turn (a few hops deep: a main task that posts a notification queues one more). Must not be called
// on the main queue itself.
void drainMainQueue();

}  // namespace vanyx::testbed
