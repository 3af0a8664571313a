// Waiting for the SDK's main queue in tests.
#pragma once

namespace vanyx::testbed {

// Returns once everything queued on the main queue before the call has run. Must not be called on the main
// queue itself.
void drainMainQueue();

}  // namespace vanyx::testbed
