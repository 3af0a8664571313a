// The Wi-Fi stage of plug-and-play activation: a device activated over BLE gets its Wi-Fi information in the
// form its kind reads, "joins Wi-Fi" and says so through its cloud-connected twin on the real broker
// (protocol 1 {"wifiEnable": true}); a refusal, a late message, and the device's error reports.
#include <gtest/gtest.h>

#include "ble/report/config_package_notify_handler.h"
#include "foundation/notification_center.h"
#include "plug_play_fixture.h"

namespace vanyx::plugplaytest {
namespace {

constexpr double kStageTimeout = 30;

class PlugPlayWifiStageTest : public PlugPlayBrokerTest {
 protected:
  // A device activated over BLE (the BLE stage run for real), its twin on the broker publishing its Wi-Fi
  // state when `autoJoin` and the device accepted its Wi-Fi information.
  struct Activated {
    PlugPeer peer;
    testbed::SimulatedMqttDevice* twin = nullptr;
  };
  Activated activated(const std::string& uuid, PlugPlayBehaviour behaviour = {}, bool autoJoin = true,
                      std::optional<uint8_t> securityLevel = std::nullopt) {
    Activated a;
    a.twin = &twin(uuid);
    auto* twinDevice = a.twin;
    if (autoJoin) {
      behaviour.onWifiJoined = [twinDevice](const Value&) { twinDevice->publishReport(1, Value{{"wifiEnable", true}}); };
    }
    a.peer = plugPeer(uuid, behaviour, testbed::DualModeAdvertKind::wifi7, securityLevel);
    const auto stage = bleStage(a.peer);
    EXPECT_EQ(stage.taken(), std::vector<std::string>{"device " + a.peer.devId});
    return a;
  }
  PlugOutcome wifiStage(const std::string& devId, double timeout = kStageTimeout) {
    PlugOutcome outcome;
    manager().activeDualDeviceWifiChannel(devId, kSsid, kWifiPassword, timeout, outcome.success(), outcome.failure());
    return outcome;
  }
  // Moves the clock in 0.25 s steps until the outcome came or `seconds` passed.
  bool outcomeWithin(const PlugOutcome& outcome, double seconds) {
    for (double moved = 0; moved < seconds; moved += 0.25) {
      if (!outcome.taken().empty()) return true;
      testbed::waitUntil([&] { return !outcome.taken().empty(); }, std::chrono::milliseconds(20));
      advance(0.25);
      waitForCloud();
    }
    return !outcome.taken().empty();
  }
};

TEST_F(PlugPlayWifiStageTest, EachKindReadsItsFormAndTheWifiStateEndsTheStageOnce) {
  BleWifiActivatorTest::pairing.setSecurityConfig(Value{{"psk", "level-two-config"}, {"v", 3}});
  struct Case {
    const char* name;
    std::optional<uint8_t> securityLevel;
  };
  const Case cases[] = {{"an ordinary device: command 28", std::nullopt},
                        {"a security-level device: transparent data", uint8_t{2}}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = activated("plugwifiuuid0000000" + std::to_string(n++), {}, true, c.securityLevel);
    const auto outcome = wifiStage(a.peer.devId);
    ASSERT_TRUE(outcomeWithin(outcome, 10)) << broker->log();
    EXPECT_EQ(outcome.taken(), std::vector<std::string>{"device " + a.peer.devId});
    EXPECT_TRUE(*outcome.onMain);
    const auto infos = a.peer.device->wifiInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(a.peer.device->malformedWifiInfos(), 0u);
    EXPECT_EQ(infos[0].value("ssid", ""), kSsid);
    EXPECT_EQ(infos[0].value("pwd", ""), kWifiPassword);
    EXPECT_EQ(infos[0].value("env", ""), "env-secket-01");
    EXPECT_EQ(infos[0].value("region", ""), VanyxSmartUser::sharedInstance().regionCode());
    if (c.securityLevel) {
      EXPECT_EQ(infos[0]["reg"], (Value{{"psk", "level-two-config"}, {"v", 3}}));
    } else {
      EXPECT_FALSE(infos[0].contains("reg"));
    }
    // A second message and the time-out change nothing.
    a.twin->publishReport(1, Value{{"wifiEnable", true}});
    runFor(kStageTimeout + 5, 1.0);
    EXPECT_EQ(outcome.taken().size(), 1u);
    EXPECT_TRUE(VanyxSmartBLEManagerPlugPlay::sharedInstance().wifiStageDevId().empty());
  }
}

TEST_F(PlugPlayWifiStageTest, ARefusalEndsTheStageWithoutALaterTimeout) {
  PlugPlayBehaviour behaviour;
  behaviour.wifiInfoAnswer = 0x01;
  auto a = activated("plugwifiuuid00000010", behaviour);
  const auto outcome = wifiStage(a.peer.devId);
  ASSERT_TRUE(outcomeWithin(outcome, 10));
  EXPECT_EQ(outcome.taken(), std::vector<std::string>{"error 1501"});
  EXPECT_EQ(outcome.error().message, "device return error");
  runFor(kStageTimeout + 5, 1.0);
  EXPECT_EQ(outcome.taken().size(), 1u);
}

TEST_F(PlugPlayWifiStageTest, AMessageAfterTheTimeoutIsTheTimeout) {
  auto a = activated("plugwifiuuid00000011", {}, false);
  const auto outcome = wifiStage(a.peer.devId, 4);
  ASSERT_TRUE(pacedUntil([&] { return a.peer.device->wifiInfos().size() == 1; }));
  runFor(5, 0.5);
  a.twin->publishReport(1, Value{{"wifiEnable", true}});
  runFor(3, 0.5);
  EXPECT_EQ(outcome.taken(), std::vector<std::string>{"error 106"});
}

TEST_F(PlugPlayWifiStageTest, ErrorReportsZeroAndNineGoOnAnotherDevicesAreIgnoredOthersEndTheStage) {
  auto a = activated("plugwifiuuid00000012", {}, false);
  const auto outcome = wifiStage(a.peer.devId);
  ASSERT_TRUE(pacedUntil([&] { return a.peer.device->wifiInfos().size() == 1; }));
  a.peer.device->reportNetworkError(0);
  a.peer.device->reportNetworkError(9);
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      kNotificationBLENotificationErrorNetworkReport,
      Value{{"uuid", "someotherdevice00001"}, {"error", Value::binary({3})}});
  runFor(3, 0.5);
  EXPECT_TRUE(outcome.taken().empty());
  a.peer.device->reportNetworkError(3);
  ASSERT_TRUE(outcomeWithin(outcome, 5));
  EXPECT_EQ(outcome.taken(), std::vector<std::string>{"error 3"});
  EXPECT_EQ(outcome.error().domain, "com.ble.www");
  EXPECT_EQ(outcome.error().userInfo.value(std::string(kVanyxErrorDescriptionKey), ""), "3");
  EXPECT_EQ(outcome.error().userInfo.value("uuid", ""), a.peer.uuid);
  runFor(kStageTimeout + 5, 1.0);
  EXPECT_EQ(outcome.taken().size(), 1u);
}

}  // namespace
}  // namespace vanyx::plugplaytest
