// The version-one sender of the sessions against the Classic and Plus devices' firmware targets: the whole
// image through the paced packets and the end answer of each generation, the negative answer, the bound on
// the wait for a silent device, the app going to the background, and a link whose write backlog is full.
#include "ble/platform/link_write_backlog.h"
#include "ble_firmware_fixture.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx::blefirmwaretest {
namespace {

using bleoldertest::OlderLink;
using testbed::ClassicBleDevice;
using testbed::PlusBleDevice;

class BleVersionOneFirmwareTest : public bleoldertest::BleOlderGenerationTest {
 protected:
  BleVersionOneFirmwareTest() { vanyxsdk_registerBleFirmware(); }
  ~BleVersionOneFirmwareTest() override { vanyxBLESetVersionOneResultWait(120); }

  template <typename Device, typename Keys>
  OlderLink<Device> ready(int64_t bleType, Keys keys) {
    auto link = make<Device>(bleType, std::move(keys));
    link.peer->setVersionOneTarget(target);
    const size_t before = outcomes.lines().size();
    connect(link);
    EXPECT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), "connect ok");
    return link;
  }
  template <typename Device>
  void start(const OlderLink<Device>& link, const Bytes& image) {
    link.config->sendVersionOneOTAPackWithDeviceInfo(link.device, image, 0, "1.0.4", outcomes.success("ota"),
                                                     outcomes.failure("ota"));
  }
  template <typename Device>
  std::string update(const OlderLink<Device>& link, const Bytes& image) {
    const size_t before = outcomes.lines().size();
    start(link, image);
    if (!outcomeCount(before + 1)) return "none";
    return outcomes.lines()[before];
  }
  std::optional<int64_t> otaStatus() const {
    return VanyxBLEStatusService::sharedInstance().getOtaStatusDeviceWithKey(bleoldertest::kOlderUuid);
  }

  std::shared_ptr<VersionOneFirmwareTarget> target = std::make_shared<VersionOneFirmwareTarget>();
  NotificationRecorder progress{kNotificationBLEUpgradeProgress};
  EventRecorder otaEvents{std::string(kVanyxBLEOTAEventId)};
};

TEST_F(BleVersionOneFirmwareTest, ClassicAndPlusTargetsReceiveTheWholeImage) {
  const Bytes image = firmwareImage(16 * 40 + 3, 5);
  {
    SCOPED_TRACE("classic");
    auto link = ready<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
    EXPECT_EQ(update(link, image), "ota ok");
    EXPECT_TRUE(target->faults().empty()) << target->faults().front();
    EXPECT_TRUE(target->endConfirmed());
    EXPECT_EQ(target->image(), image);
    EXPECT_EQ(target->packets(), 41u);
    EXPECT_FALSE(otaStatus());
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
    settle();
    const auto values = progressValues(progress);
    ASSERT_FALSE(values.empty());
    EXPECT_DOUBLE_EQ(values.back(), 100);
    link.peer->dropConnection();
    settle();
  }
  {
    SCOPED_TRACE("plus");
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    target = std::make_shared<VersionOneFirmwareTarget>();
    auto link = ready<PlusBleDevice>(VanyxBLETypePlus, plusKeys());
    EXPECT_EQ(update(link, image), "ota ok");
    EXPECT_TRUE(target->faults().empty()) << target->faults().front();
    EXPECT_TRUE(target->endConfirmed());
    EXPECT_EQ(target->image(), image);
    EXPECT_FALSE(otaStatus());
  }
}

TEST_F(BleVersionOneFirmwareTest, NegativeAnswerSilenceAndBackgroundFail) {
  auto link = ready<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
  struct Case {
    const char* name;
    VersionOneFirmwareTarget::Switches switches;
    std::string record;
  };
  const Case cases[] = {
      {"negative end answer", {false, true}, "BLE_OTA_RESULT_FAIL"},
      {"silent device, bounded wait", {true, false}, "BLE_OTA_RESULT_FAIL"},
  };
  vanyxBLESetVersionOneResultWait(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    target->setSwitches(c.switches);
    const size_t before = outcomes.lines().size();
    start(link, firmwareImage(16 * 6));
    for (int i = 0; i < 10 && outcomes.lines().size() == before; ++i) advance(0.5);
    ASSERT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), "ota 117");
    ASSERT_FALSE(otaEvents.attributes().empty());
    EXPECT_EQ(otaEvents.attributes().back().value("errorMsg", ""), c.record);
    EXPECT_FALSE(otaStatus());
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
  }

  // The app goes to the background half-way: the packets stop.
  target->setSwitches({});
  const size_t before = outcomes.lines().size();
  start(link, firmwareImage(16 * 200));
  ASSERT_TRUE(pacedUntil([&] { return target->packets() >= 10; }));
  AppLifecycle::shared().didEnterBackground();
  ASSERT_TRUE(outcomeCount(before + 1));
  EXPECT_EQ(outcomes.lines().back(), "ota 117");
  ASSERT_FALSE(otaEvents.attributes().empty());
  EXPECT_EQ(otaEvents.attributes().back().value("errorMsg", ""), "BLE_OTA_SEND_FAIL");
  EXPECT_LT(target->packets(), 200u);
  EXPECT_FALSE(otaStatus());
  EXPECT_EQ(vanyxBLEVersionOneOTARunsInFlight(), 0u);
}

// The run starts on a link that takes one write at a time and holds its bound of waiting writes while the
// run writes its first packets: each packet the link refuses waits for room and goes again, so the device
// gets every packet, in order, behind the writes that filled the link, and the update ends a success only
// then.
TEST_F(BleVersionOneFirmwareTest, LosesNoPacketToAFullLink) {
  auto link = make<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
  link.peer->setVersionOneTarget(target);
  link.peer->device().setWriteWithoutResponseCredits(1);
  link.peer->device().setCreditReturnDelay(std::chrono::milliseconds(10));
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines().back(), "connect ok");
  auto firmware = link.device->fields().otaCharacteristic;
  ASSERT_TRUE(firmware);

  // Filler up to the bound (behind what the session may still have waiting), which the device's firmware
  // target takes for stray writes, not packets: each one is a fault of its own.
  auto filler = std::make_shared<size_t>(0);
  auto writer = DispatchQueue::createOnSharedWorkers("filler writer");
  writer->async([firmware, filler] {
    while (*filler <= 2 * kBLEWriteBacklogLimit && firmware->writeData({0xEE}, nullptr)) ++*filler;
  });
  writer->sync([] {});
  ASSERT_EQ(VanyxBLELinkWriteBacklog::shared().waitingOn(link.peripheral->cbPeripheral()), kBLEWriteBacklogLimit);

  // The device is slow to make room while the run starts, so the link stays at its bound for its first
  // packets; then it takes a write every 10 ms again.
  link.peer->device().setCreditReturnDelay(std::chrono::milliseconds(500));
  const Bytes image = firmwareImage(16 * 40 + 3, 9);
  const size_t before = outcomes.lines().size();
  start(link, image);
  advance(0.3);
  link.peer->device().setCreditReturnDelay(std::chrono::milliseconds(10));
  ASSERT_TRUE(outcomeCount(before + 1));
  EXPECT_EQ(outcomes.lines().back(), "ota ok");
  const auto faults = target->faults();
  EXPECT_EQ(faults.size(), *filler) << (faults.size() > 1 ? faults.back() : "");
  EXPECT_TRUE(std::all_of(faults.begin(), faults.end(), [](const std::string& fault) {
    return fault == "write of neither a packet nor the end packet";
  })) << "a packet lost or out of order";
  EXPECT_EQ(target->packets(), 41u);
  EXPECT_TRUE(target->endConfirmed());
  EXPECT_EQ(target->image(), image);
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
  EXPECT_EQ(vanyxBLEVersionOneOTARunsInFlight(), 0u);
}

// The link drops while a packet waits for room: the update fails once, as a failed send, and the device,
// back on a new link, gets no packet of it there.
TEST_F(BleVersionOneFirmwareTest, ALinkThatDropsWhileAPacketWaitsFailsTheUpdateOnce) {
  auto link = make<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
  link.peer->setVersionOneTarget(target);
  link.peer->device().setWriteWithoutResponseCredits(1);
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines().back(), "connect ok");
  auto firmware = link.device->fields().otaCharacteristic;
  ASSERT_TRUE(firmware);
  link.peer->device().setCreditReturnDelay(std::chrono::seconds(30));  // the device makes no room
  auto writer = DispatchQueue::createOnSharedWorkers("filler writer");
  writer->async([firmware] {
    for (size_t i = 0; i <= 2 * kBLEWriteBacklogLimit && firmware->writeData({0xEE}, nullptr); ++i) {
    }
  });
  writer->sync([] {});
  ASSERT_EQ(VanyxBLELinkWriteBacklog::shared().waitingOn(link.peripheral->cbPeripheral()), kBLEWriteBacklogLimit);

  const size_t before = outcomes.lines().size();
  start(link, firmwareImage(16 * 8));
  advance(1);
  ASSERT_EQ(outcomes.lines().size(), before) << "the first packet waits for room";
  link.peer->dropConnection();
  ASSERT_TRUE(outcomeCount(before + 1));
  EXPECT_EQ(outcomes.lines().back(), "ota 117");
  ASSERT_FALSE(otaEvents.attributes().empty());
  EXPECT_EQ(otaEvents.attributes().back().value("errorMsg", ""), "BLE_OTA_SEND_FAIL");

  link.peer->device().setCreditReturnDelay(std::chrono::milliseconds(10));
  connect(link);
  advance(2);
  EXPECT_EQ(target->packets(), 0u);
  EXPECT_EQ(outcomes.lines().size(), before + 2) << "the update failed once; then the link came back";
  EXPECT_EQ(vanyxBLEVersionOneOTARunsInFlight(), 0u);
}

}  // namespace
}  // namespace vanyx::blefirmwaretest
