// Gateway group answers and group DPs arriving from several threads while devices are added to a group
// through their gateway: every caller hears exactly once, and the pending list ends empty. Without a broker
// each gateway send fails, so a send failure, a matching answer and the local fallback race for each request.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "beacon/beacon_group_support.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/public/smart_beacon_manager.h"
#include "device/device_module.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/notification_center.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Starts six threads together on one shared manager and leaves open which of them finishes a
// request, but not how many blocks run. Three threads add the twelve devices, two feed hand-made
// gateway answers straight into the manager, and one publishes group DPs. The fixture caches the
// gateway, its sub-devices and the group beforehand, so the threads contend for the manager's
// pending requests and not for the setup.
constexpr int kRaceDevices = 12;

class BeaconGroupGatewayRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_registerDeviceModule();
    VanyxSmartBeaconManager::resetForTesting();
    VanyxSmartBeaconManager::disableBLECapability(true);
    beacon = VanyxSmartBeaconManager::sharedInstance();
    // Online and with a local key, this record gets past the checks that would refuse a request
    // before it is sent.
    auto gateway = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "gw-race"}, {"localKey", "0123456789abcdef"}});
    gateway->setIsOnline(true);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(gateway);
    std::vector<std::string> ids;
    for (int i = 0; i < kRaceDevices; ++i) {
      auto sub = VanyxSmartDeviceModel::modelWithJSON(
          Value{{"devId", "rsub" + std::to_string(i)}, {"parentId", "gw-race"}, {"nodeId", "r" + std::to_string(i)}});
      sub->setDeviceType(kVanyxDeviceTypeBeacon);
      sub->setIsOnline(true);
      VanyxCoreCacheService::sharedInstance().addDeviceModel(sub);
      ids.push_back(sub->devId());
    }
    auto group = std::make_shared<VanyxSmartGroupModel>();
    group->setGroupId("931");
    group->setLocalId("3d");
    group->setGroupKey("GroupKey00000931");
    group->setGroupType(4);
    VanyxCoreCacheService::sharedInstance().addGroupModel(group);
    // The devices and the group must be in the cache before the relation that names them is
    // written.
    testbed::waitForCoreCacheWrites();
    VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(ids, 931, false);
    testbed::waitForCoreCacheWrites();
  }
  void TearDown() override {
    beacon.reset();
    VanyxSmartBeaconManager::resetForTesting();
    VanyxCoreCacheService::sharedInstance().reset();
    testbed::waitForCoreCacheWrites();
  }
  std::shared_ptr<VanyxSmartBeaconManager> beacon;
};

TEST_F(BeaconGroupGatewayRaceTest, AnswersAndGroupDpsWhileDevicesAreAddedFromOtherThreads) {
  // GroupCalls holds a mutex and its blocks keep its address, so the vectors get their full size
  // here and never grow.
  std::vector<GroupCalls> adds(kRaceDevices);
  std::vector<GroupCalls> dps(kRaceDevices);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Thread t takes every third device from t on, thread 1 for example 1, 4, 7 and 10, so each
  // device is added once.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = t; i < kRaceDevices; i += 3)
        beacon->addDeviceToGroupWithDevId("rsub" + std::to_string(i), "931", adds[i].withData(), adds[i].failure());
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // An answer that comes before its request is pending has nothing to end, so the answers are
      // repeated.
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kRaceDevices; ++i) {
          Notification answer;
          // The two threads disagree: for device 4, thread 0 answers 1, the limit, and thread 1
          // answers 2, which leads to the fallback.
          answer.object = Value{{"action", 0}, {"gid", "003d"}, {"cids", Value::array({"r" + std::to_string(i)})},
                                {"rets", Value::array({(i + t) % 3})}};
          // An answer counts only from the asked gateway, so it must name gw-race.
          answer.userInfo = Value{{"devId", "gw-race"}};
          beacon->beaconGroupUpdateDevice(answer);
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRaceDevices; ++i)
      beacon->publishGroupDps(Value{{"1", true}}, "rsub" + std::to_string(i), "931", dps[i].plain(), dps[i].failure());
  });
  go.store(true);
  for (auto& th : threads) th.join();
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    for (auto& c : adds)
      if (c.total() == 0) return false;
    for (auto& c : dps)
      if (c.total() == 0) return false;
    return true;
  }, std::chrono::seconds(30)));
  // Runs a second block that was queued after the wait had seen the first.
  testbed::drainMainQueue();
  for (int i = 0; i < kRaceDevices; ++i) {
    // Success or failure depends on who wins, so only the count is checked.
    EXPECT_EQ(adds[i].total(), 1) << i;
    EXPECT_EQ(dps[i].total(), 1) << i;
  }
  EXPECT_TRUE(beacon->addGatewayDeviceDelegates().empty());
}

}  // namespace
}  // namespace vanyx
