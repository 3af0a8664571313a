// The BLE Wi-Fi activator's provisioning transport with simulated secured devices: stage reports (failures,
// the pause with its middle state, the resume with new credentials or by BLE-only activation, a stop while
// paused), the Wi-Fi list and the device log requests.
#include "ble_wifi_activator_fixture.h"

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "ble/report/config_package_notify_handler.h"
#include "foundation/sdk_config.h"

namespace vanyx::blewifitest {
namespace {

// The tests share one path: pairing() brings a simulated device to its credential check, the test
// posts a stage report or a request, runFor() moves the time on, and endRun() clears the activator
// for the next round. The helper pairing() hides the fixture's member of the same name, which
// therefore has to be reached as BleWifiActivatorTest::pairing.
class BleWifiTransportTest : public BleWifiActivatorTest {
 protected:
  void SetUp() override {
    BleWifiActivatorTest::SetUp();
    // With this off, resuming returns 3, so the resume tests need it on before they start.
    appDelegate->resumeFeature = true;
    peerFeatureBits = 0x07;
    // Stage statuses 5 and 7 would be retried first.
    activator().setRetryErrorList({});
  }
  // A device that keeps its link while it tries the network, paired up to the device's credential check.
  DualPeer pairing(const std::string& uuid, DualModeBehaviour behaviour = logging(),
                   DualModeAdvertKind kind = DualModeAdvertKind::wifi6) {
    DualModeWifiJoin::Options stay;
    // The device registers but does not come online, so the run stays open for the reports the
    // test sends next.
    stay.stayOffline = true;
    auto peer = dualPeer(uuid, kind, std::move(behaviour), stay, false);
    start(peer.uuid);
    // An EXPECT because ASSERT macros need a function returning void; on failure the test goes on
    // with a device that did not register.
    EXPECT_TRUE(pacedUntil([&] { return peer.join->registered(); }));
    runFor(1.5);
    return peer;
  }
  // A device that answers the log request.
  static DualModeBehaviour logging() {
    // A failure at stage 2 or later fetches the log before it is reported, so a device that
    // answers keeps that fetch from running into its time-out.
    DualModeBehaviour behaviour;
    behaviour.deviceLog = Bytes{'l', 'o', 'g'};
    return behaviour;
  }
  // The delegate is set again after the stop so that the next round of a loop starts with it in
  // place.
  void endRun() {
    activator().stopDiscover();
    activator().setBleWifiDelegate(appDelegate);
    manager().stopListening(true);
    settle();
  }
  // Draining first lets callbacks already queued record their entry. It comes before the lock,
  // since a queued callback wanting the same mutex would otherwise block.
  std::vector<std::string> middles() {
    testbed::drainMainQueue();
    std::lock_guard lock(appDelegate->mutex);
    return appDelegate->middles;
  }
};

TEST_F(BleWifiTransportTest, StageReports) {
  struct Case {
    const char* name;
    int stage, status;
    // Final outcomes go to results, a pause to middles as "stage status": stage 2 with status 7
    // leaves results empty and gives "2 7".
    std::vector<std::string> results;
    std::vector<std::string> middles;
    // The code a later time-out would report: 148 until a success at stage 2 or 3 turns it into
    // 149.
    int32_t defaultCode;
  };
  const std::vector<Case> cases = {
      {"stage 3 ok: later code 149", 3, 0, {}, {}, 149},
      {"stage 2 ok: later code 149", 2, 0, {}, {}, 149},
      {"stage 3 failed", 3, 5, {"error 5"}, {}, 148},
      {"stage 1 failed", 1, 6, {"error 6"}, {}, 148},
      {"stage 2 failed: paused", 2, 7, {}, {"2 7"}, 148},
      {"stage 0: nothing", 0, 3, {}, {}, 148},
  };
  // Gives each row its own device. Counting from 101 keeps three digits, so the uuid stays at 20
  // characters.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    appDelegate->results.clear();
    appDelegate->middles.clear();
    DualModeBehaviour behaviour;
    behaviour.deviceLog = Bytes{'l', 'o', 'g'};
    auto peer = pairing("dualuuid00000000h" + std::to_string(100 + index), behaviour);
    peer.device->reportConfigState(Value{{"stage", c.stage}, {"status", c.status}, {"type", 0}});
    // Longer than the second that a failed stage waits for its reset, so a delayed outcome is in
    // before the checks.
    runFor(2.5);
    EXPECT_EQ(appDelegate->taken(), c.results);
    EXPECT_EQ(middles(), c.middles);
    int32_t code = 0;
    bool paused = false;
    // Read on the main queue, where the activator's state changes; sync returns after both locals
    // are written.
    mainQueue()->sync([&] {
      code = activator().defaultTimeoutErrorCode();
      paused = activator().isPauseConfig();
    });
    // Not checked once a failure has ended the run; the paused row has no result and still expects
    // 148.
    if (c.results.empty()) { EXPECT_EQ(code, c.defaultCode); }
    EXPECT_EQ(paused, !c.middles.empty());
    if (c.status != 0 && c.stage >= 2) {
      // The device's log was fetched first.
      EXPECT_FALSE(peer.device->wifiTransportRequests().empty());
    }
    endRun();
  }
}

// Status 6 is reported first and status 3 arrives 0.5 s later, while the first outcome is still
// pending. The second must neither replace "error 6" nor add an entry of its own.
TEST_F(BleWifiTransportTest, AFailedStageWaitingOutItsResetIsTheRunsOnlyOutcome) {
  auto peer = pairing("dualuuid0000000000r6");
  peer.device->reportConfigState(Value{{"stage", 1}, {"status", 6}, {"type", 0}});
  runFor(0.5);
  // Within the second the reset gives the device, it reports another failure.
  peer.device->reportConfigState(Value{{"stage", 1}, {"status", 3}, {"type", 0}});
  runFor(2);
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"error 6"});
  EXPECT_FALSE(peer.device->commandsOfType(5).empty());
  endRun();
}

TEST_F(BleWifiTransportTest, APausedPairingResumesWithNewCredentialsOrIsStoppedWithItsMiddleError) {
  // 0 is the action type passed to the activator; -1 is this test's own marker for the stop branch
  // and is not passed on.
  for (int action : {0, -1}) {
    SCOPED_TRACE(action == 0 ? "resume with credentials" : "stop while paused");
    appDelegate->results.clear();
    appDelegate->middles.clear();
    auto peer = pairing(action == 0 ? "dualuuid0000000000i1" : "dualuuid0000000000i2");
    peer.device->reportConfigState(Value{{"stage", 2}, {"status", 7}, {"type", 0}});
    runFor(2.5);
    ASSERT_EQ(middles(), std::vector<std::string>{"2 7"});
    if (action == 0) {
      VanyxBLEWifiConfigModel model;
      model.uuid = peer.uuid;
      model.ssid = kSsid;
      model.password = kWifiPassword;
      EXPECT_EQ(activator().resumeConfigBLEWifiDeviceWithActionType(0, model), 0);
      runFor(1.5);
      // One check from the first attempt and one from the resume, which shows that the new
      // credentials reached the device.
      EXPECT_EQ(peer.join->checks().size(), 2u);
      mainQueue()->sync([&] {
        EXPECT_FALSE(activator().isPauseConfig());
        EXPECT_TRUE(activator().activatorService()->isRunning());
        EXPECT_DOUBLE_EQ(activator().activatorService()->timeout(), 110);
      });
      EXPECT_TRUE(appDelegate->taken().empty());
    } else {
      auto delegate = appDelegate;
      activator().stopDiscover();
      runFor(0.5);
      // The stop reports the status the pause was holding: "2 7" as a middle state becomes "error
      // 7" as the result.
      EXPECT_EQ(delegate->taken(), std::vector<std::string>{"error 7"});
    }
    endRun();
  }
}

// As exercised here, 0 is accepted, 1 is a missing uuid, action type 2 or a missing network name,
// 2 is a uuid without a known device, and 3 is a delegate without the resume feature. The refused
// calls come first and must leave the pause intact for the accepted one.
TEST_F(BleWifiTransportTest, ResumeResultCodes) {
  VanyxSDKConfig::sharedInstance().setSupportPlugplay(true);
  std::vector<std::string> handedOver;
  VanyxSmartBLEWifiActivatorHooks hooks;
  // Records the hand-over as "bleType homeId token" instead of activating, with 0 for a null
  // advert.
  hooks.activatorDualDeviceWithBleChannel = [&handedOver](const std::shared_ptr<VanyxBLEAdvModel>& adv, int64_t homeId,
                                                          const std::string& token, auto, auto) {
    handedOver.push_back(std::to_string(adv ? adv->bleType : 0) + " " + std::to_string(homeId) + " " + token);
  };
  vanyxInstallSmartBLEWifiActivatorHooks(hooks);
  auto peer = pairing("dualuuid0000000000j7", logging(), DualModeAdvertKind::wifi7);
  peer.device->reportConfigState(Value{{"stage", 2}, {"status", 7}, {"type", 0}});
  runFor(2.5);
  VanyxBLEWifiConfigModel model;
  model.uuid = peer.uuid;
  VanyxBLEWifiConfigModel noUuid;
  VanyxBLEWifiConfigModel unknown;
  unknown.uuid = "nosuchdevice00000001";
  EXPECT_EQ(activator().resumeConfigBLEWifiDeviceWithActionType(0, noUuid), 1);
  EXPECT_EQ(activator().resumeConfigBLEWifiDeviceWithActionType(0, unknown), 2);
  EXPECT_EQ(activator().resumeConfigBLEWifiDeviceWithActionType(2, model), 1);
  EXPECT_EQ(activator().resumeConfigBLEWifiDeviceWithActionType(0, model), 1);  // no network name
  EXPECT_EQ(activator().resumeConfigBLEWifiDeviceWithActionType(1, model), 0);
  const auto issued = BleWifiActivatorTest::pairing.issuedTokens();
  ASSERT_FALSE(issued.empty());
  // Exactly one entry, so the four refused calls handed nothing over; the token is the last one
  // issued.
  EXPECT_EQ(handedOver, std::vector<std::string>{"7 " + std::to_string(kHomeId) + " " + issued.back().token});
  mainQueue()->sync([&] { EXPECT_EQ(activator().configWay(), 2u); });
  // The arguments accepted a moment ago now give 3.
  appDelegate->resumeFeature = false;
  EXPECT_EQ(activator().resumeConfigBLEWifiDeviceWithActionType(1, model), 3);
  endRun();
}

TEST_F(BleWifiTransportTest, TheWifiListComesOnceAndTimesOutAfter5Seconds) {
  struct Case {
    const char* name;
    std::optional<Value> networks;
    bool foreignReply;
    std::string expected;
  };
  // In the first row the second entry's ssid is a number, yet it still counts, hence "list 2".
  const std::vector<Case> cases = {
      {"the device answers", Value::array({Value{{"ssid", "A"}, {"rssi", -40}, {"sec", "wpa2"}}, Value{{"ssid", 5}}}),
       false, "list 2"},
      {"silence: 144 after 5 s", std::nullopt, false, "error 144"},
      {"another device's list is ignored", std::nullopt, true, "error 144"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    DualModeBehaviour behaviour;
    behaviour.networks = c.networks;
    auto peer = pairing("dualuuid00000000k" + std::to_string(100 + index), behaviour);
    // Shared with the callback by value, so an answer arriving late still writes to a living
    // vector; a second answer would show as an extra entry.
    auto outcomes = std::make_shared<std::vector<std::string>>();
    VanyxBLETransportRequest request;
    request.uuid = peer.uuid;
    request.maxWifiListCount = 5;
    activator().queryWifiListForDeviceScan(request, [outcomes](auto list, auto error) {
      outcomes->push_back(error ? "error " + std::to_string(error->code) : "list " + std::to_string(list->size()));
    });
    runFor(0.5);
    // Sent 0.5 s in, while the query is still open. The foreign list is empty, so accepting it
    // would give "list 0" instead of the time-out's 144.
    if (c.foreignReply) {
      VanyxSDKNotification::vanyxsdk_postNotificationName(
          kNotificationBLENotificationWifiList, Value{{"uuid", "someotheruuid0000001"}, {"wifiList", Value::array()}});
    }
    // Together with the 0.5 s above this makes 6 s, past the 5 s limit.
    runFor(5.5);
    testbed::drainMainQueue();
    EXPECT_EQ(*outcomes, std::vector<std::string>{c.expected});
    endRun();
  }
}

TEST_F(BleWifiTransportTest, TheDeviceLogEndsOnceAtTheFirstOutcome) {
  struct Case {
    const char* name;
    std::optional<Bytes> log;
    std::vector<std::string> expected;
  };
  // 0xC3 0xA9 is one valid two-byte character; in 0xC3 0x28 the second byte cannot continue the
  // first, so the text does not decode and the callback stays silent.
  const std::vector<Case> cases = {
      {"text", Bytes{'o', 'k', ' ', 0xC3, 0xA9}, {"log ok \xC3\xA9"}},
      {"bad UTF-8: no answer", Bytes{'o', 0xC3, 0x28}, {}},
      {"silence: 147, a late reply is ignored", std::nullopt, {"error 147"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    DualModeBehaviour behaviour;
    behaviour.deviceLog = c.log;
    auto peer = pairing("dualuuid00000000l" + std::to_string(100 + index), behaviour);
    auto outcomes = std::make_shared<std::vector<std::string>>();
    VanyxBLETransportRequest request;
    request.uuid = peer.uuid;
    activator().uploadDeviceLogWithModel(request, [outcomes](auto text, auto error) {
      outcomes->push_back(error ? "error " + std::to_string(error->code) : "log " + *text);
    });
    // Runs past the log's time-out, so the reply posted next comes after the request has ended. It
    // goes to every row: a request still listening would add "log la".
    runFor(10.5);
    VanyxSDKNotification::vanyxsdk_postNotificationName(
        kNotificationBLENotificationLoadDeviceLog, Value{{"uuid", peer.uuid}, {"deviceLog", Value::binary({'l', 'a'})}});
    runFor(0.5);
    testbed::drainMainQueue();
    EXPECT_EQ(*outcomes, c.expected);
    endRun();
  }
}

}  // namespace
}  // namespace vanyx::blewifitest
