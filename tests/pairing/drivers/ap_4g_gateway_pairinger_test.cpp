// The 4G gateway driver against simulated gateways on their hotspot: the mobile settings over TLS-PSK
// (with and without a security level), a session-only configuration type, the gateway's answers as steps
// 41 and 42, and a hardware error.
#include "pairing/drivers/ap_4g_gateway_pairinger.h"

#include <gtest/gtest.h>

#include "platform/net/network_info_util.h"
#include "tests/pairing/ap/hotspot_test_support.h"
#include "tests/pairing/drivers/pairing_test_handler.h"

namespace vanyx {
namespace {

using testbed::SimulatedHotspotDeviceOptions;

const std::string kGatewayTestApnPassword = "apn-secret-5521";

class GatewayTestFront : public pairingtest::PairingTestHandler {
 public:
  GatewayTestFront() { served.insert(VanyxPairingHandlerOp::activatorDeviceFailureWithError); }
  void activatorDeviceFailureWithError(const VanyxError& error) override { failures.push_back(error); }
  std::vector<VanyxError> failures;
};

class GatewayTestWifi : public VanyxWifiInfoSource {
 public:
  std::optional<VanyxWifiNetwork> currentNetwork() override { return VanyxWifiNetwork{"Gateway-4G", "aa:bb:cc:dd:ee:01"}; }
};

class AP4GGatewayPairingerTest : public hotspottest::HotspotFixture {
 protected:
  void SetUp() override {
    HotspotFixture::SetUp();
    vanyxsdk_setWifiInfoSource(std::make_shared<GatewayTestWifi>());
  }
  void TearDown() override {
    onMain([&] { driver->stopPairing(); });
    vanyxsdk_setWifiInfoSource(nullptr);
    HotspotFixture::TearDown();
  }
  // Starts a run and lets the gateway announce itself once the phone listens.
  void startAndAnnounce(testbed::SimulatedHotspotDevice& gateway) {
    onMain([&] {
      VanyxSmartPairConfiguration config;
      config.token = hotspottest::kHotspotTestRegisterString;
      config.oper = "Operator A";
      config.apn = "internet.example";
      config.username = "apn-user";
      config.password = kGatewayTestApnPassword;
      config.pskRegInfo = Value{{"2", {{"regKey", "level-two"}}}};
      driver->setDelegate(front);
      driver->pairingWithConfiguration(config, nullptr);
    });
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return phoneUdpPort() != 0 && driver->apssid() == "Gateway-4G";
    }));
    gateway.announce("127.0.0.1", phoneUdpPort());
    ASSERT_TRUE(testbed::waitUntil([&] { return gateway.handshakeResult() == 0; }));
  }
  std::vector<pairingtest::PairingTestHandler::Report> reports() {
    testbed::drainMainQueue();
    return front->reports;
  }

  std::shared_ptr<GatewayTestFront> front = std::make_shared<GatewayTestFront>();
  std::shared_ptr<VanyxAP4GGatewayPairinger> driver = std::make_shared<VanyxAP4GGatewayPairinger>();
};

TEST_F(AP4GGatewayPairingerTest, SettingsCarryTheRegistrationOnlyWithASecurityLevel) {
  for (const bool withLevel : {true, false}) {
    SCOPED_TRACE(withLevel ? "with a level" : "without");
    SimulatedHotspotDeviceOptions options;
    options.apConfigType = 1;
    if (withLevel) options.sl = 2;
    auto& gateway = makeDevice(options);
    driver = std::make_shared<VanyxAP4GGatewayPairinger>();
    front->reports.clear();
    startAndAnnounce(gateway);
    ASSERT_TRUE(testbed::waitUntil([&] { return gateway.tlsReceived(31).size() == 1; }));
    Value expected{{"Operator", "Operator A"}, {"APN", "internet.example"}, {"username", "apn-user"},
                   {"password", kGatewayTestApnPassword}, {"token", hotspottest::kHotspotTestRegisterString}};
    if (withLevel) expected["reg"] = Value{{"regKey", "level-two"}};
    EXPECT_EQ(gateway.tlsReceived(31).front().body, expected);
    // The settings were written: step 41 with the run's uuid.
    ASSERT_TRUE(testbed::waitUntil([&] { return !reports().empty(); }));
    EXPECT_EQ(reports()[0].step, 41u);
    EXPECT_EQ(reports()[0].result, (Value{{"uuid", driver->UUID()}}));
    EXPECT_EQ(driver->UUID().size(), 36u);
    onMain([&] { driver->stopPairing(); });
    ASSERT_TRUE(testbed::waitUntil([&] { return phoneUdpPort() == 0; }));
    gateway.stop();
  }
  EXPECT_TRUE(logs.linesContaining(kGatewayTestApnPassword).empty());
}

TEST_F(AP4GGatewayPairingerTest, ASessionOnlyTypeSendsNothing) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 2;
  auto& gateway = makeDevice(options);
  startAndAnnounce(gateway);
  advance(1.0);
  EXPECT_TRUE(gateway.tlsReceived().empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(AP4GGatewayPairingerTest, TheGatewaysAnswerBecomesStep42OrAnError) {
  struct AnswerCase {
    Value code;
    uint64_t step;
    int64_t errorCode;  // 0: none
  };
  const std::vector<AnswerCase> cases = {{10, 42, 0}, {0, 41, 1000}, {25, 41, 10025}, {Value(), 41, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.dump());
    SimulatedHotspotDeviceOptions options;
    options.apConfigType = 1;
    options.gatewayAnswer = Value{{"data", "apn rejected"}};
    if (!c.code.is_null()) options.gatewayAnswer["code"] = c.code;
    auto& gateway = makeDevice(options);
    driver = std::make_shared<VanyxAP4GGatewayPairinger>();
    front->reports.clear();
    startAndAnnounce(gateway);
    ASSERT_TRUE(testbed::waitUntil([&] { return reports().size() == 2; }));
    // The write's completion and the gateway's answer come on different threads: either may be first.
    const auto all = reports();
    const bool answerFirst = all[0].step == 42 || all[0].error.has_value();
    const auto written = all[answerFirst ? 1 : 0];
    const auto answer = all[answerFirst ? 0 : 1];
    EXPECT_EQ(written.step, 41u);
    EXPECT_FALSE(written.error.has_value());
    EXPECT_EQ(answer.step, c.step);
    if (c.errorCode == 0) {
      EXPECT_FALSE(answer.error.has_value());
      EXPECT_EQ(answer.result, (Value{{"uuid", driver->UUID()}}));
    } else {
      ASSERT_TRUE(answer.error.has_value());
      EXPECT_EQ(answer.error->code, c.errorCode);
      EXPECT_EQ(answer.error->domain, "com.vanyx.activator");
      EXPECT_EQ(answer.error->message, "apn rejected");
    }
    EXPECT_TRUE(driver->isRunning());
    onMain([&] { driver->stopPairing(); });
    ASSERT_TRUE(testbed::waitUntil([&] { return phoneUdpPort() == 0; }));
    gateway.stop();
  }
}

TEST_F(AP4GGatewayPairingerTest, AHardwareErrorEndsTheRun) {
  SimulatedHotspotDeviceOptions options;
  options.apConfigType = 1;
  options.returnCode = 1;
  options.gatewayAnswer = Value{{"code", 10}};
  auto& gateway = makeDevice(options);
  startAndAnnounce(gateway);
  ASSERT_TRUE(testbed::waitUntil([&] {
    testbed::drainMainQueue();
    return !front->failures.empty();
  }));
  EXPECT_EQ(front->failures[0].code, 1523);
  EXPECT_EQ(front->failures[0].message, "hardware response error: radio broken");
  EXPECT_FALSE(driver->isRunning());
  EXPECT_TRUE(driver->apActService()->quit());
}

}  // namespace
}  // namespace vanyx
