// The shared central manager through agents: a shared scan with a filter per agent, the manufacturer-data
// rule, time-outs, a disconnect racing the late end of an earlier link, the power state and state restoration.
#include <set>

#include "ble/platform/bluetooth_util.h"
#include "ble_platform_fixture.h"

namespace vanyx::bleplatformtest {
namespace {

class BleCentralManagerTest : public BlePlatformTest {
 protected:
  // Records the names an agent's scan callback receives.
  void scanNames(const std::shared_ptr<VanyxBLEAgent>& a, const std::string& tag, VanyxBLEScanFilter filter) {
    a->discoverWithScanFilter(std::move(filter), [lines = lines, tag](const std::shared_ptr<VanyxBLEPeripheral>& p,
                                                                      const auto&) {
      auto advert = p->advertisingData();
      lines->add(tag + " " + (advert && advert->localName ? *advert->localName : "?"));
    });
  }
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
};

VanyxBLEScanFilter nameIs(std::string name) {
  return [name](const BleAdvertisementData& advert, int) { return advert.localName == name; };
}

TEST_F(BleCentralManagerTest, TwoAgentsShareOneScanEachWithItsFilter) {
  auto a = agent(), b = agent();
  ASSERT_EQ(a->cManager(), b->cManager());
  auto one = device("one"), two = device("two");
  scanNames(a, "a", nameIs("one"));
  scanNames(b, "b", nameIs("two"));
  advance(0.15);
  // The second request restarts the shared scan, so a device may be reported once per scan.
  auto taken = lines->take();
  std::set<std::string> seen(taken.begin(), taken.end());
  EXPECT_EQ(seen, (std::set<std::string>{"a one", "b two"}));
  EXPECT_EQ(a->cManager()->discoveredDevices().size(), 2u);
  // One agent stopping stops the scan for both.
  a->stopDiscovering();
  advance(1);
  EXPECT_TRUE(lines->take().empty());
}

TEST_F(BleCentralManagerTest, SingleDeviceKeyDropsAdvertsWithoutManufacturerData) {
  struct Case {
    bool useCacheAdv;
    std::vector<std::string> seen;
  };
  for (const Case& c : {Case{false, {}}, Case{true, {"s bare"}}}) {
    SCOPED_TRACE(c.useCacheAdv);
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(c.useCacheAdv);
    auto bare = device("bare", /*withManufacturerData=*/false);
    auto single = agent(Vanyx_BLE_AGENT_SIGEL_BLE);
    scanNames(single, "s", nullptr);
    advance(0.15);
    EXPECT_EQ(lines->take(), c.seen);
    single->stopDiscovering();
    settle();
  }
  // With the cache switch on, an advert without manufacturer data never replaces a stored one.
  auto single = agent(Vanyx_BLE_AGENT_SIGEL_BLE);
  auto sim = device("rich");
  auto p = discovered(single, *sim);
  ASSERT_TRUE(p);
  BleAdvertisementData bare;
  bare.localName = "poor";
  sim->advertise(bare);
  scanNames(single, "s", nullptr);
  advance(0.15);
  EXPECT_EQ(p->advertisingData()->localName, "rich");
}

class SessionRecorder : public VanyxBLECentralManagerSessionDelegate {
 public:
  explicit SessionRecorder(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
  void centralManagerDidDisconnectPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&,
                                             const std::optional<VanyxError>& e) override {
    lines_->add("central disconnect " + outcomeText(e));
  }
  void centralManagerDidFailToConnectPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&,
                                                const VanyxError& e) override {
    lines_->add("central fail " + outcomeText(e));
  }

 private:
  std::shared_ptr<Lines> lines_;
};

TEST_F(BleCentralManagerTest, ConnectTimeoutGives400AndDisconnectTimeoutGives410) {
  auto a = agent();
  auto recorder = std::make_shared<SessionRecorder>(lines);
  a->cManager()->addConnectionDelegate(recorder);
  auto sim = device("slow");
  auto p = discovered(a, *sim);
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::ignore);
  startConnect(a, p, -1, lines);              // no time-out of its own ...
  a->cManager()->connectPeripheral(p, 5);     // ... but the central's 5 s for the pending connect
  settle();
  EXPECT_EQ(a->cManager()->connectingPeripherals().size(), 1u);
  advance(4.9);
  EXPECT_TRUE(lines->take().empty());
  advance(0.1);
  // The central asked the platform to cancel the pending connect, which the platform reports too.
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"connect 400", "central fail 400", "central disconnect ok"}));
  EXPECT_TRUE(a->cManager()->connectingPeripherals().empty());

  // The disconnect time-out expires before the platform's report is handled: 410, then the late report.
  sim->setConnectAnswer(VirtualPeripheralHandler::ConnectAnswer::accept);
  ASSERT_EQ(connect(a, p), std::vector<std::string>{"connect ok"});
  EXPECT_EQ(a->cManager()->connectedPeripherals().size(), 1u);
  mainQueue()->sync([&] {
    a->disconnectPeripheral(p, [this](const auto&, const auto& e) { lines->add("disconnect " + outcomeText(e)); }, 2);
    clock.advanceSeconds(2);
  });
  settle();
  EXPECT_EQ(lines->take(),
            (std::vector<std::string>{"disconnect ok", "central disconnect 410", "central disconnect ok"}));
  EXPECT_TRUE(a->cManager()->connectedPeripherals().empty());
}

// A reconnect asked while the report of the earlier link's end is still queued, then a disconnect once that
// report ran: the disconnect must still take the new, pending link down.
TEST_F(BleCentralManagerTest, DisconnectTakesDownAReconnectThatTheEarlierLinksLateEndOutran) {
  auto a = agent();
  auto sim = device("late");
  auto p = discovered(a, *sim);
  auto central = a->cManager();
  central->connectPeripheral(p, -1);
  settle();
  ASSERT_TRUE(p->isConnected());
  sim->device().setConnectLatency(std::chrono::seconds(1));  // the reconnect stays pending meanwhile
  mainQueue()->sync([&] {  // the first link's end is reported only after the reconnect was asked
    central->disconnectPeripheral(p, -1);
    central->connectPeripheral(p, -1);
  });
  settle();
  EXPECT_EQ(p->cbPeripheral()->state(), BlePeripheralState::connecting);
  central->disconnectPeripheral(p, -1);
  advance(1);
  EXPECT_FALSE(p->isConnected());
  EXPECT_EQ(sim->device().linkCount(), 0u);
  EXPECT_TRUE(central->connectedPeripherals().empty());
}

class StateRecorder : public VanyxBLEAgentDelegate {
 public:
  explicit StateRecorder(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
  void onCentralDidUpdateState(bool on) override { lines_->add(on ? "on" : "off"); }
  void onBLECentralDidUpdateState(int state) override { lines_->add(std::to_string(state)); }
  void onCentralDidDisconnectFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>&,
                                            const std::optional<VanyxError>& e) override {
    lines_->add("disconnected " + outcomeText(e));
  }

 private:
  std::shared_ptr<Lines> lines_;
};

TEST_F(BleCentralManagerTest, PowerStatesReachAgentsAndRefuseRequests) {
  auto a = agent();
  auto recorder = std::make_shared<StateRecorder>(lines);
  a->addDelegate(recorder);
  std::vector<Value> posted;
  std::mutex mutex;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationUpdateBluetoothState), [&](const Notification& n) {
        std::lock_guard lock(mutex);
        posted.push_back(n.object);
      });
  VanyxSDKConfig::sharedInstance().setBleUnAuthorized(false);
  auto sim = device("dev");
  auto p = discovered(a, *sim);

  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"off", "4"}));
  EXPECT_FALSE(VanyxSDKConfig::sharedInstance().bleState());
  EXPECT_EQ(connect(a, p), std::vector<std::string>{"connect 450"});

  air->setPhoneState(BleManagerState::unauthorized);
  settle();
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
  EXPECT_EQ(lines->take(), (std::vector<std::string>{"off", "3", "on", "5"}));
  EXPECT_TRUE(VanyxSDKConfig::sharedInstance().bleUnAuthorized());
  EXPECT_TRUE(VanyxSDKConfig::sharedInstance().bleState());
  std::lock_guard lock(mutex);
  EXPECT_EQ(posted, (std::vector<Value>{false, false, true}));
}

TEST_F(BleCentralManagerTest, RestoredPeripheralsReachAgentsAfterTheFirstScanWithRssiMinus50) {
  auto sim = device("kept");
  BleAdvertisementData stored;
  stored.localName = "kept";
  stored.manufacturerData = Bytes{0xD0, 0x07};
  VanyxBluetoothUtil::storeAdvertisingData(stored, sim->identifier());
  vanyxsdk_setHostBackgroundModes({"bluetooth-central"});
  air->holdForRestoration("myCentralManagerIdentifier", sim->device());
  sim->stopAdvertising();

  // The agent's callback is set before the first power-on, whose scan start hands the peripheral over. The
  // phone is off until then: with the radio on, its first state could reach the central (and start the scan
  // that hands the peripheral to an agent with no callback yet) before this thread set the callback.
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  auto single = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);
  auto rssi = std::make_shared<Lines>();
  single->discoverWithScanFilter(nullptr, [rssi](const std::shared_ptr<VanyxBLEPeripheral>& p, const auto&) {
    rssi->add(std::to_string(p->RSSI()) + (p->isWillRestoreState() ? " restored" : ""));
  });
  settle();
  EXPECT_TRUE(rssi->take().empty());
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
  EXPECT_EQ(rssi->take(), std::vector<std::string>{"-50 restored"});
}

}  // namespace
}  // namespace vanyx::bleplatformtest
