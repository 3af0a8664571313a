// Serial dispatch queues, the SDK's main queue and the global pool.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/executor.h"

namespace vanyx {

// A serial queue with its own thread: tasks run one at a time in the order they were queued.
class DispatchQueue : public Executor, public std::enable_shared_from_this<DispatchQueue> {
 public:
  // `lingerBeforeSleep`: how long the thread keeps watching for the next task once the queue is empty, so
  // that a queue fed task after task from another thread does not pay a wake-up for each.
  static std::shared_ptr<DispatchQueue> create(std::string label,
                                               std::chrono::microseconds lingerBeforeSleep = std::chrono::microseconds(0));
  // Stops the thread after the tasks already queued have run. Safe to drop from the queue's own thread.
  ~DispatchQueue() override;

  void async(Task task) override;
  // Runs the task on the queue and waits for it. Runs inline when already on this queue.
  void sync(const Task& task);
  // Runs the task on this queue after `delay` (see TimerService).
  TimerHandle after(Duration delay, Task task);
  bool isCurrent() const override;
  const std::string& label() const;

  // The serial queue the calling thread belongs to, or null.
  static DispatchQueue* current();

  struct Impl;

 private:
  DispatchQueue(std::string label, std::chrono::microseconds lingerBeforeSleep);
  std::shared_ptr<Impl> impl_;  // shared with the queue's thread
};

// A small pool of threads that runs tasks concurrently ("default-priority global queue").
class GlobalPool : public Executor {
 public:
  explicit GlobalPool(unsigned threads);
  ~GlobalPool() override;
  void async(Task task) override;
  bool isCurrent() const override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The SDK's main queue: app-facing callbacks run here. It has its own thread.
std::shared_ptr<DispatchQueue> mainQueue();
bool isMainThread();
std::shared_ptr<GlobalPool> globalQueue();

// Runs the block at once on the main thread, otherwise queues it on the main queue.
void vanyxsdk_dispatch_async_on_main_thread(Task task);
// Runs the block on the main queue and waits for it; inline when already on the main thread.
void vanyxsdk_dispatch_sync_on_main_thread(const Task& task);
// Queues the block on the global pool.
void vanyxsdk_dispatch_async_on_default_global_thread(Task task);

}  // namespace vanyx
