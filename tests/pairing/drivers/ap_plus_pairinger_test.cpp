// The AP+ driver and its service against a simulated AP+ device on loopback, driven through the pairing
// manager with a scripted front, on the manual clock: the enhanced-QR start on the PIN-keyed port and the
// discovery start on the default-key port, the state query and readiness, the Wi-Fi list, both resumes,
// the router join after the phone's network changes, the device on the LAN and its reports, the watchdog
// with its hotspot rejoin and late check, reset, and stop.
#include "pairing/drivers/ap_plus_pairinger.h"

#include <gtest/gtest.h>

#include <mutex>

#include "foundation/sdk_log_utils.h"
#include "lan/socket_channel_config.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/pairing_manager.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_status_listener.h"
#include "platform/system/hotspot_helper.h"
#include "testbed/pairing/simulated_ap_plus_device.h"
#include "tests/pairing/ap/hotspot_test_support.h"
#include "tests/pairing/drivers/pairing_test_handler.h"

namespace vanyx {
namespace {

using testbed::SimulatedApPlusDevice;
using testbed::SimulatedApPlusDeviceOptions;

const std::string kAPPlusHotspotSSID = "SmartLife-A1B2";
const std::string kAPPlusRouterSSID = "home";
const std::string kAPPlusPin = "73914528";
const std::string kAPPlusLanKey = "applus-lan-key16";
constexpr uint32_t kAPPlusTestKeyLength = 32;
const Bytes kAPPlusBroadcastKey = {'a', 'p', 'p', 'l', 'u', 's', '-', 'b', 'r', 'o', 'a', 'd', 'c', 'a', 's', 't'};

// The phone's current Wi-Fi network.
class APPlusWifiSource : public VanyxWifiInfoSource {
 public:
  std::optional<VanyxWifiNetwork> currentNetwork() override {
    std::lock_guard lock(mutex_);
    if (ssid_.empty()) return std::nullopt;
    return VanyxWifiNetwork{ssid_, "aa:bb:cc:dd:ee:07"};
  }
  void set(std::string ssid) {
    std::lock_guard lock(mutex_);
    ssid_ = std::move(ssid);
  }

 private:
  std::mutex mutex_;
  std::string ssid_;
};

// The host's hotspot helper: joins (the phone is then on that network) or refuses, and records each join.
class APPlusHotspotHelper : public VanyxHotspotHelper {
 public:
  explicit APPlusHotspotHelper(std::shared_ptr<APPlusWifiSource> wifi) : wifi_(std::move(wifi)) {}
  void connectWifiWithSSID(const std::string& ssid, const std::string& password, Completion completion) override {
    bool ok;
    {
      std::lock_guard lock(mutex_);
      joins_.emplace_back(ssid, password);
      ok = succeed_;
    }
    if (ok) wifi_->set(ssid);
    completion(ok ? std::nullopt : std::optional<VanyxError>(VanyxError("hotspot", 8, "out of range")));
  }
  void connectWifiWithSSIDPrefix(const std::string& prefix, const std::string& password, Completion completion) override {
    connectWifiWithSSID(prefix, password, std::move(completion));
  }
  void disconnectWifiWithSSID(const std::string& ssid) override {
    std::lock_guard lock(mutex_);
    left_.push_back(ssid);
  }
  std::vector<std::pair<std::string, std::string>> joins() {
    std::lock_guard lock(mutex_);
    return joins_;
  }
  std::vector<std::string> left() {
    std::lock_guard lock(mutex_);
    return left_;
  }
  void setSucceed(bool on) {
    std::lock_guard lock(mutex_);
    succeed_ = on;
  }

 private:
  std::shared_ptr<APPlusWifiSource> wifi_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> joins_;
  std::vector<std::string> left_;
  bool succeed_ = true;
};

// A network path source whose change reports the test triggers, as the system's route events would.
class APPlusPathSource : public VanyxNetworkPathSource {
 public:
  VanyxNetworkPath currentPath() override {
    VanyxNetworkPath path;
    path.kind = VanyxNetworkPath::Kind::WiFi;
    return path;
  }
  bool startWatching(std::function<void()> onChange) override {
    std::lock_guard lock(mutex_);
    report_ = std::move(onChange);
    return true;
  }
  void stopWatching() override {
    std::lock_guard lock(mutex_);
    report_ = nullptr;
  }
  void change() {
    std::function<void()> report;
    {
      std::lock_guard lock(mutex_);
      report = report_;
    }
    if (report) report();
  }

 private:
  std::mutex mutex_;
  std::function<void()> report_;
};

// The attributes of the analytics events of one id posted while it lives.
class APPlusEventCapture {
 public:
  explicit APPlusEventCapture(std::string eventId) : eventId_(std::move(eventId)) {
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        if (!n.userInfo.is_object() || n.userInfo.value("event", "") != eventId_) return;
        std::lock_guard lock(mutex_);
        events_.push_back(n.userInfo.value("attributes", Value()));
      }));
    }
  }
  std::vector<Value> events() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::string eventId_;
  std::mutex mutex_;
  std::vector<Value> events_;
  std::vector<ObserverToken> tokens_;
};

// The front: on readiness it asks for the Wi-Fi list as the real front does (20 networks, 10 s).
class APPlusTestFront : public pairingtest::PairingTestHandler {
 public:
  APPlusTestFront() {
    served.insert(VanyxPairingHandlerOp::pairingDeviceReady);
    served.insert(VanyxPairingHandlerOp::pairingDeviceStateError);
  }
  void pairingDeviceReady() override {
    ++ready;
    if (!manager) return;
    manager->scanConnectableWiFiList(
        VanyxSmartPairingScanWiFiListParam{20, 10.0},
        [this](const std::vector<VanyxSmartPairingWiFiInfo>& list) { lists.push_back(list); },
        [this](const VanyxError& error) { listErrors.push_back(error); });
  }
  void pairingDeviceStateError(const VanyxError& error) override { stateErrors.push_back(error); }

  VanyxPairingManager* manager = nullptr;
  int ready = 0;
  std::vector<std::vector<VanyxSmartPairingWiFiInfo>> lists;
  std::vector<VanyxError> listErrors;
  std::vector<VanyxError> stateErrors;
};

class APPlusPairingerTest : public hotspottest::HotspotFixture {
 protected:
  void SetUp() override {
    HotspotFixture::SetUp();
    setPhoneAddress("127.0.9.2");
    wifi->set(kAPPlusHotspotSSID);
    vanyxsdk_setWifiInfoSource(wifi);
    vanyxsdk_setHotspotHelper(helper);
    VanyxNetworkStatusListener::sharedInstance().setSource(path);
    savedZigbeeKey_ = config().zigbeeActiveKey();
    savedBroadcastKey_ = config().broadcastKey();
    config().setZigbeeActiveKey(Bytes(kAPPlusLanKey.begin(), kAPPlusLanKey.end()));
    config().setBroadcastKey(kAPPlusBroadcastKey);
    savedFactory_ = VanyxPairingManager::setDriverFactory(VanyxActivatorModeAPPlus,
                                                          [] { return std::make_shared<VanyxAPPlusPairinger>(); });
    front->manager = &manager;
  }
  void TearDown() override {
    onMain([&] { manager.stopConfigWiFi(); });
    VanyxAPPlusPairinger::stopMonitorWifiChange();
    testbed::drainMainQueue();
    for (auto& device : devices_) device->stop();
    VanyxPairingManager::setDriverFactory(VanyxActivatorModeAPPlus, savedFactory_);
    VanyxNetworkStatusListener::sharedInstance().resetForTesting();
    vanyxsdk_setHotspotHelper(nullptr);
    vanyxsdk_setWifiInfoSource(nullptr);
    channel().setTcpPort(6668);
    config().setZigbeeActiveKey(savedZigbeeKey_);
    config().setBroadcastKey(savedBroadcastKey_);
    HotspotFixture::TearDown();
  }

  // A started device; the port of its kind of key leads to it, the other port to nothing.
  SimulatedApPlusDevice& makeDevice(SimulatedApPlusDeviceOptions options) {
    // This system's mbedTLS takes pre-shared keys of at most 32 bytes, on both ends of the session; the
    // devices' 37-byte key is checked against the device's own derivation in the service's test.
    options.pskLength = kAPPlusTestKeyLength;
    settings.pinKeyLength = kAPPlusTestKeyLength;
    options.sendKey = hotspottest::kHotspotTestSendKey;
    options.broadcastKey = kAPPlusBroadcastKey;
    options.lanKey = kAPPlusLanKey;
    devices_.push_back(std::make_unique<SimulatedApPlusDevice>(options));
    auto& device = *devices_.back();
    EXPECT_TRUE(device.start());
    const std::string closed = std::to_string(testbed::freeTcpPort());
    settings.pinKeyedTlsPort = options.pin.empty() ? closed : device.tlsPortText();
    settings.tlsPort = options.pin.empty() ? device.tlsPortText() : closed;
    vanyxsdk_setApPairingSettings(settings);
    return device;
  }
  static VanyxSmartPairConfiguration qrConfig(const SimulatedApPlusDeviceOptions& options) {
    VanyxSmartPairConfiguration config;
    config.token = hotspottest::kHotspotTestRegisterString;
    config.uuid = options.uuid;
    config.pin = options.pin;
    return config;
  }
  void start(const VanyxSmartPairConfiguration& config) {
    onMain([&] { manager.startPairingWithConfiguration(config, VanyxActivatorModeAPPlus, front); });
  }
  std::shared_ptr<VanyxAPPlusPairinger> driver() {
    std::shared_ptr<VanyxAPPlusPairinger> d;
    onMain([&] { d = std::dynamic_pointer_cast<VanyxAPPlusPairinger>(manager.pairinger()); });
    return d;
  }
  // Reads what the front recorded, on the main queue where it is written.
  template <typename Read>
  auto fromFront(Read read) {
    decltype(read(*front)) value{};
    onMain([&] { value = read(*front); });
    return value;
  }
  std::vector<uint64_t> reportedSteps() {
    return fromFront([](APPlusTestFront& f) {
      std::vector<uint64_t> steps;
      for (const auto& report : f.reports) steps.push_back(report.step);
      return steps;
    });
  }
  Value driverDataExt() {
    Value ext;
    onMain([&] {
      if (auto d = std::dynamic_pointer_cast<VanyxAPPlusPairinger>(manager.pairinger())) ext = d->dataExt();
    });
    return ext;
  }
  bool waitFor(const std::function<bool()>& condition) {
    return testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return condition();
    });
  }
  // An enhanced-QR start up to the device's Wi-Fi list.
  void runToWiFiList(SimulatedApPlusDevice& device) {
    start(qrConfig(device.options()));
    ASSERT_TRUE(waitFor([&] {
      return fromFront([](APPlusTestFront& f) { return f.lists.size() + f.listErrors.size(); }) == 1;
    }));
  }
  // The front's resume with the router's credentials, until the device has them.
  void resumeWithRouter(SimulatedApPlusDevice& device) {
    VanyxSmartPairConfiguration config;
    config.token = hotspottest::kHotspotTestRegisterString;
    config.ssid = kAPPlusRouterSSID;
    config.password = hotspottest::kHotspotTestPassword;
    config.pskRegInfo = regInfo;
    config.slApDisable = slApDisable;
    onMain([&] { manager.resumeAPPlusWithConfiguration(config); });
    ASSERT_TRUE(waitFor([&] { return !device.configuration().is_null(); }));
  }
  // The device joins the router and shows itself there; the service has seen it.
  void deviceOnLan(SimulatedApPlusDevice& device) {
    ASSERT_TRUE(device.joinRouter());
    channel().setTcpPort(device.lan()->port());
    device.broadcastOnLan("127.0.0.1", phoneUdpPort());
    ASSERT_TRUE(waitFor([&] {
      bool seen = false;
      onMain([&] { seen = driver()->apActService()->payloadRdy(); });
      return seen;
    }));
  }
  // Advances the clock in watchdog ticks.
  void advanceTicks(double seconds) {
    for (double passed = 0; passed < seconds; passed += 2.0) advance(2.0);
  }

  std::shared_ptr<APPlusWifiSource> wifi = std::make_shared<APPlusWifiSource>();
  std::shared_ptr<APPlusHotspotHelper> helper = std::make_shared<APPlusHotspotHelper>(wifi);
  std::shared_ptr<APPlusPathSource> path = std::make_shared<APPlusPathSource>();
  std::shared_ptr<APPlusTestFront> front = std::make_shared<APPlusTestFront>();
  VanyxPairingManager manager;
  Value regInfo;
  bool slApDisable = false;

 private:
  std::vector<std::unique_ptr<SimulatedApPlusDevice>> devices_;
  VanyxPairingDriverFactory savedFactory_;
  Bytes savedZigbeeKey_;
  Bytes savedBroadcastKey_;
};

TEST_F(APPlusPairingerTest, EnhancedQrRunFromTheHotspotToTheCloud) {
  SimulatedApPlusDeviceOptions options;
  options.pin = kAPPlusPin;
  auto& device = makeDevice(options);
  APPlusEventCapture configurations("vanyx_9m40869k3nqgxqplnhcijwabcizn6leq");
  runToWiFiList(device);
  // The phone at 127.0.9.2 found the device at 127.0.9.1 and keyed the session with the PIN.
  EXPECT_EQ(device.sessionsServed(), 1);
  EXPECT_EQ(device.tlsQueries("query_dev").size(), 1u);
  EXPECT_EQ(device.tlsQueries("query_netcfg_stat").size(), 1u);
  EXPECT_EQ(fromFront([](APPlusTestFront& f) { return f.ready; }), 1);
  const auto asks = device.tlsQueries("get_wifi_list");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0]["data"]["cnt"], 20);
  const auto lists = fromFront([](APPlusTestFront& f) { return f.lists; });
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].ssid, "Cafe\\Bar");

  resumeWithRouter(device);
  EXPECT_EQ(device.configuration(), (Value{{"ssid", kAPPlusRouterSSID},
                                           {"passwd", hotspottest::kHotspotTestPassword},
                                           {"token", hotspottest::kHotspotTestRegisterString}}));
  EXPECT_TRUE(logs.linesContaining(hotspottest::kHotspotTestPassword).empty());
  EXPECT_TRUE(logs.linesContaining(kAPPlusPin).empty());
  const auto began = configurations.events();
  ASSERT_EQ(began.size(), 1u);
  EXPECT_EQ(began[0]["uuid"], options.uuid);
  EXPECT_EQ(began[0]["token"], "ab12cd34");  // the token, never the register string with its secret

  // The phone drops off the hotspot; it is joined to the router 5 s after the change.
  wifi->set("Neighbour");
  path->change();
  testbed::drainMainQueue();
  advance(4.9);
  EXPECT_TRUE(helper->joins().empty());
  advance(0.1);
  EXPECT_EQ(helper->joins(), (std::vector<std::pair<std::string, std::string>>{
                                 {kAPPlusRouterSSID, hotspottest::kHotspotTestPassword}}));

  // The device on the router: the hotspot session closes, a LAN session opens and the state is asked.
  deviceOnLan(device);
  EXPECT_TRUE(waitFor([&] { return !device.sessionOpen(); }));
  advance(2.0);  // the watchdog's tick connects
  ASSERT_TRUE(waitFor([&] { return channel().hasTcpClientWithDevId(options.uuid); }));
  advance(2.0);  // the query loop finds the session
  ASSERT_TRUE(waitFor([&] { return reportedSteps().size() == 1; }));
  EXPECT_EQ(device.lanRequests("query_netcfg_stat").size(), 1u);
  const auto reports = fromFront([](APPlusTestFront& f) { return f.reports; });
  ASSERT_TRUE(reports[0].error);
  EXPECT_EQ(reports[0].error->domain, "NSCocoaErrorDomain");
  EXPECT_EQ(reports[0].error->code, 207211);
  EXPECT_EQ(reports[0].step, 0u);
  const Value ext = driverDataExt();
  EXPECT_EQ(ext["errorCode"], "207211");
  EXPECT_EQ(ext["token"], "ab12cd34");  // the token, never the register string with its secret

  // The cloud search, running since the resume, finds the device.
  onMain([&] { front->polls.push_back({pairingtest::ScriptedPoll::Found, "dev-9", Value{{"devId", "dev-9"}}}); });
  advance(2.0);
  advance(1.0);
  EXPECT_EQ(reportedSteps(), (std::vector<uint64_t>{0, 1, 2}));
}

TEST_F(APPlusPairingerTest, TheDeviceAddressIsAskedForEverySecondUntilThePhoneHasOne) {
  SimulatedApPlusDeviceOptions options;
  options.pin = kAPPlusPin;
  auto& device = makeDevice(options);
  setPhoneAddress("");
  start(qrConfig(options));
  advance(1.0);
  setPhoneAddress("127.0.9");  // not an address of four parts
  advance(1.0);
  EXPECT_EQ(device.sessionsServed(), 0);
  setPhoneAddress("127.0.9.2");
  advance(1.0);
  advance(1.0);  // the address is read off the main queue: the retry may fall a tick later
  ASSERT_TRUE(waitFor([&] { return fromFront([](APPlusTestFront& f) { return f.ready; }) == 1; }));
  EXPECT_EQ(device.sessionsServed(), 1);
}

TEST_F(APPlusPairingerTest, DiscoveryStartUsesTheDefaultKeyAndASecondStartKeepsTheSession) {
  SimulatedApPlusDeviceOptions options;
  auto& device = makeDevice(options);
  APPlusEventCapture sessions("vanyx_eod044e9ozc2gpu9cas30c4t2qigmw04");
  VanyxSmartPairConfiguration config;
  config.token = hotspottest::kHotspotTestRegisterString;
  start(config);
  ASSERT_TRUE(waitFor([&] { return phoneUdpPort() != 0; }));
  device.announce("127.0.0.1", phoneUdpPort());
  ASSERT_TRUE(waitFor([&] { return fromFront([](APPlusTestFront& f) { return f.lists.size(); }) == 1; }));
  EXPECT_EQ(device.sessionsServed(), 1);
  EXPECT_TRUE(device.tlsQueries("query_dev").empty());
  const auto opened = sessions.events();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["uuid"], options.uuid);
  EXPECT_EQ(opened[0]["pid"], options.productKey);
  EXPECT_EQ(opened[0]["type"], "wifi_config_ap_8");
  const auto first = driver();

  start(config);
  testbed::drainMainQueue();
  EXPECT_EQ(driver(), first);
  EXPECT_EQ(fromFront([](APPlusTestFront& f) { return f.ready; }), 2);
  EXPECT_EQ(device.sessionsServed(), 1);
}

TEST_F(APPlusPairingerTest, ALevelAddsTheRegistrationInfoToTheMessageUnlessLevelsAreDisabled) {
  struct Case {
    Value levels;   // the registration info per level
    bool disabled;  // the configuration's slApDisable
    Value reg;      // null: a three-key message
  };
  const Case cases[] = {{Value{{"2", {{"psk", "level-2"}}}}, false, Value{{"psk", "level-2"}}},
                        {Value::object(), false, "{}"},
                        {Value{{"2", {{"psk", "level-2"}}}}, true, Value()}};
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reg.dump());
    onMain([&] {
      *front = APPlusTestFront();
      front->manager = &manager;
    });
    SimulatedApPlusDeviceOptions options;
    options.pin = kAPPlusPin;
    options.uuid = "applus-level-" + std::to_string(++run);
    options.sl = 2;
    auto& device = makeDevice(options);
    regInfo = c.levels;
    slApDisable = c.disabled;
    runToWiFiList(device);
    resumeWithRouter(device);
    const Value message = device.configuration();
    EXPECT_EQ(message.size(), c.reg.is_null() ? 3u : 4u);
    EXPECT_EQ(message.contains("reg") ? message["reg"] : Value(), c.reg);
    onMain([&] { EXPECT_EQ(driver()->apActService()->slFlower() == nullptr, c.disabled); });
    onMain([&] { manager.stopConfigWiFi(); });
  }
}

TEST_F(APPlusPairingerTest, TheStateTellsReadinessAndFailures) {
  struct Case {
    Value state;
    int ready;
    int64_t stateError;  // 0: none
    int64_t resultError;  // 0: none
  };
  const Case cases[] = {
      {Value{{"stage", 1}, {"status", 0}, {"type", 1}}, 1, 0, 0},
      {Value{{"stage", 2}, {"status", 3}, {"type", 0}}, 0, 0, 207211},
      {Value{{"stage", 0}, {"status", 1}}, 0, 207203, 0},
      {Value{{"stage", 3}, {"status", 0}}, 0, 0, 0},
      {Value{{"stage", 3}, {"status", 9}}, 0, 0, 0},  // the device's success is no failure
      {Value{{"stage", 3}, {"status", 7}}, 0, 0, 207214},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.dump());
    onMain([&] {
      *front = APPlusTestFront();
      front->manager = &manager;
    });
    SimulatedApPlusDeviceOptions options;
    options.pin = kAPPlusPin;
    options.uuid = "applus-state-" + std::to_string(++run);
    options.stateBefore = c.state;
    auto& device = makeDevice(options);
    start(qrConfig(options));
    // Every answer is read into the run's analytics data first.
    ASSERT_TRUE(waitFor([&] { return driverDataExt().contains("currentTime"); }));
    EXPECT_EQ(device.tlsQueries("query_netcfg_stat").size(), 1u);
    const auto f = fromFront([](APPlusTestFront& front) { return front; });
    EXPECT_EQ(f.ready, c.ready);
    EXPECT_EQ(f.stateErrors.empty() ? 0 : f.stateErrors[0].code, c.stateError);
    EXPECT_EQ(f.reports.empty() || !f.reports[0].error ? 0 : f.reports[0].error->code, c.resultError);
    if (!f.reports.empty()) {
      EXPECT_EQ(f.reports[0].step, 2u);
    }
    if (c.resultError == 207214) {
      EXPECT_EQ(f.reports[0].error->message, "VANYX_CFG_GET_URL_FAILED");
    }
    onMain([&] { manager.stopConfigWiFi(); });
  }
}

TEST_F(APPlusPairingerTest, WiFiListFloorsTimeOutEmptyListAndRefusals) {
  SimulatedApPlusDeviceOptions options;
  options.pin = kAPPlusPin;
  options.answerWifiList = false;
  auto& device = makeDevice(options);
  start(qrConfig(options));
  ASSERT_TRUE(waitFor([&] { return device.tlsQueries("get_wifi_list").size() == 1; }));
  advance(9.9);  // the front asked for 10 s
  EXPECT_TRUE(fromFront([](APPlusTestFront& f) { return f.listErrors; }).empty());
  advance(0.1);
  ASSERT_TRUE(waitFor([&] { return fromFront([](APPlusTestFront& f) { return f.listErrors.size(); }) == 1; }));
  EXPECT_EQ(fromFront([](APPlusTestFront& f) { return f.listErrors[0].code; }), 207227);

  std::vector<VanyxError> errors;
  auto ask = [&](VanyxSmartPairingScanWiFiListParam param) {
    onMain([&] {
      manager.scanConnectableWiFiList(param, [](const std::vector<VanyxSmartPairingWiFiInfo>&) {},
                                      [&](const VanyxError& error) { errors.push_back(error); });
    });
  };
  ask({3, 2.0});
  ASSERT_TRUE(waitFor([&] { return device.tlsQueries("get_wifi_list").size() == 2; }));
  EXPECT_EQ(device.tlsQueries("get_wifi_list")[1]["data"]["cnt"], 5);
  advance(4.9);
  onMain([&] { EXPECT_TRUE(errors.empty()); });
  advance(0.1);
  onMain([&] {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain, "com.vanyx.www");
    EXPECT_EQ(errors[0].code, 207227);
  });

  ask({0, 0});
  onMain([&] { EXPECT_EQ(errors.back().code, 207222); });
}

TEST_F(APPlusPairingerTest, AnEmptyListAndADeviceWithoutListSupportFail) {
  struct Case {
    Value combosFlag;
    int64_t code;
  };
  const Case cases[] = {{8, 207226}, {16, 207207}};
  int run = 0;
  for (const auto& c : cases) {
    onMain([&] {
      *front = APPlusTestFront();
      front->manager = &manager;
    });
    SimulatedApPlusDeviceOptions options;
    options.pin = kAPPlusPin;
    options.uuid = "applus-list-" + std::to_string(++run);
    options.combosFlag = c.combosFlag;
    options.wifiList = Value::array();
    auto& device = makeDevice(options);
    runToWiFiList(device);
    const auto errors = fromFront([](APPlusTestFront& f) { return f.listErrors; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    onMain([&] { manager.stopConfigWiFi(); });
  }
}

TEST_F(APPlusPairingerTest, NoLanSightingFor70SecondsRejoinsTheHotspotAndReopensThePinKeyedSession) {
  SimulatedApPlusDeviceOptions options;
  options.pin = kAPPlusPin;
  options.active = 2;  // a late check left running would report it
  auto& device = makeDevice(options);
  runToWiFiList(device);
  resumeWithRouter(device);
  advanceTicks(70.0);
  EXPECT_TRUE(helper->joins().empty());
  advance(2.0);  // more than 70 s without the device on the LAN
  ASSERT_EQ(helper->joins().size(), 1u);
  EXPECT_EQ(helper->joins()[0].first, kAPPlusHotspotSSID);
  advance(1.0);  // on the hotspot: the driver drops its session
  advance(1.0);  // and opens a new one with the derived key
  ASSERT_TRUE(waitFor([&] { return device.sessionsServed() == 2; }));
  ASSERT_TRUE(waitFor([&] { return device.tlsQueries("query_netcfg_stat").size() == 2; }));
  onMain([&] { EXPECT_TRUE(driver()->pairingStage()); });
  // The checks at 108 s and 118 s were called off by the rejoin.
  advanceTicks(50.0);
  EXPECT_TRUE(reportedSteps().empty());
}

TEST_F(APPlusPairingerTest, AnActivatedDeviceNotOnlineFailsAt118SecondsCountedFromTheLastResume) {
  SimulatedApPlusDeviceOptions options;
  options.pin = kAPPlusPin;
  options.active = 2;
  auto& device = makeDevice(options);
  helper->setSucceed(false);
  runToWiFiList(device);
  resumeWithRouter(device);
  advanceTicks(100.0);
  EXPECT_EQ(helper->joins().size(), 2u);  // the hotspot join and its one retry
  VanyxSmartPairingResumeConfigWiFiParam param;
  param.ssid = kAPPlusRouterSSID;
  param.password = "second-pass";
  std::optional<VanyxError> error;
  int32_t code = -1;
  onMain([&] { code = manager.resumeConfigWiFi(param, &error); });
  EXPECT_EQ(code, 0);
  // The session is still open: the new credentials go over it at once.
  EXPECT_TRUE(waitFor([&] { return device.configuration().value("passwd", "") == "second-pass"; }));
  advanceTicks(20.0);  // past 118 s of the first start: its check was replaced
  EXPECT_TRUE(reportedSteps().empty());
  advanceTicks(98.0);
  const auto reports = fromFront([](APPlusTestFront& f) { return f.reports; });
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].error);
  EXPECT_EQ(reports[0].error->code, 207224);
  EXPECT_EQ(reports[0].error->message, "Device is activated but not online");
  EXPECT_EQ(reports[0].step, 0u);
  EXPECT_EQ(helper->joins().size(), 4u);  // the resumed watchdog joined twice again, not more
}

TEST_F(APPlusPairingerTest, ResetGoesOverTheLanSessionElseOverTLS) {
  SimulatedApPlusDeviceOptions options;
  options.pin = kAPPlusPin;
  auto& device = makeDevice(options);
  runToWiFiList(device);
  onMain([&] { manager.resetDevice(); });
  ASSERT_TRUE(waitFor([&] { return device.tlsReceived(29).size() == 1; }));
  EXPECT_EQ(device.tlsReceived(29)[0].body, Value::object());

  resumeWithRouter(device);
  deviceOnLan(device);
  advance(2.0);
  ASSERT_TRUE(waitFor([&] { return channel().hasTcpClientWithDevId(options.uuid); }));
  onMain([&] { manager.resetDevice(); });
  ASSERT_TRUE(waitFor([&] { return device.lanRequests("dev_reset").size() == 1; }));
  EXPECT_EQ(device.lanRequests("dev_reset")[0]["data"], (Value{{"ret", 0}}));
  EXPECT_EQ(device.tlsReceived(29).size(), 1u);
}

TEST_F(APPlusPairingerTest, AReportOfAnotherLanDeviceIsIgnored) {
  SimulatedApPlusDeviceOptions options;
  options.pin = kAPPlusPin;
  options.lanState = Value{{"stage", 2}, {"status", 0}};  // success: the log is read next
  options.logData = Value::array({Value{{"dt", 2}, {"re", 9}}});  // and says the device activated
  auto& device = makeDevice(options);
  runToWiFiList(device);
  resumeWithRouter(device);
  deviceOnLan(device);
  advance(2.0);
  ASSERT_TRUE(waitFor([&] { return channel().hasTcpClientWithDevId(options.uuid); }));
  advance(2.0);
  ASSERT_TRUE(waitFor([&] { return device.lanRequests("dev_log_collect").size() == 1; }));

  // Another device on the LAN reports a failure over its own session.
  testbed::SimulatedLanDeviceOptions otherOptions;
  otherOptions.devId = "other-device";
  otherOptions.version = "3.5";
  otherOptions.localKey = kAPPlusLanKey;
  otherOptions.host = "127.0.9.8";
  otherOptions.answerBody = [](uint32_t, const Value&) {
    return Value{{"reqType", "netcfg_stat_rpt"}, {"data", {{"stage", 2}, {"status", 3}}}};
  };
  testbed::SimulatedLanDevice other(otherOptions);
  ASSERT_TRUE(other.start());
  channel().setTcpPort(other.port());
  onMain([&] {
    channel().initTcpClientWithHost("127.0.9.8", Value{{"gwId", "other-device"}, {"localKey", ""}, {"lpv", "3.5"}});
  });
  ASSERT_TRUE(waitFor([&] { return channel().hasTcpClientWithDevId("other-device"); }));
  std::atomic<bool> answered{false};
  onMain([&] {
    VanyxSmartSocketWriteModel request;
    request.gwId = "other-device";
    request.type = 66;
    request.body = Value{{"reqType", "query_netcfg_stat"}, {"data", Value::object()}};
    request.lpv = "3.5";
    channel().sendTcpWithRequest(request, [&](const Value&) { answered = true; }, [](const VanyxError&) {});
  });
  ASSERT_TRUE(waitFor([&] { return answered.load(); }));
  EXPECT_TRUE(reportedSteps().empty());
  channel().closeTcpClientWithDevId("other-device");
}

TEST_F(APPlusPairingerTest, AfterStopANetworkChangeJoinsNothing) {
  SimulatedApPlusDeviceOptions options;
  options.pin = kAPPlusPin;
  auto& device = makeDevice(options);
  runToWiFiList(device);
  resumeWithRouter(device);
  onMain([&] { manager.stopConfigWiFi(); });
  EXPECT_EQ(helper->left(), (std::vector<std::string>{kAPPlusHotspotSSID}));
  wifi->set("Neighbour");
  path->change();
  testbed::drainMainQueue();
  advance(6.0);
  EXPECT_TRUE(helper->joins().empty());
  onMain([&] { EXPECT_FALSE(driver()->isRunning()); });
}

}  // namespace
}  // namespace vanyx
