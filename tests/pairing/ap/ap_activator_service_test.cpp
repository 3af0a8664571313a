// The AP configuration service against simulated hotspot devices on loopback: the UDP configuration
// messages for each kind of phone address, the credentials over TLS-PSK (with and without a security
// level), AP-direct local activation, hardware errors, pairing-state reports, shared queries, and frames cut
// across or joined within TLS records.
#include "pairing/ap/ap_activator_service.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/time_util.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_report_parsing.h"
#include "tests/pairing/ap/hotspot_test_support.h"

namespace vanyx {
namespace {

using hotspottest::kHotspotTestPassword;
using testbed::SimulatedHotspotDevice;
using testbed::SimulatedHotspotDeviceOptions;

// What the service told its driver.
struct ServiceTestOutcome {
  std::vector<std::string> events;
  std::optional<VanyxError> failure;
  int tokenPulls = 0;
  std::vector<std::string> failedJoins;
  Value deviceInfo;
};

class APActivatorServiceTest : public hotspottest::HotspotFixture {
 protected:
  void SetUp() override {
    HotspotFixture::SetUp();
    service = VanyxAPActivatorService::create();
    auto outcome = outcome_;
    service->extensions = std::make_shared<VanyxAPActivatorExtensions>(
        nullptr,
        [outcome](const Value& body, const Bytes&, const std::string& lpv, int32_t type) {
          outcome->deviceInfo = body;
          outcome->events.push_back("update:" + lpv + ":" + std::to_string(type));
        },
        [outcome](const Value&) {
          outcome->events.push_back("assembly");
          return Value{{"schemaId", "s1"}, {"localKey", "secret-local-key"}};
        },
        [outcome] { outcome->events.push_back("success"); },
        [outcome](const VanyxError& error) { outcome->failure = error; });
    service->didStartTokenPullingBlock = [outcome] { ++outcome->tokenPulls; };
    service->didFailedToConnnectWiFiToDeviceBlock = [outcome](const std::string& uuid, const Value& stage,
                                                              const Value& status) {
      outcome->failedJoins.push_back(uuid + ":" + stage.dump() + ":" + status.dump());
    };
    channel().addDelegate(service);
  }
  void TearDown() override {
    onMain([&] { service->stopAPConfigure(); });
    HotspotFixture::TearDown();
  }
  void start(const Value& regInfo = Value::object()) {
    onMain([&] {
      service->startAPConfigureDeviceWithSsid("home", kHotspotTestPassword, hotspottest::kHotspotTestRegisterString,
                                              regInfo);
    });
  }
  // The device announces itself and the TLS session opens.
  void announceAndConnect(SimulatedHotspotDevice& device) {
    device.announce("127.0.0.1", phoneUdpPort());
    ASSERT_TRUE(testbed::waitUntil([&] { return device.handshakeResult() == 0; }));
  }
  // A copy taken on the main queue, where the service's blocks write it (the TLS session may queue more
  // while the test reads).
  ServiceTestOutcome outcome() {
    ServiceTestOutcome copy;
    onMain([&] { copy = *outcome_; });
    return copy;
  }

  std::shared_ptr<VanyxAPActivatorService> service;

 private:
  std::shared_ptr<ServiceTestOutcome> outcome_ = std::make_shared<ServiceTestOutcome>();
};

struct UdpAddressCase {
  std::string phoneIp;
  bool isApEncrypted;
  int32_t type;
  std::string subnet;  // empty: no subnet message
};

TEST_F(APActivatorServiceTest, UdpMessagesForEachPhoneAddressReachTheDeviceEveryTwoSeconds) {
  // The phone's addresses below name where the service aims its datagrams: the fixture's datagram router
  // records each one and forwards only those it maps, to the device on loopback; nothing leaves the process.
  const std::vector<UdpAddressCase> cases = {
      {"192.168.175.23", false, 20, "192.168.175.255"},
      {"192.168.176.5", false, 20, ""},
      {"10.0.0.8", false, 1, "10.0.0.255"},
      {"10.0.0.8", true, 20, "10.0.0.255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phoneIp + (c.isApEncrypted ? " encrypted" : ""));
    setPhoneAddress(c.phoneIp);
    auto& device = makeDevice({}, c.subnet.empty() ? "192.168.176.255" : c.subnet);
    router->clear();
    service->isApEncrypted = c.isApEncrypted;
    start();
    const size_t perCycle = c.subnet.empty() ? 1 : 2;
    ASSERT_TRUE(testbed::waitUntil([&] { return device.udpReceived().size() >= perCycle; }));
    advance(2.0);
    ASSERT_TRUE(testbed::waitUntil([&] { return device.udpReceived().size() >= 2 * perCycle; }));
    onMain([&] { service->stopAPConfigure(); });
    advance(4.0);
    ASSERT_TRUE(testbed::waitUntil([&] { return phoneUdpPort() == 0; }));

    std::multiset<std::string> destinations;
    for (const auto& datagram : router->datagrams()) destinations.insert(datagram.host);
    std::multiset<std::string> expected = {"255.255.255.255", "255.255.255.255"};
    if (!c.subnet.empty()) expected.insert({c.subnet, c.subnet});
    EXPECT_EQ(destinations, expected);
    for (const auto& message : device.udpReceived()) {
      EXPECT_EQ(message.type, static_cast<uint32_t>(c.type));
      EXPECT_EQ(message.body, (Value{{"ssid", "home"}, {"passwd", kHotspotTestPassword},
                                     {"token", hotspottest::kHotspotTestRegisterString}}));
    }
    EXPECT_EQ(device.udpReceived().size(), 2 * perCycle);
    if (c.phoneIp == "192.168.175.23") {
      EXPECT_EQ(service->ipSec3(), "175");
    }
    device.stop();
  }
  EXPECT_GT(logs.count(), 0u);
  EXPECT_TRUE(logs.linesContaining(kHotspotTestPassword).empty());
}

TEST_F(APActivatorServiceTest, CredentialsGoOverTlsOnlyToTheAddressThatAnnouncedItself) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  auto& device = makeDevice(options);
  start();
  // An announcement naming another host than its sender is not followed.
  device.announce("127.0.0.1", phoneUdpPort(), Value{{"ip", "127.0.0.9"}});
  announceAndConnect(device);
  // The device record is the first announcement's that was followed: the genuine one.
  ASSERT_NE(service->pairingDevice(), nullptr);
  EXPECT_EQ(service->pairingDevice()->ip, "127.0.0.1");
  ASSERT_TRUE(testbed::waitUntil([&] { return device.tlsReceived(20).size() == 1; }));
  EXPECT_EQ(device.tlsReceived(20).front().body,
            (Value{{"ssid", "home"}, {"passwd", kHotspotTestPassword}, {"token", hotspottest::kHotspotTestRegisterString}}));
  EXPECT_EQ(service->type(), 1u);
  EXPECT_TRUE(logs.linesContaining(kHotspotTestPassword).empty());
}

TEST_F(APActivatorServiceTest, ASecurityLevelAddsItsRegistrationUnlessTheFlowIsSwitchedOff) {
  const Value regInfo = {{"2", {{"regKey", "level-two"}}}};
  for (const bool slApDisable : {false, true}) {
    SCOPED_TRACE(slApDisable ? "switched off" : "security level");
    SimulatedHotspotDeviceOptions options;
    options.apConfigType = 1;
    options.sl = 2;
    auto& device = makeDevice(options);
    service = VanyxAPActivatorService::create();
    service->slApDisable = slApDisable;
    channel().addDelegate(service);
    start(regInfo);
    announceAndConnect(device);
    ASSERT_TRUE(testbed::waitUntil([&] { return device.tlsReceived(20).size() == 1; }));
    Value expected{{"ssid", "home"}, {"passwd", kHotspotTestPassword}, {"token", hotspottest::kHotspotTestRegisterString}};
    if (!slApDisable) expected["reg"] = regInfo["2"];
    EXPECT_EQ(device.tlsReceived(20).front().body, expected);
    EXPECT_EQ(service->type(), slApDisable ? 0x1u : 0x100001u);
    EXPECT_EQ(service->slFlower() != nullptr, !slApDisable);
    onMain([&] { service->stopAPConfigure(); });
    device.stop();
  }
}

TEST_F(APActivatorServiceTest, APDirectRunsDeviceInfoTimeAndSchemaToSuccess) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 3;
  auto& device = makeDevice(options);
  service->isApDirect = true;
  start();
  announceAndConnect(device);
  ASSERT_TRUE(testbed::waitUntil([&] { return device.tlsReceived(23).size() == 1; }));
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return service->quit();
  }));
  EXPECT_EQ(device.tlsReceived(22).front().body, Value::object());
  EXPECT_TRUE(device.tlsReceived(20).empty());
  EXPECT_EQ(device.tlsReceived(24).front().body,
            (Value{{"timeStamp", 1'767'225'600}, {"timeZone", vanyxsdk_apTimeZoneValue(vanyxsdk_timeZone())}}));
  EXPECT_EQ(device.tlsReceived(23).front().body, (Value{{"schemaId", "s1"}, {"localKey", "secret-local-key"}}));
  EXPECT_EQ(outcome().events, (std::vector<std::string>{"update:3.5:22", "assembly", "success"}));
  EXPECT_EQ(outcome().deviceInfo, options.deviceInfo);
  EXPECT_TRUE(logs.linesContaining("secret-local-key").empty());
}

TEST(APTimeZoneTest, OffsetsInHundredthsOfHours) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"+08:00", 800}, {"+05:30", 550}, {"+05:45", 575}, {"-03:30", -350}, {"+00:00", 0}, {"-10:00", -1000}};
  for (const auto& [offset, value] : cases) EXPECT_EQ(vanyxsdk_apTimeZoneValue(offset), value) << offset;
}

TEST_F(APActivatorServiceTest, AHardwareErrorFailsWith1523AndStops) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  options.returnCode = 1;
  options.reportsAfterCredentials = {Value{{"stage", 0}, {"status", 0}}};
  auto& device = makeDevice(options);
  start();
  announceAndConnect(device);
  ASSERT_TRUE(testbed::waitUntil([&] { return outcome().failure.has_value(); }));
  EXPECT_EQ(outcome().failure->code, 1523);
  EXPECT_EQ(outcome().failure->domain, "com.vanyx.www");
  EXPECT_EQ(outcome().failure->message, "hardware response error: radio broken");
  EXPECT_TRUE(service->quit());
  ASSERT_TRUE(testbed::waitUntil([&] { return !device.sessionOpen(); }));
}

TEST_F(APActivatorServiceTest, AFailedJoinReadsTheDeviceLogFirst) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  options.combosFlag = 40;
  options.reportsAfterCredentials = {Value{{"stage", 2}, {"status", 5}}};
  auto& device = makeDevice(options);
  start();
  announceAndConnect(device);
  ASSERT_TRUE(testbed::waitUntil([&] { return !outcome().failedJoins.empty(); }));
  EXPECT_EQ(outcome().failedJoins, (std::vector<std::string>{"hotspot-uuid:2:5"}));
  ASSERT_EQ(device.tlsReceived(30).size(), 1u);
  EXPECT_EQ(device.tlsReceived(30).front().body, (Value{{"reqType", "dev_log_collect"}, {"data", Value::object()}}));
  EXPECT_EQ(service->pairingDevice()->step, 2);
  EXPECT_EQ(service->pairingDevice()->state, 5);

  // The user gives other router settings: they go over the open session.
  std::optional<VanyxError> error;
  int32_t refused = 0;
  int32_t resumed = -1;
  onMain([&] {
    refused = service->resumeConfigWiFi(nullptr, &error);
    VanyxSmartPairingResumeConfigWiFiParam param{1, "home-2", "other-pass"};
    resumed = service->resumeConfigWiFi(&param, nullptr);
  });
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(error->message, "Invalid ssid");
  EXPECT_EQ(resumed, 0);
  ASSERT_TRUE(testbed::waitUntil([&] { return device.tlsReceived(20).size() == 2; }));
  EXPECT_EQ(device.tlsReceived(20).back().body,
            (Value{{"ssid", "home-2"}, {"passwd", "other-pass"}, {"token", hotspottest::kHotspotTestRegisterString}}));
}

TEST_F(APActivatorServiceTest, WithoutAWiFiAddressEachInterfaceGetsTheMessageUntilA176Subnet) {
  vanyxsdk_setInterfaceLister([] {
    return std::vector<VanyxInterfaceInfo>{{"eth1", VanyxInterfaceKind::Wired, true, "10.0.0.8", std::nullopt, false},
                                           {"eth2", VanyxInterfaceKind::Wired, true, "192.168.176.9", std::nullopt, false},
                                           {"eth3", VanyxInterfaceKind::Wired, true, "172.16.5.2", std::nullopt, false}};
  });
  auto& device = makeDevice({}, "10.0.0.255");
  router->clear();
  start();
  advance(2.0);
  ASSERT_TRUE(testbed::waitUntil([&] { return device.udpReceived().size() >= 4; }));
  std::multiset<std::string> destinations;
  for (const auto& datagram : router->datagrams()) destinations.insert(datagram.host);
  EXPECT_EQ(destinations, (std::multiset<std::string>{"10.0.0.255", "10.0.0.255", "255.255.255.255", "255.255.255.255"}));
  // The pass ends at the 176 subnet, whose rule also makes the limited broadcast go encrypted.
  std::multiset<uint32_t> types;
  for (const auto& message : device.udpReceived()) types.insert(message.type);
  EXPECT_EQ(types, (std::multiset<uint32_t>{1, 1, 20, 20}));
  EXPECT_EQ(service->hostIp(), "");
}

TEST_F(APActivatorServiceTest, TwoWiFiListRequestsShareOneQuery) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  options.combosFlag = 8;
  auto& device = makeDevice(options);
  start();
  announceAndConnect(device);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return service->tlsHelper()->mbedtls().hasTcpConnection();
  }));
  std::vector<std::vector<VanyxSmartPairingWiFiInfo>> lists;
  VanyxSmartPairingScanWiFiListParam param{3, 2};
  onMain([&] {
    for (int i = 0; i < 2; ++i) {
      service->scanConnectableWiFiList(
          &param, [&](const std::vector<VanyxSmartPairingWiFiInfo>& list) { lists.push_back(list); },
          [](const VanyxError& e) { ADD_FAILURE() << e.message; });
    }
  });
  // The lists are filled on the main queue: read their count there too.
  ASSERT_TRUE(testbed::waitUntil([&] {
    size_t received = 0;
    onMain([&] { received = lists.size(); });
    return received == 2;
  }));
  EXPECT_EQ(param, (VanyxSmartPairingScanWiFiListParam{5, 5.0}));
  ASSERT_EQ(device.tlsReceived(30).size(), 1u);
  EXPECT_EQ(device.tlsReceived(30).front().body, (Value{{"reqType", "get_wifi_list"}, {"data", {{"cnt", 5}}}}));
  EXPECT_EQ(lists[0], lists[1]);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].ssid, "home");

  // Refusals: no flag for the log, no parameter.
  std::vector<int64_t> refusals;
  onMain([&] {
    service->readDeviceLogIfNeeded([&](bool ok, const std::optional<VanyxError>& e) {
      EXPECT_FALSE(ok);
      refusals.push_back(e->code);
    });
    service->scanConnectableWiFiList(nullptr, nullptr, [&](const VanyxError& e) { refusals.push_back(e.code); });
  });
  EXPECT_EQ(refusals, (std::vector<int64_t>{6, 1}));
}

TEST_F(APActivatorServiceTest, EachFrameIsDeliveredOnceHoweverTheRecordsCutIt) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  auto& device = makeDevice(options);
  start();
  announceAndConnect(device);
  const Value joined{{"stage", 2}, {"status", 0}};
  const std::vector<std::pair<SimulatedHotspotDevice::WriteShape, int>> cases = {
      {SimulatedHotspotDevice::WriteShape::SplitInThree, 1},
      {SimulatedHotspotDevice::WriteShape::Joined, 2},
      {SimulatedHotspotDevice::WriteShape::OddHexMarkers, 1},
      {SimulatedHotspotDevice::WriteShape::OnePerRecord, 2},
  };
  int expected = 0;
  for (const auto& [shape, frames] : cases) {
    SCOPED_TRACE(static_cast<int>(shape));
    device.sendStateReports(std::vector<Value>(static_cast<size_t>(frames), joined), shape);
    expected += frames;
    ASSERT_TRUE(testbed::waitUntil([&] { return outcome().tokenPulls >= expected; }));
    EXPECT_EQ(outcome().tokenPulls, expected);
  }
  EXPECT_EQ(service->tlsHelper()->mbedtls().hasTcpConnection(), true);
}

}  // namespace
}  // namespace vanyx
