// The Classic session's standard update against the simulated Classic device's standard firmware side: the
// image in each encryption mode, the resume from a stored prefix, the hand-over to version one for OTA version
// 2 and for every Plus device, and the faults that end an update once with 117 and the device back in state 3.
#include <atomic>
#include <thread>

#include "ble/extras/firmware/classic_ota_run.h"
#include "ble/extras/firmware/update_ota_service.h"
#include "ble_firmware_fixture.h"
#include "foundation/hex.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/standard_firmware_target.h"

namespace vanyx::blefirmwaretest {
namespace {

using bleoldertest::OlderLink;
using testbed::ClassicBleDevice;
using testbed::PlusBleDevice;
using testbed::StandardFirmwareTarget;

constexpr size_t kPacket = 128;

class BleStandardFirmwareTest : public bleoldertest::BleOlderGenerationTest {
 protected:
  BleStandardFirmwareTest() {
    vanyxsdk_registerBleFirmware();
    // The packets are cut and written on the update service's own queue: the clock moves only once they
    // reached the air, or a busy machine lets the 5 s acknowledgement time-out run out under a packet the
    // device has not been given yet.
    watchQueue(VanyxBLEUpdateOTAService::sharedInstance().writeQueue());
  }
  ~BleStandardFirmwareTest() override {
    vanyxBLESetVersionOneResultWait(120);
    vanyxsdk_setHostBackgroundModes({});
    settle();
  }

  OlderLink<ClassicBleDevice> readyClassic(StandardFirmwareTarget::Switches switches) {
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    standard = std::make_shared<StandardFirmwareTarget>();
    standard->setSwitches(switches);
    auto link = make<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
    link.peer->setStandardTarget(standard);
    link.peer->setVersionOneTarget(versionOne);
    link.device->updateFields([](VanyxBLEDeviceFields& f) { f.pid = "pidtest1"; });
    const size_t before = outcomes.lines().size();
    connect(link);
    EXPECT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), "connect ok");
    return link;
  }
  template <typename Device>
  void start(const OlderLink<Device>& link, const Bytes& image) {
    link.config->sendOTAPackWithDeviceInfo(link.device, image, 0, "1.0.4", outcomes.success("ota"),
                                           outcomes.failure("ota"));
  }
  template <typename Device>
  std::string update(const OlderLink<Device>& link, const Bytes& image) {
    const size_t before = outcomes.lines().size();
    start(link, image);
    if (!outcomeCountWithin(before + 1, 200)) return "none";
    return outcomes.lines()[before];
  }
  std::optional<int64_t> otaStatus() const {
    return VanyxBLEStatusService::sharedInstance().getOtaStatusDeviceWithKey(bleoldertest::kOlderUuid);
  }
  void expectNoFaults() {
    const auto faults = standard->faults();
    EXPECT_TRUE(faults.empty()) << faults.front();
  }

  // Moves the clock in steps of 50 ms, the main queue drained, until the condition holds (at most `seconds`).
  bool advanceUntil(const std::function<bool()>& condition, double seconds) {
    for (double t = 0; t < seconds; t += 0.05) {
      testbed::drainMainQueue();
      if (condition()) return true;
      advance(0.05);
    }
    return condition();
  }

  std::shared_ptr<StandardFirmwareTarget> standard;
  std::shared_ptr<VersionOneFirmwareTarget> versionOne = std::make_shared<VersionOneFirmwareTarget>();
  NotificationRecorder progress{kNotificationBLEUpgradeProgress};
  EventRecorder otaEvents{std::string(kVanyxBLEOTAEventId)};
};

TEST_F(BleStandardFirmwareTest, EachEncryptionModeDeliversTheWholeImage) {
  struct Case {
    uint8_t encryption, encryptId, fileInfoType;
  };
  const Bytes image = firmwareImage(kPacket * 99 + 17, 7);
  for (const Case c : {Case{0, 0, 13}, Case{1, 1, 14}, Case{2, 1, 15}, Case{1, 2, 14}, Case{2, 2, 15}}) {
    SCOPED_TRACE(testing::Message() << "encryption " << int(c.encryption) << " id " << int(c.encryptId));
    StandardFirmwareTarget::Switches s;
    s.encryption = c.encryption;
    s.encryptId = c.encryptId;
    auto link = readyClassic(s);
    // The device holds the first 40 of the 100 packets.
    standard->setStoredPrefix(Bytes(image.begin(), image.begin() + kPacket * 40));
    const size_t before = progress.objects().size();
    EXPECT_EQ(update(link, image), "ota ok");
    expectNoFaults();
    EXPECT_TRUE(standard->endConfirmed());
    EXPECT_EQ(standard->image(), image);
    EXPECT_EQ(standard->fileInfoType(), c.fileInfoType);
    EXPECT_EQ(standard->fileInfoPid(), "pidtest1");
    EXPECT_EQ(standard->proposedOffset(), kPacket * 40);
    ASSERT_EQ(standard->packetIndices().size(), 60u);
    EXPECT_EQ(standard->packetIndices().front(), 0u);  // indices restart at the granted offset
    EXPECT_FALSE(otaStatus());
    settle();
    const auto values = progressValues(progress);
    ASSERT_GT(values.size(), before);
    EXPECT_DOUBLE_EQ(values[before], 40);
    EXPECT_DOUBLE_EQ(values.back(), 100);
    link.peer->dropConnection();
    settle();
  }
  ASSERT_FALSE(otaEvents.attributes().empty());
  EXPECT_EQ(otaEvents.attributes().back().value("type", ""), "ble_ota_v1_pro");
}

TEST_F(BleStandardFirmwareTest, AStoredPrefixOfAnotherImageIsSentAgain) {
  const Bytes image = firmwareImage(kPacket * 100, 9);
  auto link = readyClassic({});
  Bytes other(image.begin(), image.begin() + kPacket * 40);
  other[5] ^= 0xFF;  // the same MD5 is reported, but the prefix's CRC-32 differs from the image's
  standard->setStoredPrefix(other);
  const size_t before = progress.objects().size();
  EXPECT_EQ(update(link, image), "ota ok");
  expectNoFaults();
  EXPECT_EQ(standard->proposedOffset(), 0u);
  EXPECT_EQ(standard->image(), image);
  EXPECT_EQ(standard->packetIndices().size(), 100u);
  settle();
  const auto values = progressValues(progress);
  ASSERT_GT(values.size(), before);
  EXPECT_DOUBLE_EQ(values[before], 0);
}

TEST_F(BleStandardFirmwareTest, OtaVersionTwoAndPlusDevicesGoThroughVersionOne) {
  const Bytes image = firmwareImage(16 * 30 + 5, 3);
  {
    SCOPED_TRACE("classic version 2");
    StandardFirmwareTarget::Switches s;
    s.otaVersion = 2;
    auto link = readyClassic(s);
    EXPECT_EQ(update(link, image), "ota ok");
    EXPECT_TRUE(versionOne->endConfirmed());
    EXPECT_EQ(versionOne->image(), image);
    EXPECT_TRUE(standard->packetIndices().empty());
    ASSERT_FALSE(otaEvents.attributes().empty());
    EXPECT_EQ(otaEvents.attributes().back().value("type", ""), "ble_ota_v1");
    link.peer->dropConnection();
    settle();
  }
  {
    SCOPED_TRACE("plus");
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    versionOne = std::make_shared<VersionOneFirmwareTarget>();
    auto link = make<PlusBleDevice>(VanyxBLETypePlus, plusKeys());
    link.peer->setVersionOneTarget(versionOne);
    const size_t before = outcomes.lines().size();
    connect(link);
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(update(link, image), "ota ok");
    EXPECT_TRUE(versionOne->endConfirmed());
    EXPECT_EQ(versionOne->image(), image);
    ASSERT_FALSE(otaEvents.attributes().empty());
    EXPECT_EQ(otaEvents.attributes().back().value("type", ""), "ble_ota_v1_plus");
  }
}

TEST_F(BleStandardFirmwareTest, EveryFaultEndsTheUpdateOnceWithTheDeviceBackInStateThree) {
  struct Case {
    const char* name;
    StandardFirmwareTarget::Switches switches;
    std::string analytics;
  };
  auto with = [](auto change) {
    StandardFirmwareTarget::Switches s;
    change(s);
    return s;
  };
  const std::vector<Case> cases{
      {"refusal", with([](auto& s) { s.refuse = true; }), "BLE_OTA_DEVICE_STATE_FAIL"},
      {"packet size 0", with([](auto& s) { s.packetSize = 0; }), "BLE_OTA_DEVICE_STATE_FAIL"},
      {"file information state", with([](auto& s) { s.fileInfoState = 1; }), "BLE_OTA_DEVICE_FILE_CHECK_FAIL"},
      {"broken echo", with([](auto& s) { s.brokenEcho = true; }), "BLE_OTA_DEVICE_FILE_CHECK_FAIL"},
      {"offset not granted", with([](auto& s) { s.offsetNotGranted = true; }), "BLE_OTA_OFFSET_INDEX_FAIL"},
      {"ack 0x10", with([](auto& s) { s.ackStatusAt = 3; }), "BLE_OTA_ACK_FAIL"},
      {"short ack", with([](auto& s) { s.shortAckAt = 2; }), "BLE_OTA_ACK_FAIL"},
      {"silence", with([](auto& s) { s.silentAtPacket = 4; }), "BLE_OTA_SEND_FAIL"},
      {"negative end", with([](auto& s) { s.negativeEnd = true; }), "BLE_OTA_RESULT_FAIL"},
      {"silent end", with([](auto& s) { s.silentEnd = true; }), "BLE_OTA_RESULT_FAIL"},
      {"dropped link", with([](auto& s) { s.dropLinkAtPacket = 5; }), ""},
  };
  vanyxBLESetVersionOneResultWait(30);
  const Bytes image = firmwareImage(kPacket * 10, 11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = readyClassic(c.switches);
    const size_t before = outcomes.lines().size();
    start(link, image);
    ASSERT_TRUE(outcomeCountWithin(before + 1, 60));
    EXPECT_EQ(outcomes.lines()[before], "ota 117");
    advance(40);
    settle();
    EXPECT_EQ(outcomes.lines().size(), before + 1);  // once
    EXPECT_FALSE(otaStatus() && *otaStatus() == VanyxBLEOTAStatusRunning);
    auto registered = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(bleoldertest::kOlderUuid);
    if (registered && std::string(c.name) != "dropped link") {
      EXPECT_EQ(registered->state(), VanyxBLEDeviceStateConnected);
    }
    if (!c.analytics.empty()) {
      ASSERT_FALSE(otaEvents.attributes().empty());
      EXPECT_EQ(otaEvents.attributes().back().value("errorMsg", ""), c.analytics);
    }
    EXPECT_EQ(vanyxBLEClassicOTARunsInFlight(), 0u);
    link.peer->dropConnection();
    settle();
  }
}

TEST_F(BleStandardFirmwareTest, BackgroundStopsTheUpdateUnlessTheHostDeclaresBluetooth) {
  const Bytes image = firmwareImage(kPacket * 20, 13);
  {
    SCOPED_TRACE("not declared");
    StandardFirmwareTarget::Switches s;
    s.silentAtPacket = 6;  // the app goes to the background while packet 6 waits
    auto link = readyClassic(s);
    const size_t before = outcomes.lines().size();
    start(link, image);
    ASSERT_TRUE(advanceUntil([&] { return standard->packetIndices().size() >= 7; }, 20));
    AppLifecycle::shared().didEnterBackground();
    ASSERT_TRUE(outcomeCountWithin(before + 1, 10));
    EXPECT_EQ(outcomes.lines()[before], "ota 117");
    AppLifecycle::shared().willEnterForeground();
    link.peer->dropConnection();
    settle();
  }
  {
    SCOPED_TRACE("declared");
    vanyxsdk_setHostBackgroundModes({"bluetooth-central"});
    auto link = readyClassic({});
    const size_t before = outcomes.lines().size();
    start(link, image);
    ASSERT_TRUE(advanceUntil([&] { return standard->packetIndices().size() >= 5; }, 20));
    AppLifecycle::shared().didEnterBackground();
    ASSERT_TRUE(outcomeCountWithin(before + 1, 60));
    EXPECT_EQ(outcomes.lines()[before], "ota ok");
    EXPECT_EQ(standard->image(), image);
    AppLifecycle::shared().willEnterForeground();
  }
}

TEST(BleStandardOtaFormats, FileInformationPacketsAndEndAnswers) {
  // An 8-character product id: a 52-byte info block, length field 104.
  const Bytes image = firmwareImage(2049, 2);
  const Bytes info = VanyxBLEUpdateOTAService::getOtaFileInfoData(image, "abcdefghij");
  ASSERT_EQ(info.size(), 8u + 52u);
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 4), (Bytes{0x68, 0x00, 0x00, 0x00}));
  EXPECT_EQ(std::string(info.begin() + 8, info.begin() + 16), "abcdefgh");
  EXPECT_EQ(Bytes(info.begin() + 16, info.begin() + 20), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  struct End {
    Bytes answer;
    bool success;
  };
  for (const auto& e : {End{{0x00, 0x01, 0xF5, 0x07}, true}, End{{0x0A, 0x0B, 0x0C, 0x00}, true},
                        End{{0x0A, 0x0B, 0x0C, 0x01}, false}, End{{0xAA, 0x55, 0xFF, 0x01}, false}}) {
    EXPECT_EQ(VanyxBLEUpdateOTAService::endAnswerIsSuccess(e.answer), e.success) << vanyxsdk_hexString(e.answer);
  }
}

}  // namespace
}  // namespace vanyx::blefirmwaretest

namespace vanyx::blefirmwaretest {
namespace {

// The standard service's threads: its write queue writes and the notifications answer the packets while the
// Classic loop's timers run on the main queue, another thread reads the service's state and, halfway, the app
// goes to the background on that thread. Run under ThreadSanitizer too.
class BleStandardOtaThreadsTest : public BleStandardFirmwareTest {};

TEST_F(BleStandardOtaThreadsTest, ABackgroundNotificationFromAnotherThreadEndsTheUpdateOnce) {
  // The packets flow as fast as the device answers: it leaves packet 10 unanswered, so the update is
  // halfway when the app goes to the background.
  StandardFirmwareTarget::Switches switches;
  switches.silentAtPacket = 10;
  auto link = readyClassic(switches);
  std::atomic<bool> stop{false};
  std::atomic<bool> background{false};
  std::atomic<bool> wentToBackground{false};
  std::thread other([&] {
    auto& service = VanyxBLEUpdateOTAService::sharedInstance();
    while (!stop) {
      (void)service.uuid();
      (void)service.dataOffset();
      (void)service.packetSize();
      (void)service.isEndingOTA();
      (void)VanyxBLEStatusHandler::sharedInstance().getOTAStatus(bleoldertest::kOlderUuid);
      if (background.exchange(false)) {
        AppLifecycle::shared().didEnterBackground();
        wentToBackground = true;
      }
      std::this_thread::yield();
    }
  });
  const size_t before = outcomes.lines().size();
  start(link, firmwareImage(kPacket * 64, 21));
  EXPECT_TRUE(advanceUntil([&] { return standard->packetIndices().size() >= 10; }, 20));
  background = true;
  // The clock stands still until the other thread has sent the app to the background: the update ends for
  // that, not for the unanswered packet's time-out.
  EXPECT_TRUE(testbed::waitUntil([&] { return wentToBackground.load(); }));
  EXPECT_TRUE(outcomeCountWithin(before + 1, 20));
  advance(10);
  stop = true;
  other.join();
  AppLifecycle::shared().willEnterForeground();
  EXPECT_EQ(outcomes.lines().size(), before + 1);
  EXPECT_EQ(outcomes.lines().back(), "ota 117");
  EXPECT_LT(standard->packetIndices().size(), 64u);
  EXPECT_EQ(vanyxBLEClassicOTARunsInFlight(), 0u);
}

}  // namespace
}  // namespace vanyx::blefirmwaretest

namespace vanyx::blefirmwaretest {
namespace {

// The branches that end a standard update before any image byte goes out: the checks before the request, the
// request that is never answered (bounded at 20 s), and a granted offset past the end of the image. Each ends
// the update once with 117 and leaves no update status behind.
TEST_F(BleStandardFirmwareTest, ChecksTheSilentRequestAndAnOffsetPastTheImageEndBeforeAnyPacket) {
  struct Case {
    const char* name;
    StandardFirmwareTarget::Switches switches;
    std::function<void(VanyxBLEDeviceFields&)> session;  // changed after the connect
    size_t imageSize;
    size_t requests;     // update requests the device saw
    double endsAfter;    // seconds of the manual clock before the end (0: at once)
    std::string analytics;
  };
  auto with = [](auto change) {
    StandardFirmwareTarget::Switches s;
    change(s);
    return s;
  };
  const std::vector<Case> cases{
      {"not in state 3", {}, [](auto& f) { f.state = VanyxBLEDeviceStateKnown; }, kPacket * 10, 0, 0, ""},
      {"no firmware characteristic", {}, [](auto& f) { f.otaCharacteristic = nullptr; }, kPacket * 10, 0, 0, ""},
      {"an empty image", {}, {}, 0, 0, 0, ""},
      {"the request unanswered", with([](auto& s) { s.silentRequest = true; }), {}, kPacket * 10, 1,
       kVanyxBLEOTARequestTimeout, "BLE_OTA_DEVICE_STATE_FAIL"},
      {"an offset past the image", with([](auto& s) { s.grantedOffset = kPacket * 10 + 1; }), {}, kPacket * 10, 1, 0,
       "BLE_OTA_OFFSET_INDEX_FAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = readyClassic(c.switches);
    if (c.session) link.device->updateFields(c.session);
    const size_t events = otaEvents.attributes().size();
    const size_t before = outcomes.lines().size();
    start(link, firmwareImage(c.imageSize, 5));
    if (c.endsAfter > 0) {
      advance(c.endsAfter - 1);
      EXPECT_EQ(outcomes.lines().size(), before) << "ended before its time-out";
      advance(1.5);
    }
    // Within 5 s of the clock: well before the request's 20 s time-out for the others.
    for (int i = 0; i < 50 && outcomes.lines().size() <= before; ++i) advance(0.1);
    ASSERT_GT(outcomes.lines().size(), before);
    EXPECT_EQ(outcomes.lines()[before], "ota 117");
    advance(40);
    EXPECT_EQ(outcomes.lines().size(), before + 1);  // once
    EXPECT_EQ(standard->requests(), c.requests);
    EXPECT_TRUE(standard->packetIndices().empty());
    EXPECT_FALSE(otaStatus());
    if (!c.analytics.empty()) {
      ASSERT_GT(otaEvents.attributes().size(), events);
      EXPECT_EQ(otaEvents.attributes().back().value("errorMsg", ""), c.analytics);
    }
    EXPECT_EQ(vanyxBLEClassicOTARunsInFlight(), 0u);
    link.peer->dropConnection();
    settle();
  }
}

}  // namespace
}  // namespace vanyx::blefirmwaretest
