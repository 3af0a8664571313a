// Under ThreadSanitizer: the registry of gateway method queries used from several threads at once, and a
// firmware download whose cancel races its completion.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "foundation/dispatch.h"
#include "ota/gateway_sub_dev_ota_support.h"
#include "ota/ota_test_support.h"
#include "ota/tasks/ota_task.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/firmware_files.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class RaceDownloadTask : public VanyxOTATask {
 public:
  explicit RaceDownloadTask(std::string devId) : VanyxOTATask(std::move(devId)) {}
};

class OtaMethodQueryRaceTest : public otatest::OtaCloudTest {};

TEST_F(OtaMethodQueryRaceTest, TheRegistryTakesObjectsFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {
        const std::string devId = "race-" + std::to_string((i + t) % 5);
        VanyxCacheOTAMethodQueryObject(VanyxBleGatewaySubDevOTASupport::supportWithDevId(devId), devId);
        auto object = VanyxGetOTAMethodQueryObject(devId);
        (void)VanyxOTAMethodQueryCache().size();
        if (i % 3 == 0) VanyxRemoveOTAMethodQueryCache(devId);
        (void)object;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& [devId, object] : VanyxOTAMethodQueryCache()) VanyxRemoveOTAMethodQueryCache(devId);
  testbed::drainMainQueue();
  EXPECT_TRUE(VanyxOTAMethodQueryCache().empty());
}

TEST_F(OtaMethodQueryRaceTest, ADownloadsCancelRacesItsCompletion) {
  testbed::FirmwareFiles files;
  files.configureSdk();
  files.addFile("small.bin", Bytes(4096, 0x42));
  for (int i = 0; i < 20; ++i) {
    auto task = VanyxOTATask::taskWithDevId<RaceDownloadTask>("race-dl");
    task->setFirmware(VanyxSmartFirmwareUpgradeModel::modelWithJSON(files.record("small.bin", 9)));
    auto blocks = std::make_shared<std::atomic<int>>(0);
    mainQueue()->sync([&] {
      task->downloadFirmware(
          files.url("small.bin"), [blocks](const Bytes&) { ++*blocks; }, [blocks](const VanyxError&) { ++*blocks; });
    });
    // The stop lands anywhere from before the request leaves to after the answer is in.
    std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 10)));
    mainQueue()->sync([&] { task->stop(); });
    const int seen = blocks->load();
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
    EXPECT_LE(blocks->load(), 1);
    EXPECT_EQ(blocks->load(), seen);  // nothing after the stop
  }
}

}  // namespace
}  // namespace vanyx
