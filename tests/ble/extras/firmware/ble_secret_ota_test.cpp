// The Security session's firmware update against the simulated Security device's firmware target on the
// virtual air and the manual clock: a resumed update of the device, a child node's update, the hand-over of
// a version-two answer to the version-one sender with its pacing, the error table, and the progress thinning.
#include "ble_firmware_fixture.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx::blefirmwaretest {
namespace {

using Switches = SecurityFirmwareTarget::Switches;
using Stage = SecurityFirmwareTarget::Stage;

TEST_F(BleSecretFirmwareTest, ResumesAtHalfAndSendsOnlyTheRest) {
  auto link = ready();
  const Bytes image = firmwareImage(128 * 64);
  target->setStoredPrefix(Bytes(image.begin(), image.begin() + 128 * 32));
  EXPECT_EQ(update(link, image, 0, "1.2.3"), "ota ok");

  EXPECT_TRUE(target->faults().empty()) << target->faults().front();
  EXPECT_TRUE(target->endConfirmed());
  EXPECT_EQ(target->image(), image);
  EXPECT_EQ(target->proposedOffset(), 128u * 32);
  EXPECT_EQ(target->grantedOffset(), 128u * 32);
  const auto indices = target->packetIndices();
  ASSERT_EQ(indices.size(), 32u);  // only the rest, numbered from the granted offset
  EXPECT_EQ(indices.front(), 0u);
  EXPECT_EQ(indices.back(), 31u);
  EXPECT_EQ(target->fileInfoPid(), "pidtest1");  // the device's own product id
  EXPECT_EQ(target->fileInfoVersion(), (Bytes{0x00, 0x01, 0x02, 0x03}));

  settle();
  const auto values = progressValues(progress);
  ASSERT_FALSE(values.empty());
  EXPECT_DOUBLE_EQ(values.front(), 50);
  EXPECT_DOUBLE_EQ(values.back(), 100);
  const auto info = progressInfo.objects();
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(), (Value{{"devId", keys.devId}, {"progress", 100}}));

  EXPECT_FALSE(otaStatus());
  EXPECT_EQ(registryState() == VanyxBLEDeviceStateUpgrading, false);
  const auto records = otaRecords();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().value("type", ""), "ble_ota_v4");
  EXPECT_EQ(records.back().value("firmwareSize", ""), "8192");
  EXPECT_EQ(records.back().value("firmwareVersion", ""), "1.2.3");
  EXPECT_EQ(records.back().value("pid", ""), "pidtest1");
  EXPECT_EQ(records.back().value("result", ""), "success");
  // OTA type 0 with a handler delegate: the version goes to the cloud and the device is let go.
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
}

TEST_F(BleSecretFirmwareTest, ChildNodeUpdateCarriesItsHeaderAndAlwaysDisconnectsForTypeZero) {
  auto link = ready();
  const Bytes image = firmwareImage(1000, 7);
  // The closing answer is judged by its first byte after the header alone.
  Switches switches;
  switches.endAnswer = Bytes{0x00, 0x07};
  child->setSwitches(switches);
  EXPECT_EQ(updateChild(link, image), "ota ok");
  EXPECT_TRUE(child->faults().empty()) << child->faults().front();
  EXPECT_EQ(child->image(), image);
  EXPECT_TRUE(child->endConfirmed());
  EXPECT_EQ(child->fileInfoPid(), "childpid");
  EXPECT_EQ(target->requests(), 0u);
  settle();
  ASSERT_FALSE(progressInfo.objects().empty());
  EXPECT_EQ(progressInfo.objects().back(), (Value{{"devId", "child-dev-1"}, {"progress", 100}}));
  EXPECT_FALSE(otaStatus());
  EXPECT_TRUE(pacedUntil([&] { return !link.peripheral->isConnected(); }));
}

TEST_F(BleSecretFirmwareTest, VersionTwoAnswerGoesToTheVersionOneSenderWithItsPacing) {
  auto link = ready();
  Switches switches;
  switches.otaVersion = 2;
  target->setSwitches(switches);
  const Bytes image = firmwareImage(16 * 12 + 5, 3);
  EXPECT_EQ(update(link, image), "ota ok");
  EXPECT_TRUE(versionOne->faults().empty()) << versionOne->faults().front();
  EXPECT_TRUE(versionOne->endConfirmed());
  EXPECT_EQ(versionOne->image(), image);
  EXPECT_EQ(target->fileInfoLength(), 0u);  // no security file information went out
  const auto times = versionOne->packetTimes();
  ASSERT_EQ(times.size(), 13u);
  auto ms = [&](size_t a, size_t b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(times[b] - times[a]).count();
  };
  EXPECT_EQ(ms(0, 1), 110);  // 80 ms after packet 0, 30 ms before packet 1
  EXPECT_EQ(ms(1, 2), 30);
  EXPECT_EQ(ms(4, 5), 30);
  EXPECT_EQ(ms(5, 6), 110);
  EXPECT_FALSE(otaStatus());
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
}

// Each outcome once: the caller's code, the firmware record's text, the registry back at state 3 without an
// OTA status, and whether the device was let go.
TEST_F(BleSecretFirmwareTest, ErrorTable) {
  struct Case {
    const char* name;
    std::function<void(Switches&)> setup;
    double silenceToWait;  // seconds the clock is moved after the start
    std::string outcome;
    std::string record;
    bool connectedAfter;
  };
  const Case cases[] = {
      {"refusal", [](Switches& s) { s.refuse = true; }, 0, "ota 117", "BLE_OTA_DEVICE_STATE_FAIL", true},
      {"version 4", [](Switches& s) { s.otaVersion = 4; }, 0, "ota 117", "BLE_OTA_DEVICE_STATE_FAIL", true},
      {"packet size 0", [](Switches& s) { s.packetSize = 0; }, 0, "ota 117", "BLE_OTA_DEVICE_STATE_FAIL", true},
      {"answer for another OTA type", [](Switches& s) { s.wrongOtaType = true; }, 0, "ota 117",
       "BLE_OTA_DEVICE_STATE_FAIL", true},
      {"request time-out", [](Switches& s) { s.silentAt = {Stage::request}; }, 20.5, "ota 118",
       "BLE_OTA_DEVICE_000C_NOT_RESPONSE", false},
      {"file information silence", [](Switches& s) { s.silentAt = {Stage::fileInfo}; }, 20.5, "ota 117", "", false},
      {"offset silence", [](Switches& s) { s.silentAt = {Stage::offset}; }, 20.5, "ota 117",
       "BLE_OTA_OFFSET_INDEX_FAIL", false},
      {"file information refused", [](Switches& s) { s.fileInfoState = 1; }, 0, "ota 117",
       "BLE_OTA_DEVICE_FILE_CHECK_FAIL", false},
      {"offset not granted", [](Switches& s) { s.offsetNotGranted = true; }, 0, "ota 117",
       "BLE_OTA_OFFSET_INDEX_FAIL", false},
      {"offset past the end", [](Switches& s) { s.offsetPastEnd = true; }, 0, "ota 117", "BLE_OTA_OFFSET_INDEX_FAIL",
       false},
      {"bad acknowledgement at packet 3", [](Switches& s) { s.badAckAt = 3; }, 0, "ota 117", "BLE_OTA_ACK_FAIL", false},
      {"5 s silence at packet 3", [](Switches& s) { s.silentAtPacket = 3; }, 5.5, "ota 117", "BLE_OTA_SEND_FAIL",
       false},
      {"closing answer 00 00", [](Switches& s) { s.endAnswer = Bytes{0x00, 0x00}; }, 0, "ota ok", "", false},
      {"closing answer 00 00 00", [](Switches& s) { s.endAnswer = Bytes{0x00, 0x00, 0x00}; }, 0, "ota 117",
       "BLE_OTA_RESULT_FAIL", false},
      {"closing answer 01 00", [](Switches& s) { s.endAnswer = Bytes{0x01, 0x00}; }, 0, "ota 117",
       "BLE_OTA_RESULT_FAIL", false},
      {"closing silence", [](Switches& s) { s.silentAt = {Stage::end}; }, 20.5, "ota 117", "BLE_OTA_RESULT_FAIL",
       false},
      {"dropped link at packet 3", [](Switches& s) { s.dropLinkAtPacket = 3; }, 5.5, "ota 117", "BLE_OTA_SEND_FAIL",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    target = std::make_shared<SecurityFirmwareTarget>();
    Switches switches;
    c.setup(switches);
    target->setSwitches(switches);
    auto link = ready();
    const size_t records = otaRecords().size();
    const size_t before = outcomes.lines().size();
    link.config->sendOTAPackWithDeviceInfo(link.device, firmwareImage(128 * 8), 0, "1.0", outcomes.success("ota"),
                                           outcomes.failure("ota"));
    if (c.silenceToWait > 0) {
      ASSERT_TRUE(pacedUntil([&] { return target->requests() > 0; }));
      for (int i = 0; i < 4 && outcomes.lines().size() == before; ++i) advance(c.silenceToWait / 4 + 0.01);
    }
    ASSERT_TRUE(outcomeCount(before + 1));
    for (int i = 0; i < 30; ++i) advance(0.01);
    const auto lines = outcomes.lines();
    ASSERT_EQ(lines.size(), before + 1);  // once
    EXPECT_EQ(lines.back(), c.outcome);
    EXPECT_FALSE(otaStatus());
    EXPECT_NE(registryState(), VanyxBLEDeviceStateUpgrading);
    if (c.connectedAfter) {
      EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
    }
    EXPECT_EQ(link.peripheral->isConnected(), c.connectedAfter);
    const auto sent = otaRecords();
    ASSERT_GT(sent.size(), records);
    EXPECT_EQ(sent.back().value("errorMsg", ""), c.record);
    EXPECT_EQ(link.config->queuedTokenCount(17), 0u);
    EXPECT_EQ(vanyxBLESecretOTARunsInFlight(), 0u);
    link.peer->dropConnection();
    settle();
  }
}

TEST_F(BleSecretFirmwareTest, RequestTimeoutWithBluetoothOffGives114) {
  Switches switches;
  switches.silentAt = {Stage::request};
  target->setSwitches(switches);
  auto link = ready();
  link.config->sendOTAPackWithDeviceInfo(link.device, firmwareImage(256), 0, "1.0", outcomes.success("ota"),
                                         outcomes.failure("ota"));
  ASSERT_TRUE(pacedUntil([&] { return target->requests() > 0; }));
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  EXPECT_EQ(outcomeAfter(21), "ota 114");
  EXPECT_FALSE(otaStatus());
}

TEST_F(BleSecretFirmwareTest, FailedRequestCommandReportsOnceAndBeforeAnyByteChecksRefuse) {
  auto link = ready();
  // Refused before anything goes out: empty image, a version that cannot be encoded, an image over the cap.
  EXPECT_EQ(update(link, {}), "ota 117");
  EXPECT_EQ(update(link, firmwareImage(64), 0, "1.2.3.4.5"), "ota 117");
  vanyxBLESetOTAImageSizeCap(1000);
  EXPECT_EQ(update(link, firmwareImage(1001)), "ota 117");
  vanyxBLESetOTAImageSizeCap(16u * 1024 * 1024);
  EXPECT_EQ(target->requests(), 0u);
  EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);

  // The request cannot be written (the link went while the registry still says 3): the caller hears it once,
  // the 20 s time-out was disarmed.
  link.peer->dropConnection();
  settle();
  VanyxBLEStatusService::sharedInstance().updateDeviceInfo(keys.uuid, VanyxBLEDeviceStateConnected);
  const size_t before = outcomes.lines().size();
  link.config->sendOTAPackWithDeviceInfo(link.device, firmwareImage(256), 0, "1.0", outcomes.success("ota"),
                                         outcomes.failure("ota"));
  ASSERT_TRUE(outcomeCount(before + 1));
  advance(21);
  advance(1);
  EXPECT_EQ(outcomes.lines().size(), before + 1);
  EXPECT_NE(outcomes.lines().back(), "ota ok");
  EXPECT_FALSE(otaStatus());
  EXPECT_NE(registryState(), VanyxBLEDeviceStateUpgrading);

  // A session the registry does not know.
  VanyxBLEStatusService::sharedInstance().removeDevcieInfo(link.device);
  EXPECT_EQ(update(link, firmwareImage(64)), "ota 122");
}

TEST_F(BleSecretFirmwareTest, BackgroundEndsTheSecurityUpdateOnce) {
  auto link = ready();
  Switches switches;
  switches.silentAtPacket = 20;  // holds the update at packet 20
  target->setSwitches(switches);
  const size_t before = outcomes.lines().size();
  link.config->sendOTAPackWithDeviceInfo(link.device, firmwareImage(128 * 40), 0, "1.0", outcomes.success("ota"),
                                         outcomes.failure("ota"));
  ASSERT_TRUE(pacedUntil([&] { return target->packetIndices().size() >= 21; }));
  AppLifecycle::shared().didEnterBackground();
  ASSERT_TRUE(outcomeCount(before + 1));
  advance(6);
  EXPECT_EQ(outcomes.lines().size(), before + 1);
  EXPECT_EQ(outcomes.lines().back(), "ota 117");
  EXPECT_FALSE(otaStatus());
}

TEST_F(BleSecretFirmwareTest, ThousandPacketsGiveAboutAHundredProgressPosts) {
  auto link = ready(4, 185);
  Switches switches;
  switches.packetSize = 16;
  target->setSwitches(switches);
  const Bytes image = firmwareImage(16 * 1000, 9);
  EXPECT_EQ(update(link, image), "ota ok");
  EXPECT_EQ(target->image(), image);
  settle();
  const auto values = progressValues(progress);
  EXPECT_GE(values.size(), 95u);
  EXPECT_LE(values.size(), 105u);
  EXPECT_DOUBLE_EQ(values.front(), 0);
  EXPECT_DOUBLE_EQ(values.back(), 100);
}

}  // namespace
}  // namespace vanyx::blefirmwaretest

namespace vanyx::blefirmwaretest {
namespace {

// A device that is not in state 3 is refused before the request; an update that succeeds on a session
// without a handler delegate has nobody to report the version to, and leaves the device connected.
TEST_F(BleSecretFirmwareTest, StateThreeIsNeededAndWithoutAHandlerDelegateTheDeviceStaysConnected) {
  struct Case {
    const char* name;
    std::function<void(const SecretLink&)> prepare;
    std::string outcome;
    size_t requests;
    bool connectedAfter;
  };
  const Case cases[] = {
      {"not in state 3",
       [this](const SecretLink&) {
         VanyxBLEStatusService::sharedInstance().updateDeviceInfo(keys.uuid, VanyxBLEDeviceStateKnown);
       },
       "ota 117", 0, true},
      {"no handler delegate", [](const SecretLink& link) { link.config->setHandlerDelegate({}); }, "ota ok", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = ready();
    const size_t requests = target->requests();
    c.prepare(link);
    EXPECT_EQ(update(link, firmwareImage(128 * 4, 9), 0), c.outcome);
    advance(5);
    EXPECT_EQ(target->requests() - requests, c.requests);
    EXPECT_EQ(link.peripheral->isConnected(), c.connectedAfter);
    EXPECT_FALSE(otaStatus());
    link.peer->dropConnection();
    settle();
  }
}

}  // namespace
}  // namespace vanyx::blefirmwaretest
