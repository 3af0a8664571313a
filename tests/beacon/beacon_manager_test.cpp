// The beacon manager as the app meets it, on the virtual air under the manual clock: the road it builds,
// DP publishing with its local state, resets of both generations, the discovery and remote-control
// callbacks, the app's answers on the agent channel, and the scans it starts.
#include "beacon/beacon_operations_fixture.h"
#include "beacon/command/beacon_frame_utils.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "device/smart_device.h"
#include "foundation/notification_center.h"

namespace vanyx::beacontest {
namespace {

using testbed::SimulatedQuickBeacon;
using testbed::SimulatedV1Beacon;

constexpr const char* kQuickMac = "c0ffee000001";
constexpr uint64_t kBeaconCapability = uint64_t{1} << 21;

// What the app heard, in order.
class AppDelegate : public VanyxSmartBeaconManagerDelegate {
 public:
  // A model without a MAC is logged as "info ?", so a missing address shows up as a mismatch in
  // the expected list instead of throwing inside the callback.
  void didDiscoveryDeviceWithDeviceInfo(const std::shared_ptr<VanyxBLEAdvModel>& info) override {
    add("info " + info->mac.value_or("?"));
  }
  void didDiscoveryDeviceWithUUID(const std::string& uuid, const std::string& productKey) override {
    add("uuid " + uuid + " [" + productKey + "]");
  }
  // The queue is checked here, while the callback is running, and stored as text. Asking later,
  // from the test body, would tell nothing about where the manager made the call.
  void didReceiveChannelResponseWithAction(int64_t action, const std::string& deviceId,
                                           const VanyxSmartBeaconResponseModel& model) override {
    add("channel " + std::to_string(action) + " " + deviceId + " " + model.authDeviceMac + " " +
        std::to_string(model.groupId) + " " + model.authDeviceS1 + (mainQueue()->isCurrent() ? " main" : " off-main"));
  }
  // Drains the main queue before taking the lock. Callbacks waiting there call add(), which locks
  // the same non-recursive mutex, so draining with the lock held could deadlock. The exchange
  // empties the log, and the next take() shows just what came in between.
  std::vector<std::string> take() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The success or failure a manager operation answered.
struct Answer {
  std::mutex mutex;
  // Counts successes and failures together, so a count of 1 means the operation answered exactly
  // once. An operation that reported both outcomes would show 2.
  int calls = 0;
  std::optional<VanyxError> error;
  // The handlers capture this object by address, so an Answer has to stay alive until the
  // operation can no longer call back. The tests declare it before the request and move the clock
  // on past the answer.
  VanyxSuccessHandler success() {
    return [this] {
      std::lock_guard lock(mutex);
      ++calls;
    };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) {
      std::lock_guard lock(mutex);
      ++calls;
      error = e;
    };
  }
  // Runs pending main-queue work first, outside the lock, because a handler delivered there takes
  // the same mutex.
  int count() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return calls;
  }
  // Does not drain the main queue, so call count() first. Returns 0 when no failure was stored,
  // which is also what a success leaves.
  int64_t code() {
    std::lock_guard lock(mutex);
    return error ? error->code : 0;
  }
};

class BeaconManagerTest : public BeaconOperationsTest {
 protected:
  // Puts two device records in the cache and two simulated beacons on the air that match them, one
  // pair for each generation. The app member already exists when this body runs, because default
  // member initialisers come first, so it can be set as delegate here.
  BeaconManagerTest() : BeaconOperationsTest(true) {
    v1 = cachedV1("v1a", "A1:B2:C3:D4:E5:F6", kSimV1Key);
    quick = cachedQuick("qa", kSimQuickNode, kSimQuickKey, kQuickMac);
    for (auto& d : {v1, quick}) {
      d->setDeviceType(kVanyxDeviceTypeBeacon);
      d->setCapability(kBeaconCapability);
    }
    quick->setUuid("quick-uuid");
    cacheNodeRecord();
    simV1 = SimulatedV1Beacon::create(*air, {kSimV1Mac, kSimV1Key});
    simQuick = SimulatedQuickBeacon::create(*air, {kSimQuickNode, kSimQuickKey, kSimHomeBeaconKey, 1, kQuickMac});
    beacon->setDelegate(app);
  }
  // The status handler is shared by the whole process and one test switches automatic scanning
  // off. Switching it on again here keeps that from leaking into later tests, whichever way the
  // test ended.
  ~BeaconManagerTest() override { VanyxBLEStatusHandler::sharedInstance().setAutoScanning(true); }

  // Waits for cache writes and then for the main queue before reading, so a record still being
  // written is not mistaken for a missing one. An unknown device gives a null Value.
  Value localDps(const std::string& devId) {
    testbed::waitForCoreCacheWrites();
    testbed::drainMainQueue();
    auto record = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    return record ? record->dps() : Value();
  }

  std::shared_ptr<AppDelegate> app = std::make_shared<AppDelegate>();
  std::shared_ptr<VanyxSmartDeviceModel> v1, quick;
  std::shared_ptr<SimulatedV1Beacon> simV1;
  std::shared_ptr<SimulatedQuickBeacon> simQuick;
};

TEST_F(BeaconManagerTest, TheManagerBuildsOneRoadAndItsLookupsSearchTheAppsHome) {
  ASSERT_TRUE(manager && receiver && scanner && config);
  EXPECT_EQ(VanyxSmartBeaconManager::sharedInstance(), beacon);
  beacon->setup();
  EXPECT_EQ(beacon->peripheralManager(), manager) << "set-up is safe to repeat";
  EXPECT_TRUE(beacon->isPoweredOn());
  EXPECT_EQ(vanyxbDevicesOfCurrentHome().size(), 2u) << "no list from the app: the device cache";

  // A delegate that supplies its own device list. It overrides nothing but the data source, and
  // the list is built on each call from the current device.
  class HomeList : public VanyxSmartBeaconManagerDelegate {
   public:
    std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> deviceListDataSource() override {
      return std::vector<std::shared_ptr<VanyxSmartDeviceModel>>{device};
    }
    std::shared_ptr<VanyxSmartDeviceModel> device;
  };
  auto home = std::make_shared<HomeList>();
  home->device = quick;
  // From here the lookups use the app's list of one device. The version 1 beacon is still in the
  // device cache, yet its MAC finds nothing, which shows that the list replaces the cache and is
  // not merged with it.
  beacon->setDelegate(home);
  EXPECT_EQ(queryDeviceFromCacheWithMac("a1b2c3d4e5f6"), nullptr) << "the app's list holds only the quick beacon";
  EXPECT_EQ(queryDeviceFromCacheWithUUID(quick->uuid()), quick);
}

TEST_F(BeaconManagerTest, APublishReachesTheDeviceAndItsStateIsRecordedOnlyWhenTheCommandWasAccepted) {
  struct Row {
    const char* what;
    std::string devId;
    Value dps;
  };
  // DP 1 (bool) only: the common DP update checks values against the schema, whose value DP has no range.
  const Row rows[] = {{"version 1", "v1a", Value{{"1", true}}}, {"quick beacon", "qa", Value{{"1", false}}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Answer answer;
    beacon->publishDpsWithDevicId(row.devId, row.dps, answer.success(), answer.failure());
    // Read before run() moves the manual clock, so the state has to be recorded on acceptance and
    // not when the task finishes. The final answer is checked after the 4 seconds.
    EXPECT_EQ(localDps(row.devId), row.dps) << "recorded as soon as the command was accepted";
    run(4.0);
    EXPECT_EQ(answer.count(), 1);
    EXPECT_FALSE(answer.error);
  }
  EXPECT_EQ(simV1->dpCommands().size(), 1u);
  EXPECT_EQ(simQuick->dpCommands().size(), 1u);

  // Refused before any task exists: nothing is recorded.
  Answer unencodable;
  // A bare number is not a dictionary of DPs, so encoding fails. The failure has to arrive without
  // the clock moving, as there is no run() before the count.
  beacon->publishDpsWithDevicId("v1a", Value(5), unencodable.success(), unencodable.failure());
  EXPECT_EQ(unencodable.count(), 1);
  EXPECT_EQ(unencodable.code(), VanyxBeaconErrorInvalidDps);
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  Answer off;
  beacon->publishDpsWithDevicId("v1a", Value{{"1", false}}, off.success(), off.failure());
  EXPECT_EQ(off.count(), 1);
  EXPECT_EQ(off.code(), VanyxBeaconErrorPeripheralState);
  // The refused publish asked for false. The record still holds true from the first row of the
  // table, so a refused command leaves the earlier state alone.
  EXPECT_EQ(localDps("v1a"), (Value{{"1", true}}));
  air->setPhoneState(BleManagerState::poweredOn);
  // Goes past the check that follows 2 s after power-on, so that it runs inside this test.
  run(2.1);
}

TEST_F(BeaconManagerTest, AResetReportsItsTasksOutcomeForEachGeneration) {
  Answer v1Reset;
  beacon->resetWithDevId("v1a", v1Reset.success(), v1Reset.failure());
  run(3.0);
  EXPECT_EQ(v1Reset.count(), 1);
  EXPECT_FALSE(v1Reset.error) << "the advert went out";
  EXPECT_TRUE(simV1->wasReset());

  Answer quickReset;
  beacon->resetWithDevId("qa", quickReset.success(), quickReset.failure());
  run(3.5);
  EXPECT_EQ(quickReset.count(), 1);
  EXPECT_FALSE(quickReset.error) << "the device answered with management code 2";

  // From here the simulated device no longer answers, so the same request that succeeded above has
  // to end in a timeout. The run is longer, 7 s against 3.5 s, to let the task give up by itself.
  simQuick->setFault(testbed::BeaconFault::silence);
  Answer silent;
  beacon->resetWithDevId("qa", silent.success(), silent.failure());
  run(7.0);
  ASSERT_EQ(silent.count(), 1);
  EXPECT_EQ(silent.code(), VanyxBeaconErrorResponseTimeout) << "the task's own error";

  // An id with no record fails without the clock moving, so there is no run() between the request
  // and the check.
  Answer unknown;
  beacon->resetWithDevId("nobody", unknown.success(), unknown.failure());
  ASSERT_EQ(unknown.count(), 1);
  EXPECT_EQ(unknown.code(), VanyxBeaconErrorInvalidDevice);
}

TEST_F(BeaconManagerTest, AnUnpairedDeviceReachesBothDiscoveryCallbacksOnceInOrder) {
  auto fresh = SimulatedV1Beacon::create(*air, {"0a0b0c0d0e0f", kSimV1KeyB, false});
  // The announcement comes in three packets, 0 to 2. The log is read once after the last one, so a
  // callback made for a single packet would appear as an extra line.
  for (int packet = 0; packet < 3; ++packet) {
    fresh->announcePacket(packet);
    run(0.3);
  }
  EXPECT_EQ(app->take(), (std::vector<std::string>{"info 0a0b0c0d0e0f", "uuid 0a0b0c0d0e0f []"}));
}

TEST_F(BeaconManagerTest, APowerCycleForgetsAnAnnouncementUnderAssemblyAndScanningResumes) {
  auto fresh = SimulatedV1Beacon::create(*air, {"0a0b0c0d0e0f", kSimV1KeyB, false});
  fresh->announcePacket(0);
  fresh->announcePacket(1);
  // Two of the three packets are now held, with the clock moved by 0.3 s as in the test above,
  // where such gaps do not stop the announcement from completing.
  run(0.3);
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  EXPECT_FALSE(beacon->isPoweredOn());
  air->setPhoneState(BleManagerState::poweredOn);
  run(2.5);
  EXPECT_TRUE(beacon->isPoweredOn());
  EXPECT_TRUE(scanner->isScanning()) << "the check 2 s after power-on starts scanning for the cached beacons";
  // Without the power cycle this last packet would complete the announcement.
  fresh->announcePacket(2);
  run(0.3);
  EXPECT_TRUE(app->take().empty()) << "packets 0 and 1 were forgotten";
}

TEST_F(BeaconManagerTest, RemoteControlDataBecomesAChannelResponseOnTheMainQueue) {
  // The nine bytes split as six of MAC, one of group id and two of S1: a1a2a3a4a5a6, 03, b1b2.
  // Sub-command 6 is reported as action -1, and 7 below as action 0.
  simV1->sendAgentRequest(6, vanyxsdk_dataFromHexString("a1a2a3a4a5a603b1b2"));
  run(0.3);
  simV1->sendAgentRequest(7, vanyxsdk_dataFromHexString("0102030405060708ff"));
  run(0.3);
  EXPECT_EQ(app->take(), (std::vector<std::string>{"channel -1 v1a a1a2a3a4a5a6 3 b1b2 main",
                                                   "channel 0 v1a 010203040506 7 08ff main"}));
  // What the air cannot carry: data shorter than the nine bytes.
  beacon->handleReceiveData(vanyxsdk_dataFromHexString("a1a2a3a4a5a603b1"), "v1a", -1);
  // Differs from the short call above in length and in action. The single line expected carries
  // action 0, so it can only come from this call, and the eight-byte one was dropped.
  beacon->handleReceiveData(vanyxsdk_dataFromHexString("a1a2a3a4a5a603b1b2"), "v1a", 0);
  EXPECT_EQ(app->take(), (std::vector<std::string>{"channel 0 v1a a1a2a3a4a5a6 3 b1b2 main"}));
}

TEST_F(BeaconManagerTest, TheAppsChannelAnswersGoOutByActionAndOnlyWithAMac) {
  struct Row {
    int64_t action;
    std::optional<uint8_t> subCommand;  // none: nothing on the air
  };
  // These actions map to the sub-command seven higher: -1 to 6, 0 to 7 and 1 to 8. Action 4 has no
  // sub-command, and the request is dropped.
  const Row rows[] = {{-1, 6}, {0, 7}, {1, 8}, {4, std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.action);
    const size_t before = simV1->channelParams().size();
    VanyxSmartBeaconRequestModel request;
    request.authResult = true;
    request.checkResult = true;
    // 0x102 does not fit in one byte, so the last byte sent tells which part is kept: 0x02, not
    // 0x01.
    request.groupId = 0x102;
    request.authDeviceMac = "112233445566";
    beacon->publishChannelRequestWithAction(row.action, "v1a", request);
    run(3.5);
    const auto params = simV1->channelParams();
    if (!row.subCommand) {
      EXPECT_EQ(params.size(), before);
      continue;
    }
    ASSERT_EQ(params.size(), before + 1);
    EXPECT_EQ(params.back().at(0), *row.subCommand);
    EXPECT_EQ(params.back().back(), 0x02) << "the low byte of the group offset";
  }
  // The same action as the first row but with no MAC set, so the missing address is what stops it.
  // The closing check also makes sure that no timer or task is left behind.
  VanyxSmartBeaconRequestModel noMac;
  const size_t before = simV1->channelParams().size();
  beacon->publishChannelRequestWithAction(-1, "v1a", noMac);
  run(3.5);
  EXPECT_EQ(simV1->channelParams().size(), before);
  EXPECT_TRUE(nothingScheduled());
}

TEST_F(BeaconManagerTest, TheBLEDeviceCheckStartsScanningOnlyWithAutomaticScanningAndACachedBeacon) {
  // Stops any scan already running, otherwise the later checks could not tell whether the
  // notification started it. The cached beacons stay the same in both halves, so the
  // automatic-scanning switch is the one difference.
  scanner->stopScanning();
  settle();
  VanyxBLEStatusHandler::sharedInstance().setAutoScanning(false);
  NotificationCenter::defaultCenter().post(kNotificationCheckBLEDevice, Value());
  testbed::drainMainQueue();
  settle();
  EXPECT_FALSE(scanner->isScanning());
  VanyxBLEStatusHandler::sharedInstance().setAutoScanning(true);
  NotificationCenter::defaultCenter().post(kNotificationCheckBLEDevice, Value());
  testbed::drainMainQueue();
  settle();
  EXPECT_TRUE(scanner->isScanning());
}

TEST_F(BeaconManagerTest, TheMeshRecordsAppKeyBecomesTheHomesBeaconKey) {
  const std::string appKey = "ffeeddccbbaa99887766554433221100";
  beacon->updateBeaconMesh(VanyxBeaconMeshKeys{0, "bm7", appKey});  // home 0: ignored
  beacon->updateBeaconMesh(std::nullopt);
  // The one update of the three that counts: it has both a record and a non-zero home. The query
  // below has to call back before it returns, since the result is checked on the next line.
  beacon->updateBeaconMesh(VanyxBeaconMeshKeys{kSimHome, "bm7", appKey});
  testbed::drainMainQueue();
  std::shared_ptr<VanyxBNodeSnModel> record;
  config->queryNodeWithHomeId(kSimHome, [&](std::shared_ptr<VanyxBNodeSnModel> r, std::optional<VanyxError>) { record = r; });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->beaconKey, appKey);
}

TEST_F(BeaconManagerTest, WithBluetoothWorkDisabledEveryRequestFailsAtOnceUntilItIsEnabled) {
  // The shared manager is dropped first, so the instance created below starts with Bluetooth work
  // disabled. Creating it before the disable call would test a manager that already had its
  // scanner.
  VanyxSmartBeaconManager::resetForTesting();
  VanyxSmartBeaconManager::disableBLECapability(true);
  auto off = VanyxSmartBeaconManager::sharedInstance();
  EXPECT_FALSE(off->peripheralManager());
  EXPECT_FALSE(off->scanner());
  Answer publish, reset;
  off->publishDpsWithDevicId("v1a", Value{{"1", true}}, publish.success(), publish.failure());
  off->resetWithDevId("v1a", reset.success(), reset.failure());
  std::atomic<int> pinged{0};
  off->checkOnlineStateForDevice(v1, [&](bool ok, const Value&, const std::optional<VanyxError>& error) {
    // Adds 1 for the expected failure and 100 for anything else. A total of 1 therefore proves one
    // call with the right error; two correct calls would give 2.
    pinged += (!ok && error && error->code == VanyxBeaconErrorPeripheralState) ? 1 : 100;
  });
  EXPECT_EQ(publish.count(), 1);
  EXPECT_EQ(publish.code(), VanyxBeaconErrorPeripheralState);
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(reset.code(), VanyxBeaconErrorPeripheralState);
  EXPECT_EQ(pinged.load(), 1);
  EXPECT_FALSE(localDps("v1a").contains("1")) << "nothing recorded";
  // Enabling gives the existing instance its peripheral manager and scanner. The last check makes
  // sure that callers holding the old pointer still have the shared one.
  VanyxSmartBeaconManager::disableBLECapability(false);
  EXPECT_TRUE(off->peripheralManager());
  EXPECT_TRUE(off->scanner());
  EXPECT_EQ(VanyxSmartBeaconManager::sharedInstance(), off);
}

}  // namespace
}  // namespace vanyx::beacontest
