// The check every writer of the data folder makes before it writes (VanyxSDKPaths::mayChangeAt: the path
// lies inside the folder, and the folder is still held by this process), alone and from two writer threads
// at once, against a crash-safe write of a small stored file timed in the same run: written by hand the way
// the SDK's durable write does it (a temporary file, its bytes, a flush to the disk, a rename into place, a
// flush of the folder). "ratio" = one check / one crash-safe write, "ratio_two_writers" = one check while
// another thread checks all the time / one crash-safe write (under 0.02 both). "check_ns",
// "check_two_writers_ns" and "write_us" are the absolute figures; "sdk_write_us" is the SDK's own durable
// write of the same bytes (its check included), for comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "foundation/atomic_file.h"
#include "foundation/file_durability.h"
#include "foundation/sdk_paths.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

using Steady = std::chrono::steady_clock;

constexpr size_t kFolderCheckFileBytes = 1024;  // a settings record or a kept-marks change, sealed
constexpr int kFolderCheckWrites = 100;
constexpr int kFolderCheckCalls = 20000;

// A crash-safe write as the SDK's durable write makes it, with nothing else around it.
bool folderCheckCrashSafeWrite(const std::filesystem::path& folder, const std::string& bytes, int n) {
  const auto target = folder / "record.json";
  const auto temporary = folder / ("record.json.tmp-" + std::to_string(n));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) return false;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  ok = ::fsync(dir) == 0;
  return ::close(dir) == 0 && ok;
}

// Nanoseconds per check of `path`, over `calls` calls on this thread.
double folderCheckTimed(const std::filesystem::path& path, int calls) {
  const auto t0 = Steady::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(VanyxSDKPaths::mayChangeAt(path));
  return std::chrono::duration<double, std::nano>(Steady::now() - t0).count() / calls;
}

void BM_DataFolderCheckBesideACrashSafeWrite(benchmark::State& state) {
  testbed::TempDir dir{"vanyx-folder-check-bench"};
  const auto previousData = VanyxSDKPaths::dataDirectory();
  const bool waitedForDisk = vanyxsdk_fileWritesWaitForDisk();
  VanyxSDKPaths::setDataDirectory(dir.path());
  vanyxsdk_setFileWritesWaitForDisk(true);
  const auto folder = VanyxSDKPaths::heldDataDirectory();
  if (!folder) {
    state.SkipWithError("the scratch data folder was refused");
    return;
  }
  const auto path = *folder / "record.json";
  const std::string bytes(kFolderCheckFileBytes, 'v');

  double writeNs = 0, sdkWriteNs = 0, checkNs = 0, checkTwoNs = 0;
  bool failed = false;
  int64_t rounds = 0;
  for (auto _ : state) {
    auto t0 = Steady::now();
    for (int i = 0; i < kFolderCheckWrites; ++i) failed |= !folderCheckCrashSafeWrite(*folder, bytes, i);
    writeNs += std::chrono::duration<double, std::nano>(Steady::now() - t0).count() / kFolderCheckWrites;
    t0 = Steady::now();
    for (int i = 0; i < kFolderCheckWrites; ++i) failed |= !vanyxsdk_writeFileAtomically(path, std::string_view(bytes));
    sdkWriteNs += std::chrono::duration<double, std::nano>(Steady::now() - t0).count() / kFolderCheckWrites;
    checkNs += folderCheckTimed(path, kFolderCheckCalls);
    // Two writers: each checks while the other does; the figure is the mean of both threads' checks.
    std::atomic<bool> go{false};
    double otherNs = 0;
    std::thread other([&] {
      while (!go.load()) std::this_thread::yield();
      otherNs = folderCheckTimed(path, kFolderCheckCalls);
    });
    go = true;
    const double ownNs = folderCheckTimed(path, kFolderCheckCalls);
    other.join();
    checkTwoNs += (ownNs + otherNs) / 2;
    ++rounds;
  }
  if (failed) state.SkipWithError("a crash-safe write failed");
  const auto n = static_cast<double>(rounds);
  state.counters["write_us"] = writeNs / n / 1000;
  state.counters["sdk_write_us"] = sdkWriteNs / n / 1000;
  state.counters["check_ns"] = checkNs / n;
  state.counters["check_two_writers_ns"] = checkTwoNs / n;
  state.counters["ratio"] = writeNs > 0 ? checkNs / writeNs : 0;
  state.counters["ratio_two_writers"] = writeNs > 0 ? checkTwoNs / writeNs : 0;
  vanyxsdk_setFileWritesWaitForDisk(waitedForDisk);
  VanyxSDKPaths::setDataDirectory(previousData);
}
BENCHMARK(BM_DataFolderCheckBesideACrashSafeWrite)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
