// The firmware-update runs that the sessions offer but the firmware folder of the BLE extras carries out:
// the sessions keep the entry points and hand each call to the run installed here at start-up. A session
// whose run is not installed fails the caller with 1501.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEBaseNewConfig;

// One update of the device: session object, device session, product id (empty: the device's own), image,
// OTA type, image version, blocks.
using VanyxBLEOTAPackHook =
    std::function<void(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                       const std::string& pid, const Bytes& otaData, uint32_t otaType, const std::string& otaVersion,
                       VanyxSuccessHandler success, VanyxFailureError failure)>;
// One update of a child node behind the device: node id (hex), child product id and device id besides.
using VanyxBLEChildOTAPackHook = std::function<void(
    const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
    const std::string& childNodeId, const std::string& childPid, const std::string& childDevid, const Bytes& otaData,
    uint32_t otaType, const std::string& otaVersion, VanyxSuccessHandler success, VanyxFailureError failure)>;
// The version-one update.
using VanyxBLEVersionOneOTAPackHook =
    std::function<void(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                       const Bytes& otaData, uint32_t otaType, const std::string& otaVersion,
                       VanyxSuccessHandler success, VanyxFailureError failure)>;

// One file sent to a Security device: file id, identifier, version, bytes, file type, progress (percent).
using VanyxBLEFileProgress = std::function<void(float progress)>;
using VanyxBLEPublishFileHook = std::function<void(
    const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device, int64_t fileId,
    const std::string& fileIdentifier, int64_t fileVersion, const Bytes& fileData, uint32_t fileType,
    VanyxBLEFileProgress progress, VanyxSuccessHandler success, VanyxFailureError failure)>;
using VanyxBLEStopFileTransferHook =
    std::function<void(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device)>;

struct VanyxBLESessionOTAHooks {
  VanyxBLEOTAPackHook secretOTAPack;          // the Security session's update of its device
  VanyxBLEChildOTAPackHook secretChildOTAPack;  // the Security session's update of a child node
  VanyxBLEVersionOneOTAPackHook versionOneOTAPack;  // every session's version-one update
  VanyxBLEOTAPackHook classicOTAPack;  // the Classic session's update (standard or version one)
  VanyxBLEOTAPackHook plusOTAPack;     // the Plus session's update (version one)
  VanyxBLEPublishFileHook publishFile;  // the Security session's file transfer
  VanyxBLEStopFileTransferHook stopFileTransfer;  // and its stop
};

void vanyxInstallBLESessionOTAHooks(VanyxBLESessionOTAHooks hooks);
VanyxBLESessionOTAHooks vanyxBLESessionOTAHooks();

}  // namespace vanyx
