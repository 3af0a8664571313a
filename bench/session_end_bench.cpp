// Sign-out with many closing actions: every pairing run and device object of a large home registers one.
// Each round registers `count` closing actions (trivial ones, so the table's own cost shows), closes the
// session (the sign-out's run of them all) and removes them again in a shuffled order, as their owners go.
// The time per action of a round of 10,000 is set against a round of 100 measured in the same run:
// "close_ratio" and "remove_ratio" stay near 1 while the table's cost per action does not grow with it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "sdk/session_end.h"

namespace vanyx {
namespace {

struct ClosingRoundTimes {
  double closeNs = 0;   // the sign-out's run of the actions
  double removeNs = 0;  // removing every action
};

ClosingRoundTimes closingRound(int count, uint64_t& ran) {
  using Clock = std::chrono::steady_clock;
  std::vector<VanyxSessionEndToken> tokens;
  tokens.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) tokens.push_back(vanyxsdk_addSessionClosingAction([&ran] { ++ran; }));
  std::mt19937 shuffle(static_cast<uint32_t>(count));
  std::shuffle(tokens.begin(), tokens.end(), shuffle);
  bool closed = false;
  const auto t0 = Clock::now();
  vanyxsdk_closeSession([&closed] { closed = true; });
  const auto t1 = Clock::now();
  for (auto token : tokens) vanyxsdk_removeSessionClosingAction(token);
  const auto t2 = Clock::now();
  benchmark::DoNotOptimize(closed);
  return {std::chrono::duration<double, std::nano>(t1 - t0).count(),
          std::chrono::duration<double, std::nano>(t2 - t1).count()};
}

void BM_SignOutClosingActions(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  constexpr int kBaselineCount = 100;
  uint64_t ran = 0;
  // The baseline: as many actions in rounds of 100 as one round of `count` holds.
  ClosingRoundTimes baseline;
  const int baselineRounds = std::max(1, count / kBaselineCount) * 4;
  for (int r = 0; r < baselineRounds; ++r) {
    const auto times = closingRound(kBaselineCount, ran);
    baseline.closeNs += times.closeNs;
    baseline.removeNs += times.removeNs;
  }
  const double baselineActions = static_cast<double>(baselineRounds) * kBaselineCount;
  ClosingRoundTimes measured;
  int64_t rounds = 0;
  for (auto _ : state) {
    const auto times = closingRound(count, ran);
    measured.closeNs += times.closeNs;
    measured.removeNs += times.removeNs;
    ++rounds;
  }
  if (ran != static_cast<uint64_t>(baselineActions) + static_cast<uint64_t>(rounds) * static_cast<uint64_t>(count)) {
    state.SkipWithError("a closing action did not run once per sign-out");
    return;
  }
  const double actions = static_cast<double>(rounds) * count;
  const double closeNs = measured.closeNs / actions;
  const double removeNs = measured.removeNs / actions;
  const double baselineCloseNs = baseline.closeNs / baselineActions;
  const double baselineRemoveNs = baseline.removeNs / baselineActions;
  state.counters["close_ns_per_action"] = closeNs;
  state.counters["close_ns_per_action_at_100"] = baselineCloseNs;
  state.counters["close_ratio"] = baselineCloseNs > 0 ? closeNs / baselineCloseNs : 0;
  state.counters["remove_ns_per_action"] = removeNs;
  state.counters["remove_ns_per_action_at_100"] = baselineRemoveNs;
  state.counters["remove_ratio"] = baselineRemoveNs > 0 ? removeNs / baselineRemoveNs : 0;
}
BENCHMARK(BM_SignOutClosingActions)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanyx
