// Pairing of single-mode Security devices end to end: the pipeline against the simulated Security device on
// the virtual air and the test cloud-work delegate sharing its keys, on the manual clock. Covers the full
// pairing, the registration request, cloud refusals, the device refusing, the three end events and the retry.
#include <gtest/gtest.h>

#include <mutex>

#include "ble/frame/ble_device_error.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/pairing/secret_new_active.h"
#include "ble_secret_fixture.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "testbed/ble/security_pairing_world.h"

namespace vanyx::blesecrettest {
namespace {

using Answers = testbed::TestCloudWorkDelegate::PairingAnswers;

// What the pairing told its caller, in order ("success", "failure <code>", "failRes <code>").
class PairingReceiver : public VanyxBLEActiveDelegate {
 public:
  // One callback carries both endings: with an error it counts as a failure and the record is left
  // out, without one the record is kept for comparison.
  void activeManagerDidActiveSuccess(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr&, const Value& record,
                                     const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    if (error) {
      outcomes_.push_back("failure " + std::to_string(error->code));
    } else {
      outcomes_.push_back("success");
      record_ = record;
    }
  }
  // Cloud refusals arrive here with the cloud's own answer, which is kept so that a test can check
  // it is handed on unchanged. A report without an error is written as code 0.
  void activeManagerActiveFailRes(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr&, const Value& result,
                                  const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back("failRes " + std::to_string(error ? error->code : 0));
    failResult_ = result;
  }
  // Announces the override above, through which the refusal tests expect their report.
  bool implementsActiveFailRes() const override { return true; }
  // Returns a copy made under the lock, so a test can compare it while further reports come in.
  std::vector<std::string> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  Value record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  Value failResult() const {
    std::lock_guard lock(mutex_);
    return failResult_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> outcomes_;
  Value record_;
  Value failResult_;
};

// The order in a test is unbound(), then changes to `answers`, then start(), then outcomes(n) and
// mostly quiet() before the reports are compared. A test that runs several rounds puts a new
// `receiver` and `cloud` in place before it calls unbound(), because unbound() ties the current
// ones to the new session.
class BleSecretPairingTest : public BleSecretSessionTest {
 protected:
  explicit BleSecretPairingTest(testbed::RadioKind radioKind = testbed::RadioKind::virtualRadio)
      : BleSecretSessionTest(radioKind) {
    // Both notification names feed one list. pairsEndToEnd() expects exactly one start event and
    // one success event, so an event recorded twice would fail it.
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}) {
      pairingEventObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
          std::string(name), [this](const Notification& n) {
            if (!n.userInfo.is_object()) return;
            std::lock_guard lock(eventMutex_);
            events_.push_back(n.userInfo);
          }));
    }
  }
  // The hooks and the bind flag belong to the process, not to the fixture. Without the reset, a
  // scan hook installed by one test would still be called in the next.
  ~BleSecretPairingTest() override {
    vanyxInstallSmartBLEManagerHooks({});
    VanyxSDKConfig::sharedInstance().setIsBleBindConfig(false);
  }

  // An unbound device of `profile` with its session made for `bleType`, and the cloud answering from the
  // device's keys.
  SecretLink unbound(SecurityDeviceProfile profile, int64_t bleType = VanyxBLETypeSecurity,
                     const std::function<void(VanyxBLEDeviceFields&)>& setup = {}) {
    // `profile` is a copy, so the caller's own stays as it was.
    profile.bound = false;
    // `setup` runs after the defaults, so a test can override the product id or the advertisement
    // fields set here.
    auto link = make(profile, bleType, [&](VanyxBLEDeviceFields& f) {
      f.pid = "pidtest1";
      f.advModel->uuid = keys.uuid;
      f.advModel->productId = "pidtest1";
      if (setup) setup(f);
    });
    // The answers are made from the same keys the simulated device holds, which is what lets its
    // checks of the pair request match. A test that edits `answers` afterwards hands them to the
    // cloud again with setPairingAnswers().
    answers = testbed::securityPairingAnswers(profile, keys);
    cloud->setPairingAnswers(answers);
    manager = std::dynamic_pointer_cast<VanyxBLESecretNewActive>(link.device->activeManager());
    EXPECT_TRUE(manager);
    // EXPECT_TRUE does not stop the test, hence the guard against a null manager.
    if (manager) manager->setDelegate(receiver);
    return link;
  }
  // Uses the manager of the latest unbound() call, so `link` has to be the one that call returned.
  void start(const SecretLink& link) { manager->startActiveWithDevice(link.device, cloud); }
  // Waits for at least `n` reports, draining the main queue at each look. Surplus reports also
  // satisfy it, which is why tests compare the whole list afterwards. The name hides the base
  // fixture's `outcomes` member: in the pairing tests it means what `receiver` heard.
  bool outcomes(size_t n) {
    return pacedUntil([&] {
      testbed::drainMainQueue();
      return receiver->outcomes().size() >= n;
    });
  }
  // Lets the main queue and the air settle without moving the clock far.
  void quiet() {
    // 20 steps of 0.01 s move the clock by 0.2 s in total, little beside the pairing's time-outs.
    for (int i = 0; i < 20; ++i) advance(0.01);
    testbed::drainMainQueue();
  }
  // An event without attributes counts as one with an empty object, so the number of events stays
  // right.
  std::vector<Value> eventsOf(std::string_view id) const {
    std::lock_guard lock(eventMutex_);
    std::vector<Value> out;
    for (const auto& e : events_) {
      if (e.value("event", "") == id) out.push_back(e.value("attributes", Value::object()));
    }
    return out;
  }
  void pairsEndToEnd(const char* pv, int gattVersion);
  size_t commandsOf(const SecretLink& link, uint16_t type) const { return link.peer->commandsOfType(type).size(); }

  // Shared ownership lets a test swap in a fresh receiver for its next round while the earlier one
  // may still be referenced.
  std::shared_ptr<PairingReceiver> receiver = std::make_shared<PairingReceiver>();
  std::shared_ptr<VanyxBLESecretNewActive> manager;
  Answers answers;

 private:
  mutable std::mutex eventMutex_;
  std::vector<Value> events_;
  std::vector<ObserverToken> pairingEventObservers_;
};

// Pairs an unbound device of protocol `pv` (GATT layout `gattVersion`) and checks what every side saw.
void BleSecretPairingTest::pairsEndToEnd(const char* pv, int gattVersion) {
  SecurityDeviceProfile profile;
  profile.pv = pv;
  profile.gattVersion = gattVersion;
  auto link = unbound(profile);
  start(link);
  ASSERT_TRUE(outcomes(1));
  // outcomes(1) returns at the first report; the extra time gives a wrong second one the chance to
  // show up in the comparison below.
  quiet();
  EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"success"});
  EXPECT_EQ(receiver->record(), answers.record);
  EXPECT_TRUE(link.peer->isBound());
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
  // The first request went out under the cloud's key and IV; the pair request carried the cloud's identity.
  auto info = link.peer->commandsOfType(0x0000);
  // Stops here when no such command arrived, since front() on an empty list is undefined.
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.front().iv, vanyxsdk_dataFromHexString(testbed::kSecurityPairingRandomHex));
  auto pair = link.peer->pairRequest();
  // pairRequest() may hold nothing, so this has to stop the check before `pair` is dereferenced.
  ASSERT_TRUE(pair);
  EXPECT_TRUE(pair->identityMatches);
  EXPECT_TRUE(pair->keyBlockMatches);
  // The registration's beacon key reaches the device where its pair request has room for one.
  EXPECT_EQ(pair->beaconKey,
            gattVersion >= 4 ? vanyxsdk_dataFromHexString(testbed::kSecurityPairingBeaconKeyHex) : Bytes{});
  // Cloud work in order, the module step skipped (no capability bit 4), the DP state query after success.
  const auto calls = cloud->calls();
  // Gives the position of a call's first occurrence; a call that is not in the list gets
  // calls.size(), behind the recorded ones.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("transEncKey 1"), at("handleChipEncrypt"));
  EXPECT_LT(at("handleChipEncrypt"), at("registerToServe"));
  EXPECT_LT(at("registerToServe"), at("syncDeviceInfo " + keys.devId));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "activateExtendedModule " + keys.devId + " auto"), 0);
  // back() below needs at least one entry. Only the last change counts: the device has to end up
  // online.
  ASSERT_FALSE(cloud->onlineChanges().empty());
  EXPECT_EQ(cloud->onlineChanges().back(), true);
  // The query follows the success report, so it is waited for instead of being expected at once.
  EXPECT_TRUE(pacedUntil([&] { return commandsOf(link, 0x0003) >= 1; }));
  // Start and success events carry one pairing id.
  auto started = eventsOf(kVanyxBLEActiveStartEvent);
  auto succeeded = eventsOf(kVanyxBLEActiveSuccessEvent);
  // The sizes are asserted first because the checks below index element 0.
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(succeeded.size(), 1u);
  // The token ties both events to this attempt, so it is compared with the manager's own id and
  // not with a fixed text.
  EXPECT_EQ(started[0]["token"], manager->pairID());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(manager->pairID().rfind("pairID_", 0), 0u);
  EXPECT_EQ(started[0]["type"], "ble_config_ble_security");
  EXPECT_EQ(started[0]["productId"], "pidtest1");
  EXPECT_EQ(succeeded[0]["token"], manager->pairID());
  EXPECT_EQ(succeeded[0]["capability"], 1);
}

// The Security pairing's road on each radio.
class BleSecretPairingRoadTest : public BleSecretPairingTest, public ::testing::WithParamInterface<testbed::RadioKind> {
 protected:
  BleSecretPairingRoadTest() : BleSecretPairingTest(GetParam()) {}
};

TEST_P(BleSecretPairingRoadTest, AnUnboundVersion3DeviceIsPairedEndToEnd) { pairsEndToEnd("3.2", 3); }

// Layout 4 is the one where pairsEndToEnd() expects the cloud's beacon key to reach the device;
// for layout 3 it expects an empty one.
TEST_P(BleSecretPairingRoadTest, AnUnboundVersion4DeviceIsPairedEndToEnd) { pairsEndToEnd("4.8", 4); }

TEST_F(BleSecretPairingTest, TheRegistrationRequestFollowsTheDeviceAndTheSession) {
  // Below 3.3 the device has no registered key: 16 hex digits of the MD5 of its 32-byte auth-key field.
  SecurityDeviceProfile profile;
  profile.pv = "3.2";
  profile.gattVersion = 3;
  auto link = unbound(profile);
  start(link);
  ASSERT_TRUE(outcomes(1));
  auto regs = cloud->registrations();
  ASSERT_EQ(regs.size(), 1u);
  Bytes authField = keys.authKey;
  // The key is 16 bytes and is filled with zeros to 32 before hashing. The digest covers the
  // filling, so hashing the bare 16 bytes would give another value.
  authField.resize(32, 0);
  // substr(8, 16) takes the middle of the 32 hex digits, positions 8 to 23.
  EXPECT_EQ(regs[0].encryptedAuthKey, vanyxsdk_md5String(authField).substr(8, 16));
  EXPECT_FALSE(regs[0].isRegisterKey);
  EXPECT_EQ(regs[0].uuid, keys.uuid);
  EXPECT_EQ(regs[0].devId, keys.devId);
  EXPECT_EQ(regs[0].productKey, "pidtest1");
  EXPECT_EQ(regs[0].pv, "3.2");
  // This session was given no MAC, and the request carries an empty one; the next test sets one
  // and expects it back.
  EXPECT_EQ(regs[0].mac, "");
  EXPECT_FALSE(regs[0].isShare);
  // Comparing the whole object also proves that modules, em, roam and fittingEnable are left out
  // for this device.
  EXPECT_EQ(regs[0].options, (Value{{"generateBeaconKey", false}, {"mcuVer", "1.0.0"}}));
}

TEST_F(BleSecretPairingTest, ADeviceWithARegisteredKeyAndAMacIdentityRegistersAsItIs) {
  SecurityDeviceProfile profile;
  profile.pv = "4.8";
  // These fields belong to the session, not to the simulated device, and are set before start() so
  // that the registration can pick them up.
  auto link = unbound(profile, VanyxBLETypeSecurity, [](VanyxBLEDeviceFields& f) {
    f.IDType = 1;
    f.mac = "aabbccddeeff";
    f.isRoaming = true;
    f.businessType = kVanyxBLEBusinessTypeMultiUser;
  });
  start(link);
  ASSERT_TRUE(outcomes(1));
  auto regs = cloud->registrations();
  ASSERT_EQ(regs.size(), 1u);
  // The key itself goes out here, as 32 hex digits, where the test above expects 16 digits of a
  // digest. isRegisterKey tells the cloud which of the two it got.
  EXPECT_EQ(regs[0].encryptedAuthKey, vanyxsdk_hexString(keys.authKey));
  EXPECT_TRUE(regs[0].isRegisterKey);
  // The session's own MAC wins over the BLE MAC the device reported.
  EXPECT_EQ(regs[0].mac, "aabbccddeeff");
  EXPECT_TRUE(regs[0].isShare);
  EXPECT_EQ(regs[0].options["roam"], 1);
  EXPECT_EQ(regs[0].options["generateBeaconKey"], false);
  // From 4.3 the device's modules (its own firmware at least) travel as JSON text.
  ASSERT_TRUE(regs[0].options.contains("modules"));
  // The value is a string inside the options, not a nested array, so it has to be parsed before
  // its kind can be checked.
  EXPECT_TRUE(Value::parse(regs[0].options["modules"].get<std::string>()).is_array());
}

TEST_F(BleSecretPairingTest, AccessoriesAndTheExtensionModuleAreAskedForWhenTheDeviceOffersThem) {
  SecurityDeviceProfile profile;
  profile.pv = "4.8";
  // The two bits give 0x210. Bit 9 shows up below as fittingEnable and bit 4 as em, and bit 4 also
  // leads to the module step that pairsEndToEnd() expects to be skipped.
  profile.capability = (1u << 9) | (1u << 4);  // accessories, extension module
  auto link = unbound(profile);
  answers.moduleError = BLEError::errorWithErrorCode(1501, "module refused");
  cloud->setPairingAnswers(answers);
  start(link);
  ASSERT_TRUE(outcomes(1));
  quiet();
  // A refused module never fails the pairing.
  EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"success"});
  auto regs = cloud->registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].options["em"], 1);
  EXPECT_EQ(regs[0].options["fittingEnable"], true);
  const auto calls = cloud->calls();
  // Exactly one call: the refused module is not asked for a second time.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "activateExtendedModule " + keys.devId + " auto"), 1);
  auto queries = link.peer->commandsOfType(0x8020);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].payload, (Bytes{0x00, 0x01, 0x00}));
}

// Both functions are called on the class with hand-made input, so no radio, cloud or clock is
// needed.
TEST(BleSecretPairingRequestTest, OptionsFollowTheirConditions) {
  VanyxBLESecurityDevInfo reply;
  VanyxBLEDeviceFields fields;
  // With nothing set, generateBeaconKey is still sent, as false; the other options appear only
  // when their condition holds.
  EXPECT_EQ(VanyxBLESecretNewActive::registrationOptions(reply, fields), (Value{{"generateBeaconKey", false}}));
  fields.mcuSv = "0.0.0";
  // "0.0.0" counts as no version known, so the option is dropped instead of sending zeros.
  EXPECT_FALSE(VanyxBLESecretNewActive::registrationOptions(reply, fields).contains("mcuVer"));
  fields.mcuSv = "1.2.3";
  // The capability is hex text: "000010" is 0x10, or 1 << 4, which yields em.
  fields.bleCapability = "000010";  // bit 4
  fields.isRoaming = true;
  fields.isSupportMasterSlaveDevice = true;
  reply.isSupportBeaconkey = true;
  reply.isSupportFitting = true;
  reply.channel_modules = Value::array({Value{{"otaChannel", 1}, {"softVer", "1.0"}}});
  const auto options = VanyxBLESecretNewActive::registrationOptions(reply, fields);
  EXPECT_EQ(options["mcuVer"], "1.2.3");
  EXPECT_EQ(options["generateBeaconKey"], true);
  EXPECT_EQ(options["em"], 1);
  // Parsed before comparing, so the test does not depend on how the JSON text is spaced or
  // ordered.
  EXPECT_EQ(Value::parse(options["modules"].get<std::string>()), reply.channel_modules);
  EXPECT_EQ(options["fittingEnable"], true);
  EXPECT_EQ(options["roam"], 1);
  EXPECT_EQ(options["followerEnable"], true);
  reply.channel_modules = Value::array();
  // An empty module list is left out and not sent as "[]".
  EXPECT_FALSE(VanyxBLESecretNewActive::registrationOptions(reply, fields).contains("modules"));
  // Positions 8 to 23 of the digest, never the auth key itself; none without an auth key.
  reply.authKey = "00112233445566778899aabbccddeeff";
  reply.isSupportRegisterKey = false;
  // The hex text is decoded first; the digest is taken over the 16 bytes, not over the 32
  // characters.
  EXPECT_EQ(VanyxBLESecretNewActive::registrationAuthKey(reply),
            vanyxsdk_md5String(vanyxsdk_dataFromHexString(*reply.authKey)).substr(8, 16));
  reply.isSupportRegisterKey = true;
  EXPECT_EQ(VanyxBLESecretNewActive::registrationAuthKey(reply), reply.authKey);
  reply.authKey.reset();
  // Without an auth key the result is empty even though isSupportRegisterKey is still true.
  EXPECT_FALSE(VanyxBLESecretNewActive::registrationAuthKey(reply));
}

TEST_F(BleSecretPairingTest, CloudBindRefusalsEndThePairingWithoutRetry) {
  struct Case {
    const char* where;
    const char* code;
    int64_t expected;
  };
  // The two rounds refuse at different steps, the key request and the registration, and each error
  // text has its own code: 113 and 123.
  for (const Case c : {Case{"key", "DEVICE_ALREADY_BIND", 113}, Case{"registration", "GUEST_NOT_SUPPORT_STRONG_BIND", 123}}) {
    SCOPED_TRACE(c.where);
    // Both rounds use the same uuid, so the session registered by the first has to leave the
    // registry before the second registers its own.
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    receiver = std::make_shared<PairingReceiver>();
    cloud = std::make_shared<testbed::TestCloudWorkDelegate>();
    SecurityDeviceProfile profile;
    profile.name = std::string("bind") + c.where;
    auto link = unbound(profile);
    // The refusal is a regular answer with an errorCode inside, not a failed request. That is why
    // it comes back through failRes together with the answer.
    Value refusal{{"errorCode", c.code}, {"errorMsg", "refused"}};
    if (std::string(c.where) == "key") {
      answers.key = refusal;
    } else {
      answers.registration = refusal;
    }
    cloud->setPairingAnswers(answers);
    start(link);
    ASSERT_TRUE(outcomes(1));
    advance(61);  // neither a retry nor the time-out adds a report
    quiet();
    EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"failRes " + std::to_string(c.expected)});
    EXPECT_EQ(receiver->failResult(), refusal);
    // The registry is back in the state make() registered the device in, so a refused device does
    // not stay marked as connected.
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateKnown);
    EXPECT_FALSE(link.peer->isBound());
  }
}

TEST_F(BleSecretPairingTest, ADeviceRefusingTheActivationUndoesTheCloudSide) {
  auto link = unbound(SecurityDeviceProfile{}, VanyxBLETypeSecurity);
  // The refusal comes from the device, after the cloud has already registered it. The cloud
  // therefore has to hear of the failed activation, which failedActivations() shows below.
  link.peer->setPairAnswer({0x01});
  // bleType 10 is not retried, so the refusal is reported at once.
  link.device->updateFields([](VanyxBLEDeviceFields& f) { f.advModel->bleType = 10; });
  start(link);
  ASSERT_TRUE(outcomes(1));
  quiet();
  EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"failure 105"});
  EXPECT_EQ(cloud->failedActivations(), std::vector<std::string>{keys.devId});
  EXPECT_FALSE(link.peer->isBound());
}

TEST_F(BleSecretPairingTest, EndEventsDisconnectAndReportOnce) {
  struct Case {
    const char* name;
    int64_t code;
  };
  // Three ways to end a running attempt: the clock running out gives 106, a stop by the caller 100
  // and the Bluetooth-off notification 114.
  for (const Case c : {Case{"timeout", 106}, Case{"stop", 100}, Case{"bluetooth", 114}}) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    receiver = std::make_shared<PairingReceiver>();
    cloud = std::make_shared<testbed::TestCloudWorkDelegate>();
    SecurityDeviceProfile profile;
    profile.name = c.name;
    auto link = unbound(profile);
    answers.answerRegistration = false;  // the attempt waits at the registration
    cloud->setPairingAnswers(answers);
    start(link);
    // Waits until the registration is really pending. Ending the attempt earlier would test
    // another step, and there would be no late answer to give.
    ASSERT_TRUE(pacedUntil([&] { return cloud->registrations().size() == 1; }));
    const std::string name = c.name;
    if (name == "timeout") {
      advance(kVanyxBLEActiveTimeoutSeconds);
    } else if (name == "stop") {
      manager->stopActive();
    } else {
      // Only the notification is posted and the virtual air stays on, so the disconnect checked
      // below has to come from the pairing itself.
      NotificationCenter::defaultCenter().post(std::string(kNotificationBLEBluetoothClose), nullptr, nullptr);
    }
    ASSERT_TRUE(outcomes(1));
    // A late registration answer only cancels; a second end event reports nothing more.
    cloud->answerPendingRegistration(std::nullopt);
    // This stop meets an attempt that is already over. Together with the 61 s that follow, it
    // would bring out a second report if the end were not final.
    manager->stopActive();
    advance(61);
    quiet();
    EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"failure " + std::to_string(c.code)});
    EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
    // The late registration answer is a success, yet no 0x0001 command may follow it: an ended
    // attempt does not go on to the device.
    EXPECT_EQ(link.peer->commandsOfType(0x0001).size(), 0u);
  }
  // Bluetooth off with no pairing running tells no one.
  NotificationCenter::defaultCenter().post(std::string(kNotificationBLEBluetoothClose), nullptr, nullptr);
  quiet();
  // Still the single report of the last round, as `receiver` is the one made there.
  EXPECT_EQ(receiver->outcomes().size(), 1u);
}

TEST_F(BleSecretPairingTest, WithoutKeyMaterialThePairingFailsWith109) {
  // bleType 10 is never retried, so the key failure is reported at once.
  auto bleType10 = [](VanyxBLEDeviceFields& f) { f.advModel->bleType = 10; };
  // Two ways to get no key: the test cloud answers with an error, or the delegate is a plain base
  // object that does not implement the operation. Both have to end in the same 109, not in a wait
  // for the time-out.
  for (bool bareDelegate : {false, true}) {
    SCOPED_TRACE(bareDelegate ? "a delegate without the key operation" : "the key request failed");
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    receiver = std::make_shared<PairingReceiver>();
    cloud = std::make_shared<testbed::TestCloudWorkDelegate>();
    SecurityDeviceProfile profile;
    profile.name = bareDelegate ? "bare" : "keyless";
    auto link = unbound(profile, VanyxBLETypeSecurity, bleType10);
    answers.keyError = BLEError::errorWithErrorCode(500, "cloud down");
    cloud->setPairingAnswers(answers);
    auto bare = std::make_shared<VanyxSmartBLEActiveDelegate>();
    if (bareDelegate) {
      manager->startActiveWithDevice(link.device, bare);
    } else {
      start(link);
    }
    ASSERT_TRUE(outcomes(1));
    advance(61);
    quiet();
    EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"failure 109"});
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateKnown);
    // The key comes before the first command, so the device must not have received a single one.
    EXPECT_TRUE(link.peer->commands().empty());
  }
}

TEST_F(BleSecretPairingTest, ASecondStartWhileRunningOnlyLogs) {
  auto link = unbound(SecurityDeviceProfile{});
  start(link);
  // The clock has not moved since the first start, so that attempt is still running. The single
  // success and the single registration below show that this call neither restarts nor doubles it.
  start(link);
  ASSERT_TRUE(outcomes(1));
  quiet();
  EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"success"});
  EXPECT_EQ(cloud->registrations().size(), 1u);
}

// The pairing scan of the retry: records its starts and stops, and hands the device back to the retry once the
// test lets it show up again.
struct RetryScan {
  // The hooks and the test body both use the fields below, so both take this lock.
  std::mutex mutex;
  int starts = 0;
  std::vector<bool> stops;
  // Starts as true so that the check for false passes only if the hook ran and found the uuid gone
  // from the registry.
  bool registeredWhenScanned = true;
  // The retry's own callback, kept so that the test decides when a device is found and which one.
  std::function<void(const VanyxBLEDevicePtr&)> handler;
};

TEST_F(BleSecretPairingTest, AnEarlyFailureOfABleType5DeviceIsRetriedOnce) {
  auto link = unbound(SecurityDeviceProfile{});
  // Shared with the hooks, which stay installed until the fixture's destructor, after the locals
  // of this body are gone.
  auto scan = std::make_shared<RetryScan>();
  VanyxSmartBLEManagerHooks hooks;
  // Looks up the registry at the moment the scan starts; a later look from the test could not show
  // that the session was dropped before it.
  hooks.startEnhancedQRListenWithCache = [scan](bool cache, auto handler, auto, uint32_t scanType) {
    std::lock_guard lock(scan->mutex);
    EXPECT_TRUE(cache);
    EXPECT_EQ(scanType, 1u);
    ++scan->starts;
    scan->registeredWhenScanned = static_cast<bool>(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(
        secretTestKeys().uuid));
    scan->handler = handler;
  };
  hooks.stopListenCore = [scan](bool clear) {
    std::lock_guard lock(scan->mutex);
    scan->stops.push_back(clear);
  };
  vanyxInstallSmartBLEManagerHooks(hooks);
  // The device stays silent: its device information times out (135) 10 s into the attempt.
  link.peer->setAnswering(false);
  start(link);
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(scan->mutex);
    return scan->starts == 1;
  }));
  // The first failure is held back while the retry is under way; the caller learns of it only if
  // the retry fails too.
  EXPECT_TRUE(receiver->outcomes().empty());
  EXPECT_TRUE(manager->hasRetry());
  std::function<void(const VanyxBLEDevicePtr&)> handler;
  {
    // The handler is copied out and called after the lock is released. It may lead to
    // stopListenCore, which takes the same mutex, and std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard lock(scan->mutex);
    EXPECT_FALSE(scan->registeredWhenScanned);  // the stale session was dropped first
    handler = scan->handler;
  }
  // The device shows up unbound again and answers: the scanner registers it, the pairing restarts.
  link.peer->setAnswering(true);
  // Does the scanner's part before the handler runs: the device is back in the registry, in state
  // Known.
  VanyxBLEStatusService::sharedInstance().addDeviceInfo(link.device);
  VanyxBLEStatusService::sharedInstance().updateDeviceInfo(keys.uuid, VanyxBLEDeviceStateKnown);
  auto bound = VanyxBLEDeviceInfo::initWithUUID(keys.uuid, "");
  bound->updateFields([](VanyxBLEDeviceFields& f) { f.bondState = true; });
  // Same uuid but bondState true. If the retry accepted it, the pairing would restart with a
  // record that has neither agent nor peripheral.
  handler(bound);  // a bound device of the same uuid is not the one
  handler(link.device);
  ASSERT_TRUE(outcomes(1));
  quiet();
  EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"success"});
  // Stays true after the success: the one retry of this pairing is used up.
  EXPECT_TRUE(manager->hasRetry());
  EXPECT_TRUE(link.peer->isBound());
  std::lock_guard lock(scan->mutex);
  EXPECT_EQ(scan->stops, (std::vector<bool>{true, false}));
}

TEST_F(BleSecretPairingTest, ARetryEndedByACancelStartsNothing) {
  auto link = unbound(SecurityDeviceProfile{});
  auto scan = std::make_shared<RetryScan>();
  VanyxSmartBLEManagerHooks hooks;
  hooks.startEnhancedQRListenWithCache = [scan](bool, auto handler, auto, uint32_t) {
    std::lock_guard lock(scan->mutex);
    ++scan->starts;
    scan->handler = handler;
  };
  vanyxInstallSmartBLEManagerHooks(hooks);
  link.peer->setAnswering(false);
  start(link);
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(scan->mutex);
    return scan->starts == 1;
  }));
  // Cancels while the retry's scan is waiting, when no attempt is running that could report the
  // stop by itself.
  manager->stopActive();
  ASSERT_TRUE(outcomes(1));
  // The device shows up after the cancel: no restart, no second outcome.
  link.peer->setAnswering(true);
  VanyxBLEStatusService::sharedInstance().addDeviceInfo(link.device);
  std::function<void(const VanyxBLEDevicePtr&)> handler;
  {
    std::lock_guard lock(scan->mutex);
    handler = scan->handler;
  }
  // Calls the kept handler after the cancel, as a scan result already on its way would.
  handler(link.device);
  // Goes past the end of the listening time and 61 s further, so that a timer left behind by the
  // retry or the attempt would fire within the test.
  advance(kVanyxBLEActiveRetryListenSeconds + 61);
  quiet();
  // The caller hears the code of its own stop, 100, and not the time-out that had started the
  // retry.
  EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"failure 100"});
  EXPECT_TRUE(cloud->registrations().empty());
}

TEST_F(BleSecretPairingTest, ALateFailureIsReportedAtOnceUnlessItsCodeIs400) {
  struct Case {
    int64_t code;
    bool retried;
  };
  // Same moment, different codes: 101 ends the pairing directly, 400 still gets its retry.
  for (const Case c : {Case{101, false}, Case{400, true}}) {
    SCOPED_TRACE(c.code);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    receiver = std::make_shared<PairingReceiver>();
    cloud = std::make_shared<testbed::TestCloudWorkDelegate>();
    auto scans = std::make_shared<std::atomic<int>>(0);
    VanyxSmartBLEManagerHooks hooks;
    // Counts the scans and never hands a device back, so the retry has to end by its own time
    // limit.
    hooks.startEnhancedQRListenWithCache = [scans](bool, auto, auto, uint32_t) { ++*scans; };
    vanyxInstallSmartBLEManagerHooks(hooks);
    SecurityDeviceProfile profile;
    profile.name = "late" + std::to_string(c.code);
    auto link = unbound(profile);
    answers.answerRegistration = false;
    cloud->setPairingAnswers(answers);
    start(link);
    ASSERT_TRUE(pacedUntil([&] { return cloud->registrations().size() == 1; }));
    // Puts the failure 45 s into the wait, far later than the 10 s of the early failure tested
    // above, which was retried.
    advance(45);
    // Asserted because the rest of the round means nothing unless a registration was pending to be
    // answered.
    ASSERT_TRUE(cloud->answerPendingRegistration(BLEError::errorWithErrorCode(c.code, "late")));
    quiet();
    if (!c.retried) {
      EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"failure 101"});
      EXPECT_EQ(scans->load(), 0);
      continue;
    }
    // Code 400 is not reported yet; the retry comes first.
    EXPECT_TRUE(receiver->outcomes().empty());
    // The scan does not have to start with the failure itself; it has to have started by 3.5 s
    // later.
    advance(3.5);
    EXPECT_EQ(scans->load(), 1);
    // Nobody shows up within 10 s: the first error is reported, once.
    advance(kVanyxBLEActiveRetryListenSeconds);
    ASSERT_TRUE(outcomes(1));
    // The scan is over and the error reported; another 61 s show that neither a further scan nor a
    // time-out adds to it.
    advance(61);
    quiet();
    EXPECT_EQ(receiver->outcomes(), std::vector<std::string>{"failure 400"});
  }
}

// One instantiation per radio gives the tests the prefixes VirtualRadio/ and BlueZ/, so a run can
// be filtered to one of them. The TEST_F cases above use the default, the virtual radio.
INSTANTIATE_TEST_SUITE_P(VirtualRadio, BleSecretPairingRoadTest, ::testing::Values(testbed::RadioKind::virtualRadio),
                         [](const auto& info) { return testbed::radioKindName(info.param); });
INSTANTIATE_TEST_SUITE_P(BlueZ, BleSecretPairingRoadTest, ::testing::Values(testbed::RadioKind::bluez),
                         [](const auto& info) { return testbed::radioKindName(info.param); });

}  // namespace
}  // namespace vanyx::blesecrettest
