// Times an operation against its baseline in one run, so that their ratio does not depend on the machine.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace vanyx::bench {

struct PerCall {
  double opNs;
  double baselineNs;
  double ratio() const { return baselineNs > 0 ? opNs / baselineNs : 0; }
};

// Runs `baseline` a fixed number of times outside the timed loop, then `op` in the benchmark's own loop, and
// answers the time per call of each.
template <typename Baseline, typename Op>
PerCall timeAgainst(benchmark::State& state, Baseline baseline, Op op) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBaselineCalls = 20000;
  const auto b0 = Clock::now();
  for (int i = 0; i < kBaselineCalls; ++i) baseline();
  const double baselineNs = std::chrono::duration<double, std::nano>(Clock::now() - b0).count() / kBaselineCalls;
  const auto t0 = Clock::now();
  for (auto _ : state) op();
  const double opNs =
      std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  return {opNs, baselineNs};
}

}  // namespace vanyx::bench
