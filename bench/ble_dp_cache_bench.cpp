// The offline DP cache's writes in a large home, at 1,000 and 10,000 devices or reports, their runs taken in
// turn so that both see the same load of the machine:
// - BM_BleDpCacheSignOutFiling: a sign-out filing every device's waiting batch (one entry each, kept pending
//   at the last background) offline at once, per device, against one crash-safe write of the same entries'
//   text ("ratio_to_one_write"; the floor of any store that must also keep them);
// - BM_BleDpCacheNthOfflineReport: reports kept offline one by one (each awaited, as an unreachable network
//   hands them over) when N are kept already, per report and in bytes written (the process's write(2) bytes,
//   folds of the journal included), against the first 1,000 reports into an empty cache ("ratio_10k_to_empty").
// Flat is "ratio_10k_to_1k" 1 for time and bytes. Writes do not wait for the disk here: a flush costs every
// append alike and would only hide what grows with the home. Files land in a scratch folder removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ble/report/ble_dp_data_cache.h"
#include "foundation/atomic_file.h"
#include "foundation/file_durability.h"
#include "foundation/sdk_paths.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

using Clock = std::chrono::steady_clock;

class DpCacheBenchScratch {
 public:
  DpCacheBenchScratch()
      : previousData_(VanyxSDKPaths::dataDirectory()),
        previousKeys_(VanyxSDKPaths::keyDirectory()),
        previousWait_(vanyxsdk_fileWritesWaitForDisk()) {
    VanyxSDKPaths::setDataDirectory(dir_.path());
    VanyxSDKPaths::setKeyDirectory(dir_.path() / "keys");
    vanyxsdk_setFileWritesWaitForDisk(false);
  }
  ~DpCacheBenchScratch() {
    VanyxBLEDPDataCache::sharedInstance()->resetForTesting();
    vanyxsdk_setFileWritesWaitForDisk(previousWait_);
    VanyxSDKPaths::setDataDirectory(previousData_);
    VanyxSDKPaths::setKeyDirectory(previousKeys_);
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  std::filesystem::path previousData_;
  std::filesystem::path previousKeys_;
  bool previousWait_;
  testbed::TempDir dir_{"vanyx-dp-cache-bench"};
};

// Waits until the cache's queue ran what was queued on it.
void dpCacheBenchDrain() {
  std::mutex mutex;
  std::condition_variable done;
  bool ran = false;
  VanyxBLEDPDataCache::sharedInstance()->afterQueuedWork([&] {
    std::lock_guard lock(mutex);
    ran = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return ran; });
}

// Bytes this process handed to write(2) and its kin so far (Linux); 0 when it cannot tell.
uint64_t dpCacheBenchBytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

std::string dpCacheBenchDevice(int d) { return "bench-dev-" + std::to_string(d); }

Value dpCacheBenchEntry(int i) {
  return Value{{"dpsTime", std::to_string(1700000000000 + i)}, {"dps", {{"1", i % 2 == 0}, {"2", i}}}};
}

// A fresh user per run, so that every run starts from empty files.
VanyxBLELocalOwner dpCacheBenchOwner() {
  static int run = 0;
  return VanyxBLELocalOwner{"bench" + std::to_string(++run), "EU"};
}

// ---- sign-out filing ----

struct FilingRun {
  double seconds = 0;
  double oneWriteSeconds = 0;
  uint64_t bytes = 0;
};

FilingRun dpCacheBenchSignOut(const DpCacheBenchScratch& scratch, int devices) {
  auto cache = VanyxBLEDPDataCache::sharedInstance();
  const VanyxBLELocalOwner owner = dpCacheBenchOwner();
  std::vector<VanyxBLEDPDataCache::PendingBatch> batches;
  Value all = Value::object();
  for (int d = 0; d < devices; ++d) {
    const Value entries = Value::array({dpCacheBenchEntry(d)});
    batches.push_back({owner, "0011223344556677:" + dpCacheBenchDevice(d) + ":1", dpCacheBenchDevice(d), 0, entries});
    all[dpCacheBenchDevice(d)] = entries;
  }
  cache->savePendingBatches(batches);  // as the last background left them
  dpCacheBenchDrain();
  FilingRun run;
  const uint64_t bytes0 = dpCacheBenchBytesWritten();
  const auto t0 = Clock::now();
  cache->filePendingBatches(std::move(batches));
  dpCacheBenchDrain();
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.bytes = dpCacheBenchBytesWritten() - bytes0;
  const std::string text = all.dump();
  const auto w0 = Clock::now();
  vanyxsdk_writeFileAtomically(scratch.path() / "one-write", text);
  run.oneWriteSeconds = std::chrono::duration<double>(Clock::now() - w0).count();
  return run;
}

void BM_BleDpCacheSignOutFiling(benchmark::State& state) {
  DpCacheBenchScratch scratch;
  double small = 0, large = 0, smallWrite = 0, largeWrite = 0;
  uint64_t smallBytes = 0, largeBytes = 0;
  for (auto _ : state) {
    const FilingRun a = dpCacheBenchSignOut(scratch, 1000);
    const FilingRun b = dpCacheBenchSignOut(scratch, 10000);
    small += a.seconds;
    smallWrite += a.oneWriteSeconds;
    smallBytes += a.bytes;
    large += b.seconds;
    largeWrite += b.oneWriteSeconds;
    largeBytes += b.bytes;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["us_per_device_1k"] = small * 1e6 / (runs * 1000);
  state.counters["us_per_device_10k"] = large * 1e6 / (runs * 10000);
  state.counters["ratio_10k_to_1k"] = small > 0 ? (large / 10000) / (small / 1000) : 0;
  state.counters["bytes_per_device_1k"] = static_cast<double>(smallBytes) / (runs * 1000);
  state.counters["bytes_per_device_10k"] = static_cast<double>(largeBytes) / (runs * 10000);
  state.counters["ratio_to_one_write_1k"] = smallWrite > 0 ? small / smallWrite : 0;
  state.counters["ratio_to_one_write_10k"] = largeWrite > 0 ? large / largeWrite : 0;
}
BENCHMARK(BM_BleDpCacheSignOutFiling)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the Nth offline report ----

struct ReportRun {
  double seconds = 0;
  uint64_t bytes = 0;
};

// Keeps reports `from` .. `from + count - 1` (one device each) one by one.
ReportRun dpCacheBenchReports(const VanyxBLELocalOwner& owner, int from, int count) {
  auto cache = VanyxBLEDPDataCache::sharedInstance();
  ReportRun run;
  const uint64_t bytes0 = dpCacheBenchBytesWritten();
  const auto t0 = Clock::now();
  for (int i = from; i < from + count; ++i) {
    const Value entry = dpCacheBenchEntry(i);
    cache->restoreDataWithDevId(dpCacheBenchDevice(i), entry["dps"], entry["dpsTime"].get<std::string>(), 0, owner);
    dpCacheBenchDrain();
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.bytes = dpCacheBenchBytesWritten() - bytes0;
  return run;
}

void BM_BleDpCacheNthOfflineReport(benchmark::State& state) {
  DpCacheBenchScratch scratch;
  // Each size's window is as long as what is kept before it (N more after N), so that it spans about as many
  // folds of the journal at either size. Where a window starts among the folds decides how many of them it
  // holds: each run starts a quarter of N further on, and the runs together hold the folds in proportion.
  constexpr int kPhases = 4;
  ReportRun empty, small, large;
  int phase = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int shift = phase++ % kPhases;
    const VanyxBLELocalOwner owners[] = {dpCacheBenchOwner(), dpCacheBenchOwner(), dpCacheBenchOwner()};
    const int smallStart = 1000 + shift * 1000 / kPhases, largeStart = 10000 + shift * 10000 / kPhases;
    dpCacheBenchReports(owners[1], 0, smallStart);
    dpCacheBenchReports(owners[2], 0, largeStart);
    state.ResumeTiming();
    const ReportRun e = dpCacheBenchReports(owners[0], 0, 1000);
    const ReportRun a = dpCacheBenchReports(owners[1], smallStart, 1000);
    const ReportRun b = dpCacheBenchReports(owners[2], largeStart, 10000);
    empty.seconds += e.seconds;
    empty.bytes += e.bytes;
    small.seconds += a.seconds;
    small.bytes += a.bytes;
    large.seconds += b.seconds;
    large.bytes += b.bytes;
  }
  const double runs = static_cast<double>(state.iterations());
  const double perEmpty = empty.seconds / (runs * 1000), perSmall = small.seconds / (runs * 1000),
               perLarge = large.seconds / (runs * 10000);
  const double bytesEmpty = static_cast<double>(empty.bytes) / (runs * 1000),
               bytesSmall = static_cast<double>(small.bytes) / (runs * 1000),
               bytesLarge = static_cast<double>(large.bytes) / (runs * 10000);
  state.counters["us_per_report_empty"] = perEmpty * 1e6;
  state.counters["us_per_report_1k"] = perSmall * 1e6;
  state.counters["us_per_report_10k"] = perLarge * 1e6;
  state.counters["ratio_10k_to_1k"] = perSmall > 0 ? perLarge / perSmall : 0;
  state.counters["ratio_10k_to_empty"] = perEmpty > 0 ? perLarge / perEmpty : 0;
  state.counters["bytes_per_report_empty"] = bytesEmpty;
  state.counters["bytes_per_report_1k"] = bytesSmall;
  state.counters["bytes_per_report_10k"] = bytesLarge;
  state.counters["bytes_ratio_10k_to_1k"] = bytesSmall > 0 ? bytesLarge / bytesSmall : 0;
}
BENCHMARK(BM_BleDpCacheNthOfflineReport)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
}  // namespace vanyx
