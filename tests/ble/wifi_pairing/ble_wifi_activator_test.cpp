// The BLE Wi-Fi activator end to end against simulated dual-mode devices on the virtual air, the test cloud
// and the manual clock: a secured device paired (its own check of the credentials and the token, the
// delegate's one call on main, the cache, analytics in order), refused starts, the retry window, the reset
// refusals, network error reports and the token-length rule.
#include "ble_wifi_activator_fixture.h"
#include "account/smart_user.h"

#include "ble/frame/ble_device_error.h"
#include "ble/platform/ble_core_error.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "foundation/sdk_config.h"
#include "pairing/register_string.h"
#include "ble/frame/ble_device_error.h"
#include "ble/platform/ble_core_error.h"
#include "ble/ble_scan_support.h"
#include "ble/platform/agent.h"
#include "ble/session/ble_factory.h"
#include "ble/session/device_info.h"
#include "ble/session/pairing/classic_dual_mode_settings.h"
#include "testbed/ble/classic_dual_mode_ble_device.h"
#include "ble/report/config_package_notify_handler.h"

namespace vanyx::blewifitest {
namespace {

TEST_F(BleWifiActivatorTest, ASecuredDeviceIsPairedEndToEnd) {
  ActivatorEvents events;
  auto peer = dualPeer("dualuuid0000000000a6");
  auto call = start(peer.uuid);
  ASSERT_TRUE(resultsWithin(1, 30)) << ::testing::PrintToString(peer.join->checks());
  runFor(3);
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"device " + peer.devId});
  EXPECT_TRUE(appDelegate->onMain);
  EXPECT_EQ(call.taken(), std::vector<std::string>{"success"});

  // The device itself checked what it was given; it registered under the token the cloud issued.
  const auto issued = pairing.issuedTokens();
  ASSERT_FALSE(issued.empty());
  EXPECT_EQ(peer.join->checks(), std::vector<std::string>{"accepted " + issued.back().token});
  ASSERT_EQ(appDelegate->models.size(), 1u);
  EXPECT_EQ(appDelegate->models[0]->localKey(), "LocalKey0123abcd");
  EXPECT_TRUE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(peer.devId));
  EXPECT_TRUE(VanyxSDKConfig::sharedInstance().dualListContains(peer.uuid));
  // The poll asked with the token only; the phone's location went to the new device.
  for (const auto& c : fixture.cloud().callsTo("halvine.m.device.list.token"))
    EXPECT_EQ(c.postData.value("token", ""), issued.back().token);

  const auto ids = events.ids();
  auto at = [&ids](std::string_view id) { return std::find(ids.begin(), ids.end(), std::string(id)) - ids.begin(); };
  ASSERT_EQ(events.count(kVanyxBLEWifiPointStart), 1u);
  ASSERT_EQ(events.count(kVanyxBLEWifiPointSuccess), 1u);
  EXPECT_EQ(events.count(kVanyxBLEWifiPointFailure), 0u);
  EXPECT_LT(at("track:start_get_token"), at("track:get_token"));
  EXPECT_LT(at("track:get_token"), at(kVanyxBLEWifiPointStart) + 1000);
  EXPECT_LT(at("track:token"), at("track:online"));
  EXPECT_LT(at(kVanyxBLEWifiPointStart), at(kVanyxBLEWifiPointSuccess));
  EXPECT_LT(at("track:online"), at("track:update_device"));
  const Value success = events.attributesOf(kVanyxBLEWifiPointSuccess);
  EXPECT_EQ(success.value("token", ""), issued.back().token);
  EXPECT_EQ(success.value("type", ""), "wifi_config_ble_wifi_2");
  EXPECT_FALSE(success.contains("is_compensate"));
  // A stop after the outcome sends no cancel point.
  activator().stopDiscover();
  EXPECT_EQ(events.count(kVanyxBLEWifiPointCancel), 0u);
}

TEST_F(BleWifiActivatorTest, SignOutEndsTheRunOnceWithTheCancelErrorBeforeItAnswers) {
  struct Case {
    const char* held;  // the cloud step the run waits on when the user signs out
  };
  // The token request, held before the device was given anything; the cloud's watch for the device, held
  // while the device is on its way to the Wi-Fi network.
  const Case cases[] = {{"s.m.gw.token.create"}, {"halvine.m.device.list.token"}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    if (round++ > 0) {
      ASSERT_TRUE(signIn(kEmail, kPassword));
      settle();
      appDelegate->taken();
      std::lock_guard lock(appDelegate->mutex);
      appDelegate->results.clear();
    }
    auto peer = dualPeer(std::string("dualuuid00000000so0") + std::to_string(round));
    fixture.cloud().clearCalls();
    fixture.cloud().hold(c.held);
    activator().setBleWifiDelegate(appDelegate);
    auto call = start(peer.uuid);
    ASSERT_TRUE(pacedUntil([&] { return fixture.cloud().arrivedCount(c.held) > 0; }));
    auto answered = std::make_shared<std::atomic<size_t>>(0);
    auto signedOut = std::make_shared<std::atomic<bool>>(false);
    auto delegate = appDelegate;
    VanyxSmartUser::sharedInstance().loginOut(
        [delegate, answered, signedOut] {
          std::lock_guard lock(delegate->mutex);
          *answered = delegate->results.size();
          *signedOut = true;
        },
        [signedOut](const VanyxError&) { *signedOut = true; });
    ASSERT_TRUE(pacedUntil([&] { return signedOut->load(); }));
    fixture.cloud().releaseHeld();
    waitForCloud();
    runFor(5);
    advance(130);
    waitForCloud();
    EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"error 100"});
    EXPECT_EQ(answered->load(), 1u) << "the outcome came before sign-out answered";
    EXPECT_FALSE(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(peer.devId));
    manager().stopListening(true);
  }
}

// A start that replaces a run still owed its outcome: the replaced run hears the cancel error once, before
// anything of the new run, and nothing afterwards (not even when its device registers); the new run, told
// through the same delegate, pairs as it would alone. A run that already reported hears nothing more.
TEST_F(BleWifiActivatorTest, ANewStartEndsTheRunItReplacesOnceAndTheNewRunPairs) {
  struct Case {
    const char* what;
    const char* held;  // the cloud step the first run waits on at the new start; none: it has reported
  };
  const Case cases[] = {{"waiting for its token", "s.m.gw.token.create"},
                        {"watching the cloud for its device", "halvine.m.device.list.token"},
                        {"already paired", nullptr}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    auto first = dualPeer("dualuuid0000000rpa0" + std::to_string(round));
    auto next = dualPeer("dualuuid0000000rpb0" + std::to_string(round));
    activator().setBleWifiDelegate(appDelegate);
    {
      std::lock_guard lock(appDelegate->mutex);
      appDelegate->results.clear();
      appDelegate->errorInfos.clear();
    }
    fixture.cloud().clearCalls();
    // A failed check below must not leave the cloud holding calls the tear-down waits for.
    struct ReleaseHeld {
      testbed::TestCloud& cloud;
      ~ReleaseHeld() { cloud.releaseHeld(); }
    } releaseAtEnd{fixture.cloud()};
    if (c.held) fixture.cloud().hold(c.held);
    auto firstCall = start(first.uuid);
    std::vector<std::string> firstHeard{"error " + std::to_string(VanyxBLEErrorConfigCancel)};
    if (c.held) {
      ASSERT_TRUE(pacedUntil([&] { return fixture.cloud().arrivedCount(c.held) > 0; }));
      ASSERT_TRUE(appDelegate->taken().empty());
    } else {
      ASSERT_TRUE(resultsWithin(1, 30));
      firstHeard = {"device " + first.devId};
    }

    auto nextCall = start(next.uuid);
    EXPECT_EQ(appDelegate->taken(), firstHeard);
    if (c.held) {
      std::lock_guard lock(appDelegate->mutex);
      EXPECT_EQ(appDelegate->errorInfos.size(), 1u);
      if (!appDelegate->errorInfos.empty()) {
        EXPECT_EQ(appDelegate->errorInfos[0].value("uuid", ""), first.uuid);
      }
    }
    fixture.cloud().releaseHeld();
    waitForCloud();
    ASSERT_TRUE(resultsWithin(firstHeard.size() + 1, 60));
    runFor(5);
    auto expected = firstHeard;
    expected.push_back("device " + next.devId);
    EXPECT_EQ(appDelegate->taken(), expected);
    EXPECT_EQ(nextCall.taken(), std::vector<std::string>{"success"});
    activator().stopDiscover();
    manager().stopListening(true);
    settle();
  }
}

TEST_F(BleWifiActivatorTest, RefusedStartsAnswerOnlyTheFailureBlock) {
  struct Case {
    const char* name;
    std::string uuid;
    int64_t homeId;
  };
  auto unknown = VanyxBLEDeviceInfo::initWithUUID("wrongtype00000000001", "");
  auto adv = std::make_shared<VanyxBLEAdvModel>();
  adv->bleType = 3;
  unknown->updateFields([&](VanyxBLEDeviceFields& f) { f.advModel = adv; });
  registry().addDeviceInfo(unknown);
  for (const Case& c : {Case{"home 0", "wrongtype00000000001", 0}, Case{"no session", "nosession0000000001", kHomeId},
                        Case{"not dual-mode", "wrongtype00000000001", kHomeId}}) {
    SCOPED_TRACE(c.name);
    auto call = start(c.uuid, 120, c.homeId);
    runFor(0.5);
    EXPECT_EQ(call.taken(), std::vector<std::string>{"failure"});
  }
  EXPECT_TRUE(appDelegate->taken().empty());
  EXPECT_TRUE(fixture.cloud().callsTo("s.m.gw.token.create").empty());
}

TEST_F(BleWifiActivatorTest, AFailedTokenRequestReports129) {
  auto peer = dualPeer("dualuuid0000000000b6");
  pairing.failApi("s.m.gw.token.create");
  auto call = start(peer.uuid);
  ASSERT_TRUE(resultsWithin(1, 5));
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"error 129"});
  ASSERT_EQ(appDelegate->errorInfos.size(), 1u);
  EXPECT_EQ(appDelegate->errorInfos[0].value("uuid", ""), peer.uuid);
  EXPECT_TRUE(call.taken().empty());
  pairing.restoreApi("s.m.gw.token.create");
}

TEST_F(BleWifiActivatorTest, NetworkErrorReports) {
  struct Case {
    const char* name;
    uint8_t code;
    int from;                  // 0 the device itself; 1 another device; 2 the device's uuid upper-cased
    std::string expected;      // the delegate's result; empty: none
    int32_t defaultCode;       // the code a later 60 s timer end would use
  };
  const std::vector<Case> cases = {
      {"0 changes the later code", 0, 0, "", 149},
      {"9 changes the later code", 9, 0, "", 149},
      {"1 fails", 1, 0, "error 1", 148},
      {"8 fails", 8, 0, "error 8", 148},
      {"10 is ignored", 10, 0, "", 148},
      {"another device's report is ignored", 3, 1, "", 148},
      {"the run's uuid in other letter case counts", 2, 2, "error 2", 148},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    // Codes 4, 5, 7 and 8 would be retried first.
    activator().setRetryErrorList({});
    appDelegate->results.clear();
    appDelegate->errorInfos.clear();
    DualModeWifiJoin::Options stay;
    stay.stayOffline = true;
    // The device keeps its BLE link while it tries the network, and reports over it.
    auto peer = dualPeer("dualuuid00000000c" + std::to_string(100 + index), DualModeAdvertKind::wifi6, {}, stay, false);
    start(peer.uuid);
    ASSERT_TRUE(pacedUntil([&] { return peer.join->registered(); }));
    runFor(1.5);
    if (c.from == 0) {
      peer.device->reportNetworkError(c.code);
    } else {
      // A report as the dispatcher posts it for another session.
      std::string uuid = c.from == 1 ? std::string("dualuuid0000000other") : peer.uuid;
      if (c.from == 2) std::transform(uuid.begin(), uuid.end(), uuid.begin(), ::toupper);
      VanyxSDKNotification::vanyxsdk_postNotificationName(
          kNotificationBLENotificationErrorNetworkReport, Value{{"uuid", uuid}, {"error", Value::binary({c.code})}});
    }
    runFor(1);
    const auto results = appDelegate->taken();
    if (c.expected.empty()) {
      EXPECT_TRUE(results.empty()) << ::testing::PrintToString(results);
      int32_t code = 0;
      mainQueue()->sync([&] { code = activator().defaultTimeoutErrorCode(); });
      EXPECT_EQ(code, c.defaultCode);
    } else {
      EXPECT_EQ(results, std::vector<std::string>{c.expected});
      ASSERT_FALSE(appDelegate->errorInfos.empty());
      EXPECT_EQ(appDelegate->errorInfos[0].value("uuid", ""), peer.uuid);
    }
    activator().stopDiscover();
    activator().setBleWifiDelegate(appDelegate);
    // Once the run ended, a report of its device is nobody's.
    VanyxSDKNotification::vanyxsdk_postNotificationName(
        kNotificationBLENotificationErrorNetworkReport, Value{{"uuid", peer.uuid}, {"error", Value::binary({3})}});
    runFor(0.5);
    EXPECT_TRUE(appDelegate->taken().size() == (c.expected.empty() ? 0u : 1u));
    manager().stopListening(true);
    settle();
  }
}

TEST_F(BleWifiActivatorTest, ARetryableErrorIsRetriedOnceWithinTheWindowOnly) {
  struct Case {
    const char* name;
    double reportAt;             // seconds into the pairing
    bool secondReport;           // the device reports again after the retry's activation
    std::vector<std::string> expected;
    size_t credentials;          // credential payloads the device saw
  };
  const std::vector<Case> cases = {
      {"40 s: retried, activated again", 40, false, {}, 2},
      {"40 s, then again: the second is reported", 40, true, {"error 4"}, 2},
      // Early enough that the second error still falls inside the window: only the one retry stops it.
      {"5 s, then again: the second is reported", 5, true, {"error 4"}, 2},
      {"95 s: reported at once", 95, false, {"error 4"}, 1},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    appDelegate->results.clear();
    DualModeWifiJoin::Options stay;
    stay.stayOffline = true;
    auto peer = dualPeer("dualuuid00000000e" + std::to_string(100 + index), DualModeAdvertKind::wifi6, {}, stay, false);
    auto call = start(peer.uuid);
    ASSERT_TRUE(pacedUntil([&] { return peer.join->registered(); }));
    runFor(c.reportAt - 1, 1.0);
    peer.device->reportNetworkError(4);
    // 3 s wait, the link dropped, the device found again and activated again.
    runFor(16, 0.25);
    if (c.secondReport) {
      ASSERT_TRUE(pacedUntil([&] { return peer.device->credentials().size() >= 2; }));
      runFor(1.5);
      peer.device->reportNetworkError(4);
      // As long as a retry takes: a second retry would have activated the device a third time by then.
      runFor(16, 0.25);
    }
    EXPECT_EQ(appDelegate->taken(), c.expected);
    EXPECT_EQ(peer.device->credentials().size(), c.credentials);
    // The app heard of the start once, also when the retry activated again.
    EXPECT_EQ(call.taken(), std::vector<std::string>{"success"});
    activator().stopDiscover();
    activator().setBleWifiDelegate(appDelegate);
    manager().stopListening(true);
    settle();
  }
}

TEST_F(BleWifiActivatorTest, AResetIsSentOnlyWhenAllowed) {
  struct Case {
    const char* name;
    int refusal;  // 0 none; 1 link down; 2 the home reported the device added; 3 shared device; 4 app forbids
    size_t resets;
  };
  const std::vector<Case> cases = {
      {"allowed", 0, 1},
      {"disconnected", 1, 0},
      {"the home reported it added", 2, 0},
      {"a device of several users", 3, 0},
      {"the app does not allow it", 4, 0},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    appDelegate->results.clear();
    DualModeWifiJoin::Options stay;
    stay.stayOffline = true;
    auto peer = dualPeer("dualuuid00000000f" + std::to_string(100 + index), DualModeAdvertKind::wifi6, {}, stay, false);
    activator().setIsNeedBleReset(c.refusal != 4);
    start(peer.uuid);
    ASSERT_TRUE(pacedUntil([&] { return peer.join->registered(); }));
    runFor(1.5);
    auto session = registry().findDeviceInfoWithUUID(peer.uuid);
    ASSERT_TRUE(session);
    if (c.refusal == 2) {
      cacheDevice("vdevadded" + std::to_string(index), peer.uuid);
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGatewayListAdded,
                                                          Value{{"gwId", "vdevadded" + std::to_string(index)}});
      runFor(0.5);
    }
    if (c.refusal == 3) session->updateFields([](VanyxBLEDeviceFields& f) { f.businessType = 1; });
    if (c.refusal == 1) {
      peer.device->setRefuseConnect(true);
      peer.device->joinWifi();
      ASSERT_TRUE(pacedUntil([&] { return session->state() != VanyxBLEDeviceStateConnected; }));
      // The report that came just before the link went down.
      VanyxSDKNotification::vanyxsdk_postNotificationName(
          kNotificationBLENotificationErrorNetworkReport, Value{{"uuid", peer.uuid}, {"error", Value::binary({1})}});
    } else {
      peer.device->reportNetworkError(1);
    }
    runFor(1.5);
    EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"error 1"});
    EXPECT_EQ(peer.device->commandsOfType(5).size(), c.resets);
    activator().stopDiscover();
    activator().setBleWifiDelegate(appDelegate);
    manager().stopListening(true);
    settle();
  }
}

// The app supplies a token of the wrong length: the device still gets it (and refuses it), the app's
// success still comes after 1 s, and without the plug-and-play timer the run ends with 108.
class ShortTokenDelegate : public RecordingWifiDelegate {
 public:
  bool implementsGetToken() const override { return true; }
  void getBleWifiActivatorToken(std::function<void(const std::string&)> success, std::function<void()>) override {
    success("EUabcdefgh123");
  }
};

TEST_F(BleWifiActivatorTest, ATokenOfTheWrongLengthEndsTheRunWith108) {
  auto delegate = std::make_shared<ShortTokenDelegate>();
  activator().setBleWifiDelegate(delegate);
  auto peer = dualPeer("dualuuid0000000000g6");
  auto call = start(peer.uuid);
  runFor(3);
  EXPECT_EQ(call.taken(), std::vector<std::string>{"success"});
  EXPECT_EQ(delegate->taken(), std::vector<std::string>{"error 108"});
  EXPECT_EQ(peer.join->checks(), std::vector<std::string>{"refused token"});
  EXPECT_TRUE(fixture.cloud().callsTo("s.m.gw.token.create").empty());
  EXPECT_TRUE(fixture.cloud().callsTo("halvine.m.device.list.token").empty());
}

TEST_F(BleWifiActivatorTest, AClassicDualModeDeviceIsPairedOnItsActivationSuccess) {
  const Bytes pairingKey{0x3C, 0x91, 0x07, 0xE2, 0x5A, 0x18, 0xB4, 0x6D, 0xC0, 0x2F, 0x73, 0x9E, 0x44, 0xD8, 0x0B, 0x61};
  VanyxBLEClassicDualModeSettings settings;
  settings.pairingKey = pairingKey;
  vanyxsdk_setClassicDualModeSettings(settings);
  const std::string uuid = "classicdual000000004";
  DualModeWifiJoin::Options joinOptions;
  joinOptions.ssid = kSsid;
  joinOptions.password = kWifiPassword;
  joinOptions.record = wifiRecord(uuid, "vwificlassic4");
  auto join = DualModeWifiJoin::create(pairing, joinOptions);
  testbed::ClassicDualModeDeviceOptions options;
  options.pairingKey = pairingKey;
  options.onCredentials = join->credentialsHandler();
  auto peer = testbed::ClassicDualModeBleDevice::create(*air, options);
  keepAlive(peer);
  settle();
  auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
  auto peripheral = blescantest::discoveredThroughScan(agent, peer->identifier(), [&] {
    settle();
    advance(0.3);
    agent->stopDiscovering();
    settle();
  });
  ASSERT_TRUE(peripheral);
  auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    auto model = std::make_shared<VanyxBLEAdvModel>();
    model->bleType = kVanyxBLEWifiClassicType;
    model->uuid = uuid;
    f.advModel = model;
    f.agent = agent;
    f.peripheral = peripheral;
    f.pid = "pidtest1";
  });
  VanyxBLEFactory::distributionMgr(device);
  auto config = device->configManager();
  ASSERT_TRUE(config);
  config->setHandlerDelegate(VanyxSmartBLEManager::shared());
  config->setPackageNotify(VanyxBLEConfigPackageNotifyHandler::sharedInstance());
  registry().addDeviceInfo(device);
  registry().updateDeviceInfo(uuid, VanyxBLEDeviceStateKnown);

  auto call = start(uuid);
  ASSERT_TRUE(resultsWithin(1, 30)) << ::testing::PrintToString(join->checks());
  EXPECT_EQ(appDelegate->taken(), std::vector<std::string>{"device vwificlassic4"});
  EXPECT_EQ(call.taken(), std::vector<std::string>{"success"});
  const auto issued = pairing.issuedTokens();
  ASSERT_FALSE(issued.empty());
  EXPECT_EQ(join->checks(), std::vector<std::string>{"accepted " + issued.back().token});
  // The classic road registers no device reports of its own: the activator is not the session's delegate.
  EXPECT_NE(device->activeManager()->delegate().get(), static_cast<VanyxBLEActiveDelegate*>(&activator()));
  vanyxsdk_setClassicDualModeSettings({});
}

}  // namespace
}  // namespace vanyx::blewifitest
