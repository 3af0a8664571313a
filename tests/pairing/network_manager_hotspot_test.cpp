// Joining a device's hotspot through NetworkManager (python3-dbusmock's networkmanager template on a private
// bus) on the AP pairing road: the join by SSID and by prefix, the current network read back from the active
// access point, the credentials then reaching the simulated hotspot device over TLS; a network already
// joined, a refused key, a join that never becomes active, no Wi-Fi device and no NetworkManager at all. Only
// the connections the helper made are ever deleted, and the key appears in no log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "pairing/ap/ap_activator_extensions.h"
#include "pairing/ap/ap_activator_service.h"
#include "pairing/pairing_manager.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_manager.h"
#include "platform/system/hotspot_helper.h"
#include "testbed/dbus/network_manager_mock.h"
#include "tests/pairing/ap/hotspot_test_support.h"

namespace vanyx {
namespace {

using hotspottest::kHotspotTestPassword;
using testbed::NetworkManagerMock;

constexpr const char* kDeviceKey = "device-key-5521";

// The NetworkManager helper as installed, counting the answers it gives (after the pairing layer had each).
class CountingHelper : public VanyxHotspotHelper {
 public:
  explicit CountingHelper(std::shared_ptr<VanyxHotspotHelper> inner) : inner_(std::move(inner)) {}
  void connectWifiWithSSID(const std::string& ssid, const std::string& password, Completion completion) override {
    inner_->connectWifiWithSSID(ssid, password, wrap(std::move(completion)));
  }
  void connectWifiWithSSIDPrefix(const std::string& prefix, const std::string& password,
                                 Completion completion) override {
    inner_->connectWifiWithSSIDPrefix(prefix, password, wrap(std::move(completion)));
  }
  void disconnectWifiWithSSID(const std::string& ssid) override { inner_->disconnectWifiWithSSID(ssid); }
  // Lets go of the helper (whose answers still count).
  void release() { inner_.reset(); }
  std::atomic<int> answers{0};

 private:
  Completion wrap(Completion completion) {
    return [this, completion = std::move(completion)](const std::optional<VanyxError>& error) {
      completion(error);
      ++answers;
    };
  }
  std::shared_ptr<VanyxHotspotHelper> inner_;
};

class NetworkManagerHotspotTest : public hotspottest::HotspotFixture {
 protected:
  void SetUp() override {
    HotspotFixture::SetUp();
    ASSERT_TRUE(nm.running()) << "python3-dbusmock (scripts/deps.sh) runs NetworkManager's test double";
    use(nm.address());
  }
  void TearDown() override {
    vanyxsdk_setHotspotHelper(nullptr);
    vanyxsdk_setWifiInfoSource(nullptr);
    counting.reset();
    helper.reset();
    HotspotFixture::TearDown();
  }
  void use(const std::string& busAddress) {
    VanyxNetworkManagerOptions options;
    options.busAddress = busAddress;
    options.activationTimeout = 30;
    options.scanTimeout = 10;
    helper = VanyxNetworkManager::create(options);
    counting = std::make_shared<CountingHelper>(helper);
    vanyxsdk_setHotspotHelper(counting);
    vanyxsdk_setWifiInfoSource(helper);
  }
  // Starts a join through the pairing layer; `outcome` becomes "ok" or the failure's code and text.
  void startJoin(bool byPrefix, const std::string& name, const std::string& key = kDeviceKey) {
    outcome = "none";
    expectedAnswers = counting->answers + 1;
    auto success = [this] { outcome = "ok"; };
    auto failure = [this](const VanyxError& e) { outcome = std::to_string(e.code) + ":" + e.message; };
    if (byPrefix) {
      VanyxPairingManager::connectSSIDPrefix(name, key, success, failure);
    } else {
      VanyxPairingManager::connectSSID(name, key, success, failure);
    }
  }
  // Waits for the helper's answer, then lets the pairing layer's check of the current network run (1 s on).
  std::string finishJoin() {
    EXPECT_TRUE(testbed::waitUntil([&] { return counting->answers >= expectedAnswers; }));
    advance(1.0);
    return outcome;
  }
  std::string join(bool byPrefix, const std::string& name, const std::string& key = kDeviceKey) {
    startJoin(byPrefix, name, key);
    return finishJoin();
  }
  bool saved(const std::string& connection) {
    auto all = nm.savedConnections();
    return std::find(all.begin(), all.end(), connection) != all.end();
  }

  NetworkManagerMock nm;
  std::shared_ptr<VanyxNetworkManager> helper;
  std::shared_ptr<CountingHelper> counting;
  std::string outcome;
  int expectedAnswers = 0;
};

TEST_F(NetworkManagerHotspotTest, TheAPRoadJoinsTheHotspotAndHandsTheDeviceItsCredentials) {
  const std::string wifi = nm.addWifiDevice("wlan0", "wlan7");
  nm.addAccessPoint(wifi, "neighbour", "Neighbour", "AA:BB:CC:00:00:09");
  nm.addAccessPoint(wifi, "hotspot", "SmartLife-7A2C", "AA:BB:CC:7A:2C:01", false);
  const std::string homeSaved = nm.addSavedConnection(wifi, "home_saved", "Neighbour");
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiSSID(), std::nullopt);

  // An open hotspot: no key goes with the connection.
  EXPECT_EQ(join(false, "SmartLife-7A2C", ""), "ok");
  EXPECT_EQ(nm.lastKeyManagement(), "");
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiSSID(), "SmartLife-7A2C");
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiBSSID(), "aa:bb:cc:7a:2c:01");
  const std::string made = nm.lastActivePath();
  ASSERT_FALSE(made.empty());

  // On the hotspot, the AP configuration hands the router's credentials to the device over TLS.
  testbed::SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  auto& device = makeDevice(options);
  auto service = VanyxAPActivatorService::create();
  service->extensions = std::make_shared<VanyxAPActivatorExtensions>(
      nullptr, [](const Value&, const Bytes&, const std::string&, int32_t) {}, [](const Value&) { return Value(); },
      [] {}, [](const VanyxError&) {});
  channel().addDelegate(service);
  onMain([&] {
    service->startAPConfigureDeviceWithSsid("home", kHotspotTestPassword, hotspottest::kHotspotTestRegisterString,
                                            Value::object());
  });
  device.announce("127.0.0.1", phoneUdpPort());
  ASSERT_TRUE(testbed::waitUntil([&] { return device.tlsReceived(20).size() == 1; }));
  EXPECT_EQ(device.tlsReceived(20).front().body,
            (Value{{"ssid", "home"}, {"passwd", kHotspotTestPassword}, {"token", hotspottest::kHotspotTestRegisterString}}));
  onMain([&] { service->stopAPConfigure(); });

  // Leaving deletes the connection the helper made, and nothing of the host's.
  const size_t savedBefore = nm.savedConnections().size();
  VanyxPairingManager::disconnectWifiWithSSID("SmartLife-7A2C");
  helper->flush();
  EXPECT_EQ(nm.savedConnections().size(), savedBefore - 1);
  EXPECT_TRUE(saved(homeSaved));
  EXPECT_TRUE(nm.activeConnections().empty());
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiSSID(), std::nullopt);
  // A second leave finds nothing of its own to delete.
  VanyxPairingManager::disconnectWifiWithSSID("Neighbour");
  helper->flush();
  EXPECT_TRUE(saved(homeSaved));
}

TEST_F(NetworkManagerHotspotTest, AJoinByPrefixTakesTheFirstMatchingNetworkWithItsKey) {
  const std::string wifi = nm.addWifiDevice("wlan0", "wlan7");
  nm.addAccessPoint(wifi, "other", "Office", "AA:BB:CC:00:00:01");
  nm.addAccessPoint(wifi, "first", "SmartLife-9F01", "AA:BB:CC:00:9F:01");
  nm.addAccessPoint(wifi, "second", "SmartLife-9F02", "AA:BB:CC:00:9F:02");
  EXPECT_EQ(join(true, "SmartLife-"), "ok");
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiSSID(), "SmartLife-9F01");
  EXPECT_EQ(nm.lastKeyManagement(), "wpa-psk");
  EXPECT_EQ(nm.lastKey(), kDeviceKey);
  // Kept in memory only: the device's key is never written to the host's disk.
  EXPECT_EQ(nm.lastPersist(), "volatile");

  // A prefix no network has yet: the join waits for the access point to show up.
  startJoin(true, "Lamp-");
  nm.addAccessPoint(wifi, "late", "Lamp-0042", "AA:BB:CC:00:00:42");
  EXPECT_EQ(finishJoin(), "ok");
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiSSID(), "Lamp-0042");

  // Nothing appears: the scan's bound ends the join.
  startJoin(true, "Plug-");
  ASSERT_TRUE(testbed::waitUntil([&] {
    advance(2.0);
    return counting->answers >= expectedAnswers;
  }));
  EXPECT_EQ(finishJoin(), "207201:" + std::to_string(kVanyxNetworkManagerErrorNetworkNotFound));
  EXPECT_TRUE(logs.linesContaining(kDeviceKey).empty());
}

TEST_F(NetworkManagerHotspotTest, ANetworkAlreadyActiveIsJoinedWithoutANewConnection) {
  const std::string wifi = nm.addWifiDevice("wlan0", "wlan7");
  const std::string ap = nm.addAccessPoint(wifi, "hotspot", "SmartLife-7A2C", "AA:BB:CC:7A:2C:01");
  const std::string hostOwn = nm.addSavedConnection(wifi, "host_own", "SmartLife-7A2C");
  nm.addActiveConnection(wifi, hostOwn, ap, "host_active");
  const size_t savedBefore = nm.savedConnections().size();

  for (bool byPrefix : {false, true}) {
    EXPECT_EQ(join(byPrefix, byPrefix ? "SmartLife-" : "SmartLife-7A2C"), "ok");
  }
  EXPECT_EQ(nm.lastActivePath(), "");
  // The host's connection is not the helper's to delete.
  VanyxPairingManager::disconnectWifiWithSSID("SmartLife-7A2C");
  helper->flush();
  EXPECT_EQ(nm.savedConnections().size(), savedBefore);
  EXPECT_EQ(nm.activeConnections().size(), 1u);
}

TEST_F(NetworkManagerHotspotTest, ARefusedKeyAndAJoinThatNeverCompletesFailAndLeaveNoConnection) {
  const std::string wifi = nm.addWifiDevice("wlan0", "wlan7");
  nm.addAccessPoint(wifi, "hotspot", "SmartLife-7A2C", "AA:BB:CC:7A:2C:01");
  const std::string homeSaved = nm.addSavedConnection(wifi, "home_saved", "SmartLife-7A2C");
  const size_t savedBefore = nm.savedConnections().size();
  nm.holdActivations(true);

  // The network refuses the key: the activation ends deactivated and the pairing reports the failed join.
  startJoin(false, "SmartLife-7A2C", "wrong-key-7781");
  ASSERT_TRUE(testbed::waitUntil([&] { return !nm.lastActivePath().empty(); }));
  nm.setActiveState(nm.lastActivePath(), NetworkManagerMock::kDeactivated);
  EXPECT_EQ(finishJoin(), "207201:" + std::to_string(kVanyxNetworkManagerErrorActivationFailed));
  helper->flush();
  EXPECT_EQ(nm.savedConnections().size(), savedBefore);
  EXPECT_TRUE(saved(homeSaved));

  // The activation never ends: after the bound the join fails and its connection goes.
  startJoin(false, "SmartLife-7A2C", "slow-key-1234");
  ASSERT_TRUE(testbed::waitUntil([&] { return counting->answers < expectedAnswers && nm.savedConnections().size() > savedBefore; }));
  helper->flush();
  advance(29.0);
  helper->flush();
  EXPECT_LT(counting->answers.load(), expectedAnswers);
  advance(1.0);
  EXPECT_EQ(finishJoin(), "207201:" + std::to_string(kVanyxNetworkManagerErrorTimeout));
  helper->flush();
  EXPECT_TRUE(testbed::waitUntil([&] { return nm.savedConnections().size() == savedBefore; }));
  EXPECT_TRUE(saved(homeSaved));
  EXPECT_TRUE(nm.activeConnections().empty());

  // A join still waiting when the helper goes is answered then.
  startJoin(false, "SmartLife-7A2C", "late-key-9090");
  ASSERT_TRUE(testbed::waitUntil([&] { return nm.savedConnections().size() > savedBefore; }));
  vanyxsdk_setHotspotHelper(nullptr);
  vanyxsdk_setWifiInfoSource(nullptr);
  counting->release();
  helper.reset();
  EXPECT_EQ(counting->answers.load(), expectedAnswers);

  for (const char* key : {"wrong-key-7781", "slow-key-1234", "late-key-9090"}) {
    EXPECT_TRUE(logs.linesContaining(key).empty()) << key;
  }
}

TEST_F(NetworkManagerHotspotTest, WithoutAWiFiDeviceOrWithoutNetworkManagerTheJoinFails) {
  nm.addEthernetDevice("eth0", "eth0");
  EXPECT_EQ(join(false, "SmartLife-7A2C"), "207201:" + std::to_string(kVanyxNetworkManagerErrorNoWifiDevice));
  EXPECT_EQ(VanyxSDKUtil::vanyxsdk_currentWifiSSID(), std::nullopt);

  // A bus without NetworkManager, and no bus at all.
  testbed::PrivateBus empty;
  for (const std::string& address : {empty.address(), std::string("unix:path=/nonexistent/vanyx-no-bus")}) {
    SCOPED_TRACE(address);
    use(address);
    EXPECT_EQ(join(false, "SmartLife-7A2C"), "207201:" + std::to_string(kVanyxNetworkManagerErrorUnavailable));
    EXPECT_EQ(join(true, "SmartLife-"), "207201:" + std::to_string(kVanyxNetworkManagerErrorUnavailable));
    EXPECT_EQ(helper->currentNetwork(), std::nullopt);
  }
}

TEST_F(NetworkManagerHotspotTest, ANetworkManagerWithoutVolatileConnectionsJoinsWithTheOlderCall) {
  NetworkManagerMock older(false);
  ASSERT_TRUE(older.running());
  use(older.address());
  const std::string wifi = older.addWifiDevice("wlan0", "wlan7");
  older.addAccessPoint(wifi, "hotspot", "SmartLife-7A2C", "AA:BB:CC:7A:2C:01");
  const size_t savedBefore = older.savedConnections().size();
  EXPECT_EQ(join(false, "SmartLife-7A2C"), "ok");
  EXPECT_EQ(older.lastKey(), kDeviceKey);
  EXPECT_EQ(older.lastPersist(), "");
  EXPECT_EQ(older.savedConnections().size(), savedBefore + 1);
  VanyxPairingManager::disconnectWifiWithSSID("SmartLife-7A2C");
  helper->flush();
  EXPECT_EQ(older.savedConnections().size(), savedBefore);
}

// Without a host helper the default is NetworkManager when it owns its name on the system bus; test programs
// see no system bus, so there is none.
TEST(NetworkManagerDefaultTest, WithoutNetworkManagerOnTheSystemBusThereIsNoDefaultHelper) {
  vanyxsdk_setHotspotHelper(nullptr);
  EXPECT_EQ(vanyxsdk_systemNetworkManager(), nullptr);
  EXPECT_EQ(vanyxsdk_hotspotHelper(), nullptr);
}

}  // namespace
}  // namespace vanyx
