// Waiting for the SDK's queues in tests.
#pragma once

#include <chrono>

namespace vanyx {
class DispatchQueue;
}

namespace vanyx::testbed {

// How long a test waits for one queue to reach a task it queued: far beyond any load, short of the suite's
// time-out, so a queue held up for good fails the test with a message naming it instead of hanging the run.
inline constexpr std::chrono::seconds kQueueDrainLimit{30};

// Returns true once everything queued on `queue` before the call has run; false, with a line on stderr
// naming the queue, when it did not get there within `limit`. Runs nothing inline: must not be called on
// `queue` itself.
bool drainQueue(DispatchQueue& queue, std::chrono::milliseconds limit = kQueueDrainLimit);

// Returns once everything queued on the main queue before the call has run, and what those tasks queued on
// main in turn (a few hops deep: a main task that posts a notification queues one more). Must not be called
// on the main queue itself.
// Answers false (with a line on stderr) when the main queue was held up past the drain limit.
bool drainMainQueue();

// Returns once the device cache writes queued before the call have run. The home cache hands its queue to
// the core cache once per process; from then on cache writes are queued there and a read right after a write
// may not see it yet.
void waitForCoreCacheWrites();

}  // namespace vanyx::testbed
