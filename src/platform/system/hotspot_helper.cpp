/*
 * Picks the helper used for hotspot joins. A helper stored in the locked slot wins; with an empty
 * slot each call asks for the system network manager anew, so a null result is not remembered
 * here.
 */
#include "platform/system/hotspot_helper.h"

#include "foundation/locked_value.h"
#include "foundation/never_destroyed.h"
#include "platform/net/network_manager.h"

namespace vanyx {

namespace {

VanyxLockedValue<std::shared_ptr<VanyxHotspotHelper>>& hotspotHelperSlot() {
  static NeverDestroyed<VanyxLockedValue<std::shared_ptr<VanyxHotspotHelper>>> slot;
  return *slot;
}

}  // namespace

std::shared_ptr<VanyxHotspotHelper> vanyxsdk_hotspotHelper() {
  if (auto helper = hotspotHelperSlot().get()) return helper;
  return vanyxsdk_systemNetworkManager();
}

void vanyxsdk_setHotspotHelper(std::shared_ptr<VanyxHotspotHelper> helper) {
  // The old helper is released here, outside the lock.
  auto old = hotspotHelperSlot().exchange(std::move(helper));
}

}  // namespace vanyx
