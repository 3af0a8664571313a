#include "ble/core/smart_ble_manager_hooks.h"

#include <mutex>

#include "ble/platform/agent.h"
#include "ble/platform/ble_core_error.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

struct ManagerHooksSlot {
  std::mutex mutex;
  VanyxSmartBLEManagerHooks hooks;
  VanyxSmartBLEManagerHooks defaults;  // from the higher layers, below `hooks`
};

template <typename F>
void fillIfEmpty(F& into, const F& from) {
  if (!into) into = from;
}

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
    const auto& d = slot.defaults;
    fillIfEmpty(hooks.isPoweredOn, d.isPoweredOn);
    fillIfEmpty(hooks.bleCapabilityIsSupport, d.bleCapabilityIsSupport);
    fillIfEmpty(hooks.startEnhancedQRListenWithCache, d.startEnhancedQRListenWithCache);
    fillIfEmpty(hooks.stopListenCore, d.stopListenCore);
    fillIfEmpty(hooks.thirdDevicesScanServiceUUIDs, d.thirdDevicesScanServiceUUIDs);
    fillIfEmpty(hooks.dual_mode_device_unbind_enable, d.dual_mode_device_unbind_enable);
    fillIfEmpty(hooks.isOfflineNoticeSuppressed, d.isOfflineNoticeSuppressed);
    fillIfEmpty(hooks.scanProtocolMap, d.scanProtocolMap);
    fillIfEmpty(hooks.storeScannedDevice, d.storeScannedDevice);
    fillIfEmpty(hooks.onCentralDidDisconnectFromDevice, d.onCentralDidDisconnectFromDevice);
  }
  if (!hooks.isPoweredOn) {
    hooks.isPoweredOn = [] {
      auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);
      return agent && agent->isPoweredOn();
    };
  }
  if (!hooks.bleCapabilityIsSupport) hooks.bleCapabilityIsSupport = vanyxBLECapabilityBitIsSet;
  if (!hooks.thirdDevicesScanServiceUUIDs) hooks.thirdDevicesScanServiceUUIDs = [] { return Value::array(); };
  if (!hooks.dual_mode_device_unbind_enable) hooks.dual_mode_device_unbind_enable = [] { return false; };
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

void vanyxInstallSmartBLEManagerHookDefaults(VanyxSmartBLEManagerHooks defaults) {
  auto& slot = managerHooksSlot();
  std::lock_guard lock(slot.mutex);
  slot.defaults = std::move(defaults);
}

}  // namespace vanyx
