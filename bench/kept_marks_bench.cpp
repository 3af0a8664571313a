// A kept-marks write with 1,000 and 10,000 windows kept, against a keeper of 1,000 windows in the same run:
// each write carries 16 windows spread over all the keeper holds, each noted past its mark (what 16 devices'
// reports do once per step of reports each), and is timed from the first note until it is durable. The
// folding of the log into a new snapshot now and then is in the figures, as it is in the app.
// "ratio" = time per write with N windows / with 1,000; "bytes_ratio" = bytes written per report with N
// windows / with 1,000 (flat is 1 for both). "bytes_per_report" counts the bytes handed to the disk (the
// process's written bytes) over the reports the windows took (a step's worth for each window written). The
// disk flush is off for the run: the figures are the keeper's own cost, the same for every write.
//
// BM_KeptMarksNoteTail: the frame path's tail while 10,000 windows pass their marks: every window noted a
// step higher in turn, round after round (each note passes the window's mark, so writes run behind the notes
// all along and each takes the windows passed since the one before), each note timed alone, with the disk
// flush on. Against the same loop over a plain map of the
// windows' numbers in the same run: "p999_ratio" = the notes' 99.9th percentile / the map's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/file_durability.h"
#include "foundation/hex.h"
#include "foundation/kept_marks.h"
#include "foundation/sdk_paths.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

constexpr uint64_t kKeptBenchStep = 32;
constexpr size_t kKeptBenchChangedPerWrite = 16;
constexpr int kKeptBenchWritesPerBlock = 32;

// The bytes this process has handed to write calls so far (/proc/self/io).
uint64_t keptBenchBytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") return value;
  }
  return 0;
}

// A scratch data folder with the disk flush off (unless `waitForDisk`), both put back at the end.
struct KeptBenchScratch {
  explicit KeptBenchScratch(bool waitForDisk = false) {
    VanyxSDKPaths::setDataDirectory(dir.path());
    vanyxsdk_setFileWritesWaitForDisk(waitForDisk);
  }
  ~KeptBenchScratch() {
    vanyxsdk_setFileWritesWaitForDisk(waitedForDisk);
    VanyxSDKPaths::setDataDirectory(before);
  }
  std::filesystem::path before = VanyxSDKPaths::dataDirectory();
  bool waitedForDisk = vanyxsdk_fileWritesWaitForDisk();
  testbed::TempDir dir{"vanyx-kept-bench"};
};

// A keeper of `windows` windows, keyed as devices are (a 20-character id each).
struct KeptBenchKeeper {
  KeptBenchKeeper(const std::string& record, size_t windows)
      : keeper(record, "bench/kept-marks-v1", Bytes(32, 0x5c), kKeptBenchStep), highest(windows, 1) {
    keys.reserve(windows);
    for (size_t w = 0; w < windows; ++w) {
      keys.push_back("vdev" + vanyxsdk_hexString(Bytes{uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                                                      0x5a, 0xa5, 0x3c, 0xc3}));
      keeper.note(keys.back(), highest[w]);
    }
    keeper.waitForWritesForTesting();
  }
  // One write of kKeptBenchChangedPerWrite windows, each noted to its mark; answers the nanoseconds it took.
  double write() {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kKeptBenchChangedPerWrite; ++i) {
      next = (next + 7919) % keys.size();  // a prime stride: every window in turn, none next to the last
      highest[next] += kKeptBenchStep;
      keeper.note(keys[next], highest[next]);
    }
    keeper.waitForWritesForTesting();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  VanyxKeptMarks keeper;
  std::vector<std::string> keys;
  std::vector<uint64_t> highest;
  size_t next = 0;
};

// The two keepers take blocks of writes in turn, so that both see the same load of the machine.
void BM_KeptMarksWrite(benchmark::State& state) {
  const KeptBenchScratch scratch;
  {
    KeptBenchKeeper base("keptBenchBase", 1000);
    KeptBenchKeeper many("keptBenchMany", static_cast<size_t>(state.range(0)));
    double baseNs = 0, manyNs = 0;
    uint64_t baseBytes = 0, manyBytes = 0;
    auto block = [](KeptBenchKeeper& keeper, double& ns, uint64_t& bytes) {
      const uint64_t b0 = keptBenchBytesWritten();
      for (int i = 0; i < kKeptBenchWritesPerBlock; ++i) ns += keeper.write();
      bytes += keptBenchBytesWritten() - b0;
    };
    for (auto _ : state) {
      block(base, baseNs, baseBytes);
      block(many, manyNs, manyBytes);
    }
    const double writes = static_cast<double>(state.iterations()) * kKeptBenchWritesPerBlock;
    const double reports = writes * kKeptBenchChangedPerWrite * kKeptBenchStep;
    state.counters["ratio"] = baseNs > 0 ? manyNs / baseNs : 0;
    state.counters["write_us"] = manyNs / writes / 1000;
    state.counters["base_write_us"] = baseNs / writes / 1000;
    state.counters["bytes_per_report"] = static_cast<double>(manyBytes) / reports;
    state.counters["base_bytes_per_report"] = static_cast<double>(baseBytes) / reports;
    state.counters["bytes_ratio"] = baseBytes > 0 ? static_cast<double>(manyBytes) / static_cast<double>(baseBytes) : 0;
    state.counters["windows"] = static_cast<double>(state.range(0));
  }
}
// Enough writes that each keeper folds its log several times (the 10,000-window log every ~500 writes).
BENCHMARK(BM_KeptMarksWrite)->Arg(1000)->Arg(10000)->Iterations(100)->Unit(benchmark::kMillisecond);

constexpr size_t kKeptTailWindows = 10000;
constexpr int kKeptTailRounds = 100;

// The `q` quantile of `ns` (reordered).
double keptTailQuantile(std::vector<uint32_t>& ns, double q) {
  if (ns.empty()) return 0;
  const auto at = ns.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(ns.size() - 1));
  std::nth_element(ns.begin(), at, ns.end());
  return *at;
}

// One round over the windows, each raised by a step and handed to `note`, each call timed alone into `ns`.
template <typename Note>
void keptTailRound(const std::vector<std::string>& keys, std::vector<uint64_t>& highest, std::vector<uint32_t>& ns,
                   Note note) {
  using Clock = std::chrono::steady_clock;
  for (size_t w = 0; w < keys.size(); ++w) {
    const uint64_t n = highest[w] += kKeptBenchStep;
    const auto t0 = Clock::now();
    note(keys[w], n);
    const auto t1 = Clock::now();
    ns.push_back(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
  }
}

struct KeptTailHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

void BM_KeptMarksNoteTail(benchmark::State& state) {
  // The disk flush on, as in the app: the notes go on while a write waits for the disk.
  const KeptBenchScratch scratch(true);
  KeptBenchKeeper kept("keptBenchTail", kKeptTailWindows);
  // The baseline: the look-up and raise a window's own number takes, with nothing kept.
  std::unordered_map<std::string, uint64_t, KeptTailHash, std::equal_to<>> plain;
  for (const auto& key : kept.keys) plain.emplace(key, 1);
  std::vector<uint64_t> plainHighest(kKeptTailWindows, 1);
  std::vector<uint32_t> noteNs, plainNs;
  noteNs.reserve(kKeptTailWindows * kKeptTailRounds);
  plainNs.reserve(kKeptTailWindows * kKeptTailRounds);
  for (auto _ : state) {
    noteNs.clear();
    plainNs.clear();
    // The notes back to back, as a burst of frames gives them: the writes never catch up in between.
    for (int round = 0; round < kKeptTailRounds; ++round) {
      keptTailRound(kept.keys, kept.highest, noteNs, [&](const std::string& key, uint64_t n) { kept.keeper.note(key, n); });
    }
    for (int round = 0; round < kKeptTailRounds; ++round) {
      keptTailRound(kept.keys, plainHighest, plainNs, [&](const std::string& key, uint64_t n) {
        auto it = plain.find(key);
        if (n > it->second) it->second = n;
        benchmark::DoNotOptimize(it->second);
      });
    }
  }
  kept.keeper.waitForWritesForTesting();
  const double noteP999 = keptTailQuantile(noteNs, 0.999);
  const double plainP999 = keptTailQuantile(plainNs, 0.999);
  state.counters["note_p999_us"] = noteP999 / 1000;
  state.counters["base_p999_us"] = plainP999 / 1000;
  state.counters["p999_ratio"] = plainP999 > 0 ? noteP999 / plainP999 : 0;
  state.counters["note_p50_ns"] = keptTailQuantile(noteNs, 0.5);
  state.counters["windows"] = static_cast<double>(kKeptTailWindows);
}
BENCHMARK(BM_KeptMarksNoteTail)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
