// What a host does with a BLE device, through the SDK's public entries only: listen, see an unpaired Security
// device on the radio, pair it into the home, publish a DP through the device object, lose the link at the
// device, reconnect with a connect request, publish again and remove it. Each step must reach the simulated
// device.
#include "ble_manager_fixture.h"

#include "device/smart_device.h"
#include "testbed/ble/security_pairing_world.h"

namespace vanyx::blemanagertest {
namespace {

constexpr uint16_t kHostRoadDpCommand = 0x0027;  // the DP command of protocol 4 and later
constexpr uint16_t kHostRoadUnpairCommand = 0x0005;

class HostAppDelegate : public VanyxSmartBLEManagerDelegate {
 public:
  void didDiscoveryDeviceWithUUID(const std::string& uuid, const std::string& productKey) override {
    std::lock_guard lock(mutex);
    discoveries.push_back(uuid + " " + productKey);
  }
  // "failed <domain> <code> <message> <uuid>" for a pairing's end without a device.
  void bleManager(VanyxSmartBLEManager&, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                  const std::optional<VanyxError>& error) override {
    if (device || !error) return note("paired");
    note("failed " + error->domain + " " + std::to_string(error->code) + " " + error->message + " " +
         error->userInfo.value("uuid", std::string("-")));
  }
  bool discovered(const std::string& entry) {
    std::lock_guard lock(mutex);
    return std::find(discoveries.begin(), discoveries.end(), entry) != discoveries.end();
  }
  // What the host heard, delegate and blocks together, in order.
  void note(const std::string& line) {
    std::lock_guard lock(mutex);
    heard.push_back(line);
  }
  std::vector<std::string> heardSoFar() {
    std::lock_guard lock(mutex);
    return heard;
  }
  std::mutex mutex;
  std::vector<std::string> discoveries;
  std::vector<std::string> heard;
};

class BleHostRoadTest : public BleManagerTest {
 protected:
  // The Security lamp the host pairs: the cloud holds its keys and it advertises unbound.
  static testbed::SecurityDeviceKeys lampKeys() {
    testbed::SecurityDeviceKeys keys;
    keys.uuid = "hostroaduuid00000001";
    keys.devId = "vdevhostroad00000001";
    keys.localKey = "LocalKey0123abcd";
    keys.secretKey = "SecretKey0123456";
    keys.signHex = "a1b2c3d4";
    keys.authKey = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    keys.srand = Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
    return keys;
  }
  static testbed::SecurityDeviceProfile lampProfile() {
    testbed::SecurityDeviceProfile profile;
    profile.pv = "4.8";
    profile.gattVersion = 4;
    profile.advertVersion = 4;
    profile.bound = false;
    return profile;
  }
};

TEST_F(BleHostRoadTest, PairPublishLoseTheLinkReconnectAndPublishAgain) {
  const auto keys = lampKeys();
  const auto profile = lampProfile();
  ble.addPairingDevice(testbed::securityPairingDevice(profile, keys));
  auto peer = securityDevice(profile, keys);

  // Listening: the host's delegate hears of the unpaired device.
  auto host = std::make_shared<HostAppDelegate>();
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  manager.setDelegate(host);
  manager.startListening(false);
  ASSERT_TRUE(pacedUntil([&] { return host->discovered(keys.uuid + " pidtest1"); }));

  // Pairing into the home.
  auto paired = std::make_shared<std::atomic<int>>(0);
  manager.activeBLEWithUUID(
      keys.uuid, kHomeId, "pidtest1",
      [paired](const std::shared_ptr<VanyxSmartDeviceModel>& model) { *paired = model ? 1 : 3; },
      [paired] { *paired = 2; });
  ASSERT_TRUE(pacedUntil([&] { return paired->load() != 0; }));
  waitForCloud();
  ASSERT_EQ(paired->load(), 1);
  ASSERT_TRUE(peer->isBound());

  // The host refreshes its home, which brings the device's record with its product's schema.
  ASSERT_TRUE(run([](VanyxSuccessHandler ok, VanyxFailureError fail) {
    VanyxSmartHome::homeWithHomeId(kHomeId)->getHomeDataWithSuccess([ok](const auto&) { ok(); }, fail);
  }));
  settle();

  // A DP through the device object reaches the device, which acknowledges it.
  auto device = VanyxSmartDevice::deviceWithDeviceId(keys.devId);
  ASSERT_TRUE(device);
  // "ok", or the failure's code and message.
  auto publish = [&](const Value& dps) {
    auto outcome = std::make_shared<std::atomic<int>>(0);
    auto text = std::make_shared<std::string>("ok");
    device->publishDps(dps, [outcome] { *outcome = 1; }, [outcome, text](const VanyxError& error) {
      *text = std::to_string(error.code) + " " + error.message;
      *outcome = 2;
    });
    EXPECT_TRUE(pacedUntil([&] { return outcome->load() != 0; }));
    return *text;
  };
  ASSERT_EQ(publish(Value{{"20", true}}), "ok");
  ASSERT_EQ(peer->commandsOfType(kHostRoadDpCommand).size(), 1u);

  // The device drops the link and advertises again; a direct connect request brings it back.
  peer->dropConnection();
  ASSERT_TRUE(pacedUntil([&] { return !device->deviceModel()->isOnline(); }));
  peer->readvertise();
  VanyxDeviceConnectParams params;
  params.connectType = 1;
  params.setConnectTimeoutMills(20000);
  auto connected = std::make_shared<std::atomic<int>>(0);
  device->connectDeviceWithParams(params, [connected] { *connected = 1; },
                                  [connected](const VanyxError&) { *connected = 2; });
  ASSERT_TRUE(pacedUntil([&] { return connected->load() != 0; }));
  ASSERT_EQ(connected->load(), 1);

  ASSERT_EQ(publish(Value{{"20", false}}), "ok");
  EXPECT_EQ(peer->commandsOfType(kHostRoadDpCommand).size(), 2u);

  // Removal: the cloud first, then the device is told to unpair and forgets its binding.
  auto removed = std::make_shared<std::atomic<int>>(0);
  device->remove([removed] { *removed = 1; }, [removed](const VanyxError&) { *removed = 2; });
  ASSERT_TRUE(pacedUntil([&] { return removed->load() != 0; }));
  EXPECT_EQ(removed->load(), 1);
  EXPECT_TRUE(pacedUntil([&] { return !peer->isBound(); }));
  EXPECT_EQ(peer->commandsOfType(kHostRoadUnpairCommand).size(), 1u);
  manager.stopListening(true);
  manager.setDelegate({});
}

// A host that pairs before the radio reported "on" hears why: the delegate gets the Bluetooth check's 114
// with the uuid, then the failure block runs, once. Nothing follows once the radio is on and the clock moves
// on, and neither the device nor the cloud heard of the pairing.
TEST_F(BleHostRoadTest, APairingAskedForBeforeTheRadioIsOnFailsOnceAndTheDelegateHearsWhy) {
  const auto keys = lampKeys();
  const auto profile = lampProfile();
  ble.addPairingDevice(testbed::securityPairingDevice(profile, keys));
  auto peer = securityDevice(profile, keys);
  auto host = std::make_shared<HostAppDelegate>();
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  manager.setDelegate(host);
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  ASSERT_FALSE(manager.isPoweredOn());
  waitForCloud();
  fixture.cloud().clearCalls();

  manager.activeBLEWithUUID(
      keys.uuid, kHomeId, "pidtest1", [host](const std::shared_ptr<VanyxSmartDeviceModel>&) { host->note("success block"); },
      [host] { host->note("failure block"); });
  air->setPhoneState(BleManagerState::poweredOn);
  for (int i = 0; i < 60; ++i) advance(0.5);
  waitForCloud();
  settle();

  const std::vector<std::string> expected = {
      "failed com.ble.www 114 VANYX_BLE_CHECK_FAILURE " + std::string(keys.uuid), "failure block"};
  EXPECT_EQ(host->heardSoFar(), expected);
  EXPECT_FALSE(peer->isBound());
  for (const char* api : {"vanyx.m.device.auth.key.get", "m.vanyx.device.auth.key.get", "vanyx.m.dm.device.active"})
    EXPECT_TRUE(fixture.cloud().callsTo(api).empty()) << api;
  manager.setDelegate({});
}

}  // namespace
}  // namespace vanyx::blemanagertest
