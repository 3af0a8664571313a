#include "beacon/cloud/b_dp_data_cache.h"

#include "ble/report/ble_dp_data_cache.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxBDPDataCache& VanyxBDPDataCache::sharedInstance() {
  static NeverDestroyed<VanyxBDPDataCache> cache;
  return *cache;
}

void VanyxBDPDataCache::restoreDataWithDevId(const std::string& devId, const Value& dps,
                                             const std::optional<std::string>& dpsTime, int type) {
  VanyxBLEDPDataCache::sharedInstance()->restoreDataWithDevId(devId, dps, dpsTime, type);
}

void VanyxBDPDataCache::startListenMQTTState() {
  auto store = VanyxBLEDPDataCache::sharedInstance();
  // Listening again (the BLE module's start-up may have begun it) still replays now when connected.
  if (!store->isListening()) startedListening_.store(true);
  store->startListenMQTTState();
}

void VanyxBDPDataCache::stopListenMQTTStateForTesting() {
  if (startedListening_.exchange(false)) VanyxBLEDPDataCache::sharedInstance()->stopListenMQTTState();
}

}  // namespace vanyx
