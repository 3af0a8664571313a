// The Wi-Fi activator's fallback to BLE-only activation, on the real road: a plug-and-play device that took
// its Wi-Fi credentials but never registered is activated over BLE once the 60 s plug-and-play timer fires,
// once it reports a network error, or once the app resumes a paused pairing with action 1; the delegate hears
// of the device the cloud activated, with the pairing token's 8 characters.
#include <gtest/gtest.h>

#include "foundation/sdk_config.h"
#include "plug_play_fixture.h"

namespace vanyx::plugplaytest {
namespace {

class PlugPlayFallbackTest : public PlugPlayTest {
 protected:
  void SetUp() override {
    PlugPlayTest::SetUp();
    VanyxSDKConfig::sharedInstance().setSupportPlugplay(true);
    VanyxSDKConfig::sharedInstance().setAutoPlugPlay(true);
  }
  void TearDown() override {
    VanyxSDKConfig::sharedInstance().setSupportPlugplay(false);
    VanyxSDKConfig::sharedInstance().setAutoPlugPlay(false);
    PlugPlayTest::TearDown();
  }
};

TEST_F(PlugPlayFallbackTest, TheTimerAnErrorReportAndResumeOneActivateTheDeviceOverBle) {
  enum class Trigger { timer, errorReport, resume };
  struct Case {
    const char* name;
    Trigger trigger;
  };
  const Case cases[] = {
      {"the 60 s plug-and-play timer", Trigger::timer},
      {"a network error report", Trigger::errorReport},
      {"resume with action 1", Trigger::resume},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(appDelegate->mutex);
      appDelegate->results.clear();
    }
    appDelegate->resumeFeature = c.trigger == Trigger::resume;
    auto peer = plugPeer("plugfallbackuuid000" + std::to_string(n++));
    start(peer.uuid);
    ASSERT_TRUE(pacedUntil([&] { return !peer.device->credentials().empty(); }));
    runFor(2);
    EXPECT_TRUE(appDelegate->taken().empty());
    switch (c.trigger) {
      case Trigger::timer:
        runFor(50, 1.0);
        EXPECT_TRUE(appDelegate->taken().empty());
        break;
      case Trigger::errorReport:
        peer.device->reportNetworkError(1);
        break;
      case Trigger::resume: {
        peer.device->reportConfigState(Value{{"stage", 2}, {"status", 7}, {"type", 0}});
        runFor(2.5);
        VanyxBLEWifiConfigModel model;
        model.uuid = peer.uuid;
        EXPECT_EQ(activator().resumeConfigBLEWifiDeviceWithActionType(1, model), 0);
        break;
      }
    }
    ASSERT_TRUE(resultsWithin(1, 20)) << "no result";
    EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"device " + peer.devId});
    mainQueue()->sync([&] {
      EXPECT_EQ(activator().configWay(), 2u);
      EXPECT_FALSE(activator().activatorService()->isRunning());
    });
    const auto calls = ble.callsOf("vanyx.m.dm.device.active");
    ASSERT_FALSE(calls.empty());
    const auto issued = BleWifiActivatorTest::pairing.issuedTokens();
    ASSERT_FALSE(issued.empty());
    EXPECT_EQ(calls.back().value("token", ""), issued.back().token);
    EXPECT_EQ(peer.device->activeAnswers().size(), 1u);
    activator().stopDiscover();
    activator().setBleWifiDelegate(appDelegate);
    manager().stopListening(true);
    settle();
  }
}

}  // namespace
}  // namespace vanyx::plugplaytest
