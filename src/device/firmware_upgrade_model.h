// VanyxSmartFirmwareUpgradeModel: one firmware that the cloud offers for a device, or one firmware version a
// device reported. Built from cloud JSON whose keys equal the property names; a missing key leaves the
// property at zero, false or empty. Shared by the device object and the firmware update centre.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// Values of upgradeStatus (also in VanyxSmartFirmwareUpgradeStatusModel).
enum VanyxFirmwareUpgradeStatus : uint64_t {
  VanyxFirmwareUpgradeStatusDefault = 0,    // the firmware is the latest
  VanyxFirmwareUpgradeStatusReady = 1,      // an update is available
  VanyxFirmwareUpgradeStatusUpgrading = 2,
  VanyxFirmwareUpgradeStatusSuccess = 3,
  VanyxFirmwareUpgradeStatusFailure = 4,
  VanyxFirmwareUpgradeStatusWaiting = 5,
  VanyxFirmwareUpgradeStatusQueued = 13,
  VanyxFirmwareUpgradeStatusPreparing = 100,  // the executor prepares the task
};

// How an update reaches the device (a task's method, reported in the update analytics as "upgradeMethod").
// A number outside this list is carried out through the cloud, as method 1.
enum VanyxFirmwareUpgradeMethod : uint64_t {
  VanyxFirmwareUpgradeMethodCloud = 1,          // the cloud updates a Wi-Fi device
  VanyxFirmwareUpgradeMethodBLE = 2,            // the phone sends the image over BLE
  VanyxFirmwareUpgradeMethodVendorMeshSub = 3,  // the phone sends the image to a vendor-mesh sub-device
  VanyxFirmwareUpgradeMethodSIGMeshSub = 4,     // the phone sends the image to a SIG-mesh sub-device
  VanyxFirmwareUpgradeMethodCloudElection = 5,  // the cloud updates a SIG-mesh device that supports election
  VanyxFirmwareUpgradeMethodLAN = 6,            // the phone sends the image to a directly connected LAN device
  VanyxFirmwareUpgradeMethodGateway = 7,        // the device's gateway updates it
};

// Properties read from the cloud, in the cloud's order. canUpgrade: null when absent (no restriction);
// present and 0 forbids the update now, remind then says why.
#define VANYX_FIRMWARE_UPGRADE_MODEL_PROPERTIES(X) \
  X(std::string, desc, setDesc, Any)               \
  X(std::string, typeDesc, setTypeDesc, Any)       \
  X(uint64_t, upgradeStatus, setUpgradeStatus, Any) \
  X(std::string, version, setVersion, Any)         \
  X(std::string, currentVersion, setCurrentVersion, Any) \
  X(int64_t, timeout, setTimeout, Any)             \
  X(int64_t, upgradeType, setUpgradeType, Any)     \
  X(int64_t, type, setType, Any)                   \
  X(int64_t, devType, setDevType, Any)             \
  X(std::string, url, setUrl, Any)                 \
  X(std::string, md5, setMd5, Any)                 \
  X(std::string, fileSize, setFileSize, Any)       \
  X(std::string, sign, setSign, Any)               \
  X(int64_t, lastUpgradeTime, setLastUpgradeTime, Any) \
  X(int64_t, firmwareDeployTime, setFirmwareDeployTime, Any) \
  X(bool, controlType, setControlType, Any)        \
  X(std::string, waitingDesc, setWaitingDesc, Any) \
  X(std::string, upgradingDesc, setUpgradingDesc, Any) \
  X(Value, canUpgrade, setCanUpgrade, Any)         \
  X(std::string, remind, setRemind, Any)           \
  X(std::string, hmac, setHmac, Any)               \
  X(bool, diffOta, setDiffOta, Any)                \
  X(std::string, downloadingDesc, setDownloadingDesc, Any) \
  X(uint64_t, upgradeMode, setUpgradeMode, Any)    \
  X(bool, autoSwitch, setAutoSwitch, Any)

class VanyxSmartFirmwareUpgradeModel : public VanyxModel<VanyxSmartFirmwareUpgradeModel> {
 public:
  VANYX_FIRMWARE_UPGRADE_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartFirmwareUpgradeModel>& modelSchema();

  // The local path of a downloaded file. Never read from cloud JSON: it names a file on this phone.
  const std::string& filePath() const { return filePath_; }
  void setFilePath(std::string path) { filePath_ = std::move(path); }

 private:
  std::string filePath_;
};

using VanyxFirmwareUpgradeModelPtr = std::shared_ptr<VanyxSmartFirmwareUpgradeModel>;
using VanyxFirmwareUpgradeModelList = std::vector<VanyxFirmwareUpgradeModelPtr>;

// The records of a cloud list (elements that are not dictionaries are skipped); empty for a non-list.
VanyxFirmwareUpgradeModelList vanyxFirmwareUpgradeModelsFromJSON(const Value& list);

}  // namespace vanyx
