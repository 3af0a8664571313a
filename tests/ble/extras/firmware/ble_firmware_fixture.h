// The fixture of the firmware-update suites: a connected Security session (or Classic and Plus sessions)
// against the simulated devices' firmware targets on the virtual air, the manual clock, the runs installed
// behind the sessions' entry points, and recorders of the progress notifications and the update's analytics.
#pragma once

#include <string>
#include <vector>

#include "ble/extras/firmware/firmware_module.h"
#include "ble/extras/firmware/ota_common.h"
#include "ble/extras/firmware/secret_ota_run.h"
#include "ble/extras/firmware/version_one_ota_run.h"
#include "ble/session/ble_older_generation_fixture.h"
#include "ble/session/ble_secret_fixture.h"
#include "ble/session/ble_secret_transfer_support.h"
#include "testbed/ble/firmware_targets.h"

namespace vanyx::blefirmwaretest {

using blesecrettest::EventRecorder;
using blesecrettest::NotificationRecorder;
using blesecrettest::SecretLink;
using testbed::SecurityFirmwareTarget;
using testbed::VersionOneFirmwareTarget;

inline Bytes firmwareImage(size_t size, uint8_t seed = 1) {
  Bytes image(size);
  uint32_t x = seed;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return image;
}

inline std::vector<double> progressValues(const NotificationRecorder& recorder) {
  std::vector<double> values;
  for (const auto& v : recorder.objects()) values.push_back(v.get<double>());
  return values;
}

class BleSecretFirmwareTest : public blesecrettest::BleSecretSessionTest {
 protected:
  BleSecretFirmwareTest() { vanyxsdk_registerBleFirmware(); }
  ~BleSecretFirmwareTest() override {
    vanyxBLESetVersionOneResultWait(120);
    settle();
  }

  // A bound Security device with the three firmware targets, connected (state 3).
  SecretLink ready(int gattVersion = 4, size_t mtu = 185) {
    blesecrettest::SecurityDeviceProfile profile;
    profile.pv = "4.8";
    profile.gattVersion = gattVersion;
    profile.maximumMtu = mtu;
    auto link = make(profile, VanyxBLETypeSecurity, [](VanyxBLEDeviceFields& f) { f.pid = "pidtest1"; });
    link.peer->setFirmwareTargets(target, child, versionOne);
    const size_t before = outcomes.lines().size();
    connect(link);
    EXPECT_TRUE(outcomeCount(before + 1));
    EXPECT_EQ(outcomes.lines().back(), "connect ok");
    EXPECT_EQ(registryState(), VanyxBLEDeviceStateConnected);
    return link;
  }
  // The outcome line of the next caller's block, while the clock moves 10 ms a poll.
  std::string nextOutcome() {
    const size_t before = outcomes.lines().size();
    if (!outcomeCount(before + 1)) return "none";
    return outcomes.lines()[before];
  }
  // The outcome that comes once the clock moved `seconds` on.
  std::string outcomeAfter(double seconds) {
    const size_t before = outcomes.lines().size();
    advance(seconds);
    return nextOutcomeSince(before);
  }
  std::string nextOutcomeSince(size_t before) {
    if (!outcomeCount(before + 1)) return "none";
    return outcomes.lines()[before];
  }
  // The outcome of an update (the caller's block may run on the main queue before this call returns).
  std::string update(const SecretLink& link, const Bytes& image, uint32_t otaType = 0,
                     const std::string& version = "1.2.3") {
    const size_t before = outcomes.lines().size();
    link.config->sendOTAPackWithDeviceInfo(link.device, image, otaType, version, outcomes.success("ota"),
                                           outcomes.failure("ota"));
    return nextOutcomeSince(before);
  }
  std::string updateChild(const SecretLink& link, const Bytes& image, uint32_t otaType = 0) {
    const size_t before = outcomes.lines().size();
    link.config->sendOTAPackWithDeviceInfo(link.device, "0a0b0c", "childpid", "child-dev-1", image, otaType, "2.0.1",
                                           outcomes.success("ota"), outcomes.failure("ota"));
    return nextOutcomeSince(before);
  }
  std::optional<int64_t> otaStatus() const {
    return VanyxBLEStatusService::sharedInstance().getOtaStatusDeviceWithKey(keys.uuid);
  }
  // The firmware records sent so far.
  std::vector<Value> otaRecords() const { return otaEvents.attributes(); }

  std::shared_ptr<SecurityFirmwareTarget> target = std::make_shared<SecurityFirmwareTarget>();
  std::shared_ptr<SecurityFirmwareTarget> child =
      std::make_shared<SecurityFirmwareTarget>(Bytes{0x0A, 0x0B, 0x0C});
  std::shared_ptr<VersionOneFirmwareTarget> versionOne = std::make_shared<VersionOneFirmwareTarget>();
  NotificationRecorder progress{kNotificationBLEUpgradeProgress};
  NotificationRecorder progressInfo{kNotificationBLEUpgradeProgressInfo};
  EventRecorder otaEvents{std::string(kVanyxBLEOTAEventId)};
};

}  // namespace vanyx::blefirmwaretest
