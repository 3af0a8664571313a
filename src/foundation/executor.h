// Something that runs tasks: a serial dispatch queue or the global pool. Timers post to an executor.
#pragma once

#include <functional>

namespace vanyx {

using Task = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  // Queues the task; returns at once. Tasks posted after the executor stopped are dropped.
  virtual void async(Task task) = 0;
  // True when called from a thread of this executor.
  virtual bool isCurrent() const = 0;
};

}  // namespace vanyx
