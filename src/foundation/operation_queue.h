// A queue of operations run by its own worker threads, at most `maxConcurrentOperationCount` at a time, in
// the order they were added as far as their dependencies allow. It can be suspended (operations already
// running go on, queued ones wait) and cancelled. Blocking work belongs here rather than on the global pool.
#pragma once

#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/executor.h"

namespace vanyx {

class Operation {
 public:
  static std::shared_ptr<Operation> create(Task block);
  ~Operation();

  // This operation starts only after `other` finished (or was cancelled). Add dependencies before the
  // operation is queued.
  void addDependency(std::shared_ptr<Operation> other);
  // An operation cancelled before it started never runs; one already running is only marked.
  void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;

  struct Impl;

 private:
  friend class OperationQueue;
  Operation();
  std::shared_ptr<Impl> impl_;
};

class OperationQueue {
 public:
  explicit OperationQueue(std::string name = {}, int maxConcurrentOperationCount = 1);
  // Drops the operations that have not started and waits for the running ones.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  std::shared_ptr<Operation> addOperation(Task block);
  void addOperation(std::shared_ptr<Operation> operation);

  // At least 1.
  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;
  void setSuspended(bool suspended);
  bool isSuspended() const;
  // Cancels every operation of the queue; those not yet started are dropped.
  void cancelAllOperations();
  // Operations queued or running.
  size_t operationCount() const;
  // Blocks until the queue is empty or `timeout` of real time has passed; true when it emptied. Never call
  // it from one of the queue's own operations.
  bool waitUntilAllOperationsAreFinished(Duration timeout) const;
  const std::string& name() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vanyx
