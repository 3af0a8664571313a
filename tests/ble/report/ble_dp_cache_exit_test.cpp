// Leaving the process right after a sign-out handed its batches to the offline DP cache still files every
// entry, once, also with reports kept offline still queued before them. The test ends its program, so it is
// disabled and run only by its own ctest entry (tests/CMakeLists.txt), which expects the program to print
// that every entry was filed and to leave with status 0.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ble/report/ble_dp_cache_store.h"
#include "ble/report/ble_dp_data_cache.h"
#include "foundation/process_exit.h"
#include "foundation/sdk_paths.h"

namespace vanyx {
namespace {

constexpr int kExitBatches = 300;
constexpr int kExitReports = 500;  // queued one task each: far more than the queue runs before leaving starts
const VanyxBLELocalOwner kExitOwner{"77", "EU"};

std::string& exitDataDirectory() {
  static std::string* dir = new std::string();
  return *dir;
}

// Runs after the exit guard, on a thread of its own: the leaving thread's cipher state may be gone.
void reportWhatTheExitFiled() {
  std::thread reading([] {
    VanyxBLEDPCacheStore store(kExitOwner);  // what the next process reads
    int once = 0;
    for (int b = 0; b < kExitBatches; ++b) {
      if (store.offline(0).value("exit-dev" + std::to_string(b), Value::array()).size() == 1) ++once;
    }
    const size_t reports = store.offline(0).value("exit-reporter", Value::array()).size();
    std::fprintf(stderr, "%d of %d batches filed once, %zu of %d reports kept\n", once, kExitBatches, reports,
                 kExitReports);
    if (once == kExitBatches && reports == kExitReports && store.pending().empty()) {
      std::fprintf(stderr, "every entry filed once\n");
    }
  });
  reading.join();
  std::error_code ec;
  std::filesystem::remove_all(exitDataDirectory(), ec);
}

TEST(BleDpCacheExitTest, DISABLED_ASignOutRightBeforeLeavingFilesEveryEntryOnce) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vanyx-dpcache-exit-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  exitDataDirectory() = pattern;
  VanyxSDKPaths::setDataDirectory(pattern);
  VanyxSDKPaths::setKeyDirectory(std::filesystem::path(pattern) / "keys");
  auto cache = VanyxBLEDPDataCache::sharedInstance();
  // What the reading at exit needs is made before its handler is registered, so it is still there then.
  VanyxBLEDPCacheStore({"76", "EU"});
  std::atexit(reportWhatTheExitFiled);
  vanyxsdk_armProcessExit();
  for (int r = 0; r < kExitReports; ++r) {
    cache->restoreDataWithDevId("exit-reporter", Value{{"1", r}}, std::to_string(1700000000 + r), 0, kExitOwner);
  }
  std::vector<VanyxBLEDPDataCache::PendingBatch> batches;
  for (int b = 0; b < kExitBatches; ++b) {
    const std::string devId = "exit-dev" + std::to_string(b);
    batches.push_back({kExitOwner, "0011223344556677:" + devId + ":1", devId, 0,
                       Value::array({Value{{"dpsTime", std::to_string(1700000000000 + b)}, {"dps", {{"1", true}}}}})});
  }
  cache->filePendingBatches(std::move(batches));
  std::exit(0);
}

}  // namespace
}  // namespace vanyx
