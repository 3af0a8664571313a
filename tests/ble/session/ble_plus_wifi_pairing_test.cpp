// The Wi-Fi pairing of Plus devices with a Wi-Fi radio, driven as its creator drives it: the BLE
// pre-activation against the simulated Plus device and the recording cloud-work delegate, then the Wi-Fi
// credentials, on the manual clock. Covers the keys the Plus codec gets, the login key of the pair request,
// the credentials' own frame type and the device's answers, the failures, and what never reaches the log.
#include <algorithm>
#include <cctype>
#include <mutex>

#include "ble/frame/classic_new_cryptology.h"
#include "ble/session/pairing/plus_active.h"
#include "ble_older_generation_fixture.h"
#include "foundation/log.h"

namespace vanyx::bleoldertest {
namespace {

const std::string kPlusWifiKey1 = "00112233445566778899aabbccddeeff";
const std::string kPlusWifiServerRand = "0a0b0c0d";
const std::string kPlusWifiSsid = "HomeNet-5G";
const std::string kPlusWifiPassword = "Wifi-Passw0rd-77";
const std::string kPlusWifiToken = "EUtok3n0123456789";

// What the pre-activation and the credentials told their blocks, in order: "pre ok", "pre <code>",
// "pre refused <errorCode> <uuid>", "wifi ok", "wifi <code> connected <0|1>".
class PlusWifiOutcomes {
 public:
  VanyxSuccessID preSuccess() {
    return [this](const Value& result) {
      if (result.is_null()) {
        add("pre ok");
      } else {
        add("pre refused " + result.value("errorCode", "") + " " + result.value("uuid", ""));
      }
    };
  }
  VanyxFailureError preFailure() {
    return [this](const VanyxError& e) { add("pre " + std::to_string(e.code)); };
  }
  VanyxSuccessID wifiSuccess() {
    return [this](const Value& result) { add(result.is_null() ? "wifi ok" : "wifi unexpected"); };
  }
  VanyxFailureError wifiFailure() {
    return [this](const VanyxError& e) {
      const bool connected = e.userInfo.is_object() && e.userInfo.value("isBLEConnected", false);
      add("wifi " + std::to_string(e.code) + " connected " + (connected ? "1" : "0"));
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A cloud that refuses the key because the device is bound elsewhere.
class PlusWifiBoundCloud : public OlderGenerationCloud {
 public:
  void transEncKeyWithAdvModel(const std::shared_ptr<VanyxBLEAdvModel>&, uint64_t, VanyxSuccessDict success,
                               VanyxFailureError) override {
    if (success) success(Value{{"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound"}});
  }
};

// A cloud without the key information of security levels.
class PlusWifiNoPskCloud : public OlderGenerationCloud {
 public:
  void transferPSKInfoWithSL(const Value&, VanyxSuccessDict, VanyxFailureError failure) override {
    if (failure) failure(VanyxError("cloud", 7002, "no psk"));
  }
};

// Log messages while forwarding is on, as the main queue delivered them.
class PlusWifiLogLines {
 public:
  PlusWifiLogLines()
      : token_(NotificationCenter::defaultCenter().addObserver(std::string(kVanyxSmartLogNotification),
                                                               [this](const Notification& n) {
                                                                 std::lock_guard lock(mutex_);
                                                                 text_ += n.userInfo.dump() + "\n";
                                                               })) {
    VanyxLogSettings::setForwardingEnabled(true);
  }
  ~PlusWifiLogLines() { VanyxLogSettings::setForwardingEnabled(false); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  ObserverToken token_;
};

class BlePlusWifiPairingTest : public BleOlderGenerationTest {
 protected:
  // An unbound Plus device and its session, ready for a pre-activation.
  OlderLink<PlusBleDevice> unboundPlus() {
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    PlusDeviceKeys keys;
    keys.uuid = kOlderUuid;
    keys.authKey = Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    // What the cloud hands out as key 1 and server random.
    keys.key1Hex = kPlusWifiKey1;
    keys.serverRandHex = kPlusWifiServerRand;
    auto link = make<PlusBleDevice>(VanyxBLETypePlus, std::move(keys));
    link.device->updateFields([](VanyxBLEDeviceFields& f) {
      f.bondState = false;
      f.advModel->isActive = false;
      f.advModel->uuid = kOlderUuid;
      f.devId = "";
    });
    return link;
  }
  std::shared_ptr<VanyxBLEPlusActive> plusActive(std::shared_ptr<VanyxSmartBLEActiveDelegate> handler = nullptr) {
    auto manager = VanyxBLEPlusActive::create();
    handlers_.push_back(handler ? handler : cloud);
    manager->setHandlerDelegate(handlers_.back());
    manager->setSuccessBlock(results.wifiSuccess());
    manager->setFailureBlock(results.wifiFailure());
    return manager;
  }
  bool resultCount(size_t n) {
    return pacedUntil([&] {
      testbed::drainMainQueue();
      return results.lines().size() >= n;
    });
  }
  // Moves the clock `seconds` a second at a time; the results that came meanwhile.
  std::vector<std::string> resultsAfter(int seconds) {
    for (int i = 0; i < seconds; ++i) advance(1);
    testbed::drainMainQueue();
    return results.lines();
  }
  // Pre-activates `link`'s device; true once it reported success.
  bool preActivate(const std::shared_ptr<VanyxBLEPlusActive>& manager, const OlderLink<PlusBleDevice>& link) {
    const size_t before = results.lines().size();
    manager->startPreActiveWithDevice(link.device, results.preSuccess(), results.preFailure());
    if (!resultCount(before + 1)) return false;
    EXPECT_EQ(results.lines()[before], "pre ok");
    return results.lines()[before] == "pre ok";
  }
  static Value credentialsOf(const Bytes& payload) {
    if (payload.empty() || payload.back() != 0x00) return nullptr;
    return Value::parse(std::string(payload.begin(), payload.end() - 1), nullptr, false);
  }

  PlusWifiOutcomes results;

 private:
  std::vector<std::shared_ptr<VanyxSmartBLEActiveDelegate>> handlers_;
};

TEST_F(BlePlusWifiPairingTest, PreActivationPairsUnderKeyOneAndAFreshLoginKey) {
  auto link = unboundPlus();
  auto manager = plusActive();
  ASSERT_TRUE(preActivate(manager, link));
  EXPECT_EQ(cloud->keyTypes(), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(cloud->registrations().empty());

  // The key answer went to the Plus codec's slots (nothing to the Security generation's key 1).
  auto codec = link.codec();
  EXPECT_EQ(codec->plusSecretKey1(), kPlusWifiKey1);
  EXPECT_EQ(codec->plusServerRand(), kPlusWifiServerRand);
  EXPECT_EQ(codec->secretKey1(), "");

  // Device information under key 1 after the server random (selector 9), the pair request under the pairing
  // key (selector 2) with the uuid and a login key the device took as its own.
  const auto commands = link.peer->commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].selector, 9);
  EXPECT_EQ(commands[0].type, 0);
  EXPECT_EQ(commands[1].selector, 2);
  EXPECT_EQ(commands[1].type, 1);
  EXPECT_TRUE(link.peer->pairMatched());
  EXPECT_EQ(link.peer->rejectedFrames(), 0u);
  const std::string loginKey = link.peer->loginKey();
  ASSERT_EQ(loginKey.size(), kVanyxPlusActiveLoginKeyLength);
  EXPECT_TRUE(std::all_of(loginKey.begin(), loginKey.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(codec->localKey(), loginKey);
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);

  // A second pre-activation gives the device another login key.
  link.config->disconnectWithDeviceInfo(link.device, nullptr, nullptr);
  ASSERT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  VanyxBLEStatusService::sharedInstance().updateDeviceInfo(kOlderUuid, VanyxBLEDeviceStateKnown);
  auto again = unboundPlus();
  ASSERT_TRUE(preActivate(plusActive(), again));
  EXPECT_TRUE(again.peer->pairMatched());
  EXPECT_NE(again.peer->loginKey(), loginKey);
}

TEST_F(BlePlusWifiPairingTest, CredentialsTravelAsTheirOwnFrameAndEachAcceptanceIsReported) {
  // The Wi-Fi config type has its own Plus frame type both ways; the Classic table is unchanged.
  VanyxBLEPlusNewCryptology plus;
  EXPECT_EQ(plus.configCharType2ProtocolType(kVanyxPlusWifiConfigType), 0x21u);
  EXPECT_EQ(plus.protocolType2ConfigCharType(0x21), kVanyxPlusWifiConfigType);
  EXPECT_EQ(plus.configCharType2ProtocolType(0), 0u);
  EXPECT_EQ(VanyxBLEClassicNewCryptology().configCharType2ProtocolType(kVanyxPlusWifiConfigType), 0u);

  auto link = unboundPlus();
  auto manager = plusActive();
  ASSERT_TRUE(preActivate(manager, link));
  // An empty Wi-Fi password is sent as it is.
  manager->sendConfigWifiInfoWithSsid(kPlusWifiSsid, "", kPlusWifiToken);
  ASSERT_TRUE(resultCount(2));
  EXPECT_EQ(results.lines()[1], "wifi ok");
  EXPECT_EQ(manager->token(), kPlusWifiToken);

  // Under the session key of the new login key (selector 5), the JSON object and one zero byte; the
  // device-information request was not sent again.
  const auto wifi = link.peer->commandsOfType(0x21);
  ASSERT_EQ(wifi.size(), 1u);
  EXPECT_EQ(wifi[0].selector, 5);
  EXPECT_EQ(credentialsOf(wifi[0].payload), (Value{{"ssid", kPlusWifiSsid}, {"pwd", ""}, {"token", kPlusWifiToken}}));
  EXPECT_EQ(link.peer->commandsOfType(0).size(), 1u);
  EXPECT_EQ(link.peer->rejectedFrames(), 0u);

  // Every 00 answer is reported, also for a second send; the link stays up.
  manager->sendConfigWifiInfoWithSsid(kPlusWifiSsid, kPlusWifiPassword, kPlusWifiToken);
  ASSERT_TRUE(resultCount(3));
  EXPECT_EQ(results.lines()[2], "wifi ok");
  EXPECT_EQ(credentialsOf(link.peer->commandsOfType(0x21).at(1).payload)["pwd"], kPlusWifiPassword);
  EXPECT_TRUE(link.peripheral->isConnected());
  EXPECT_EQ(resultsAfter(12).size(), 3u);
}

TEST_F(BlePlusWifiPairingTest, RefusalsSilenceAndOtherAnswersOfTheDevice) {
  struct Case {
    std::string name;
    std::optional<uint8_t> answer;
    // Results 2 s after the send (no silence is taken as acceptance), and once the answer's time is up.
    std::vector<std::string> early;
    std::vector<std::string> late;
    bool disconnected;
  };
  const std::vector<Case> cases = {
      {"refused", 0x01, {"wifi 107 connected 1"}, {"wifi 107 connected 1"}, true},
      {"silent", std::nullopt, {}, {"wifi 107 connected 1"}, true},
      {"another answer is ignored", 0x02, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = unboundPlus();
    auto manager = plusActive();
    const size_t before = results.lines().size();
    ASSERT_TRUE(preActivate(manager, link));
    link.peer->setWifiAnswer(c.answer);
    manager->sendConfigWifiInfoWithSsid(kPlusWifiSsid, kPlusWifiPassword, kPlusWifiToken);
    ASSERT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(0x21).size() == 1; }))
        << "rejected " << link.peer->rejectedFrames() << " frames " << link.peer->frames().size() << " commands "
        << link.peer->commands().size();
    auto early = resultsAfter(2);
    EXPECT_EQ(std::vector<std::string>(early.begin() + static_cast<std::ptrdiff_t>(before) + 1, early.end()), c.early);
    auto late = resultsAfter(static_cast<int>(kVanyxPlusActiveWifiAnswerSeconds));
    EXPECT_EQ(std::vector<std::string>(late.begin() + static_cast<std::ptrdiff_t>(before) + 1, late.end()), c.late);
    EXPECT_EQ(!link.peripheral->isConnected(), c.disconnected);
    link.config->disconnectWithDeviceInfo(link.device, nullptr, nullptr);
    ASSERT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  }
}

TEST_F(BlePlusWifiPairingTest, FailuresBeforeAndAroundTheCredentials) {
  // No session object: 110 to the pre-activation, and to the credentials' failure block.
  auto lone = plusActive();
  lone->startPreActiveWithDevice(nullptr, results.preSuccess(), results.preFailure());
  lone->sendConfigWifiInfoWithSsid(kPlusWifiSsid, kPlusWifiPassword, kPlusWifiToken);
  ASSERT_TRUE(resultCount(2));
  EXPECT_EQ(results.lines(), (std::vector<std::string>{"pre 110", "wifi 110 connected 0"}));

  // The cloud refuses the key: 109, and the device sees nothing.
  cloud->setKeyError(VanyxError("cloud", 7001, "no key"));
  auto link = unboundPlus();
  auto refused = plusActive();
  refused->startPreActiveWithDevice(link.device, results.preSuccess(), results.preFailure());
  ASSERT_TRUE(resultCount(3));
  EXPECT_EQ(results.lines()[2], "pre 109");
  cloud->setKeyError(std::nullopt);

  // Bound elsewhere: the success block reads the refusal with the uuid; no frame reaches the device.
  auto bound = plusActive(std::make_shared<PlusWifiBoundCloud>());
  bound->startPreActiveWithDevice(link.device, results.preSuccess(), results.preFailure());
  ASSERT_TRUE(resultCount(4));
  EXPECT_EQ(results.lines()[3], "pre refused DEVICE_ALREADY_BIND " + kOlderUuid);
  EXPECT_TRUE(link.peer->commands().empty());

  // Credentials that do not fit the Plus frame's one-byte length never leave the phone: 107, disconnected.
  auto manager = plusActive();
  ASSERT_TRUE(preActivate(manager, link));
  // A network name that is not UTF-8 cannot be written as JSON text: 119 at once, nothing sent.
  manager->sendConfigWifiInfoWithSsid(std::string("caf\xe9", 4), kPlusWifiPassword, kPlusWifiToken);
  ASSERT_TRUE(resultCount(6));
  EXPECT_EQ(results.lines()[5], "wifi 119 connected 0");
  EXPECT_TRUE(link.peer->commandsOfType(0x21).empty());

  manager->sendConfigWifiInfoWithSsid(kPlusWifiSsid, std::string(240, 'p'), kPlusWifiToken);
  ASSERT_TRUE(resultCount(7));
  EXPECT_EQ(results.lines()[6], "wifi 107 connected 1");
  EXPECT_TRUE(link.peer->commandsOfType(0x21).empty());
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
}

TEST_F(BlePlusWifiPairingTest, ASecurityLevelSessionNeedsKeyInformationAndTransparentData) {
  struct Case {
    std::string name;
    bool pskKnown;
    std::string outcome;
  };
  // The key information is known: the payload would go as transparent data, which only a Security session
  // carries (142). Unknown and the cloud has none: 141. Both reach the send's failure block.
  const std::vector<Case> cases = {
      {"key information in the registry", true, "wifi 142 connected 1"},
      {"cloud without key information", false, "wifi 141 connected 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = unboundPlus();
    auto manager = plusActive(std::make_shared<PlusWifiNoPskCloud>());
    const size_t before = results.lines().size();
    ASSERT_TRUE(preActivate(manager, link));
    link.device->updateFields([](VanyxBLEDeviceFields& f) {
      f.isSecurityLevelDevice = true;
      f.slValue = 3;
    });
    if (c.pskKnown) VanyxBLEStatusService::sharedInstance().setPskSecurityConfigInfo(Value{{"psk", "k"}}, "3");
    manager->sendConfigWifiInfoWithSsid(kPlusWifiSsid, kPlusWifiPassword, kPlusWifiToken);
    ASSERT_TRUE(resultCount(before + 2));
    EXPECT_EQ(results.lines()[before + 1], c.outcome);
    EXPECT_TRUE(link.peer->commandsOfType(0x21).empty());
    EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  }
}

TEST_F(BlePlusWifiPairingTest, KeysLoginKeyPasswordAndTokenNeverReachTheLog) {
  PlusWifiLogLines log;
  auto link = unboundPlus();
  auto manager = plusActive();
  ASSERT_TRUE(preActivate(manager, link));
  manager->sendConfigWifiInfoWithSsid(kPlusWifiSsid, kPlusWifiPassword, kPlusWifiToken);
  ASSERT_TRUE(resultCount(2));
  testbed::drainMainQueue();
  const std::string text = log.text();
  EXPECT_NE(text.find("BLE-WIFI Security SEND WIFI INFO"), std::string::npos);
  for (const std::string& secret : {kPlusWifiPassword, kPlusWifiToken, kPlusWifiKey1, link.peer->loginKey()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "logged: " << secret.size() << " characters";
  }
}

}  // namespace
}  // namespace vanyx::bleoldertest
