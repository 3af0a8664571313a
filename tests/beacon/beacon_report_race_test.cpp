// The beacon report path under the race checker: reports arriving on the scan queue and the task queue,
// through both owners' upload objects, while the app publishes DPs from several threads and the offline
// store replays what the cloud did not take; and reports heard on the air reaching the cloud.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "account/smart_user.h"
#include "beacon/cloud/b_cloud_upload.h"
#include "beacon/cloud/b_dp_upload_limit_cache.h"
#include "beacon/peripheral_manager/b_node_sn_config.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "beacon/public/smart_beacon_manager.h"
#include "beacon/scanner/b_adversting_scanner.h"
#include "ble/report/ble_dp_data_cache.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "mqtt/channel/mqtt_channel.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/http/http_session.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

// Only the property type varies: every DP built here has schema type "obj", mode "rw" and the
// range 0 to 100000, so id "2" with "value" gives code "dp2". The DP 2 numbers the tests expect,
// 261 and 262, lie well inside that range.
std::shared_ptr<const VanyxSmartSchemaModel> raceSchema(const std::string& id, const std::string& type) {
  auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
  property->setType(type);
  property->setMin(0);
  property->setMax(100000);
  auto s = std::make_shared<VanyxSmartSchemaModel>();
  s->setDpId(id);
  s->setType("obj");
  s->setCode("dp" + id);
  s->setMode("rw");
  s->setProperty(property);
  return s;
}

// Brings up a signed-in user, a cached device "race-dev", a virtual radio and a freshly made
// beacon manager for each test. The heard-report test derives from it, so a change to SetUp
// affects both tests.
class BeaconReportRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::WorldUsers::User user;
    user.email = "race@example.org";
    user.password = "secret password";
    user.uid = "eu1600000000000raceuid";
    user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), "127.0.0.1", "EU");
    users.addUser(user);
    fixture.startSdk();
    // Shared, because both login callbacks keep a copy: if the wait below times out and SetUp
    // returns, a late answer still finds a live promise.
    auto signedIn = std::make_shared<std::promise<bool>>();
    VanyxSmartUser::sharedInstance().loginByEmail(
        "49", user.email, user.password, [signedIn] { signedIn->set_value(true); },
        [signedIn](const VanyxError&) { signedIn->set_value(false); });
    auto future = signedIn->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(future.get());
    // Signing in makes the caches drop the last user's records. That work has to finish before
    // "race-dev" is added below, or the device could be dropped with them.
    testbed::drainMainQueue();
    testbed::waitForCoreCacheWrites();
    VanyxBeaconDpUploadLimitCache().resetForTesting();
    // The pre-increment makes the first call count 1, so calls 1, 3, 5 fail and calls 2, 4, 6
    // succeed.
    fixture.cloud().on("vanyx.m.device.dp.report", "3.0", [this](const testbed::CloudCall&) {
      // Every other report fails, so that the offline store fills while it replays.
      return ++reports % 2 ? testbed::CloudReply::fail("SERVICE_BUSY", "busy") : testbed::CloudReply::ok(true);
    });
    fixture.cloud().on("vanyx.m.device.dp.batchreport", "1.0", [this](const testbed::CloudCall&) {
      ++batches;
      return testbed::CloudReply::ok(true);
    });
    auto device = std::make_shared<VanyxSmartDeviceModel>();
    device->setDevId("race-dev");
    device->setDeviceType(13);
    // This MAC and the local key below are the ones the simulated version 1 beacon is created with
    // in the heard-report test; they must change together.
    device->setMac("a1b2c3d4e5f6");
    device->setLocalKey("V1LocalKey000001");
    device->setSchemaArray({raceSchema("1", "bool"), raceSchema("2", "value")});
    // The callback holds this local by reference, which works because the wait below has no time
    // limit, so the block cannot be left before the callback has run.
    std::promise<void> added;
    VanyxCoreCacheService::sharedInstance().addDeviceModel(device, [&](const VanyxDeviceModelPtr&) { added.set_value(); });
    added.get_future().wait();
    // The virtual radio is in place before the old manager is dropped and a new one made, and the
    // tests start only once that manager reports itself powered on.
    installBleRadio(air);
    VanyxSmartBeaconManager::resetForTesting();
    beacon = VanyxSmartBeaconManager::sharedInstance();
    ASSERT_TRUE(testbed::waitUntil([&] { return beacon->isPoweredOn(); }, std::chrono::seconds(20)));
  }
  void TearDown() override {
    // The fixture's own reference goes first, so that it does not keep the old manager alive past
    // the reset.
    beacon.reset();
    VanyxSmartBeaconManager::resetForTesting();
    // The cloud handlers count in `reports` and `batches`, which are destroyed before `fixture`,
    // so active requests get up to 20 s to end here.
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
    testbed::drainMainQueue();
    VanyxCoreCacheService::sharedInstance().reset();
    testbed::waitForCoreCacheWrites();
    installBleRadio(nullptr);
  }

  testbed::SdkFixture fixture;
  // Built from the fixture's cloud, so it has to stay declared after `fixture`.
  testbed::WorldUsers users{fixture.cloud()};
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::shared_ptr<VanyxSmartBeaconManager> beacon;
  std::atomic<int> reports{0};
  std::atomic<int> batches{0};
};

TEST_F(BeaconReportRaceTest, ReportsFromBothQueuesWhileTheAppPublishesAndTheStoreReplays) {
  auto store = VanyxBLEDPDataCache::sharedInstance();
  // Gives the replay something to send: 30 entries for DP 2 with times 1700000000 to 1700000029.
  for (int i = 0; i < 30; ++i) store->restoreDataWithDevId("race-dev", Value{{"2", i}}, std::to_string(1700000000 + i));
  constexpr int kReports = 12;
  constexpr int kPublishers = 3;
  constexpr int kPublishes = 4;
  std::atomic<int> heard{0};
  auto scanQueue = VanyxBAdverstingScanner::scanQueue();
  auto taskQueue = VanyxBPeripheralManager::taskQueue();
  auto managerUpload = beacon->cloudUpload();
  // A second upload object, separate from the manager's, so that two objects report for the same
  // device at the same time.
  auto peripheralUpload = std::make_shared<VanyxBCloudUpload>();
  for (int i = 0; i < kReports; ++i) {
    // A version 1 report (DP 2, value i) on the scan queue, a quick-beacon one on the task queue.
    Bytes v1 = vanyxsdk_dataFromHexString("02020400000000000000");
    v1[5] = static_cast<uint8_t>(i);
    // The bytes and `i` are copied because the block may run after this pass of the loop has
    // ended; `heard` is a reference and is waited for below. `i` is also the serial number, so
    // both queues use 0 to 11.
    scanQueue->async([managerUpload, v1, i, &heard] {
      managerUpload->uploadDpData(v1, "race-dev", static_cast<uint32_t>(i));
      ++heard;
    });
    Bytes quick = vanyxsdk_dataFromHexString("02240000000000000000000000000000");
    quick[4] = static_cast<uint8_t>(i);
    taskQueue->async([peripheralUpload, quick, i, &heard] {
      peripheralUpload->uploadQucikBeaconDpData(quick, "race-dev", static_cast<uint64_t>(i));
      ++heard;
    });
  }
  // Atomics cannot be moved, so each sits behind a pointer. The vector is filled before any thread
  // starts and the threads only read it.
  std::vector<std::unique_ptr<std::atomic<int>>> answers;
  for (int i = 0; i < kPublishers * kPublishes; ++i) answers.push_back(std::make_unique<std::atomic<int>>(0));
  std::vector<std::thread> publishers;
  for (int t = 0; t < kPublishers; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads are running.
    publishers.emplace_back([&, t] {
      for (int i = 0; i < kPublishes; ++i) {
        // Each publish has its own slot: thread 2 with i = 3 gets 2 * 4 + 3 = 11, the last of the
        // 12.
        auto& answer = *answers[static_cast<size_t>(t * kPublishes + i)];
        // Thread 0 sends true, false, true, false and thread 1 starts with false, so a thread
        // never repeats its previous value. Success and failure raise the same counter, since
        // either one is an answer.
        beacon->publishDpsWithDevicId("race-dev", Value{{"1", (i + t) % 2 == 0}}, [&answer] { ++answer; },
                                      [&answer](const VanyxError&) { ++answer; });
      }
    });
  }
  // State 2 is what the channel reports once connected, and it starts the replay. It is called
  // before the joins so that the replay can overlap with the publishers.
  store->mqttChannelConnectState(VanyxSmartMQTTChannel::sharedInstance(), 2, std::nullopt);
  for (auto& p : publishers) p.join();
  ASSERT_TRUE(testbed::waitUntil([&] { return heard.load() == 2 * kReports; }, std::chrono::seconds(30)));
  // Each publish answers once: superseded by the next one, or when its advert ends.
  ASSERT_TRUE(testbed::waitUntil(
      [&] {
        // Drained on every poll, so that answers delivered through the main queue can be counted.
        testbed::drainMainQueue();
        for (auto& a : answers)
          if (a->load() == 0) return false;
        return true;
      },
      std::chrono::seconds(60)));
  // The wait only proves that every counter left zero; this also catches a publish that was
  // answered twice.
  for (auto& a : answers) EXPECT_EQ(a->load(), 1);
  // Shows that both paths reached the cloud, live reports and replayed batches. Exact numbers are
  // not checked, as they depend on timing.
  ASSERT_TRUE(testbed::waitUntil([&] { return batches.load() > 0 && reports.load() > 0; }, std::chrono::seconds(30)));
  // The replay is over before the next test's user has a file of their own.
  EXPECT_TRUE(testbed::waitUntil([&] { return !store->isReplaying(0) && !store->isReplaying(1); },
                                 std::chrono::seconds(60)));
  testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
  store->afterQueuedWork([] {});
}

// What the manager's receiver hears reaches the cloud: a version 1 device's DP report through the manager's
// upload object, a quick beacon's report (one that asks for an acknowledgement) through the peripheral
// manager's, both as "vanyx.m.device.dp.report" 3.0 with the device's serial.
class BeaconHeardReportTest : public BeaconReportRaceTest {};

TEST_F(BeaconHeardReportTest, ReportsHeardOnTheAirReachTheCloudThroughTheirOwnersUploads) {
  std::mutex mutex;
  std::vector<Value> posts;
  // Takes every report, unlike the handler from SetUp, and keeps its body. The lock is needed
  // because the test thread searches `posts` while reports are still arriving.
  fixture.cloud().on("vanyx.m.device.dp.report", "3.0", [&](const testbed::CloudCall& call) {
    std::lock_guard lock(mutex);
    posts.push_back(call.postData);
    return testbed::CloudReply::ok(true);
  });
  auto quick = std::make_shared<VanyxSmartDeviceModel>();
  quick->setDevId("race-q");
  quick->setDeviceType(13);
  quick->setMac("c0ffee000001");
  quick->setLocalKey("QkLocalKey000001");
  quick->setHomeId(7);
  // "beaconData" is JSON text inside the meta, hence the dump(). Its node id "0105" is the one the
  // simulated quick beacon uses.
  quick->setMeta(Value{{"beaconData", Value{{"beaconVer", "2"}, {"beaconNodeId", "0105"}}.dump()}});
  quick->setSchemaArray({raceSchema("1", "bool"), raceSchema("2", "value")});
  std::promise<void> added;
  VanyxCoreCacheService::sharedInstance().addDeviceModel(quick, [&](const VanyxDeviceModelPtr&) { added.set_value(); });
  added.get_future().wait();
  auto record = std::make_shared<VanyxBNodeSnModel>();
  // The home id matches the quick device's, and the beacon key below matches the simulated
  // beacon's. The record is saved before scanning starts.
  record->homeId = 7;
  record->meshId = "bm7";
  record->nodeId = "12";
  record->beaconKey = "00112233445566778899aabbccddeeff";
  beacon->nodeSnConfig()->saveCacheWithNodeSnModel(record);
  auto simV1 = testbed::SimulatedV1Beacon::create(*air, {"a1b2c3d4e5f6", "V1LocalKey000001"});
  auto simQuick = testbed::SimulatedQuickBeacon::create(
      *air, {"0105", "QkLocalKey000001", "00112233445566778899aabbccddeeff", 1, "c0ffee000001"});
  beacon->scanner()->startScanning();
  // The beacons send only once scanning is on, so their adverts are not sent before anyone
  // listens.
  ASSERT_TRUE(testbed::waitUntil([&] { return beacon->scanner()->isScanning(); }));

  // DP 2, type 2, length 4, then 00000105, which is 261. The quick form below packs type and
  // length into the one byte 24, followed by 00000106, which is 262. The different values show
  // which report came from which device.
  simV1->sendAnswer(6, vanyxsdk_dataFromHexString("02020400000105000000"));
  simQuick->report(11, vanyxsdk_dataFromHexString("02240000010600000000000000000000"));
  // Returns a copy of the device's first report, made under the lock, or a null value while none
  // has arrived, which is what the wait below polls for.
  auto byDevice = [&](const std::string& devId) {
    std::lock_guard lock(mutex);
    for (const auto& p : posts)
      if (p.value("devId", "") == devId) return p;
    return Value();
  };
  ASSERT_TRUE(testbed::waitUntil([&] { return !byDevice("race-dev").is_null() && !byDevice("race-q").is_null(); },
                                 std::chrono::seconds(30)))
      << byDevice("race-dev").dump() << " / " << byDevice("race-q").dump();
  EXPECT_EQ(byDevice("race-dev")["dps"], (Value{{"2", 261}}));
  EXPECT_EQ(byDevice("race-q")["dps"], (Value{{"2", 262}}));
  // Only the presence of a serial is checked, not its value.
  EXPECT_FALSE(byDevice("race-dev")["sn"].get<std::string>().empty());
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.device.dp.report").at(0).version, "3.0");
}

}  // namespace
}  // namespace vanyx
