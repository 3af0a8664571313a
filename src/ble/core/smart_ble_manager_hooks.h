// What the frame, session and scanner layers ask of the BLE manager (VanyxSmartBLEManager), which sits above
// them: the BLE module installs these hooks when it starts. Until then, and for any hook it leaves empty, the
// defaults below answer as the manager itself would. The defaults that only a higher layer can give (the
// scanner's pairing scan) that layer installs once (vanyxInstallSmartBLEManagerHookDefaults); the
// offline-notice guard has none, and its caller asks the status handler when it is empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartBLEConfigPackageNotify;
class VanyxBLEDeviceInfoProtocol;
class VanyxBLEScanPlugin;

// Capability bits of a device's capability text that the sessions test.
inline constexpr uint32_t kVanyxBLECapabilityWifiTransportDpQuery = 19;

struct VanyxSmartBLEManagerHooks {
  // YES while the phone's Bluetooth is on. Default: the "BLE_SIGEL" agent's power state.
  std::function<bool()> isPoweredOn;
  // Whether bit `bit` (0 = least significant) of the number that the hex text writes is set. Default: that
  // test; false for empty text.
  std::function<bool(uint32_t bit, std::string_view hex)> bleCapabilityIsSupport;
  // Pairing scan: starts the scan and hands each session it reports to `handler`, first giving `configNotify`
  // to a session whose session manager has none. Default: the process-wide scanner's listening scan, once
  // the scanner installed it (ble/scanner/pairing_scan.h); empty before that (no scan).
  std::function<void(bool cache, std::function<void(const std::shared_ptr<VanyxBLEDeviceInfoProtocol>&)> handler,
                     std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify, uint32_t scanType)>
      startEnhancedQRListenWithCache;
  // Default: stops the process-wide scanner (and empties its advertisement cache when asked), once the
  // scanner installed it; empty before that.
  std::function<void(bool clearCache)> stopListenCore;
  // Scan plug-ins' extra service UUID texts to scan for in the background. Default: none.
  std::function<Value()> thirdDevicesScanServiceUUIDs;
  // Whether the forced delete may delete dual-mode devices. Default: false.
  std::function<bool()> dual_mode_device_unbind_enable;
  // Whether offline notices are suppressed for a uuid. No default: when empty, the status handler asks its own
  // offline-notice guard.
  std::function<bool(const std::string& uuid)> isOfflineNoticeSuppressed;
  // The manager's scan plug-ins, which see every discovered peripheral first. Default: none.
  std::function<std::vector<std::shared_ptr<VanyxBLEScanPlugin>>()> scanProtocolMap;
  // Keeps a session a scan plug-in reported, under its uuid (the manager's devMap). Default: nothing kept.
  std::function<void(const std::string& uuid, const std::shared_ptr<VanyxBLEDeviceInfoProtocol>& device)>
      storeScannedDevice;
  // A device with that id lost its link (the manager tells its delegate). Default: nothing.
  std::function<void(const std::string& devId, const std::optional<VanyxError>& error)>
      onCentralDidDisconnectFromDevice;
};

// The installed hooks (a copy); empty members are filled with the defaults.
VanyxSmartBLEManagerHooks vanyxSmartBLEManagerHooks();
void vanyxInstallSmartBLEManagerHooks(VanyxSmartBLEManagerHooks hooks);
// The defaults a higher BLE layer gives: each set member fills the same member of the installed hooks when
// that one is empty, before the defaults of this file. Installing hooks (even none) leaves them in place.
void vanyxInstallSmartBLEManagerHookDefaults(VanyxSmartBLEManagerHooks defaults);

// The default capability test.
bool vanyxBLECapabilityBitIsSet(uint32_t bit, std::string_view hex);

}  // namespace vanyx
