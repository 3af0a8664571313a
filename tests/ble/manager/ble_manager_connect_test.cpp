// The BLE manager's connect and disconnect roads on the manual clock: the capability check, a connected
// device, the 40 s search, the connection limit with its one retry, a failed keyed connect, the gateway-prior
// rule, disconnects, and the online flags a connect and a disconnect leave on the device and its neighbours.
#include "ble_manager_fixture.h"

#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_manager_utils.h"
#include "device/smart_device.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/records/device_ota_model.h"

namespace vanyx::blemanagertest {
namespace {

// The app's no-argument blocks of one connect, counted.
struct ConnectCall {
  // The counters are shared pointers copied into the blocks, so a block that runs after the test
  // body has ended still writes to live memory.
  std::shared_ptr<std::atomic<int>> successes = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> failures = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> onMain = std::make_shared<std::atomic<bool>>(true);
  VanyxSuccessHandler success() const {
    return [s = successes, m = onMain] {
      // The flag only ever goes to false, so a single call off the main queue marks the whole
      // connect.
      if (!isMainThread()) *m = false;
      ++*s;
    };
  }
  VanyxSuccessHandler failure() const {
    return [f = failures, m = onMain] {
      if (!isMainThread()) *m = false;
      ++*f;
    };
  }
  // 0 means the connect is still running. Both outcomes are added, so a connect that ended twice
  // would show as 2.
  int ended() const { return successes->load() + failures->load(); }
};

// A session manager whose keyed connect fails with 101.
class RefusingSession : public CountingSession {
 public:
  using CountingSession::connectWithDeviceInfo;
  // Answers inside the call and ignores the keys, so the manager's handling of a failure runs
  // without any radio traffic.
  void connectWithDeviceInfo(const VanyxBLEDevicePtr&, const std::string&, const std::optional<std::string>&,
                             const std::optional<std::string>&, VanyxSuccessHandler, VanyxFailureError failure) override {
    if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(101, "connect failure"));
  }
};

class BleManagerConnectTest : public BleManagerTest {
 protected:
  // The base set-up must come first, as it starts the SDK and signs in. The scan's agent is then
  // requested and settled before any test moves the clock.
  void SetUp() override {
    BleManagerTest::SetUp();
    manager().scan()->agent();
    settle();
  }
  // A missing entry comes back as an empty object, so value() returns the caller's default. The
  // checks below pass the opposite of what they expect, which makes a missing entry fail instead
  // of passing by chance.
  Value bleEntry(const std::string& devId) {
    const Value list = VanyxBLEOnlineStatus::sharedInstance().bleList();
    return list.is_object() && list.contains(devId) ? list[devId] : Value::object();
  }
  static constexpr uint64_t kBle = uint64_t{1} << 10;
};

// Both answers come with the main queue drained and the clock standing still, so neither can be
// the end of a search.
TEST_F(BleManagerConnectTest, ADeviceWithoutTheBleBitFailsAtOnceAndAConnectedOneSucceedsWithoutScan) {
  cacheDevice("capless0000000001", "caplessuuid000001", "", 0);
  ConnectCall none;
  manager().connectBLEWithUUID("caplessuuid000001", none.success(), none.failure());
  testbed::drainMainQueue();
  EXPECT_EQ(none.failures->load(), 1);
  EXPECT_EQ(none.successes->load(), 0);
  EXPECT_FALSE(registry().findDeviceInfoWithUUID("caplessuuid000001"));  // no session, no connect event

  cacheDevice("connected00000001", "connecteduuid0001", "", kBle);
  session("connecteduuid0001", VanyxBLEDeviceStateConnected);
  ConnectCall done;
  manager().connectBLEWithUUID("connecteduuid0001", done.success(), done.failure());
  testbed::drainMainQueue();
  EXPECT_EQ(done.successes->load(), 1);
  EXPECT_EQ(done.failures->load(), 0);
  EXPECT_TRUE(done.onMain->load());
}

TEST_F(BleManagerConnectTest, TheSearchEndsAfterFortySecondsOnTheManualClock) {
  cacheDevice("absent00000000001", "absentuuid0000001", "", kBle);
  ConnectCall call;
  manager().connectBLEWithUUID("absentuuid0000001", call.success(), call.failure());
  advance(39.9);
  EXPECT_EQ(call.ended(), 0);
  // 39.9 + 0.2 = 40.1 s, just past the limit, while the step before stopped just short of it.
  advance(0.2);
  testbed::drainMainQueue();
  EXPECT_EQ(call.failures->load(), 1);
  EXPECT_EQ(call.successes->load(), 0);
  EXPECT_TRUE(call.onMain->load());
}

TEST_F(BleManagerConnectTest, TheSeventhDeviceMakesRoomOnceAndSearchesAMomentLater) {
  // Six connected sessions fill the limit. Their active times run from 100 to 105, which makes
  // links[0] the oldest.
  std::vector<std::shared_ptr<CountingSession>> links;
  for (int i = 0; i < 6; ++i) {
    links.push_back(session("linked" + std::to_string(i), VanyxBLEDeviceStateConnected,
                            [i](VanyxBLEDeviceFields& f) { f.activeTime = 100 + i; }));
  }
  cacheDevice("seventh0000000001", "seventhuuid000001", "", kBle);
  ConnectCall call;
  manager().connectBLEWithUUID("seventhuuid000001", call.success(), call.failure());
  // Sums over all links, so a second disconnect would be noticed whichever session it hit.
  auto disconnects = [&] {
    int n = 0;
    for (const auto& link : links) n += link->disconnects.load();
    return n;
  };
  // Nothing is settled before this check, so room has to be made within the connect call itself.
  EXPECT_EQ(links[0]->disconnects.load(), 1);  // the least recently active one
  EXPECT_EQ(disconnects(), 1);
  // 0.1 s is still before the retry at 0.2 s, and the call must not have ended yet.
  advance(0.1);
  EXPECT_EQ(call.ended(), 0);
  // The retry 0.2 s after starts the search without checking the limit again; the search then runs out.
  advance(40.2);
  // The clock now stands at 0.1 + 40.2 = 40.3 s. The search began at 0.2 s and ran out at 40.2 s,
  // so its failure is due.
  testbed::drainMainQueue();
  EXPECT_EQ(call.failures->load(), 1);
  EXPECT_EQ(disconnects(), 1);
}

TEST_F(BleManagerConnectTest, AFailedKeyedConnectLeavesStateOneAndNoSession) {
  // Built by hand because the session helper always installs a CountingSession, and this test
  // needs the refusing one.
  auto device = VanyxBLEDeviceInfo::initWithUUID("refusinguuid00001", "");
  auto config = std::make_shared<RefusingSession>();
  device->setConfigManager(config);
  device->updateFields([](VanyxBLEDeviceFields& f) {
    f.state = VanyxBLEDeviceStateConnecting;
    f.devId = "refusing000000001";
  });
  // Registered before the connect, so that its absence afterwards proves the failure removed it.
  registry().addDeviceInfo(device);
  auto code = std::make_shared<std::atomic<int64_t>>(0);
  manager().connectWithDeviceInfo(device, "lk", std::nullopt, std::nullopt, nullptr,
                                  [code](const VanyxError& e) { *code = e.code; });
  testbed::drainMainQueue();
  EXPECT_EQ(code->load(), 101);
  // The manager disconnects once to clean up, although the link never came up.
  EXPECT_EQ(config->disconnects.load(), 1);
  EXPECT_FALSE(registry().findDeviceInfoWithUUID("refusinguuid00001"));
  // The test's own pointer keeps the device readable after the registry has let go of it.
  EXPECT_EQ(device->state(), VanyxBLEDeviceStateKnown);
}

TEST_F(BleManagerConnectTest, AGatewayPriorDeviceUnderAnOnlineGatewayIsAnsweredWithoutAScan) {
  auto gateway = cacheDevice("gateway0000000001", "gatewayuuid000001", "", 1);
  // The online state is set on a copy that is then added again, so the cache receives it as an
  // update.
  auto updated = std::make_shared<VanyxSmartDeviceModel>(*gateway);
  updated->setIsOnline(true);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(updated);
  testbed::waitForCoreCacheWrites();
  auto child = std::make_shared<VanyxSmartDeviceModel>();
  child->setDevId("gwchild0000000001");
  child->setUuid("gwchilduuid000001");
  // The child has the BLE bit, so the failure below cannot come from the capability check.
  child->setCapability(kBle);
  child->setHomeId(kHomeId);
  child->setParentId("gateway0000000001");
  child->setConfigMetas(Value{{"bluetooth_gateway_prior", 1}});
  VanyxCoreCacheService::sharedInstance().addDeviceModel(child);
  testbed::waitForCoreCacheWrites();
  auto gatewayDevice = VanyxSmartDevice::deviceWithDeviceId("gateway0000000001");
  // The rule only applies under an online gateway. Without one the connect would start a search,
  // and no failure would have arrived by the time it is checked.
  if (!gatewayDevice || !gatewayDevice->deviceModel() || !gatewayDevice->deviceModel()->isOnline()) {
    GTEST_SKIP() << "the cached gateway does not read as online";
  }
  ConnectCall call;
  manager().connectBLEWithUUID("gwchilduuid000001", call.success(), call.failure());
  testbed::drainMainQueue();
  // A search would end in failure too, but only after 40 s. The clock has not moved, so this is
  // the immediate answer.
  EXPECT_EQ(call.failures->load(), 1);
  EXPECT_FALSE(registry().findDeviceInfoWithUUID("gwchilduuid000001"));
}

TEST_F(BleManagerConnectTest, DisconnectsFailWith122WithoutSessionAndMarkTheSessionOffline) {
  // Shared so the block can store its error safely whenever it runs; the empty optional shows that
  // no failure has arrived.
  auto error = std::make_shared<std::optional<VanyxError>>();
  manager().disconnectBLEWithUUID("nobodyuuid0000001", nullptr, [error](const VanyxError& e) { *error = e; });
  testbed::drainMainQueue();
  ASSERT_TRUE(error->has_value());
  EXPECT_EQ((*error)->code, 122);
  EXPECT_EQ((*error)->domain, "com.ble.www");
  EXPECT_EQ((*error)->message, "device is not connect");

  auto config = session("linkeduuid0000001", VanyxBLEDeviceStateConnected);
  auto done = std::make_shared<std::atomic<int>>(0);
  manager().disconnectBLEWithUUID("linkeduuid0000001", [done] { ++*done; }, nullptr);
  testbed::drainMainQueue();
  EXPECT_EQ(done->load(), 1);
  EXPECT_EQ(config->disconnects.load(), 1);
  // An asked-for disconnect leaves the session registered and marks it offline, unlike the failed
  // keyed connect, which removes it.
  EXPECT_EQ(registry().findDeviceInfoWithUUID("linkeduuid0000001")->state(), VanyxBLEDeviceStateOffline);
}

TEST_F(BleManagerConnectTest, OnlineFlagsAfterConnectAndDisconnect) {
  // A beacon-key device stays online as a beacon; accessories lose BLE; followers lose their follower flag.
  auto record = [](const std::string& devId, const std::string& beaconKey, const std::string& capability) {
    auto ota = std::make_shared<VanyxSmartDeviceOTAModel>();
    ota->setDevId(devId);
    ota->setBeaconKey(beaconKey);
    // The capability is a hex string: "0004" is 1 << 2 and "0200" is 1 << 9.
    ota->setBluetoothCapability(capability);
    VanyxCoreCacheService::sharedInstance().updateDeviceOtaMode(ota);
  };
  cacheDevice("beaconkeydev00001", "beaconkeyuuid0001", "", kBle);
  record("beaconkeydev00001", "b0b1", "0004");  // bit 2
  cacheDevice("fittingmain000001", "fittingmainuuid01", "", kBle);
  record("fittingmain000001", "", "0200");  // bit 9
  auto accessory = cacheDevice("accessory00000001", "accessoryuuid0001", "", kBle);
  auto leader = cacheDevice("leader00000000001", "leaderuuid0000001", "", kBle);
  auto leaderModel = std::make_shared<VanyxSmartDeviceModel>(*leader);
  leaderModel->setMeta(Value{{"bluetoothLeadFollowAttr", 1}});
  VanyxCoreCacheService::sharedInstance().addDeviceModel(leaderModel);
  auto follower = cacheDevice("follower000000001", "followeruuid00001", "", kBle);
  // The communication node ties each neighbour to its main device. Both ties are made the same
  // way; what differs is the main device, one with capability bit 9 and one with the lead-follow
  // attribute.
  for (auto [model, node] : {std::pair{accessory, "fittingmain000001"}, std::pair{follower, "leader00000000001"}}) {
    auto child = std::make_shared<VanyxSmartDeviceModel>(*model);
    child->setLocalCommunicationNode(node);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(child);
  }
  // Cache writes finish later, so the flags must not be touched before the records and ties are in
  // place.
  testbed::waitForCoreCacheWrites();
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  // Both neighbours start with both flags set, so the end state shows which one each of them lost.
  for (const char* devId : {"accessory00000001", "follower000000001"}) {
    online.updateBLEOnlineStatusWithDevId(devId, true);
    online.updateBleSlaveOnlineStatusWithDevId(devId, true);
  }
  // These sessions are never registered; the manager gets them directly and the device id is the
  // only field filled in.
  auto sessionOf = [&](const std::string& uuid, const std::string& devId) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    device->updateFields([&](VanyxBLEDeviceFields& f) { f.devId = devId; });
    return device;
  };
  for (const char* devId : {"beaconkeydev00001", "fittingmain000001", "leader00000000001"}) {
    manager().updateBLEOnlineStatus(sessionOf(std::string(devId) + "u", devId), true);
    EXPECT_EQ(bleEntry(devId).value("isOnline", false), true) << devId;
    // Going offline right after online is the step that changes the neighbours' flags checked
    // below.
    manager().updateBLEOnlineStatus(sessionOf(std::string(devId) + "u", devId), false);
    EXPECT_EQ(bleEntry(devId).value("isOnline", true), false) << devId;
  }
  EXPECT_EQ(bleEntry("beaconkeydev00001").value("isBeaconOnline", false), true);
  EXPECT_EQ(bleEntry("fittingmain000001").value("isBeaconOnline", true), false);
  // The accessory loses isOnline and keeps isSlaveOnline, while the follower does the reverse.
  // Checking both flags on each catches an update that clears too much.
  EXPECT_EQ(bleEntry("accessory00000001").value("isOnline", true), false);
  EXPECT_EQ(bleEntry("accessory00000001").value("isSlaveOnline", false), true);
  EXPECT_EQ(bleEntry("follower000000001").value("isSlaveOnline", true), false);
  EXPECT_EQ(bleEntry("follower000000001").value("isOnline", false), true);
}

}  // namespace
}  // namespace vanyx::blemanagertest
