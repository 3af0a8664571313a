/*
 * Holds the installed scan-restart hook in one locked slot and forwards each restart request to
 * it.
 */
#include "ble/session/session_scan_hook.h"

#include "foundation/locked_value.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

VanyxLockedValue<VanyxBLEStartListenCoreHook>& sessionScanHookSlot() {
  static NeverDestroyed<VanyxLockedValue<VanyxBLEStartListenCoreHook>> slot;
  return *slot;
}

}  // namespace

void vanyxInstallBLEStartListenCoreHook(VanyxBLEStartListenCoreHook hook) {
  sessionScanHookSlot().set(std::move(hook));
}

void vanyxBLEStartListenCore(bool cache, std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify,
                             uint32_t scanType) {
  // Taken out of the slot first, so the call runs on a local object that a concurrent install
  // cannot replace midway.
  VanyxBLEStartListenCoreHook hook = sessionScanHookSlot().get();
  if (hook) hook(cache, std::move(configNotify), scanType);
}

}  // namespace vanyx
