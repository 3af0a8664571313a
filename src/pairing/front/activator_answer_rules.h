// The decisions the Wi-Fi pairing front takes on outside input, as pure functions: which device of a
// token's cloud list the driver gets (or whether it asks again), whether a device record is ready to be
// bound and reported, and whether a LAN datagram announces a gateway waiting for pairing.
#pragma once

#include <optional>
#include <string>

#include "foundation/value.h"
#include "pairing/front/paired_device_list.h"

namespace vanyx {

class VanyxSmartSocketReadModel;

// What one answer of "vanyx.m.device.list.token" asks of the driver's poll.
struct VanyxActivatorPollChoice {
  enum Kind {
    None,     // no block runs (an empty answer without a retry block)
    Retry,    // ask again: nothing listed, or the first device not yet online
    Success,  // the first listed device, online
    Failure,  // the first failed device
  } kind = None;
  VanyxSmartPairSuccessDevice success;
  VanyxSmartPairErrorDevice failure;
  // An empty answer also asks again when the driver gave a retry block, before the entries are looked at.
  bool retryFirst = false;
};

// Only the first entry of a list counts. A listed device is taken only once the cloud says it is online:
// an entry without "isOnline", or with it false, is asked for again (as the new-device poll does).
VanyxActivatorPollChoice vanyxsdk_activatorPollChoice(const Value& answer, bool hasRetry);

// A listed entry that says it is online ("isOnline" present and true).
bool vanyxsdk_activatorListedOnline(const Value& entry);

// A device record of "s.m.gw.get" is ready when it is online and not shared.
bool vanyxsdk_activatorDeviceReady(const Value& record);
// A ready device without owner ("ownerId" as an integer below 1) is bound to the home first.
bool vanyxsdk_activatorDeviceNeedsBinding(const Value& record);

// A gateway announcing itself for pairing: its id and product key ("gwId", "productKey"; empty when none).
struct VanyxActivatorGatewayAnnouncement {
  std::string gwId;
  std::string productKey;
};

// Datagrams of type 0, 19 or 35 whose body has "active" 0 and "token" true, unless "extend" names a router
// ("gwType" "router") or "pro_ability" has bit 0 set.
std::optional<VanyxActivatorGatewayAnnouncement> vanyxsdk_activatorGatewayAnnouncement(
    const VanyxSmartSocketReadModel& model);

}  // namespace vanyx
