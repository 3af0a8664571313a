// The sharing records of the core cache: devices and groups shared with the user, and the share-device
// table (devices of the last shared list that are not plain homeless shares). Reads answer at once; updates
// are queued on the core cache's queue.
#pragma once

#include <string>
#include <vector>

#include "device_model/cache/core_cache_service.h"

namespace vanyx {

class VanyxCoreCacheShare {
 public:
  // Every cached device whose isShare is set.
  static std::vector<VanyxDeviceModelPtr> getSharedDeviceList(const VanyxCoreCacheService& core);
  // Every cached group marked shared.
  static std::vector<VanyxGroupModelPtr> getSharedGroupList(const VanyxCoreCacheService& core);
  // The ids of the share-device table.
  static std::vector<std::string> getSpecialSharedDevIds();

  // Replaces the shared devices: the table's devices are unsubscribed and the table emptied; cached
  // homeless shares are unsubscribed and dropped, shares with a home lose their mark; then each given
  // record is marked shared when its id is cached without a home, else filed in the table, subscribed and
  // stored.
  static void updateSharedDeviceList(VanyxCoreCacheService& core, std::vector<VanyxDeviceModelPtr> devices);
  // Replaces the shared groups: cached homeless shared groups are dropped; each given group not cached, or
  // cached without a home, is marked shared and stored; one cached in a home is dropped. No topics.
  static void updateSharedGroupList(VanyxCoreCacheService& core, std::vector<VanyxGroupModelPtr> groups);

  // Empties the share-device table (the core cache's reset).
  static void clear();
};

}  // namespace vanyx
