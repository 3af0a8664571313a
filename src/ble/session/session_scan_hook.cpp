#include "ble/session/session_scan_hook.h"

#include <mutex>

#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

struct SessionScanHookSlot {
  std::mutex mutex;
  VanyxBLEStartListenCoreHook hook;
};

SessionScanHookSlot& sessionScanHookSlot() {
  static NeverDestroyed<SessionScanHookSlot> slot;
  return *slot;
}

}  // namespace

void vanyxInstallBLEStartListenCoreHook(VanyxBLEStartListenCoreHook hook) {
  auto& slot = sessionScanHookSlot();
  std::lock_guard lock(slot.mutex);
  slot.hook = std::move(hook);
}

void vanyxBLEStartListenCore(bool cache, std::weak_ptr<VanyxSmartBLEConfigPackageNotify> configNotify,
                             uint32_t scanType) {
  VanyxBLEStartListenCoreHook hook;
  {
    auto& slot = sessionScanHookSlot();
    std::lock_guard lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook) hook(cache, std::move(configNotify), scanType);
}

}  // namespace vanyx
