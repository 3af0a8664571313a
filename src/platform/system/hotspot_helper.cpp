#include "platform/system/hotspot_helper.h"

#include <mutex>

#include "foundation/never_destroyed.h"
#include "platform/net/network_manager.h"

namespace vanyx {

namespace {

struct HotspotHelperSlot {
  std::mutex mutex;
  std::shared_ptr<VanyxHotspotHelper> helper;
};

HotspotHelperSlot& hotspotHelperSlot() {
  static NeverDestroyed<HotspotHelperSlot> slot;
  return *slot;
}

}  // namespace

std::shared_ptr<VanyxHotspotHelper> vanyxsdk_hotspotHelper() {
  {
    std::lock_guard lock(hotspotHelperSlot().mutex);
    if (hotspotHelperSlot().helper) return hotspotHelperSlot().helper;
  }
  return vanyxsdk_systemNetworkManager();
}

void vanyxsdk_setHotspotHelper(std::shared_ptr<VanyxHotspotHelper> helper) {
  std::shared_ptr<VanyxHotspotHelper> old;
  {
    std::lock_guard lock(hotspotHelperSlot().mutex);
    old = std::exchange(hotspotHelperSlot().helper, std::move(helper));
  }
}

}  // namespace vanyx
