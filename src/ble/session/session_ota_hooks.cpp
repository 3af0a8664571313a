#include "ble/session/session_ota_hooks.h"

#include <mutex>

#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

struct SessionOTAHookSlot {
  std::mutex mutex;
  VanyxBLESessionOTAHooks hooks;
};

SessionOTAHookSlot& sessionOTAHookSlot() {
  static NeverDestroyed<SessionOTAHookSlot> slot;
  return *slot;
}

}  // namespace

void vanyxInstallBLESessionOTAHooks(VanyxBLESessionOTAHooks hooks) {
  auto& slot = sessionOTAHookSlot();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::move(hooks);
}

VanyxBLESessionOTAHooks vanyxBLESessionOTAHooks() {
  auto& slot = sessionOTAHookSlot();
  std::lock_guard lock(slot.mutex);
  return slot.hooks;
}

}  // namespace vanyx
