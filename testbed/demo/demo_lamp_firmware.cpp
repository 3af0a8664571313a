#include "testbed/demo/demo_lamp_firmware.h"

#include <utility>

#include "foundation/random.h"

namespace vanyx::testbed {
namespace {

constexpr const char* kLampImageName = "demo-ble-lamp-1.1.bin";
// Firmware type 0: the lamp's own BLE module.
constexpr int64_t kLampFirmwareType = 0;
// 48 packets of the lamp's 128-byte transfer chunks: enough for a progress line every 10 %.
constexpr size_t kLampImageSize = 128 * 48;

}  // namespace

DemoLampFirmware::DemoLampFirmware(TestCloud& cloud, std::shared_ptr<SecurityBleDevice> lamp, std::string devId,
                                   std::string name, const std::string& hostName)
    : lamp_(std::move(lamp)),
      devId_(std::move(devId)),
      name_(std::move(name)),
      image_(vanyxsdk_randomBytes(kLampImageSize)),
      files_(true, hostName),
      firmware_(cloud) {
  files_.addFile(kLampImageName, image_);
  Value offer = files_.record(kLampImageName, kLampFirmwareType);
  offer["version"] = kNewVersion;
  offer["currentVersion"] = kOldVersion;
  offer["upgradeStatus"] = 1;  // ready to update
  offer["upgradeType"] = 0;    // the user chooses when
  offer["upgradeMode"] = 0;    // the normal update road
  offer["name"] = "BLE lamp firmware";
  offer["desc"] = "Smoother dimming";
  firmware_.setFirmwares(devId_, Value::array({offer}));
  lamp_->setFirmwareTargets(target_, nullptr, nullptr);
  lamp_->setVersionAfterUpdate(kNewVersion);
}

void DemoLampFirmware::watch(const std::function<void(const std::string&)>& note) {
  if (files_.requestCount() > downloadsLogged_) {
    downloadsLogged_ = files_.requestCount();
    note(std::string("the cloud's file server sent ") + kLampImageName + " (" + std::to_string(image_.size()) +
         " bytes) over HTTPS");
  }
  const auto faults = target_->faults();
  for (; faultsLogged_ < faults.size(); ++faultsLogged_) {
    note(name_ + "'s firmware update went wrong: " + faults[faultsLogged_]);
  }
  if (!restarted_ && target_->endConfirmed()) {
    restarted_ = true;
    if (target_->image() != image_) {
      note(name_ + " put together an image that is not the one offered");
    } else {
      note(name_ + " took the firmware image over BLE (" + std::to_string(target_->packetCount()) +
           " packets, checked) and restarts into firmware " + kNewVersion);
    }
  }
  // The versions the app read from the lamp's device information and passed on; the main module's is
  // channel 1, which the cloud files as the current version of the lamp's type-0 firmware.
  const Value reported = firmware_.reportedVersions(devId_);
  if (!reported.is_array()) return;
  for (const auto& entry : reported) {
    if (!entry.is_object() || entry.value("channel", Value()) != Value(1)) continue;
    const Value version = entry.value("version", Value());
    if (!version.is_string() || version.get<std::string>() == filedVersion_) continue;
    filedVersion_ = version.get<std::string>();
    note("the cloud heard that " + name_ + " runs firmware " + filedVersion_);
    Value offers = firmware_.firmwares(devId_);
    for (auto& offer : offers) {
      if (offer.value("type", Value()) != Value(kLampFirmwareType)) continue;
      offer["currentVersion"] = filedVersion_;
      if (filedVersion_ == offer.value("version", std::string())) offer["upgradeStatus"] = 0;  // up to date
    }
    firmware_.setFirmwares(devId_, offers);
  }
}

}  // namespace vanyx::testbed
