// The beacon manager's batch DP commands on the manual clock (the pace, the gateway road, a batch replacing
// another) and its scan switches (the shared-beacon scan's start events, the stops, the older entries).
#include <set>

#include "beacon/beacon_module.h"
#include "beacon/beacon_operations_fixture.h"
#include "beacon/core/device_model_beacon_query.h"
#include "device/device_module.h"
#include "device_model/device_errors.h"
#include "device_model/records/communication.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::beacontest {
namespace {

using testbed::SimulatedV1Beacon;

// What each action answered, in the order the answers came.
struct BatchAnswers {
  std::mutex mutex;
  std::vector<std::pair<std::string, int64_t>> answers;  // action name, 0 for success or the error's code
  VanyxBleBeaconSceneDpActionPtr action(const std::shared_ptr<VanyxSmartDeviceModel>& device, const std::string& name,
                                        Value dps = Value{{"1", true}}) {
    auto a = std::make_shared<VanyxBleBeaconSceneDpAction>();
    a->deviceModel = device;
    a->dps = std::move(dps);
    a->delayMills = 5000;  // read by nobody: the pace is the batch's own
    a->success = [this, name] { add(name, 0); };
    a->failure = [this, name](const VanyxError& e) { add(name, e.code); };
    return a;
  }
  void add(const std::string& name, int64_t code) {
    std::lock_guard lock(mutex);
    answers.emplace_back(name, code);
  }
  size_t count() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return answers.size();
  }
  // Waits (real time) for `n` answers: the pace's steps run on the batch queue once the clock allows them.
  bool reach(size_t n) {
    return testbed::waitUntil([&] { return count() >= n; }, std::chrono::seconds(10));
  }
  std::vector<std::pair<std::string, int64_t>> all() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return answers;
  }
};

class BeaconBatchScanTest : public BeaconOperationsTest {
 protected:
  BeaconBatchScanTest() : BeaconOperationsTest(true) {
    vanyxsdk_registerDeviceModule();
    vanyxsdk_registerBeaconModule();
    v1 = addV1Device("v1a", "A1:B2:C3:D4:E5:F6", kSimV1Key);
    v1->setDeviceType(kVanyxDeviceTypeBeacon);
    v1->setCapability(uint64_t{1} << 21);
    v1->setCommunication(plan(6));  // the beacon channel is its only road
    cache(v1);
    cacheNodeRecord();
    simV1 = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
    for (const char* id : {"wifi-1", "wifi-2", "wifi-3"}) wifi.push_back(cachedWifi(id));
  }

  static std::shared_ptr<VanyxSmartCommunication> plan(uint64_t type) {
    auto mode = std::make_shared<VanyxSmartCommunicationMode>();
    mode->setType(type);
    auto p = std::make_shared<VanyxSmartCommunication>();
    p->setCommunicationModes({mode});
    return p;
  }
  // A Wi-Fi device: it has no beacon road, so the device layer refuses a command for the beacon channel at
  // once (3009), which shows the moment the batch handed it over.
  std::shared_ptr<VanyxSmartDeviceModel> cachedWifi(const std::string& devId) {
    auto device = std::make_shared<VanyxSmartDeviceModel>();
    device->setDevId(devId);
    device->setProductId("wifi-pid");
    device->setMac("00:11:22:33:44:" + devId.substr(devId.size() - 1) + "0");
    device->setCommunication(plan(1));
    cache(device);
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  }

  std::shared_ptr<VanyxSmartDeviceModel> v1;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> wifi;
  std::shared_ptr<SimulatedV1Beacon> simV1;
};

using Answers = std::vector<std::pair<std::string, int64_t>>;

TEST_F(BeaconBatchScanTest, ABatchHandsOverOneActionEveryFifthOfASecondInListOrder) {
  BatchAnswers batch;
  beacon->batchPublishDps({}, 3);
  beacon->batchPublishDps({batch.action(wifi[0], "a"), batch.action(wifi[1], "b"), batch.action(wifi[2], "c")}, 3);
  ASSERT_TRUE(batch.reach(1));
  for (const auto& [advance, expected] : {std::pair{0.1, 1u}, std::pair{0.1, 2u}, std::pair{0.2, 3u}}) {
    clock.advanceSeconds(advance);
    ASSERT_TRUE(batch.reach(expected));
    EXPECT_EQ(batch.count(), expected) << "at most one action per step of the pace";
  }
  EXPECT_EQ(batch.all(), (Answers{{"a", VanyxDeviceCoreErrorCommunicationIllegal},
                                  {"b", VanyxDeviceCoreErrorCommunicationIllegal},
                                  {"c", VanyxDeviceCoreErrorCommunicationIllegal}}));
  clock.advanceSeconds(1);
  EXPECT_EQ(batch.count(), 3u);
}

TEST_F(BeaconBatchScanTest, ABeaconActionGoesOutOnTheBeaconChannelAndAGatewayDeviceAtOnce) {
  // A beacon sub-device of an online gateway, online itself: the device layer takes it before the pace.
  auto gateway = std::make_shared<VanyxSmartDeviceModel>();
  gateway->setDevId("gw-1");
  gateway->setProductId("gw-pid");
  gateway->setIsOnline(true);
  cache(gateway);
  auto sub = addV1Device("v1-sub", "A1:B2:C3:D4:E5:F7", kSimV1Key);
  sub->setDeviceType(kVanyxDeviceTypeBeacon);
  sub->setParentId("gw-1");
  sub->setIsOnline(true);
  sub->setCommunication(plan(12));
  cache(sub);
  sub = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("v1-sub");
  ASSERT_TRUE(beacon->gatewayOnlineOfDevice(sub));

  BatchAnswers batch;
  beacon->batchPublishDps({batch.action(wifi[0], "wifi"), batch.action(v1, "beacon"), batch.action(sub, "gateway")}, 0);
  // Before the clock moves: the gateway device's answer (whatever its road gave) and the first paced action.
  ASSERT_TRUE(batch.reach(2));
  std::set<std::string> early;
  for (const auto& [name, code] : batch.all()) early.insert(name);
  EXPECT_EQ(early, (std::set<std::string>{"gateway", "wifi"}));
  run(0.2);  // the beacon action is handed over, then its advert is heard and acknowledged
  run(4.0);
  ASSERT_TRUE(batch.reach(3));
  EXPECT_EQ(batch.all().at(2), (std::pair<std::string, int64_t>{"beacon", 0}));
  EXPECT_EQ(simV1->dpCommands().size(), 1u);
}

TEST_F(BeaconBatchScanTest, ANewBatchEndsTheEarlierPaceAndItsWaitingActionsAreCancelled) {
  BatchAnswers first, second;
  beacon->batchPublishDps({first.action(wifi[0], "a"), first.action(wifi[1], "b"), first.action(wifi[2], "c")}, 0);
  ASSERT_TRUE(first.reach(1));
  beacon->batchPublishDps({second.action(wifi[2], "x")}, 0);
  ASSERT_TRUE(first.reach(3));
  ASSERT_TRUE(second.reach(1));
  EXPECT_EQ(first.all(), (Answers{{"a", VanyxDeviceCoreErrorCommunicationIllegal},
                                  {"b", VanyxBeaconErrorTaskCancelled},
                                  {"c", VanyxBeaconErrorTaskCancelled}}));
  clock.advanceSeconds(1);
  EXPECT_EQ(first.count(), 3u) << "each action answers once";
  EXPECT_EQ(second.all(), (Answers{{"x", VanyxDeviceCoreErrorCommunicationIllegal}}));
}

// The analytics events the SDK posted, by type.
class EventRecorder {
 public:
  EventRecorder() {
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartAPMEventNotification), [this](const Notification& n) {
          std::lock_guard lock(mutex_);
          events_.push_back(n.userInfo);
        });
  }
  std::vector<Value> ofType(const std::string& type) {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    std::vector<Value> found;
    for (const auto& e : events_) {
      if (e.value("event", "") == type) found.push_back(e);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<Value> events_;
  // Last, so that it is removed (waiting for a call in flight) before what its block writes is destroyed.
  ObserverToken token_;
};

TEST_F(BeaconBatchScanTest, TheSharedScanRecordsOneEventPerKnownDeviceAndAnyStopStopsTheScanner) {
  const std::string type = "vanyx_15f1apepdcohyoqdj1iiv1zu9p8ciaxx";
  EventRecorder events;
  beacon->stopScan();
  settle();
  ASSERT_FALSE(scanner->isScanning());
  beacon->scanForSharedBeaconsWithDeviceIds({"v1a", "nobody", "wifi-1"});
  settle();
  EXPECT_TRUE(scanner->isScanning());
  const auto recorded = events.ofType(type);
  ASSERT_EQ(recorded.size(), 2u) << "the device missing from the cache gives none";
  const Value& attributes = recorded[0]["attributes"];
  EXPECT_EQ(attributes.value("device_id", ""), "v1a");
  EXPECT_EQ(attributes.value("mac", ""), "A1:B2:C3:D4:E5:F6");
  EXPECT_TRUE(attributes["startTime"].is_number_integer());

  beacon->stopScanShareBeaconWithDeviceId("someone-else");
  settle();
  EXPECT_FALSE(scanner->isScanning()) << "a stop is not per device";
  beacon->scanForSharedBeaconWithDeviceId(std::nullopt);
  settle();
  EXPECT_TRUE(scanner->isScanning()) << "no id: no event, and the scan still starts";
  EXPECT_EQ(events.ofType(type).size(), 2u);
  beacon->stopScanSharedBeaconsWithDeviceIds({});
  settle();
  EXPECT_FALSE(scanner->isScanning());

  int called = 0;
  std::optional<VanyxError> refusal;
  VanyxSmartBeaconManager::createBeaconGroupWithGroupName("g", "pid", "pcc", [&](const std::string&) { ++called; },
                                                          [&](const VanyxError& e) { refusal = e; });
  EXPECT_EQ(called, 0);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, 1501);
}

}  // namespace
}  // namespace vanyx::beacontest
