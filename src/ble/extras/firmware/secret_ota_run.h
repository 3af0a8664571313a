// The Security session's firmware update, for the connected device and for a child node behind it: the
// request (12 or 128, 20 s to answer), the security service's file information and offset, the packets
// (17 or 131) one in flight with 5 s for each acknowledgement, the end (18 or 132) with 20 s for its answer,
// the analytics record, the registry's state and OTA status, and the outcome on the main thread. Every wait
// is a main-queue timer: no thread is held while the device works. A request answer stating OTA version
// below 3 hands the update to the version-one run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEBaseNewConfig;

struct VanyxBLESecretOTAChild {
  std::string nodeId;  // hex text
  std::string pid;
  std::string devId;
};

// Starts one update. Before any byte goes to the device: a session the registry does not know fails with
// 122; a device not in state 3, an empty image, one over its length field or the size cap, or a version that
// cannot be encoded fail with 117.
void vanyxBLESecretOTARunStart(const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                               const std::string& pid, const Bytes& otaData, uint32_t otaType,
                               const std::string& otaVersion, const std::optional<VanyxBLESecretOTAChild>& child,
                               VanyxSuccessHandler success, VanyxFailureError failure);

// Runs still under way (for tests).
size_t vanyxBLESecretOTARunsInFlight();

}  // namespace vanyx
