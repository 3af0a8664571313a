// Dispatch and timer costs, each against a bare std::mutex + std::condition_variable hand-off measured in the
// same iteration: the counter "ratio_vs_condvar" is SDK time / baseline time (1.0 = as cheap as the bare
// hand-off).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/clock.h"
#include "foundation/dispatch.h"

namespace vanyx {
namespace {

using BenchClock = std::chrono::steady_clock;

// One waiter, signalled once per round.
class Latch {
 public:
  void signal() {
    std::lock_guard lock(mutex_);
    done_ = true;
    cv_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    done_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// The baseline: a worker thread fed through a deque guarded by a mutex and a condition variable.
class BareWorker {
 public:
  BareWorker() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
      }
    });
  }
  ~BareWorker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

double seconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `sdk` and `baseline` once per iteration; the SDK time is the benchmark's time.
template <typename Sdk, typename Base>
void measure(benchmark::State& state, Sdk sdk, Base baseline, int itemsPerIteration) {
  double sdkTotal = 0, baseTotal = 0;
  for (auto _ : state) {
    auto t0 = BenchClock::now();
    baseline();
    auto t1 = BenchClock::now();
    sdk();
    auto t2 = BenchClock::now();
    baseTotal += seconds(t1 - t0);
    sdkTotal += seconds(t2 - t1);
    state.SetIterationTime(seconds(t2 - t1));
  }
  state.counters["ratio_vs_condvar"] = baseTotal > 0 ? sdkTotal / baseTotal : 0;
  state.SetItemsProcessed(state.iterations() * itemsPerIteration);
}

void BM_SerialQueueAsyncRoundTrip(benchmark::State& state) {
  auto queue = DispatchQueue::create("bench.serial");
  BareWorker worker;
  Latch latch;
  measure(
      state,
      [&] {
        queue->async([&] { latch.signal(); });
        latch.wait();
      },
      [&] {
        worker.post([&] { latch.signal(); });
        latch.wait();
      },
      1);
}
BENCHMARK(BM_SerialQueueAsyncRoundTrip)->UseManualTime();

void BM_MainQueueHop(benchmark::State& state) {
  BareWorker worker;
  Latch latch;
  measure(
      state,
      [&] {
        vanyxsdk_dispatch_async_on_main_thread([&] { latch.signal(); });
        latch.wait();
      },
      [&] {
        worker.post([&] { latch.signal(); });
        latch.wait();
      },
      1);
}
BENCHMARK(BM_MainQueueHop)->UseManualTime();

// 10,000 timers armed at once and all fired; the baseline hands 10,000 jobs to a bare worker.
void BM_TimerService10kTimers(benchmark::State& state) {
  constexpr int kTimers = 10'000;
  auto queue = DispatchQueue::create("bench.timers");
  BareWorker worker;
  Latch latch;
  std::atomic<int> left{0};
  auto tick = [&] {
    if (left.fetch_sub(1) == 1) latch.signal();
  };
  measure(
      state,
      [&] {
        left = kTimers;
        for (int i = 0; i < kTimers; ++i) {
          TimerService::shared().schedule(queue, std::chrono::microseconds(i % 100), tick);
        }
        latch.wait();
      },
      [&] {
        left = kTimers;
        for (int i = 0; i < kTimers; ++i) worker.post(tick);
        latch.wait();
      },
      kTimers);
}
BENCHMARK(BM_TimerService10kTimers)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
