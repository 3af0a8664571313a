// A join for concurrent work: enter() before each piece, leave() when it is done; notify() queues a block for
// the moment the count is back to zero, and wait() blocks the caller with a bound. Copies share the group.
#pragma once

#include <memory>

#include "foundation/clock.h"
#include "foundation/executor.h"

namespace vanyx {

class DispatchGroup {
 public:
  DispatchGroup();

  void enter();
  // A leave() without a matching enter() is ignored (and logged as an error).
  void leave();
  // enter(), runs `task` on `queue`, leave().
  void async(const std::shared_ptr<Executor>& queue, Task task);
  // Queues `task` on `queue` once every entered piece has left; at once when none is outstanding. Each
  // notify block runs once.
  void notify(std::shared_ptr<Executor> queue, Task task);
  // Blocks until the group is empty or `timeout` of real time has passed; true when it emptied. Never call
  // it on the queue that must run the pieces it waits for.
  bool wait(Duration timeout) const;
  size_t outstanding() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vanyx
