#include "foundation/dispatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/brief_lock.h"
#include "foundation/never_destroyed.h"
#include "foundation/outside_wait.h"
#include "foundation/process_exit.h"
#include "foundation/thread_crypto_state.h"

namespace vanyx {

struct DispatchTaskLine;

namespace {
// The line the calling thread serves, or null.
DispatchTaskLine*& servedLine() {
  thread_local DispatchTaskLine* line = nullptr;
  return line;
}
}  // namespace

// Outside the anonymous namespace: the queue and pool objects (named classes) hold one as a member.
// A FIFO of tasks served by one or more threads; shared by the owner and its threads, so that a thread
// may outlive the object that started it (a queue dropped from one of its own tasks).
struct DispatchTaskLine {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;  // a serving thread left serve()
  std::deque<Task> tasks;
  bool stopping = false;
  std::atomic<bool> halted{false};  // the process is exiting: queued tasks are not run (read between tasks)
  int serving = 0;
  // The batch tag of the last task queued while it has not been taken (see pushOrJoinTail); null otherwise.
  const void* tailTag = nullptr;
  // Tasks ever queued and ever finished: equal while the line is idle (read by vanyxsdk_settleTaskLines).
  uint64_t queued = 0;
  uint64_t finished = 0;
  int waitingOutside = 0;  // tasks of the line inside a VanyxWaitOutsideQueues
  std::string label;  // the queue's, for the settle's report of a line that never went idle
  // How long an emptied line's thread keeps watching for the next task before it sleeps. A thread that is
  // woken from the condition variable costs both sides a system call; a line fed in bursts from another
  // thread (the main queue, fed one task per DP report) pays that per task unless its thread lingers.
  std::chrono::microseconds lingerBeforeSleep{0};
  // A hint for the lingering thread, read without the lock. On a cache line of its own: the watching thread
  // reads it in a loop, and sharing the line with the mutex would slow every push.
  alignas(64) std::atomic<bool> hasTasks{false};
  // A line of a queue on the shared workers: no thread of its own serves it. `scheduled` (under the lock):
  // the line waits for a worker, a worker runs it, or a `sync` runs it on the caller's thread; pushing onto
  // a line that is none of these asks for a worker.
  bool onSharedWorkers = false;
  bool scheduled = false;

  enum class Pushed { Refused, Queued, NeedsWorker };

  // Both notify while holding the lock: the task just queued may drop the last owner of this line, and the
  // serving thread cannot get that far before the lock is released.
  Pushed push(Task task) {
    vanyxsdk_lockBriefly(mutex);
    std::lock_guard lock(mutex, std::adopt_lock);
    if (stopping) return Pushed::Refused;
    return queueLocked(std::move(task), nullptr);
  }

  // When the last task queued was queued with `tag` and is still waiting, `joinTail` runs under the lock
  // (it hands that task one more item) and nothing is queued; when it answers false, or another task is
  // last, the task `openTask` makes is queued with the tag.
  Pushed pushOrJoinTail(const void* tag, const std::function<bool()>& joinTail, const std::function<Task()>& openTask) {
    vanyxsdk_lockBriefly(mutex);
    std::lock_guard lock(mutex, std::adopt_lock);
    if (stopping) return Pushed::Refused;
    if (tag != nullptr && tailTag == tag && joinTail()) return Pushed::Queued;  // the waiting task needs no wake-up
    return queueLocked(openTask(), tag);
  }

  Pushed queueLocked(Task task, const void* tag) {
    tasks.push_back(std::move(task));
    ++queued;
    tailTag = tag;
    hasTasks.store(true, std::memory_order_release);
    if (onSharedWorkers) {
      if (scheduled) return Pushed::Queued;
      scheduled = true;
      return Pushed::NeedsWorker;
    }
    wake.notify_one();  // no system call while the serving thread lingers instead of waiting
    return Pushed::Queued;
  }

  void stop() {
    std::lock_guard lock(mutex);
    stopping = true;
    wake.notify_all();
  }

  // Takes no more tasks and leaves the queued ones unrun; the task running now finishes.
  void halt() {
    std::lock_guard lock(mutex);
    stopping = true;
    halted.store(true, std::memory_order_release);
    wake.notify_all();
    idle.notify_all();  // a queue on the shared workers being dropped waits on it for its tasks
  }

  // Waits until no thread serves this line any more; false at the deadline.
  bool waitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return idle.wait_until(lock, deadline, [&] { return serving == 0; });
  }

  // Watches the hint for a while with the lock released; true once a task came, false at the end of the
  // linger. Either way the lock is held again on return.
  // The lock is tried rather than waited for: the pushing thread holds it only for the push, and a waiting
  // taker would cost that thread a wake-up call when it lets go.
  bool lingerForTask(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + lingerBeforeSleep;
    for (unsigned spins = 0;; ++spins) {
      if (hasTasks.load(std::memory_order_acquire) && lock.try_lock()) return true;
      if (spins % 64 == 63) {
        if (std::chrono::steady_clock::now() >= until) break;
        // The scheduler may have put this thread on the feeding thread's core: give that thread the core
        // now and then instead of spinning through its time slice.
        std::this_thread::yield();
      }
      vanyxsdk_cpuRelax();
    }
    lock.lock();
    return false;
  }

  // Runs tasks until stopped and drained, or halted. A line with one thread (`takeAll`) takes every queued
  // task at each visit to the lock: the feeding threads then meet the lock free, instead of contending with
  // a take per task. A pool's threads take one task each.
  void serve(bool takeAll) {
    servedLine() = this;
    std::unique_lock lock(mutex);
    ++serving;
    // Lingering pays only in a stream of tasks: the thread lingers once several sleeps in a row ended within
    // the linger time, and keeps doing so while each linger catches a task. A line fed now and then, or a
    // few tasks at a time (a message and its callbacks), sleeps at once, so its spinning never takes a core
    // from the threads that feed it on a small machine.
    constexpr int kShortSleepsBeforeLingering = 4;
    int shortSleeps = 0;
    std::deque<Task> taken;
    for (;;) {
      if (tasks.empty() && !stopping && lingerBeforeSleep.count() > 0) {
        if (shortSleeps >= kShortSleepsBeforeLingering && !lingerForTask(lock)) shortSleeps = 0;
        if (tasks.empty() && !stopping) {
          const auto sleptAt = std::chrono::steady_clock::now();
          wake.wait(lock, [&] { return stopping || !tasks.empty(); });
          const bool shortSleep = std::chrono::steady_clock::now() - sleptAt < lingerBeforeSleep;
          shortSleeps = shortSleep ? shortSleeps + 1 : 0;
        }
      }
      wake.wait(lock, [&] { return stopping || !tasks.empty(); });
      if (halted.load(std::memory_order_relaxed) || tasks.empty()) break;
      if (takeAll) {
        taken.swap(tasks);
      } else {
        taken.push_back(std::move(tasks.front()));
        tasks.pop_front();
      }
      if (tasks.empty()) {
        tailTag = nullptr;  // the tagged task, if any, is taken: nothing joins it any more
        hasTasks.store(false, std::memory_order_relaxed);
      }
      lock.unlock();
      uint64_t ran = 0;
      while (!taken.empty() && !halted.load(std::memory_order_acquire)) {
        Task task = std::move(taken.front());
        taken.pop_front();
        task();
        task = nullptr;  // release captures before the next task
        ++ran;
      }
      vanyxsdk_lockBriefly(lock);
      finished += ran;
      if (!taken.empty()) {  // halted while running: the rest stays queued and unrun, as queued tasks do
        tasks.insert(tasks.begin(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        taken.clear();
      }
    }
    lock.unlock();
    vanyxsdk_releaseThreadCryptoState();  // before the exit path, which waits for idle, goes on
    lock.lock();
    --serving;
    idle.notify_all();
  }
};

namespace {
thread_local const void* currentPool = nullptr;

// The serial queues the calling thread runs, innermost first: a queue's own thread or a shared worker at the
// bottom, then each queue entered through a `sync` that ran inline. Every queue on the chain is held by this
// thread (no other thread runs its tasks meanwhile), so each counts as current.
struct CurrentQueueFrame {
  const DispatchQueue::Impl* impl;
  DispatchQueue* queue;  // cleared when the queue object is dropped while its task runs
  CurrentQueueFrame* outer;
};
thread_local CurrentQueueFrame* currentFrames = nullptr;

// Enters a queue on the calling thread for the scope: current(), isCurrent() and the served line follow it.
class EnteredQueue {
 public:
  EnteredQueue(const DispatchQueue::Impl* impl, DispatchQueue* queue, DispatchTaskLine* line)
      : frame_{impl, queue, currentFrames}, outerLine_(servedLine()) {
    currentFrames = &frame_;
    servedLine() = line;
  }
  ~EnteredQueue() {
    currentFrames = frame_.outer;
    servedLine() = outerLine_;
  }
  EnteredQueue(const EnteredQueue&) = delete;
  EnteredQueue& operator=(const EnteredQueue&) = delete;

 private:
  CurrentQueueFrame frame_;
  DispatchTaskLine* outerLine_;
};

bool onCurrentChain(const DispatchQueue::Impl* impl) {
  for (auto* frame = currentFrames; frame; frame = frame->outer) {
    if (frame->impl == impl) return true;
  }
  return false;
}

std::atomic<uint64_t> gThreadsStarted{0};

template <class F>
std::thread startThread(F&& body) {
  gThreadsStarted.fetch_add(1, std::memory_order_relaxed);
  return std::thread(std::forward<F>(body));
}

// Every live task line, so that leaving the process can halt them all.
struct TaskLineRegistry {
  std::mutex mutex;
  std::vector<std::weak_ptr<DispatchTaskLine>> lines;
  size_t pruneAt = 64;
};

TaskLineRegistry& taskLineRegistry() {
  static NeverDestroyed<TaskLineRegistry> registry;
  return *registry;
}

void haltTaskLines(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<DispatchTaskLine>> lines;
  {
    auto& registry = taskLineRegistry();
    std::lock_guard lock(registry.mutex);
    for (const auto& weak : registry.lines) {
      if (auto line = weak.lock()) lines.push_back(std::move(line));
    }
  }
  for (const auto& line : lines) line->halt();
  for (const auto& line : lines) line->waitIdle(deadline);
}

void registerTaskLine(std::shared_ptr<DispatchTaskLine> line) {
  static std::once_flag stepAdded;
  std::call_once(stepAdded, [] { vanyxsdk_addProcessExitStep(VanyxProcessExitStage::TaskQueues, haltTaskLines); });
  auto& registry = taskLineRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.lines.size() >= registry.pruneAt) {
    std::erase_if(registry.lines, [](const auto& weak) { return weak.expired(); });
    registry.pruneAt = std::max<size_t>(64, registry.lines.size() * 2);
  }
  registry.lines.push_back(std::move(line));
}

std::vector<std::shared_ptr<DispatchTaskLine>> liveTaskLines() {
  std::vector<std::shared_ptr<DispatchTaskLine>> lines;
  auto& registry = taskLineRegistry();
  std::lock_guard lock(registry.mutex);
  lines.reserve(registry.lines.size());
  for (const auto& weak : registry.lines) {
    if (auto line = weak.lock()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

bool vanyxsdk_settleTaskLines(std::chrono::milliseconds stallLimit, std::chrono::milliseconds totalLimit) {
  struct Look {
    const DispatchTaskLine* line;
    uint64_t queued, finished;
    int waitingOutside;
    bool operator==(const Look&) const = default;
  };
  // The line that runs the caller cannot go idle before the caller returns; a halted line never runs its
  // queue again.
  const DispatchTaskLine* own = servedLine();
  auto look = [own](std::vector<Look>& out, std::vector<std::string>* busy) {
    out.clear();
    bool idle = true;
    for (const auto& line : liveTaskLines()) {
      if (line.get() == own || line->halted.load(std::memory_order_acquire)) continue;
      std::lock_guard lock(line->mutex);
      out.push_back({line.get(), line->queued, line->finished, line->waitingOutside});
      if (line->queued != line->finished && line->waitingOutside == 0) {
        idle = false;
        if (busy) busy->push_back(line->label);
      }
    }
    return idle;
  };
  // Two looks in a row that find every line idle with the same counts: each line was idle all the time
  // between its two looks (a task queued on it meanwhile would have moved its count), and those spans all
  // hold the moment between the two passes, when every line was idle at once.
  std::vector<Look> before, after;
  bool idleBefore = look(before, nullptr);
  const auto start = std::chrono::steady_clock::now();
  auto lastChange = start;
  // While a line stays busy the pause between looks grows: most busy spells end within a few looks, and a
  // long one (a key derivation, a peer's answer) would otherwise be polled thousands of times, each look
  // taking every line's lock, which on a small machine slows the very work it waits for.
  constexpr auto kFirstPause = std::chrono::microseconds(50);
  constexpr auto kLongestPause = std::chrono::microseconds(1600);
  auto pause = kFirstPause;
  for (;;) {
    const bool idleAfter = look(after, nullptr);
    if (idleBefore && idleAfter && before == after) return true;
    const auto now = std::chrono::steady_clock::now();
    if (before != after) lastChange = now;
    if (now - lastChange >= stallLimit || now - start >= totalLimit) break;
    before.swap(after);
    idleBefore = idleAfter;
    if (idleAfter) {
      pause = kFirstPause;
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, kLongestPause);
    }
  }
  std::vector<std::string> busy;
  look(after, &busy);
  std::string names;
  for (const auto& name : busy) names += (names.empty() ? "" : ", ") + (name.empty() ? std::string("(unnamed)") : name);
  std::fprintf(stderr, "vanyx: the task queues did not settle (still busy: %s)\n", names.c_str());
  return false;
}

struct DispatchQueue::Impl {
  std::string label;
  DispatchTaskLine line;
  std::thread::id threadId;  // own-thread queues only
  std::thread thread;
  DispatchQueue* owner = nullptr;  // the queue object, cleared when it is dropped (under line.mutex)
};

namespace {

// Threads the shared workers keep, whatever the number of queues on them: enough that a slow task (a key
// derivation, a file write) on one device's queue does not hold up the others for long, few enough that a
// home of thousands of devices costs a handful of threads.
constexpr unsigned kSharedWorkerThreads = 4;
// Tasks a worker runs from one queue before it lets the next waiting queue go first.
constexpr size_t kTasksPerVisit = 16;

thread_local bool onSharedWorker = false;

// The worker set behind the queues of createOnSharedWorkers: a list of queues that have tasks and no worker,
// taken in turn.
struct SharedWorkers {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<DispatchQueue::Impl>> ready;
  unsigned threads = 0;  // alive, started as work comes
  unsigned idle = 0;     // waiting for a ready queue
  unsigned waiting = 0;  // running a task that waits for something (they count as unable to take work)

  // Hands a queue that has just got tasks (and was not scheduled) to a worker.
  void schedule(std::shared_ptr<DispatchQueue::Impl> impl) {
    std::lock_guard lock(mutex);
    ready.push_back(std::move(impl));
    if (idle > 0) {
      wake.notify_one();
    } else if (threads < kSharedWorkerThreads || threads <= waiting) {
      startLocked();
    }
  }

  // The calling worker's task is about to wait. When every worker is waiting and queues are ready, a helper
  // starts: the wait may be for one of those queues. So every task that waits here costs a thread while it
  // waits, and only what must block comes here (an answer another queue delivers, with the reason where it
  // waits); a pause is a timer (DispatchQueue::after) that queues the next step, and holds no thread.
  void beginWait() {
    std::lock_guard lock(mutex);
    ++waiting;
    if (!ready.empty() && idle == 0 && threads <= waiting) startLocked();
  }

  void endWait() {
    std::lock_guard lock(mutex);
    --waiting;
  }

  void startLocked() {
    ++threads;
    // Detached: the set is never destroyed, and its threads wait for work until the process ends.
    startThread([this] { run(); }).detach();
  }

  void run();
};

SharedWorkers& sharedWorkers() {
  static NeverDestroyed<SharedWorkers> workers;
  return *workers;
}

using SharedWorkerWait = DispatchBlockingWait;

// One visit of a worker to a queue: up to kTasksPerVisit tasks, then the queue goes to the back of the ready
// list when it has more.
void runSharedQueueVisit(const std::shared_ptr<DispatchQueue::Impl>& impl) {
  auto& line = impl->line;
  std::deque<Task> taken;
  DispatchQueue* owner = nullptr;
  {
    vanyxsdk_lockBriefly(line.mutex);
    std::lock_guard lock(line.mutex, std::adopt_lock);
    if (line.halted.load(std::memory_order_relaxed)) {
      line.scheduled = false;
      return;
    }
    for (size_t i = 0; i < kTasksPerVisit && !line.tasks.empty(); ++i) {
      taken.push_back(std::move(line.tasks.front()));
      line.tasks.pop_front();
    }
    if (line.tasks.empty()) {
      line.tailTag = nullptr;  // the tagged task, if any, is taken: nothing joins it any more
      line.hasTasks.store(false, std::memory_order_relaxed);
    }
    ++line.serving;
    owner = impl->owner;
  }
  uint64_t ran = 0;
  {
    const EnteredQueue entered(impl.get(), owner, &line);
    while (!taken.empty() && !line.halted.load(std::memory_order_acquire)) {
      Task task = std::move(taken.front());
      taken.pop_front();
      task();
      task = nullptr;  // release captures before the next task
      ++ran;
    }
  }
  bool again = false;
  {
    vanyxsdk_lockBriefly(line.mutex);
    std::lock_guard lock(line.mutex, std::adopt_lock);
    line.finished += ran;
    if (!taken.empty()) {  // halted while running: the rest stays queued and unrun, as queued tasks do
      line.tasks.insert(line.tasks.begin(), std::make_move_iterator(taken.begin()),
                        std::make_move_iterator(taken.end()));
    }
    --line.serving;
    again = !line.tasks.empty() && !line.halted.load(std::memory_order_relaxed);
    line.scheduled = again;
    line.idle.notify_all();
  }
  if (again) sharedWorkers().schedule(impl);
}

void SharedWorkers::run() {
  onSharedWorker = true;
  std::unique_lock lock(mutex);
  for (;;) {
    if (ready.empty()) {
      // Helpers started for waiting workers leave once there is nothing to take.
      if (threads > kSharedWorkerThreads) {
        --threads;
        lock.unlock();
        vanyxsdk_releaseThreadCryptoState();
        return;
      }
      ++idle;
      wake.wait(lock);
      --idle;
      continue;
    }
    auto impl = std::move(ready.front());
    ready.pop_front();
    lock.unlock();
    runSharedQueueVisit(impl);
    impl.reset();
    lock.lock();
  }
}

}  // namespace

DispatchBlockingWait::DispatchBlockingWait() : lent_(onSharedWorker) {
  if (lent_) sharedWorkers().beginWait();
}

DispatchBlockingWait::~DispatchBlockingWait() {
  if (lent_) sharedWorkers().endWait();
}

VanyxWaitOutsideQueues::VanyxWaitOutsideQueues() : line_(servedLine()), lentWorker_(onSharedWorker) {
  if (lentWorker_) sharedWorkers().beginWait();
  if (!line_) return;
  std::lock_guard lock(line_->mutex);
  ++line_->waitingOutside;
}

VanyxWaitOutsideQueues::~VanyxWaitOutsideQueues() {
  if (lentWorker_) sharedWorkers().endWait();
  if (!line_) return;
  std::lock_guard lock(line_->mutex);
  --line_->waitingOutside;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, std::chrono::microseconds lingerBeforeSleep) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), lingerBeforeSleep, true));
}

std::shared_ptr<DispatchQueue> DispatchQueue::createOnSharedWorkers(std::string label) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), std::chrono::microseconds(0), false));
}

unsigned DispatchQueue::sharedWorkerCount() { return kSharedWorkerThreads; }

uint64_t DispatchQueue::threadsStarted() { return gThreadsStarted.load(std::memory_order_relaxed); }

DispatchQueue::DispatchQueue(std::string label, std::chrono::microseconds lingerBeforeSleep, bool ownThread)
    : impl_(std::make_shared<Impl>()) {
  impl_->label = std::move(label);
  impl_->line.label = impl_->label;
  impl_->line.lingerBeforeSleep = lingerBeforeSleep;
  impl_->line.onSharedWorkers = !ownThread;
  impl_->owner = this;
  registerTaskLine(std::shared_ptr<DispatchTaskLine>(impl_, &impl_->line));
  if (!ownThread) return;
  impl_->thread = startThread([impl = impl_, self = this] {
    const EnteredQueue entered(impl.get(), self, &impl->line);
    impl->line.serve(true);
  });
  impl_->threadId = impl_->thread.get_id();
}

DispatchQueue::~DispatchQueue() {
  const bool fromItsOwnTask = isCurrent();
  // A task of this queue running on this thread keeps running after the object is gone: it no longer
  // names it as the current queue.
  for (auto* frame = currentFrames; frame; frame = frame->outer) {
    if (frame->impl == impl_.get()) frame->queue = nullptr;
  }
  {
    std::lock_guard lock(impl_->line.mutex);
    impl_->owner = nullptr;
  }
  if (impl_->line.onSharedWorkers) {
    // Later pushes are refused; what is queued still runs, as it would on a queue's own thread.
    impl_->line.stop();
    if (fromItsOwnTask) return;
    const SharedWorkerWait lend;
    std::unique_lock lock(impl_->line.mutex);
    auto& line = impl_->line;
    line.idle.wait(lock, [&] {
      return line.halted.load(std::memory_order_relaxed) || (!line.scheduled && line.tasks.empty());
    });
    return;
  }
  impl_->line.stop();
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // dropped by one of its own tasks: the thread finishes on its own
  } else if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

void DispatchQueue::async(Task task) {
  if (impl_->line.push(std::move(task)) == DispatchTaskLine::Pushed::NeedsWorker) sharedWorkers().schedule(impl_);
}

void DispatchQueue::asyncJoiningTail(const void* tag, const std::function<bool()>& joinTail,
                                     const std::function<Task()>& openTask) {
  if (impl_->line.pushOrJoinTail(tag, joinTail, openTask) == DispatchTaskLine::Pushed::NeedsWorker) {
    sharedWorkers().schedule(impl_);
  }
}

namespace {

// Runs `task` on the calling thread as a task of the shared-worker queue `impl` when nothing else holds the
// queue: answers false (nothing run) when the queue is scheduled or has tasks, so the caller queues it.
bool runInlineWhenIdle(const std::shared_ptr<DispatchQueue::Impl>& impl, DispatchQueue* self, const Task& task) {
  auto& line = impl->line;
  {
    std::lock_guard lock(line.mutex);
    if (line.stopping) return true;  // as a push would be refused
    if (line.scheduled || !line.tasks.empty()) return false;
    line.scheduled = true;
    ++line.queued;
    ++line.serving;
  }
  // Hands the queue back however the task leaves, with whatever was queued meanwhile sent to a worker.
  struct Release {
    const std::shared_ptr<DispatchQueue::Impl>& impl;
    ~Release() {
      auto& line = impl->line;
      bool again = false;
      {
        std::lock_guard lock(line.mutex);
        ++line.finished;
        --line.serving;
        again = !line.tasks.empty() && !line.halted.load(std::memory_order_relaxed);
        line.scheduled = again;
        line.idle.notify_all();
      }
      if (again) sharedWorkers().schedule(impl);
    }
  } release{impl};
  const EnteredQueue entered(impl.get(), self, &line);
  task();
  return true;
}

}  // namespace

void DispatchQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  if (impl_->line.onSharedWorkers && runInlineWhenIdle(impl_, this, task)) return;
  // A queue halted while the task waits in it (the process is exiting) never runs it: the caller then
  // leaves instead of waiting forever, which would also hold up its own queue's halt for the whole exit
  // wait. The state is shared so that the task, should its thread still reach it, finds it abandoned.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable doneCv;
    bool started = false;
    bool done = false;
    bool abandoned = false;
  };
  auto waiter = std::make_shared<Waiter>();
  const auto pushed = impl_->line.push([waiter, &task] {
    {
      std::lock_guard lock(waiter->mutex);
      if (waiter->abandoned) return;
      waiter->started = true;
    }
    task();
    std::lock_guard lock(waiter->mutex);
    waiter->done = true;
    waiter->doneCv.notify_all();
  });
  if (pushed == DispatchTaskLine::Pushed::Refused) return;
  if (pushed == DispatchTaskLine::Pushed::NeedsWorker) sharedWorkers().schedule(impl_);
  const SharedWorkerWait lend;
  constexpr auto kHaltCheck = std::chrono::milliseconds(10);
  std::unique_lock lock(waiter->mutex);
  while (!waiter->doneCv.wait_for(lock, kHaltCheck, [&] { return waiter->done; })) {
    if (!waiter->started && impl_->line.halted.load(std::memory_order_acquire)) {
      waiter->abandoned = true;
      return;
    }
  }
}

TimerHandle DispatchQueue::after(Duration delay, Task task) {
  return TimerService::shared().schedule(shared_from_this(), delay, std::move(task));
}

bool DispatchQueue::isCurrent() const {
  if (!impl_->line.onSharedWorkers && impl_->threadId == std::this_thread::get_id()) return true;
  return onCurrentChain(impl_.get());
}

const std::string& DispatchQueue::label() const { return impl_->label; }

DispatchQueue* DispatchQueue::current() { return currentFrames ? currentFrames->queue : nullptr; }

struct GlobalPool::Impl {
  DispatchTaskLine line;
  std::vector<std::thread> threads;
};

GlobalPool::GlobalPool(unsigned threads) : impl_(std::make_shared<Impl>()) {
  impl_->line.label = "global pool";
  registerTaskLine(std::shared_ptr<DispatchTaskLine>(impl_, &impl_->line));
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    impl_->threads.push_back(startThread([impl = impl_, self = static_cast<const void*>(this)] {
      currentPool = self;
      impl->line.serve(false);
    }));
  }
}

GlobalPool::~GlobalPool() {
  impl_->line.stop();
  for (auto& t : impl_->threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void GlobalPool::async(Task task) { (void)impl_->line.push(std::move(task)); }

bool GlobalPool::isCurrent() const { return currentPool == this; }

std::shared_ptr<DispatchQueue> mainQueue() {
  // Never destroyed: callbacks may still be posted while the process exits.
  // Every report and callback of the SDK passes here; 50 µs of lingering covers the gap between reports of a
  // busy home and costs an idle process nothing.
  static auto* queue =
      new std::shared_ptr<DispatchQueue>(DispatchQueue::create("com.vanyx.main", std::chrono::microseconds(50)));
  return *queue;
}

bool isMainThread() { return mainQueue()->isCurrent(); }

std::shared_ptr<GlobalPool> globalQueue() {
  static auto* pool = new std::shared_ptr<GlobalPool>(std::make_shared<GlobalPool>(4));
  return *pool;
}

void vanyxsdk_dispatch_async_on_main_thread(Task task) {
  if (isMainThread()) {
    task();
  } else {
    mainQueue()->async(std::move(task));
  }
}

void vanyxsdk_dispatch_sync_on_main_thread(const Task& task) { mainQueue()->sync(task); }

void vanyxsdk_dispatch_async_on_default_global_thread(Task task) { globalQueue()->async(std::move(task)); }

}  // namespace vanyx
