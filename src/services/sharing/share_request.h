// The shared-list fetches of the device cloud service: the devices and the groups that other accounts share
// with the user, completed with their product records, handed to the core cache's share records and
// subscribed on the MQTT channel. Blocks run on the main queue, exactly one per call, either may be empty.
// A fetch that completes after the user signed out, or after another sign-in began, changes nothing (no
// cache write, no subscription) and fails with 1501: a late answer must not bring the signed-out user's
// shares back into the emptied cache.
#pragma once

#include <memory>

#include "foundation/blocks.h"

namespace vanyx {

class VanyxDeviceService;

// "vanyx.m.my.shared.device.list" 3.2: the devices with their products (one product entry per device id)
// replace the cache's shared devices, then each device topic is subscribed and success runs. A failed list
// or product request leaves the cache as it was.
void getSharedDeviceList(const std::shared_ptr<VanyxDeviceService>& service, VanyxSuccessHandler success,
                         VanyxFailureError failure);

// "vanyx.m.my.shared.device.group.list" 1.0: the groups replace the cache's shared groups and each group topic
// is subscribed; then the groups' products (version "1.0.0" when a group has none, one entry per product
// and version) are fetched into the group products before success runs. When only the product request
// fails, the groups stay cached and subscribed.
void getSharedGroupList(const std::shared_ptr<VanyxDeviceService>& service, VanyxSuccessHandler success,
                        VanyxFailureError failure);

}  // namespace vanyx
