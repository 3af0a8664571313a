// Pairing Security dual-mode devices against the simulated dual-mode device and the test cloud-work delegate
// on the manual clock: pre-activation and Wi-Fi credentials with the device's answers and the 1.5 s rule,
// the wired-link rule, cloud bind refusals, security-level devices, the reconnect rule and the wait for room
// among connected devices.
#include <gtest/gtest.h>

#include "ble/frame/ble_device_error.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "foundation/sdk_log_utils.h"
#include "ble/session/pairing/secret_dual_mode_new_active.h"
#include "ble_dual_mode_fixture.h"
#include "testbed/ble/security_pairing_world.h"

namespace vanyx::blesecrettest {
namespace {

// What the pairing told its pairing delegate.
class DualReceiver : public VanyxBLEActiveDelegate {
 public:
  // Writes stage, error code and message separated by spaces, so an error without a message leaves
  // a trailing space: stage 3 with code 207206 reads "stage 3 207206 ". Expected strings must keep
  // that space.
  void activeManagerStage(VanyxBLEActiveProtocol&, int64_t stage, const VanyxError& error) override {
    std::lock_guard lock(mutex_);
    lines_.push_back("stage " + std::to_string(stage) + " " + std::to_string(error.code) + " " + error.message);
  }
  // The error code is appended only when an error came with the list. An empty list with code
  // 207222 reads "list [] 207222", a good one ends after the JSON. The dump orders object keys by
  // name, so rssi stands before ssid whatever the device sent.
  void activeManagerDidScanWifiListSuccess(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr&, const Value& list,
                                           const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    lines_.push_back("list " + list.dump() + (error ? " " + std::to_string(error->code) : ""));
  }
  // Returns a copy taken under the lock, so a test can index or compare it while further callbacks
  // are still being added.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Each test drives one manager, the one belonging to the device that unbound() made last. Cases
// that loop replace got, receiver or dualCloud before they make the next link, because unbound()
// wires the current receiver and dualCloud into that link's pairing.
class BleSecretDualModePairingTest : public BleDualModeTest {
 protected:
  BleSecretDualModePairingTest() {
    // A dual-mode device is activated under its uuid, with no cloud keys yet.
    keys.devId = keys.uuid;
    keys.localKey = "";
  }
  // Puts an empty set of hooks in place, so that hooks installed during one test do not stay for
  // the next.
  ~BleSecretDualModePairingTest() override { vanyxInstallSmartBLEManagerHooks({}); }

  // Makes the link, then derives the cloud's answers from the same profile and keys the simulated
  // device uses, so that both sides agree. A test that changes `answers` afterwards has to pass
  // them to setPairingAnswers again before it starts.
  DualLink unbound(SecurityDeviceProfile profile, int64_t bleType, DualModeBehaviour behaviour = {}) {
    auto link = makeDual(profile, bleType, std::move(behaviour));
    link.device->updateFields([&](VanyxBLEDeviceFields& f) { f.pid = "pidtest1"; });
    answers = testbed::securityPairingAnswers(profile, keys);
    dualCloud->setPairingAnswers(answers);
    // The manager under test is the device's own, not a fresh one. The cast yields null if the
    // device carries another kind of manager; the EXPECT below records that without leaving the
    // function, hence the separate check before the delegate is set.
    manager = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(link.device->activeManager());
    EXPECT_TRUE(manager);
    if (manager) manager->setDelegate(receiver);
    return link;
  }
  // Keeps the advertised kind and the BLE type in step: wifi9 always goes with
  // VanyxBLETypeSecurityDualMode9, for example. A kind outside the four in the table makes at()
  // throw. `wired` sets the wired bit of the profile, and `level` makes it a security-level
  // device.
  DualLink wifiDevice(DualModeAdvertKind kind = DualModeAdvertKind::wifi6, DualModeBehaviour behaviour = {},
                      bool wired = false, std::optional<uint8_t> level = std::nullopt) {
    const std::map<DualModeAdvertKind, int64_t> types = {{DualModeAdvertKind::wifi6, VanyxBLETypeSecurityDualMode6},
                                                         {DualModeAdvertKind::wifi7, VanyxBLETypeSecurityDualMode7},
                                                         {DualModeAdvertKind::wifi9, VanyxBLETypeSecurityDualMode9},
                                                         {DualModeAdvertKind::wifi11, VanyxBLETypeSecurityDualMode11}};
    return unbound(SecurityDualModeBleDevice::dualModeProfile(kind, wired, level), types.at(kind), std::move(behaviour));
  }
  void start(const DualLink& link, const std::string& ssid = "home", const std::string& token = "tok1",
             bool multi = false) {
    // The blocks hold the outcome object itself rather than the fixture's member. When a loop puts
    // a new object into `got`, a late callback of the previous case still writes to the old one
    // and cannot spoil the next case.
    auto sink = got;
    auto success = [sink](const Value& result) {
      // A null result is plain success. An object is a refusal by the cloud delivered through the
      // success block, and is written with its error code and uuid, as in "success
      // DEVICE_ALREADY_BIND <uuid>".
      sink->add(result.is_null() ? "success" : "success " + result.value("errorCode", "") + " " + result.value("uuid", ""));
    };
    auto failure = [sink](const VanyxError& e) {
      // The connection flag is dumped as JSON, which keeps three cases apart: "failure 107 true",
      // "failure 142 false", and "failure 119 null" when the error's user info has no such flag.
      sink->add("failure " + std::to_string(e.code) + " " + e.userInfo.value("isBLEConnected", Value()).dump());
    };
    if (multi) {
      manager->multiActiveWithDevice(link.device, ssid, "pw", token, dualCloud, success, failure);
    } else {
      manager->startActiveWithDeviceSsid(link.device, ssid, "pw", token, dualCloud, success, failure);
    }
  }
  // Waits for `n` outcomes while the clock moves 10 ms a poll, at most `seconds` in all; after that a few
  // more polls let late answers in.
  bool outcomesWithin(size_t n, double seconds) {
    // Serves two purposes. With the expected count it waits for a result; with one more than
    // expected it lets the whole time pass, and the test then checks that nothing was added. In
    // the second use the returned false is the normal case and is ignored.
    double moved = 0;
    int idle = 0;
    testbed::waitUntil([&] {
      testbed::drainMainQueue();
      if (got->lines().size() >= n) return true;
      // Once the time is used up the clock stands still and 30 more polls only drain the main
      // queue; the 31st ends the wait. This ends the wait with true although the outcomes may be
      // missing, so the result is taken from a fresh count after the loop.
      if (moved >= seconds) return ++idle > 30;
      advance(0.01);
      moved += 0.01;
      return false;
    });
    return got->lines().size() >= n;
  }
  bool credentialsArrived(const DualLink& link, size_t n = 1) {
    // Counts both ways the credentials can arrive: the plain credentials command and, for
    // security-level devices, transparent data. The calls, commands and connects printed on
    // failure show how far the pairing came.
    const bool arrived =
        pacedUntil([&] { return link.peer->credentials().size() + link.peer->transparentCredentials().size() >= n; });
    EXPECT_TRUE(arrived) << ::testing::PrintToString(got->lines()) << " calls "
                         << ::testing::PrintToString(dualCloud->calls()) << " commands " << link.peer->commands().size()
                         << " connects " << link.peer->connectRequests();
    return arrived;
  }
  // Cuts the framing off before parsing. Plain credentials end in one zero byte (skip 0, drop 1),
  // transparent ones begin with two header bytes (skip 2, drop 0). Text that is not JSON makes the
  // parse throw, which fails the test.
  static Value credentialJson(const Bytes& payload, size_t skip, size_t dropTail) {
    return Value::parse(std::string(payload.begin() + static_cast<std::ptrdiff_t>(skip),
                                    payload.end() - static_cast<std::ptrdiff_t>(dropTail)));
  }
  // Compares whole log entries, so a key request logged with a number other than 1 is not counted.
  size_t transEncKeyCalls() const {
    const auto calls = dualCloud->calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), "transEncKey 1"));
  }

  // The caller's blocks of the current start, by outcome.
  std::shared_ptr<SecretOutcomes> got = std::make_shared<SecretOutcomes>();
  // Handed to the manager in unbound(); replacing it later has no effect on a manager that already
  // exists.
  std::shared_ptr<DualReceiver> receiver = std::make_shared<DualReceiver>();
  std::shared_ptr<VanyxBLESecretDualModeNewActive> manager;
  testbed::TestCloudWorkDelegate::PairingAnswers answers;
};

TEST_F(BleSecretDualModePairingTest, PreActivationThenCredentialsTheDeviceReads) {
  // Has to exist before the start, since it can only collect notifications posted while it is
  // observing.
  DualPostedObjects states(kNotificationBLEActiveDeviceUpdateState);
  auto link = wifiDevice();
  // The quotation marks in the network name check that the credentials are written as escaped
  // JSON: joined together without escaping, this name would break the object.
  start(link, "home \"5G\"", "tok1");
  ASSERT_TRUE(credentialsArrived(link));
  // The device was activated over BLE before it got the credentials, and never registered in the cloud.
  ASSERT_TRUE(link.peer->pairRequest());
  const auto calls = dualCloud->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "registerToServe"), 0);
  const Bytes payload = link.peer->credentials()[0];
  // Stops here on a short payload, as the lines below read its last byte and cut it off.
  ASSERT_GT(payload.size(), 2u);
  EXPECT_EQ(payload.back(), 0x00);
  EXPECT_EQ(credentialJson(payload, 0, 1), (Value{{"ssid", "home \"5G\""}, {"pwd", "pw"}, {"token", "tok1"}}));
  ASSERT_TRUE(outcomesWithin(1, 0.5));
  EXPECT_EQ(got->lines(), std::vector<std::string>{"success"});
  EXPECT_EQ(states.objects(), (std::vector<Value>{Value{{"uuid", keys.uuid}, {"state", 3}}}));
  // The 1.5 s rule reports nothing more once the device answered.
  outcomesWithin(2, 2.0);
  EXPECT_EQ(got->lines().size(), 1u);
}

// An answer of 00 gives success at once, silence gives success when the 1.5 s rule falls due, and
// 01 gives failure 107 and ends the link. Whichever comes first is the only report.
TEST_F(BleSecretDualModePairingTest, TheDevicesAnswerOrTheRuleReportsOnce) {
  struct Case {
    std::optional<uint8_t> answer;
    std::vector<std::string> outcomes;
    bool beforeRule;  // reported before 1.5 s
    bool disconnected;
  };
  const std::vector<Case> cases = {
      {0x00, {"success"}, true, false},
      {std::nullopt, {"success"}, false, false},
      {0x01, {"failure 107 true"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer ? std::to_string(*c.answer) : "silent");
    // Every round uses the same uuid, so the registry must forget the previous round's device and
    // its state first.
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    got = std::make_shared<SecretOutcomes>();
    DualModeBehaviour behaviour;
    behaviour.credentialAnswer = c.answer;
    auto link = wifiDevice(DualModeAdvertKind::wifi7, behaviour);
    start(link);
    ASSERT_TRUE(credentialsArrived(link));
    // 1.2 s stays below the 1.5 s of the rule, so an outcome here can only come from the device's
    // answer; for the silent device the call must return false. The further 3 s then carry the
    // clock past the rule.
    EXPECT_EQ(outcomesWithin(1, 1.2), c.beforeRule);
    outcomesWithin(2, 3.0);
    EXPECT_EQ(got->lines(), c.outcomes);
    if (c.disconnected) {
      EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
    } else {
      EXPECT_TRUE(link.peripheral->isConnected());
    }
  }
}

// The answer cancels the rule; here the rule is left pending (as when it fell due in the same turn as the
// answer), so it is the rule's own check that must keep it from completing the send again.
TEST_F(BleSecretDualModePairingTest, TheRuleFallingDueAfterTheAnswerDoesNotCompleteTheSendAgain) {
  auto link = wifiDevice();
  manager->setKeepsPairAckRuleAfterAnswerForTesting(true);
  start(link);
  ASSERT_TRUE(credentialsArrived(link));
  ASSERT_TRUE(outcomesWithin(1, 1.2));
  // The answer has to be marked as received by now, because with the rule still pending this mark
  // is what the rule finds when it falls due within the next 3 s.
  EXPECT_TRUE(manager->isPairAck());
  outcomesWithin(2, 3.0);
  EXPECT_EQ(got->lines(), std::vector<std::string>{"success"});
}

TEST_F(BleSecretDualModePairingTest, AKeyThatCannotBeFetchedFails109AndNoDeviceFails110) {
  // The link is made before the call without a device because making it is what fills `manager`;
  // the second half of the test then uses the device itself.
  auto link = wifiDevice();
  // A separate object for the call without a device, so that `got` holds only the outcomes of the
  // later start and can be checked for exactly one line.
  auto none = std::make_shared<SecretOutcomes>();
  manager->startActiveWithDeviceSsid(
      nullptr, "home", "pw", "tok1", dualCloud, [none](const Value&) { none->add("success"); },
      [none](const VanyxError& e) { none->add("failure " + std::to_string(e.code)); });
  ASSERT_TRUE(pacedUntil([&] { return !none->lines().empty(); }));
  EXPECT_EQ(none->lines(), std::vector<std::string>{"failure 110"});

  answers.keyError = VanyxError("cloud", 500, "down");
  dualCloud->setPairingAnswers(answers);
  start(link);
  ASSERT_TRUE(outcomesWithin(1, 2.0));
  outcomesWithin(2, 2.0);  // nothing more, the 1.5 s rule included
  ASSERT_EQ(got->lines().size(), 1u);
  // Matches the beginning only: rfind with position 0 finds the text at the very start or not at
  // all. The connection flag that follows the code is left open here.
  EXPECT_EQ(got->lines()[0].rfind("failure 109 ", 0), 0u) << got->lines()[0];
  EXPECT_TRUE(link.peer->credentials().empty());
}

// The success given by the rule is final. Whatever ends the credential command afterwards must not
// turn it into a failure or report a second time.
TEST_F(BleSecretDualModePairingTest, ARefusalAfterTheRuleReportedIsOnlyLogged) {
  DualModeBehaviour behaviour;
  // No value means that the simulated device keeps silent about the credentials, so the success
  // below comes from the 1.5 s rule.
  behaviour.credentialAnswer = std::nullopt;
  auto link = wifiDevice(DualModeAdvertKind::wifi6, behaviour);
  start(link);
  ASSERT_TRUE(credentialsArrived(link));
  ASSERT_TRUE(outcomesWithin(1, 2.0));
  // The device then drops its link as it joins Wi-Fi: the credential command ends, nothing more is reported.
  link.peer->joinWifi();
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  outcomesWithin(2, 2.0);
  EXPECT_EQ(got->lines(), std::vector<std::string>{"success"});
}

TEST_F(BleSecretDualModePairingTest, WiredDevicesNeedNoWifiNameOrToken) {
  struct Case {
    const char* what;
    DualModeAdvertKind kind;
    bool wired;
    bool multi;
    // Whether the pairing begins although both the network name and the token are empty.
    bool starts;
  };
  const std::vector<Case> cases = {
      {"kind 9", DualModeAdvertKind::wifi9, false, false, true},
      {"kind 6 with the wired bit", DualModeAdvertKind::wifi6, true, false, true},
      {"kind 6 without it", DualModeAdvertKind::wifi6, false, false, false},
      {"several devices: the bit is not read", DualModeAdvertKind::wifi6, true, true, false},
      {"several devices: kind 9", DualModeAdvertKind::wifi9, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    got = std::make_shared<SecretOutcomes>();
    // A new cloud for each case starts the call count at zero. It must be in place before
    // wifiDevice(), which stores the pairing answers in it.
    dualCloud = std::make_shared<testbed::DualModeCloudWorkDelegate>();
    auto link = wifiDevice(c.kind, {}, c.wired);
    start(link, "", "", c.multi);
    if (c.starts) {
      EXPECT_TRUE(credentialsArrived(link));
      EXPECT_EQ(transEncKeyCalls(), 1u);
    } else {
      // The refusal comes within 0.2 s and before any work: the checks below find no key request
      // and no connection attempt, so a wrong input costs neither the cloud nor the device
      // anything.
      ASSERT_TRUE(outcomesWithin(1, 0.2));
      EXPECT_EQ(got->lines(), std::vector<std::string>{"failure 119 null"});
      EXPECT_EQ(transEncKeyCalls(), 0u);
      EXPECT_EQ(link.peer->connectRequests(), 0u);
    }
  }
}

TEST_F(BleSecretDualModePairingTest, ABindRefusalGoesToTheSuccessBlockAndNoCredentialsFollow) {
  auto link = wifiDevice();
  // The cloud delivers the refusal as the answer to the key request, not as an error, which is why
  // it travels on to the success block. The changed answers must be handed over again before the
  // start.
  answers.key = Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound"}};
  dualCloud->setPairingAnswers(answers);
  start(link);
  ASSERT_TRUE(outcomesWithin(1, 1.0));
  EXPECT_EQ(got->lines(), std::vector<std::string>{"success DEVICE_ALREADY_BIND " + keys.uuid});
  outcomesWithin(2, 2.0);
  EXPECT_EQ(got->lines().size(), 1u);
  EXPECT_TRUE(link.peer->credentials().empty());
  // The refusal comes before the phone connects, so the device notices nothing of the attempt.
  EXPECT_EQ(link.peer->connectRequests(), 0u);
}

// Key information already in the registry is used without asking the cloud; otherwise the cloud is
// asked once. It then travels inside the credentials as "reg". Without it the pairing fails with
// 141, and a transfer that breaks off fails with 142; both leave the device disconnected.
TEST_F(BleSecretDualModePairingTest, SecurityLevelDevicesGetTheKeyInformationOfTheirLevel) {
  const Value info{{"psk", "0123456789abcdef"}, {"identity", "sl3"}};
  struct Case {
    const char* what;
    bool inRegistry;
    bool cloudFails;
    bool sendFails;
    std::string outcome;
    size_t cloudRequests;
  };
  const std::vector<Case> cases = {
      {"from the registry", true, false, false, "success", 0},
      {"from the cloud", false, false, false, "success", 1},
      {"the cloud fails", false, true, false, "failure 141 true", 1},
      {"the send fails", true, false, true, "failure 142 false", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    got = std::make_shared<SecretOutcomes>();
    dualCloud = std::make_shared<testbed::DualModeCloudWorkDelegate>();
    // The registry keeps the information under the level as text, "3", while the cloud delegate
    // takes the number 3. Both must match the level given to wifiDevice() below.
    if (c.inRegistry) VanyxBLEStatusService::sharedInstance().setPskSecurityConfigInfo(info, "3");
    dualCloud->setPskInfo(3, info);
    if (c.cloudFails) dualCloud->setPskError(VanyxError("cloud", 500, "down"));
    auto link = wifiDevice(DualModeAdvertKind::wifi6, {}, false, 3);
    // A failing sub-package ends the transfer.
    if (c.sendFails) link.peer->setSplitAnswers({uint8_t{5}});
    start(link);
    ASSERT_TRUE(outcomesWithin(1, 3.0));
    EXPECT_EQ(got->lines(), std::vector<std::string>{c.outcome});
    EXPECT_EQ(dualCloud->pskRequests().size(), c.cloudRequests);
    // Holds for each case, the failing ones too: a security-level device must not receive its
    // credentials through the plain command as a fallback.
    EXPECT_TRUE(link.peer->credentials().empty());
    if (c.outcome == "success") {
      ASSERT_EQ(link.peer->transparentCredentials().size(), 1u);
      const Bytes payload = link.peer->transparentCredentials()[0];
      EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 2), (Bytes{0x00, 0x01}));
      // Unlike the plain credentials, the transparent payload has no zero byte at the end; its
      // last byte already belongs to the JSON, so nothing is dropped from the tail when it is
      // parsed.
      EXPECT_NE(payload.back(), 0x00);
      EXPECT_EQ(credentialJson(payload, 2, 0),
                (Value{{"ssid", "home"}, {"pwd", "pw"}, {"token", "tok1"}, {"reg", info}}));
    } else {
      EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
    }
  }
}

// ---- the reconnect rule ----

class BleSecretDualModeReconnectTest : public BleSecretDualModePairingTest {
 protected:
  // Pairs the device, then lets it drop its link as it joins Wi-Fi, as the registry and scanner report it.
  void pairedAndJoined(const DualLink& link) {
    // The link must be down before the device is added for reconnection, and the first pairing
    // must have reported, so that a later pair request can only come from the reconnect rule.
    start(link);
    ASSERT_TRUE(credentialsArrived(link));
    ASSERT_TRUE(outcomesWithin(1, 0.5));
    link.peer->joinWifi();
    ASSERT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
    VanyxBLEStatusService::sharedInstance().addReconnectDevice(link.peripheral, keys.uuid);
  }
  void dropped(const std::string& uuid) {
    // Posts the disconnect notification by hand. The uuid also serves as device id, since these
    // devices are activated under their uuid.
    NotificationCenter::defaultCenter().post(std::string(kNotificationBLESecretEDeviceDisconnect), nullptr,
                                             Value{{"uuid", uuid}, {"deviceId", uuid}});
  }
  // Counts since the link was made and so includes the first pairing; tests compare against a
  // count taken before the drop.
  static size_t pairRequests(const DualLink& link) { return link.peer->commandsOfType(0x0001).size(); }
  // Moves the clock by `seconds` in small steps, letting the air and the main queue follow.
  void pass(double seconds) {
    // Steps of 0.05 s, about 56 of them for 2.8 s. Timers that start one another are then met one
    // after the other instead of being jumped over in a single move.
    for (double t = 0; t < seconds; t += 0.05) advance(0.05);
    testbed::drainMainQueue();
  }
};

TEST_F(BleSecretDualModeReconnectTest, TheDeviceIsPreActivatedAgainAndAskedForItsState) {
  auto link = wifiDevice();
  pairedAndJoined(link);
  const size_t before = pairRequests(link);
  dropped(keys.uuid);
  // Brackets the delay of the rule: nothing at 2.8 s after the drop, a new pair request once 3.1 s
  // have passed.
  pass(2.8);
  EXPECT_EQ(pairRequests(link), before);
  pass(0.3);
  ASSERT_TRUE(pacedUntil([&] { return !link.peer->wifiTransportRequests().empty(); }));
  EXPECT_EQ(pairRequests(link), before + 1);
  // 00 04 is the request for the configuration state, the same bytes a state query sends first.
  EXPECT_EQ(link.peer->wifiTransportRequests()[0], (Bytes{0x00, 0x04}));
  // A device that reports configuration states may be reconnected again.
  EXPECT_FALSE(manager->reconnectFlag());
}

TEST_F(BleSecretDualModeReconnectTest, AtMostOnceForADeviceWithoutConfigurationStates) {
  auto profile = SecurityDualModeBleDevice::dualModeProfile(DualModeAdvertKind::wifi6);
  profile.featureBits = 0x01;  // lists networks, reports no configuration state
  auto link = unbound(profile, VanyxBLETypeSecurityDualMode6);
  pairedAndJoined(link);
  const size_t before = pairRequests(link);
  dropped(keys.uuid);
  pass(3.1);
  ASSERT_TRUE(pacedUntil([&] { return pairRequests(link) == before + 1; }))
      << ::testing::PrintToString(dualCloud->calls()) << " connects " << link.peer->connectRequests();
  // The flag is what limits such a device to one reconnect: it is set after the first one, and the
  // second drop below brings no further pair request even after 3.5 s.
  EXPECT_TRUE(manager->reconnectFlag());
  EXPECT_TRUE(link.peer->wifiTransportRequests().empty());
  link.peer->joinWifi();
  ASSERT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  dropped(keys.uuid);
  pass(3.5);
  EXPECT_EQ(pairRequests(link), before + 1);
}

TEST_F(BleSecretDualModeReconnectTest, NoneForAnotherDeviceOrAfterTheWatchEnded) {
  auto link = wifiDevice();
  pairedAndJoined(link);
  const size_t before = pairRequests(link);
  dropped("another-device-uuid");
  pass(3.5);
  EXPECT_EQ(pairRequests(link), before);
  // Cleaning is tied to the uuid: a foreign one leaves the watch as it is, the device's own ends
  // it. The drop that follows is then ignored, although the same drop would have led to a
  // reconnect before.
  manager->cleanReconnectDevice("another-device-uuid");
  EXPECT_TRUE(manager->reconnectDeviceInfo());
  manager->cleanReconnectDevice(keys.uuid);
  EXPECT_FALSE(manager->reconnectDeviceInfo());
  dropped(keys.uuid);
  pass(3.5);
  EXPECT_EQ(pairRequests(link), before);
}

// ---- the state query and the Wi-Fi list ----

class BleSecretDualModeQueryTest : public BleSecretDualModePairingTest {
 protected:
  void query(const DualLink& link) {
    // Only the query's own blocks write here. Networks and stages go to the receiver, so a query
    // that lists networks leaves `got` empty. A failure without a message ends in a space, as in
    // "failure 207207 ".
    auto sink = got;
    manager->queryStateWithDevice(
        link.device, dualCloud,
        [sink](const Value& result) { sink->add("success " + result.value("errorCode", "")); },
        [sink](const VanyxError& e) { sink->add("failure " + std::to_string(e.code) + " " + e.message); });
  }
  bool delegateLines(size_t n) {
    // Waits for the total number of lines since the receiver was made, so a second query on the
    // same receiver waits for two.
    return pacedUntil([&] {
      testbed::drainMainQueue();
      return receiver->lines().size() >= n;
    });
  }
  static Bytes scanRequest() {
    const std::string text = R"({"cnt":10})";
    // Two bytes 00 03 and then the JSON text without a zero byte at its end, 12 bytes in all.
    Bytes out{0x00, 0x03};
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }
  void postList(const Value& object) {
    // Posts the list as the device's report would be posted, then drains the main queue, so a test
    // can look at the receiver straight afterwards, also to see that nothing came.
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLENotificationWifiList, object);
    testbed::drainMainQueue();
  }
};

TEST_F(BleSecretDualModeQueryTest, LongPathThenShortPathWithADeduplicatedList) {
  DualModeBehaviour behaviour;
  behaviour.configState = Value{{"stage", 1}, {"status", 1}, {"type", 1}};
  // Four entries become two: the first "home" with -40 stays, the second with -80 is dropped as a
  // duplicate, and the entry without a name is left out. The order of the remaining ones is kept.
  behaviour.networks = Value::parse(R"([{"ssid":"home","rssi":-40},{"ssid":"cafe"},{"ssid":"home","rssi":-80},{"rssi":-3}])");
  DualPostedObjects states(kNotificationBLEActiveDeviceUpdateState);
  DualPostedObjects events(kVanyxSmartAPMEventNotification);
  DualPostedObjects importantEvents(kVanyxSmartAPMEventNotification2);
  auto link = wifiDevice(DualModeAdvertKind::wifi11, behaviour);
  manager->setMiniPairId("mini1");
  query(link);
  ASSERT_TRUE(delegateLines(1));
  EXPECT_EQ(receiver->lines(), std::vector<std::string>{R"(list [{"rssi":-40,"ssid":"home"},{"ssid":"cafe"}])"});
  EXPECT_TRUE(got->lines().empty());
  EXPECT_TRUE(manager->pairstate());
  // The long path asks for the state first (00 04) and sends the scan (00 03) only after the
  // device has answered.
  EXPECT_EQ(link.peer->wifiTransportRequests(), (std::vector<Bytes>{Bytes{0x00, 0x04}, scanRequest()}));
  // The pre-activation of a query announces the device twice.
  EXPECT_EQ(states.objects().size(), 2u);
  // Its analytics: pre-activated, query begun, list arrived; each of the Wi-Fi pairing type and pairing id.
  std::vector<std::string> eventIds;
  // Analytics events arrive under two notification names, so both collections are joined. Other
  // events are skipped by their prefix, and the ids are sorted since the order between the two
  // collections says nothing.
  auto all = events.objects();
  for (const auto& e : importantEvents.objects()) all.push_back(e);
  for (const auto& e : all) {
    const std::string id = e.value("event", "");
    if (id.rfind("vanyx_", 0) != 0) continue;
    eventIds.push_back(id);
    EXPECT_EQ(e["attributes"]["type"], "wifi_config_ble_wifi_7") << id;
    EXPECT_EQ(e["attributes"]["pairId"], "mini1") << id;
  }
  std::sort(eventIds.begin(), eventIds.end());
  EXPECT_EQ(eventIds, (std::vector<std::string>{"vanyx_7e8qo1ds87o3zupm6sq6go1f4letk2jj", "vanyx_dceitgjrtxhjclitkb4ts6anx5bp0lp9",
                                                "vanyx_eod044e9ozc2gpu9cas30c4t2qigmw04"}));
  const size_t pairs = link.peer->commandsOfType(0x0001).size();

  // The device already said that it may scan: only the scan goes out.
  query(link);
  ASSERT_TRUE(delegateLines(2));
  // Two requests from the first query and one from the second. The unchanged number of pair
  // requests shows that the short path did not pre-activate again.
  EXPECT_EQ(link.peer->wifiTransportRequests().size(), 3u);
  EXPECT_EQ(link.peer->wifiTransportRequests()[2], scanRequest());
  EXPECT_EQ(link.peer->commandsOfType(0x0001).size(), pairs);

  // A disconnect of the device makes the next query pre-activate again.
  NotificationCenter::defaultCenter().post("kNotificationBLEDeviceDisconnect", nullptr, Value{{"uuid", keys.uuid}});
  EXPECT_FALSE(manager->pairstate());
}

// Stage 3 reaches the delegate with a code derived from the status: status 7 gives 207214 with its
// name, status 0 gives 207206 without a message. Stage 2 with status 0 is not reported.
TEST_F(BleSecretDualModeQueryTest, AFailedConfigurationReachesTheDelegate) {
  struct Case {
    Value state;
    std::string line;  // "" : no delegate call
  };
  const std::vector<Case> cases = {
      {Value{{"stage", 3}, {"status", 7}, {"type", 0}}, "stage 3 207214 VANYX_CFG_GET_URL_FAILED"},
      {Value{{"stage", 3}, {"status", 0}, {"type", 0}}, "stage 3 207206 "},
      {Value{{"stage", 2}, {"status", 0}, {"type", 0}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.dump());
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    // Must come before wifiDevice(), which passes the current receiver to the new manager.
    receiver = std::make_shared<DualReceiver>();
    DualModeBehaviour behaviour;
    behaviour.configState = c.state;
    auto link = wifiDevice(DualModeAdvertKind::wifi6, behaviour);
    query(link);
    ASSERT_TRUE(pacedUntil([&] { return !link.peer->wifiTransportRequests().empty(); }));
    if (c.line.empty()) {
      // Lets half a second pass in small steps, so that a report which merely came late would
      // still be seen.
      for (int i = 0; i < 50; ++i) advance(0.01);
      testbed::drainMainQueue();
      EXPECT_TRUE(receiver->lines().empty());
    } else {
      ASSERT_TRUE(delegateLines(1));
      EXPECT_EQ(receiver->lines(), std::vector<std::string>{c.line});
    }
    // The state request is the only one: none of these states leads on to a scan.
    EXPECT_EQ(link.peer->wifiTransportRequests().size(), 1u);
  }
}

TEST_F(BleSecretDualModeQueryTest, ABlankListAndAForeignListAndTheStateWindow) {
  DualModeBehaviour behaviour;
  behaviour.configState = std::nullopt;  // the device does not answer the state query
  auto link = wifiDevice(DualModeAdvertKind::wifi6, behaviour);
  query(link);
  ASSERT_TRUE(pacedUntil([&] { return !link.peer->wifiTransportRequests().empty(); }));
  // Another device's list is not this device's answer.
  postList(Value{{"uuid", "another-device-uuid"}, {"wifiList", Value::parse(R"([{"ssid":"x"}])")}});
  EXPECT_TRUE(receiver->lines().empty());
  // A notification with the right uuid but without a list counts as an empty answer and gives an
  // empty list with code 207222.
  postList(Value{{"uuid", keys.uuid}});
  ASSERT_TRUE(delegateLines(1));
  EXPECT_EQ(receiver->lines(), std::vector<std::string>{"list [] 207222"});
  // One list per query.
  postList(Value{{"uuid", keys.uuid}, {"wifiList", Value::array()}});
  EXPECT_EQ(receiver->lines().size(), 1u);
  // After 10 s a state report is no longer listened for.
  for (int i = 0; i < 105; ++i) advance(0.1);
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      kNotificationBLENotificationConfigStateReport,
      Value{{"uuid", keys.uuid}, {"configState", {{"stage", 3}, {"status", 1}, {"type", 0}}}});
  testbed::drainMainQueue();
  EXPECT_EQ(receiver->lines().size(), 1u);
}

TEST_F(BleSecretDualModeQueryTest, DevicesThatCannotListNetworksFailWith207207) {
  auto profile = SecurityDualModeBleDevice::dualModeProfile(DualModeAdvertKind::wifi6);
  // The bit 0x01, which stands for listing networks, is missing, so the query fails without any
  // request over the Wi-Fi transport.
  profile.featureBits = 0x02;
  auto link = unbound(profile, VanyxBLETypeSecurityDualMode6);
  query(link);
  ASSERT_TRUE(outcomesWithin(1, 1.0));
  EXPECT_EQ(got->lines(), std::vector<std::string>{"failure 207207 "});
  EXPECT_TRUE(link.peer->wifiTransportRequests().empty());

  // A wired device that has not said it may scan is not pre-activated for a query.
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  got = std::make_shared<SecretOutcomes>();
  auto wired = wifiDevice(DualModeAdvertKind::wifi9);
  query(wired);
  ASSERT_TRUE(outcomesWithin(1, 0.5));
  EXPECT_EQ(got->lines(), std::vector<std::string>{"failure 207207 "});
  EXPECT_EQ(wired.peer->connectRequests(), 0u);
}

TEST_F(BleSecretDualModeQueryTest, AFailedPreActivationFailsWith207221) {
  auto link = wifiDevice();
  // The message of the failure carries the code of the pre-activation, so the line reads "207221
  // 109": the query's own code first, then 109 for the key that could not be fetched.
  answers.keyError = VanyxError("cloud", 500, "down");
  dualCloud->setPairingAnswers(answers);
  query(link);
  ASSERT_TRUE(outcomesWithin(1, 1.0));
  EXPECT_EQ(got->lines(), std::vector<std::string>{"failure 207221 109"});
}

// ---- the wait for room among connected devices ----

TEST_F(BleSecretDualModePairingTest, SixConnectedDevicesMakeRoomForTheNextOneRoundByRound) {
  auto link = wifiDevice();
  // Six other devices hold links; the registry disconnects the least recently active one a round.
  std::vector<VanyxBLEDevicePtr> others;
  for (int i = 0; i < 6; ++i) {
    auto other = VanyxBLEDeviceInfo::initWithUUID("connected-" + std::to_string(i), "");
    auto config = VanyxBLESecretNewConfig::create();
    config->setDeviceInfo(other);
    other->setConfigManager(config);
    // The device with index 3 gets 500, the others get 1000, 1001, 1002, 1004 and 1005. It is the
    // least recently active although neither first nor last in the registry, so picking by
    // position would choose another.
    other->updateFields([i](VanyxBLEDeviceFields& f) { f.activeTime = 1000.0 + (i == 3 ? -500 : i); });
    VanyxBLEStatusService::sharedInstance().addDeviceInfo(other);
    VanyxBLEStatusService::sharedInstance().updateDeviceInfo(other->uuid(), VanyxBLEDeviceStateConnected);
    others.push_back(other);
  }
  std::mutex mutex;
  std::vector<std::string> disconnected;
  // The observer writes to local variables by reference. It is declared after them, so that it
  // does not outlive them even when an ASSERT leaves the test early.
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLESecretEDeviceDisconnect), [&](const Notification& n) {
        std::lock_guard lock(mutex);
        disconnected.push_back(n.userInfo.value("uuid", ""));
      });
  start(link);
  ASSERT_TRUE(pacedUntil([&] {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return !disconnected.empty();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(disconnected.front(), "connected-3");
  }
  // The registry marks the device it disconnected offline at once, so the next round finds five and
  // proceeds; the one disconnect is announced once.
  EXPECT_EQ(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID("connected-3")->state(),
            VanyxBLEDeviceStateOffline);
  EXPECT_TRUE(credentialsArrived(link));
  // Waiting for room must not repeat the start: after the extra round the key has still been
  // requested only once.
  EXPECT_EQ(transEncKeyCalls(), 1u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(disconnected, std::vector<std::string>{"connected-3"});
  }
  // Ends the observation while the mutex and the list it writes to still exist.
  token.reset();
}

TEST_F(BleSecretDualModePairingTest, ConnectingPreActivatesUnlessTheSessionIsConnected) {
  auto link = wifiDevice();
  // The caller (the Wi-Fi activator) hands over the cloud work first.
  manager->setHandlerDelegate(dualCloud);
  auto sink = got;
  manager->connectToDevice(link.device, [sink] { sink->add("connected"); }, [sink](const VanyxError& e) {
    sink->add("failure " + std::to_string(e.code));
  });
  ASSERT_TRUE(outcomesWithin(1, 1.0));
  EXPECT_EQ(got->lines(), std::vector<std::string>{"connected"});
  EXPECT_TRUE(link.peer->pairRequest());
  EXPECT_EQ(transEncKeyCalls(), 1u);
  // Already connected: at once, without another pre-activation.
  VanyxBLEStatusService::sharedInstance().updateDeviceInfo(keys.uuid, VanyxBLEDeviceStateConnected);
  manager->connectToDevice(link.device, [sink] { sink->add("connected"); }, nullptr);
  // Checked without waiting, so for a connected session the success block has to run before
  // connectToDevice returns.
  EXPECT_EQ(got->lines().size(), 2u);
  EXPECT_EQ(transEncKeyCalls(), 1u);
}

}  // namespace
}  // namespace vanyx::blesecrettest
