// The readers of the firmware cloud answers: each maps what the cloud sent into records and never fails (an
// answer of the wrong shape gives no record, false or 0). No record takes a local file path from the cloud.
#pragma once

#include <cstdint>

#include "device/firmware_upgrade_model.h"
#include "foundation/value.h"

namespace vanyx {

// The device's and the gateway's firmware of a second-generation lookup, from its "dev" and "gw"; either is
// none when its key is missing or not a dictionary.
struct VanyxFirmwarePair {
  VanyxFirmwareUpgradeModelPtr device;
  VanyxFirmwareUpgradeModelPtr gateway;
};
VanyxFirmwarePair vanyxFirmwarePairFromAnswer(const Value& answer);

// The product updates of a device: the records of the list, each with upgradeMode 1.
VanyxFirmwareUpgradeModelList vanyxPidFirmwaresFromAnswer(const Value& answer);

// Whether a signal limit applies ("supported"; false when absent) and the limit ("value").
struct VanyxRSSILimit {
  bool supported = false;
  int64_t value = 0;
};
VanyxRSSILimit vanyxRSSILimitFromAnswer(const Value& answer);

// The answer's "progress" as an integer (0 when absent).
int64_t vanyxUpgradeProgressFromAnswer(const Value& answer);

}  // namespace vanyx
