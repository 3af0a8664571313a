// Pairing of unbound Classic and Plus devices end to end: the pipeline against the simulated devices on the
// virtual air and the test cloud-work delegate, on the manual clock. Covers the step order each generation
// sends, the registration requests, the keys the codecs get, and the cloud's refusals.
#include <mutex>

#include "ble/session/pairing/classic_new_active.h"
#include "ble/session/pairing/plus_new_active.h"
#include "ble_older_generation_fixture.h"

namespace vanyx::bleoldertest {
namespace {

using OlderPairingAnswers = testbed::TestCloudWorkDelegate::PairingAnswers;
using testbed::OlderGenerationBleDevice;

const Bytes kPlusPairingAuthKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// What a pairing told its caller, in order ("success", "failure <code>", "failRes <code>").
class OlderPairingReceiver : public VanyxBLEActiveDelegate {
 public:
  void activeManagerDidActiveSuccess(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr&, const Value& record,
                                     const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(error ? "failure " + std::to_string(error->code) : "success");
    if (!error) record_ = record;
  }
  void activeManagerActiveFailRes(VanyxBLEActiveProtocol&, const VanyxBLEDevicePtr&, const Value&,
                                  const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back("failRes " + std::to_string(error ? error->code : 0));
  }
  bool implementsActiveFailRes() const override { return true; }
  std::vector<std::string> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  Value record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> outcomes_;
  Value record_;
};

class BleClassicPlusPairingTest : public BleOlderGenerationTest {
 protected:
  explicit BleClassicPlusPairingTest(testbed::RadioKind radioKind = testbed::RadioKind::virtualRadio)
      : BleOlderGenerationTest(radioKind) {}
  static OlderPairingAnswers pairingAnswers() {
    OlderPairingAnswers answers;
    answers.registration = Value{{"devId", kOlderDevId}, {"localKey", kOlderLoginKey}, {"secKey", ""},
                                 {"sign", ""},           {"uuid", kOlderUuid},         {"beaconKey", ""}};
    answers.record = Value{{"devId", kOlderDevId}, {"capability", 5}};
    return answers;
  }
  // An unbound device of `bleType`, its session ready to be paired by its own pairing manager.
  template <typename Device, typename Keys>
  OlderLink<Device> unbound(int64_t bleType, Keys keys, const std::function<void(VanyxBLEDeviceFields&)>& setup = {}) {
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    auto link = make<Device>(bleType, std::move(keys));
    link.device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.bondState = false;
      f.advModel->isActive = false;
      f.advModel->uuid = kOlderUuid;
      f.advModel->productId = "pidolder";
      f.pid = "pidolder";
      f.devId = "";
      if (setup) setup(f);
    });
    link.device->activeManager()->setDelegate(receiver);
    return link;
  }
  template <typename Device>
  void start(const OlderLink<Device>& link) {
    link.device->activeManager()->startActiveWithDevice(link.device, cloud);
  }
  bool pairingOutcomes(size_t n, int seconds = 0) {
    for (int i = 0; i < seconds; ++i) {
      testbed::drainMainQueue();
      if (receiver->outcomes().size() >= n) return true;
      advance(1);
    }
    return pacedUntil([&] {
      testbed::drainMainQueue();
      return receiver->outcomes().size() >= n;
    });
  }
  static ClassicDeviceKeys unboundClassicKeys() {
    ClassicDeviceKeys keys;
    keys.uuid = kOlderUuid;
    keys.longReply = true;  // the auth key the registration needs
    return keys;
  }
  static PlusDeviceKeys unboundPlusKeys() {
    PlusDeviceKeys keys;
    keys.uuid = kOlderUuid;
    keys.authKey = kPlusPairingAuthKey;
    // What the test cloud hands out as key 1 and server random.
    keys.key1Hex = "00112233445566778899aabbccddeeff";
    keys.serverRandHex = "0a0b0c0d";
    return keys;
  }

  // Closes the pairing's link, then connects the now bound device as a session does, with the cloud's key.
  template <typename Device>
  void reconnect(const OlderLink<Device>& link) {
    link.config->disconnectWithDeviceInfo(link.device, nullptr, nullptr);
    ASSERT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
    // The registry marks a device whose link ended as known again (its disconnect report).
    VanyxBLEStatusService::sharedInstance().updateDeviceInfo(kOlderUuid, VanyxBLEDeviceStateKnown);
    const size_t before = outcomes.lines().size();
    connect(link);
    ASSERT_TRUE(outcomeCountWithin(before + 1, 10));
    EXPECT_EQ(outcomes.lines()[before], "connect ok");
    EXPECT_TRUE(link.peer->pairMatched());
  }

  std::shared_ptr<OlderPairingReceiver> receiver = std::make_shared<OlderPairingReceiver>();
};

TEST_F(BleClassicPlusPairingTest, ClassicDevicePairsThroughPasswordAndPairCommand) {
  cloud->setPairingAnswers(pairingAnswers());
  auto keys = unboundClassicKeys();
  auto link = unbound<ClassicBleDevice>(VanyxBLETypeClassic, keys);
  ASSERT_TRUE(std::dynamic_pointer_cast<VanyxBLEClassicNewActive>(link.device->activeManager()));
  start(link);
  ASSERT_TRUE(pairingOutcomes(1));
  EXPECT_EQ(receiver->outcomes()[0], "success");
  EXPECT_EQ(receiver->record(), pairingAnswers().record);

  // Device information, the password (the local key's first six characters, plain), the pair command, the DP
  // query; no cloud key was asked for.
  const auto frames = link.peer->frames();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0].nibble, 0);
  EXPECT_EQ(frames[1].nibble, 5);
  EXPECT_EQ(frames[1].frame, OlderGenerationBleDevice::bytesOf(kOlderLoginKey.substr(0, 6)));
  EXPECT_EQ(frames[2].nibble, 1);
  EXPECT_EQ(frames[3].nibble, 4);
  EXPECT_TRUE(link.peer->pairMatched());
  EXPECT_EQ(link.peer->loginKey(), kOlderLoginKey);
  EXPECT_EQ(link.codec()->sessionKeyHex(), OlderGenerationBleDevice::hexOf(link.peer->sessionKey()));
  EXPECT_TRUE(cloud->keyTypes().empty());
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);

  const auto registrations = cloud->registrations();
  ASSERT_EQ(registrations.size(), 1u);
  const auto& r = registrations[0];
  const std::string digest = OlderGenerationBleDevice::hexOf(OlderGenerationBleDevice::md5(
      OlderGenerationBleDevice::bytesOf(keys.authKey)));
  EXPECT_EQ(r.encryptedAuthKey, digest.substr(8, 16));
  EXPECT_EQ(r.uuid, kOlderUuid);
  EXPECT_EQ(r.devId, "");
  EXPECT_EQ(r.productKey, "pidolder");
  EXPECT_EQ(r.sv, "1");
  EXPECT_EQ(r.pv, "2");
  EXPECT_EQ(r.mac, "");
  EXPECT_FALSE(r.isRegisterKey);
  EXPECT_FALSE(r.isShare);
  EXPECT_EQ(r.options, Value::object());

  // The device keeps the key it learnt: it connects like any bound device.
  reconnect(link);
}

TEST_F(BleClassicPlusPairingTest, ClassicRefusalsEndWithTheBindErrorOrTheTimeOut) {
  struct Case {
    std::string name;
    std::function<void(OlderPairingAnswers&)> cloudAnswers;
    std::function<void(VanyxBLEDeviceFields&)> session;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"cloud refuses the registration",
       [](OlderPairingAnswers& a) { a.registrationError = VanyxError("cloud", 7001, "refused"); }, {}, "failure 106"},
      {"device already bound to another home",
       [](OlderPairingAnswers& a) { a.registration = Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound"}}; }, {},
       "failRes 113"},
      // The time-out is armed even when the advertisement could not be recorded.
      {"advertisement without visible uuid, registration refused",
       [](OlderPairingAnswers& a) { a.registrationError = VanyxError("cloud", 7001, "refused"); },
       [](VanyxBLEDeviceFields& f) { f.advModel->uuid = std::string("\x01\x02"); }, "failure 106"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answers = pairingAnswers();
    c.cloudAnswers(answers);
    cloud->setPairingAnswers(answers);
    auto link = unbound<ClassicBleDevice>(VanyxBLETypeClassic, unboundClassicKeys(), c.session);
    const size_t before = receiver->outcomes().size();
    const size_t registrations = cloud->registrations().size();
    start(link);
    ASSERT_TRUE(pacedUntil([&] { return cloud->registrations().size() == registrations + 1; }));
    // Nothing is reported before the 60 s unless the cloud names a bind error.
    ASSERT_TRUE(pairingOutcomes(before + 1, 62));
    EXPECT_EQ(receiver->outcomes()[before], c.outcome);
    EXPECT_FALSE(link.peer->pairMatched());
    advance(1);
    testbed::drainMainQueue();
    EXPECT_EQ(receiver->outcomes().size(), before + 1);
  }
}

// The Plus pairing's road on each radio.
class BlePlusPairingRoadTest : public BleClassicPlusPairingTest,
                               public ::testing::WithParamInterface<testbed::RadioKind> {
 protected:
  BlePlusPairingRoadTest() : BleClassicPlusPairingTest(GetParam()) {}
};

TEST_P(BlePlusPairingRoadTest, PlusDevicePairsUnderKeyOneAndThePairingKey) {
  auto answers = pairingAnswers();
  // A cloud error code that is not a bind error does not stop the pairing.
  answers.registration["errorCode"] = "SOMETHING_ELSE";
  cloud->setPairingAnswers(answers);
  auto link = unbound<PlusBleDevice>(VanyxBLETypePlus, unboundPlusKeys());
  ASSERT_TRUE(std::dynamic_pointer_cast<VanyxBLEPlusNewActive>(link.device->activeManager()));
  start(link);
  ASSERT_TRUE(pairingOutcomes(1));
  EXPECT_EQ(receiver->outcomes()[0], "success");
  EXPECT_EQ(cloud->keyTypes(), (std::vector<uint64_t>{1}));

  // The device-information request under key 1 after the server random (selector 9), then the pair request
  // under the pairing key (selector 2) carrying the uuid and the cloud's local key.
  const auto commands = link.peer->commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0].selector, 9);
  EXPECT_EQ(commands[0].type, 0);
  EXPECT_EQ(commands[1].selector, 2);
  EXPECT_EQ(commands[1].type, 1);
  EXPECT_TRUE(link.peer->pairMatched());
  EXPECT_EQ(link.peer->loginKey(), kOlderLoginKey);
  EXPECT_EQ(link.peer->rejectedFrames(), 0u);

  auto codec = link.codec();
  EXPECT_EQ(codec->plusSecretKey1(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(codec->plusServerRand(), "0a0b0c0d");
  EXPECT_EQ(codec->plusAuthKey(), kOlderLoginKey.substr(0, 6));

  const auto registrations = cloud->registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].encryptedAuthKey, OlderGenerationBleDevice::hexOf(kPlusPairingAuthKey));
  EXPECT_TRUE(registrations[0].isRegisterKey);
  EXPECT_EQ(registrations[0].sv, "1.0");
  EXPECT_EQ(registrations[0].pv, "2.0");
  EXPECT_EQ(registrations[0].devId, "");
  EXPECT_EQ(registrations[0].mac, "");
  EXPECT_EQ(registrations[0].options, Value::object());
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);

  reconnect(link);
  EXPECT_EQ(link.peer->rejectedFrames(), 0u);
}

TEST_F(BleClassicPlusPairingTest, PlusRegistrationRefusalsAndAShortLocalKey) {
  struct Case {
    std::string name;
    std::function<void(OlderPairingAnswers&)> cloudAnswers;
    std::string outcome;
    std::string plusAuthKey;
  };
  const std::vector<Case> cases = {
      {"cloud refuses the registration",
       [](OlderPairingAnswers& a) { a.registrationError = VanyxError("cloud", 7001, "refused"); }, "failure 7001", ""},
      {"guest may not bind", [](OlderPairingAnswers& a) { a.registration = Value{{"errorCode", "GUEST_NOT_SUPPORT_STRONG_BIND"}}; },
       "failRes 123", ""},
      // A local key of five characters leaves the codec without an auth key; the pair request (under the
      // pairing key) still goes through.
      {"five-character local key", [](OlderPairingAnswers& a) { a.registration["localKey"] = "abcde"; }, "success", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answers = pairingAnswers();
    c.cloudAnswers(answers);
    cloud->setPairingAnswers(answers);
    auto link = unbound<PlusBleDevice>(VanyxBLETypePlus, unboundPlusKeys());
    const size_t before = receiver->outcomes().size();
    start(link);
    ASSERT_TRUE(pairingOutcomes(before + 1));
    EXPECT_EQ(receiver->outcomes()[before], c.outcome);
    EXPECT_EQ(link.codec()->plusAuthKey(), c.plusAuthKey);
  }
}

INSTANTIATE_TEST_SUITE_P(VirtualRadio, BlePlusPairingRoadTest, ::testing::Values(testbed::RadioKind::virtualRadio),
                         [](const auto& info) { return testbed::radioKindName(info.param); });
INSTANTIATE_TEST_SUITE_P(BlueZ, BlePlusPairingRoadTest, ::testing::Values(testbed::RadioKind::bluez),
                         [](const auto& info) { return testbed::radioKindName(info.param); });

}  // namespace
}  // namespace vanyx::bleoldertest
