// The Security update's threads: packet acknowledgements come up the notify path and its timers fire on the
// main queue while another thread reads and writes the registry's OTA statuses, and in the end stops the
// update by setting its status to 3. Run under ThreadSanitizer too.
#include <atomic>
#include <thread>

#include "ble_firmware_fixture.h"

namespace vanyx::blefirmwaretest {
namespace {

class BleSecurityOtaThreadsTest : public BleSecretFirmwareTest {};

TEST_F(BleSecurityOtaThreadsTest, RegistryChangesFromAnotherThreadStopTheUpdateOnce) {
  auto link = ready();
  std::atomic<bool> stop{false};
  std::atomic<bool> failIt{false};
  const std::string uuid = keys.uuid;
  std::thread other([&] {
    auto& registry = VanyxBLEStatusService::sharedInstance();
    auto& handler = VanyxBLEStatusHandler::sharedInstance();
    uint64_t spins = 0;
    while (!stop) {
      registry.addOtaStatusDevice(VanyxBLEOTAStatusRunning, "another-device-" + std::to_string(spins % 3));
      (void)handler.getOTAStatus(uuid);
      (void)handler.isOTA(uuid);
      registry.removeOtaStatusDeviceWithKey("another-device-" + std::to_string((spins + 1) % 3));
      if (failIt.exchange(false)) registry.addOtaStatusDevice(VanyxBLEOTAStatusFailed, uuid);
      ++spins;
      std::this_thread::yield();
    }
  });
  const size_t before = outcomes.lines().size();
  link.config->sendOTAPackWithDeviceInfo(link.device, firmwareImage(128 * 64), 0, "1.0", outcomes.success("ota"),
                                         outcomes.failure("ota"));
  EXPECT_TRUE(pacedUntil([&] { return target->packetIndices().size() >= 10; }));
  failIt = true;
  EXPECT_TRUE(outcomeCount(before + 1));
  advance(6);
  stop = true;
  other.join();
  EXPECT_EQ(outcomes.lines().size(), before + 1);
  EXPECT_EQ(outcomes.lines().back(), "ota 117");
  EXPECT_LT(target->packetIndices().size(), 64u);
  EXPECT_FALSE(otaStatus());
  EXPECT_EQ(vanyxBLESecretOTARunsInFlight(), 0u);
}

}  // namespace
}  // namespace vanyx::blefirmwaretest
