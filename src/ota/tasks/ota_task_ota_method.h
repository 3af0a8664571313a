// The update method choice of VanyxOTATask: for a device and its pending firmwares, which firmware goes
// next and by which update method (VanyxFirmwareUpgradeMethod), and so which task kind the executor makes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device/firmware_upgrade_model.h"

namespace vanyx {

// Types 1, 9 and 10 to 19 are BLE upgrade modules.
bool isBleUpgradeModule(const VanyxSmartFirmwareUpgradeModel& firmware);
bool hasBleUpgradeModule(const VanyxFirmwareUpgradeModelList& firmwares);
// True for an empty list.
bool isOnlyBleUpgradeModule(const VanyxFirmwareUpgradeModelList& firmwares);
// Type 9, then 10 to 19, then 1, then the rest; each group in list order.
VanyxFirmwareUpgradeModelList _getBLESortFirmware(const VanyxFirmwareUpgradeModelList& firmwares);
// By type, ascending (stable).
VanyxFirmwareUpgradeModelList _getWiFiSortFirmware(const VanyxFirmwareUpgradeModelList& firmwares);
// The first of each order; none for an empty list.
VanyxFirmwareUpgradeModelPtr p_getBLEOTAFirmware(const VanyxFirmwareUpgradeModelList& firmwares);
VanyxFirmwareUpgradeModelPtr p_getWiFiOTAFirmware(const VanyxFirmwareUpgradeModelList& firmwares);

// The firmware to update next, by the cached device record (the Wi-Fi order for an empty id or an
// uncached device).
VanyxFirmwareUpgradeModelPtr queryPreferredFirmware(const std::string& devId,
                                                    const VanyxFirmwareUpgradeModelList& firmwares);

// The update method. The result runs exactly once: at once on the caller's thread, or on the main queue when
// the gateway is asked (VanyxBleGatewaySubDevOTASupport::querySubDevOTAMethod).
void asyncQueryOTAMethod(const std::string& devId, const VanyxFirmwareUpgradeModelList& firmwares,
                         std::function<void(uint64_t method)> result);

}  // namespace vanyx
