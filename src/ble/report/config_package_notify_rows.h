// The rows of the packet dispatcher that later subsystems serve: accessory and follower DPs and information,
// extension-module information, the history channel's launch and the voice token. Each subsystem fills its
// own entries at start-up; an empty entry leaves the frame to its completion (the dispatcher logs that once
// per session).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/bytes.h"

namespace vanyx {

// An accessory's (sub-type 1) or follower's (sub-type 2) DP report, as a 32776 or 32777 frame carries it.
struct VanyxBLEFittingDpReport {
  uint64_t configType = 0;  // 32776: DPs; 32777: time-stamped DPs
  uint8_t subType = 0;
  Bytes identity;  // the accessory's identity record
  Bytes ackData;   // 2 bytes, the first also the report flag
  Bytes dpData;
  uint32_t wireCode = 0;
  uint64_t reportMode = 0;
};

struct VanyxBLEConfigPackageNotifyRows {
  std::function<void(const VanyxBLEDevicePtr&, const VanyxBLEFittingDpReport&)> fittingDpReport;
  // 32801, by the device's leader/follower attribute.
  std::function<void(const VanyxBLEDevicePtr&, const Bytes& payload)> reportSlaveInfo;
  std::function<void(const VanyxBLEDevicePtr&, const Bytes& payload)> reportFittingInfo;
  // 80: the module information the device reports.
  std::function<void(const std::string& devId, const Bytes& payload)> saveExtendedModuleInfo;
  // Classic and Plus extended command "84": the device asks the app to open its history channel.
  std::function<void(const VanyxBLEDevicePtr&)> channelApplyLaunch;
  // 53: the whole token report's token.
  std::function<void(const std::string& devId, const std::string& token)> voiceTokenReported;
};

// A copy of the table (for one frame).
VanyxBLEConfigPackageNotifyRows vanyxBLEConfigPackageNotifyRows();
// Changes the table in place under its lock (a subsystem sets its own entries and leaves the others).
void vanyxUpdateBLEConfigPackageNotifyRows(const std::function<void(VanyxBLEConfigPackageNotifyRows&)>& change);

}  // namespace vanyx
