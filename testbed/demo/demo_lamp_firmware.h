// DemoLampFirmware: the demo world's firmware offer for its BLE lamp. The test cloud offers a new version of
// the lamp's firmware, with its image served over HTTPS on loopback under the cloud's own host name (so the
// example's trust and name settings already cover it), and the lamp takes the image over BLE through its
// firmware target. Once the image it put together matches the offer, the lamp restarts into the new version:
// its device information reports it from the next connection on, and when the app passes the versions it
// read on to the cloud, the cloud files the reported version as the lamp's current one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "foundation/bytes.h"
#include "testbed/ble/firmware_targets.h"
#include "testbed/ble/security_ble_device.h"
#include "testbed/cloud/firmware_files.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_firmware.h"

namespace vanyx::testbed {

class DemoLampFirmware {
 public:
  static constexpr const char* kOldVersion = "1.0";
  static constexpr const char* kNewVersion = "1.1";

  // Offers the new version for `devId` on `cloud`, served by a file server under `hostName`, and gives
  // `lamp` the firmware target that takes it. The lamp must run kOldVersion; `name` is its name in the log.
  DemoLampFirmware(TestCloud& cloud, std::shared_ptr<SecurityBleDevice> lamp, std::string devId, std::string name,
                   const std::string& hostName);

  // One pass of the world's watcher: logs, through `note`, the download of the image, the image the lamp
  // took and its restart, and the version the cloud heard; files that version as the lamp's current one.
  void watch(const std::function<void(const std::string&)>& note);

 private:
  std::shared_ptr<SecurityBleDevice> lamp_;
  const std::string devId_;
  const std::string name_;
  Bytes image_;
  FirmwareFiles files_;
  WorldFirmware firmware_;
  std::shared_ptr<SecurityFirmwareTarget> target_ = std::make_shared<SecurityFirmwareTarget>();
  size_t downloadsLogged_ = 0;
  size_t faultsLogged_ = 0;
  bool restarted_ = false;
  std::string filedVersion_;
};

}  // namespace vanyx::testbed
