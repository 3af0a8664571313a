// Marking a task that waits for something other than the SDK's queues.
#pragma once

namespace vanyx {

struct DispatchTaskLine;

// While it lives, the queue whose task creates it counts as waiting for the world outside the SDK's queues
// (a radio link that drains only as time passes): vanyxsdk_settleTaskLines, and with it the manual clock,
// does not wait for that queue meanwhile, as real time would not stand still for it. On a shared worker it
// also lends the worker's place to a helper thread while it lives. Off a queue it does nothing.
class VanyxWaitOutsideQueues {
 public:
  VanyxWaitOutsideQueues();
  ~VanyxWaitOutsideQueues();
  VanyxWaitOutsideQueues(const VanyxWaitOutsideQueues&) = delete;
  VanyxWaitOutsideQueues& operator=(const VanyxWaitOutsideQueues&) = delete;

 private:
  DispatchTaskLine* line_;
  bool lentWorker_;  // made on a shared worker
};

}  // namespace vanyx
