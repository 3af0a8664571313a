#include "ble/manager/smart_ble_manager_hooks.h"

#include <mutex>

#include "ble/frame/scan/pairing_scan.h"
#include "ble/manager/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_core_error.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

struct ManagerHooksSlot {
  std::mutex mutex;
  VanyxSmartBLEManagerHooks hooks;
};

ManagerHooksSlot& managerHooksSlot() {
  static NeverDestroyed<ManagerHooksSlot> slot;
  return *slot;
}

}  // namespace

bool vanyxBLECapabilityBitIsSet(uint32_t bit, std::string_view hex) {
  if (hex.empty() || bit >= 64) return false;
  uint64_t value = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return (value >> bit) & 1;
}

VanyxSmartBLEManagerHooks vanyxSmartBLEManagerHooks() {
  VanyxSmartBLEManagerHooks hooks;
  {
    auto& slot = managerHooksSlot();
    std::lock_guard lock(slot.mutex);
    hooks = slot.hooks;
  }
  if (!hooks.isPoweredOn) {
    hooks.isPoweredOn = [] {
      auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);
      return agent && agent->isPoweredOn();
    };
  }
  if (!hooks.bleCapabilityIsSupport) hooks.bleCapabilityIsSupport = vanyxBLECapabilityBitIsSet;
  if (!hooks.startEnhancedQRListenWithCache) hooks.startEnhancedQRListenWithCache = vanyxBLEPairingScanWithScanner;
  if (!hooks.stopListenCore) hooks.stopListenCore = vanyxBLEStopPairingScanner;
  if (!hooks.thirdDevicesScanServiceUUIDs) hooks.thirdDevicesScanServiceUUIDs = [] { return Value::array(); };
  if (!hooks.dual_mode_device_unbind_enable) hooks.dual_mode_device_unbind_enable = [] { return false; };
  if (!hooks.isOfflineNoticeSuppressed) {
    hooks.isOfflineNoticeSuppressed = [](const std::string& uuid) {
      return VanyxBLEStatusHandler::sharedInstance().isRefuseOfflineNotification(uuid);
    };
  }
  if (!hooks.scanProtocolMap) hooks.scanProtocolMap = [] { return std::vector<std::shared_ptr<VanyxBLEScanPlugin>>(); };
  if (!hooks.storeScannedDevice) hooks.storeScannedDevice = [](const std::string&, const auto&) {};
  if (!hooks.onCentralDidDisconnectFromDevice) {
    hooks.onCentralDidDisconnectFromDevice = [](const std::string&, const std::optional<VanyxError>&) {};
  }
  return hooks;
}

void vanyxInstallSmartBLEManagerHooks(VanyxSmartBLEManagerHooks hooks) {
  auto& slot = managerHooksSlot();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::move(hooks);
}

}  // namespace vanyx
