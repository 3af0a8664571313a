// The pairing of Classic dual-mode devices against the simulated device: the random exchange and the Wi-Fi
// frame under the pairing key both sides hold, the device's answers, and every way the pairing fails (no key
// set, a silent device, a refusal, a short random, a missing service or characteristic, bad input); and the
// frame checks of the device's answers.
#include "ble/session/pairing/classic_dual_mode_frame.h"
#include "ble/session/pairing/classic_dual_mode_new_active.h"
#include "ble/session/pairing/classic_dual_mode_settings.h"
#include "ble_older_generation_fixture.h"
#include "testbed/ble/classic_dual_mode_ble_device.h"

namespace vanyx::bleoldertest {
namespace {

using testbed::ClassicDualModeBleDevice;
using testbed::ClassicDualModeDeviceOptions;

const Bytes kDualTestPairingKey{0x3C, 0x91, 0x07, 0xE2, 0x5A, 0x18, 0xB4, 0x6D,
                                0xC0, 0x2F, 0x73, 0x9E, 0x44, 0xD8, 0x0B, 0x61};

class BleClassicDualModePairingTest : public BleOlderGenerationTest {
 protected:
  BleClassicDualModePairingTest() { setKey(kDualTestPairingKey); }
  ~BleClassicDualModePairingTest() override { vanyxsdk_setClassicDualModeSettings({}); }

  static void setKey(std::optional<Bytes> key) {
    VanyxBLEClassicDualModeSettings settings;
    settings.pairingKey = std::move(key);
    vanyxsdk_setClassicDualModeSettings(settings);
  }
  static ClassicDualModeDeviceOptions options() {
    ClassicDualModeDeviceOptions o;
    o.pairingKey = kDualTestPairingKey;
    return o;
  }
  OlderLink<ClassicDualModeBleDevice> device(ClassicDualModeDeviceOptions o) {
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    return make<ClassicDualModeBleDevice>(VanyxBLETypeClassicDualMode, std::move(o));
  }
  // Starts a pairing through the session's own pairing manager; its outcome becomes the next outcome line.
  void pair(const OlderLink<ClassicDualModeBleDevice>& link, const std::string& ssid, const std::string& passwd,
            const std::string& token) {
    auto active = link.device->activeManager();
    ASSERT_TRUE(std::dynamic_pointer_cast<VanyxBLEClassicDualModeNewActive>(active));
    active->startActiveWithDeviceSsid(
        link.device, ssid, passwd, token, cloud,
        [this](const Value& value) { outcomes.add(value.is_null() ? "pair ok" : "pair ok with value"); },
        outcomes.failure("pair"));
  }
};

TEST_F(BleClassicDualModePairingTest, PairsWithTheRandomExchangeAndTheWifiFrameThenDisconnects) {
  auto link = device(options());
  pair(link, "HomeNet", "", "tok123");
  ASSERT_TRUE(outcomeCountWithin(1, 8));
  EXPECT_EQ(outcomes.lines()[0], "pair ok");
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));

  const auto frames = link.peer->frames();
  ASSERT_EQ(frames.size(), 2u);
  // The random request: 55 AA 00 E0 00 10, the phone's random under the pairing key, the byte sum.
  const Bytes& request = frames[0];
  ASSERT_EQ(request.size(), 23u);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 6), (Bytes{0x55, 0xAA, 0x00, 0xE0, 0x00, 0x10}));
  EXPECT_EQ(request.back(), vanyxClassicDualModeChecksum(request, 22));
  const Bytes phoneRandom = link.peer->phoneRandom();
  ASSERT_EQ(phoneRandom.size(), 6u);
  for (uint8_t c : phoneRandom) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'T')) << int(c);
  EXPECT_EQ(link.codec()->random_app(), phoneRandom);
  // Both sides derived the same session key.
  const auto sessionKey = VanyxBLEClassicDualModeNewActive::make_session_key(link.codec()->mix_random());
  ASSERT_TRUE(sessionKey);
  EXPECT_EQ(*sessionKey, link.peer->sessionKey());
  // The Wi-Fi frame: 46 bytes of JSON become 48 ciphertext bytes, a 55-byte frame.
  const Bytes& wifi = frames[1];
  ASSERT_EQ(wifi.size(), 55u);
  EXPECT_EQ(Bytes(wifi.begin(), wifi.begin() + 6), (Bytes{0x55, 0xAA, 0x00, 0xE1, 0x00, 0x30}));
  EXPECT_EQ(link.peer->credentials(), (Value{{"ssid", "HomeNet"}, {"passwd", ""}, {"token", "tok123"}}));
  EXPECT_EQ(link.peer->rejectedFrames(), 0u);
}

TEST_F(BleClassicDualModePairingTest, FailuresOfThePairing) {
  struct Case {
    std::string name;
    std::function<void(ClassicDualModeDeviceOptions&)> device;
    std::string ssid, passwd, token;
    bool keySet;
    int withinSeconds;
    std::string outcome;
    size_t framesSent;
  };
  const std::string longPassword(1000, 'p');
  const std::vector<Case> cases = {
      {"no pairing key set", {}, "HomeNet", "pw", "tok", false, 2, "pair 107", 0},
      {"empty ssid", {}, "", "pw", "tok", true, 2, "pair 119", 0},
      {"empty token", {}, "HomeNet", "pw", "", true, 2, "pair 119", 0},
      {"wifi refused", [](auto& o) { o.wifiResult = 0x01; }, "HomeNet", "pw", "tok", true, 8, "pair 107", 2},
      {"device random too short", [](auto& o) { o.random = {1, 2, 3, 4}; }, "HomeNet", "pw", "tok", true, 8,
       "pair 107", 1},
      {"credentials too long for a frame", {}, "HomeNet", longPassword, "tok", true, 8, "pair 119", 1},
      {"no pairing service", [](auto& o) { o.withService = false; }, "HomeNet", "pw", "tok", true, 8, "pair 102", 0},
      {"no write characteristic", [](auto& o) { o.withWriteCharacteristic = false; }, "HomeNet", "pw", "tok", true, 8,
       "pair 103", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setKey(c.keySet ? std::optional<Bytes>(kDualTestPairingKey) : std::nullopt);
    auto o = options();
    if (c.device) c.device(o);
    auto link = device(o);
    const size_t before = outcomes.lines().size();
    pair(link, c.ssid, c.passwd, c.token);
    ASSERT_TRUE(outcomeCountWithin(before + 1, c.withinSeconds));
    EXPECT_EQ(outcomes.lines()[before], c.outcome);
    // Nothing more follows (a disconnect reports nothing), and nothing more was written.
    advance(2);
    testbed::drainMainQueue();
    EXPECT_EQ(outcomes.lines().size(), before + 1);
    EXPECT_EQ(link.peer->frames().size(), c.framesSent);
    EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
  }
}

TEST_F(BleClassicDualModePairingTest, ASilentDeviceFailsAfterTheExchangeTimeOutAndAMissingSessionAtOnce) {
  auto link = device(options());
  link.peer->setAnswering(false);
  pair(link, "HomeNet", "pw", "tok");
  // The request goes out a second after the link is up; nothing is reported for the 10 s of the time-out.
  ASSERT_TRUE(pacedUntil([&] { return link.peer->frames().size() == 1; }));
  advance(9);
  testbed::drainMainQueue();
  EXPECT_TRUE(outcomes.lines().empty());
  ASSERT_TRUE(outcomeCountWithin(1, 3));
  EXPECT_EQ(outcomes.lines()[0], "pair 107");
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));

  link.device->activeManager()->startActiveWithDeviceSsid(nullptr, "HomeNet", "pw", "tok", cloud, nullptr,
                                                          outcomes.failure("no session"));
  ASSERT_TRUE(outcomeCount(2));
  EXPECT_EQ(outcomes.lines()[1], "no session 110");
  // Several devices at once are refused without an answer.
  link.device->activeManager()->multiActiveWithDevice(link.device, "HomeNet", "pw", "tok", cloud, nullptr,
                                                      outcomes.failure("multi"));
  advance(1);
  testbed::drainMainQueue();
  EXPECT_EQ(outcomes.lines().size(), 2u);
}

TEST(ClassicDualModeFrameTest, AnswersAreCheckedBeforeTheirPayloadIsRead) {
  const Bytes good = *vanyxClassicDualModeFrame(0xE1, Bytes{0xAB, 0xCD});
  EXPECT_EQ(good, (Bytes{0x55, 0xAA, 0x00, 0xE1, 0x00, 0x02, 0xAB, 0xCD, 0x5A}));
  struct Case {
    std::string name;
    Bytes frame;
    uint8_t command;
    std::optional<Bytes> payload;
  };
  Bytes badSum = good;
  badSum.back() ^= 1;
  Bytes shortPayload = good;
  shortPayload.erase(shortPayload.begin() + 7);
  Bytes badHeader = good;
  badHeader[1] = 0xAB;
  const std::vector<Case> cases = {
      {"good", good, 0xE1, Bytes{0xAB, 0xCD}},
      {"other command", good, 0xE0, std::nullopt},
      {"wrong checksum", badSum, 0xE1, std::nullopt},
      {"payload shorter than announced", shortPayload, 0xE1, std::nullopt},
      {"not 55 AA", badHeader, 0xE1, std::nullopt},
      {"header only", Bytes{0x55, 0xAA, 0x00, 0xE1, 0x00}, 0xE1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vanyxClassicDualModeAnswerPayload(c.frame, c.command), c.payload);
  }
  // 993 payload bytes fill a 1,000-byte frame; one more does not fit.
  EXPECT_EQ(vanyxClassicDualModeFrame(0xE1, Bytes(993))->size(), 1000u);
  EXPECT_FALSE(vanyxClassicDualModeFrame(0xE1, Bytes(994)));
}

}  // namespace
}  // namespace vanyx::bleoldertest
