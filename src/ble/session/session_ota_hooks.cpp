/*
 * Keeps one process-wide set of hooks in a locked slot: installing replaces the whole set, and a
 * read returns a set of the caller's own.
 */
#include "ble/session/session_ota_hooks.h"

#include "foundation/locked_value.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

VanyxLockedValue<VanyxBLESessionOTAHooks>& sessionOTAHookSlot() {
  static NeverDestroyed<VanyxLockedValue<VanyxBLESessionOTAHooks>> slot;
  return *slot;
}

}  // namespace

void vanyxInstallBLESessionOTAHooks(VanyxBLESessionOTAHooks hooks) { sessionOTAHookSlot().set(std::move(hooks)); }

VanyxBLESessionOTAHooks vanyxBLESessionOTAHooks() { return sessionOTAHookSlot().get(); }

}  // namespace vanyx
