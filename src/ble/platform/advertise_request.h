// What a feature asks the phone to advertise (VanyxBaseBLEPeripheralAdvertiseRequest, optionally as an
// iBeacon), one queued or running request of the advertising scheduler (VanyxBaseBLEAdvertiseTask), and
// the conversion of a request into the platform's advertisement (VanyxBaseBLEPackageUtil).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {

struct VanyxBaseBLEPeripheralBeacon {
  std::string uuid;  // the proximity UUID, 36-character dashed text
  uint16_t major = 0;
  uint16_t minor = 0;
  int8_t measuredPower = 0;  // dBm at one metre
};

// Requests are compared by identity when cancelled by object, so they travel as shared pointers.
struct VanyxBaseBLEPeripheralAdvertiseRequest {
  bool connectable = false;              // carried; no effect on the advertisement
  std::optional<std::string> deviceName;  // the local name
  // UUIDs as objects or as text the UUID parser accepts; text it refuses is left out.
  std::vector<std::variant<BleUuid, std::string>> serviceUUIDs;
  std::optional<VanyxBaseBLEPeripheralBeacon> beacon;  // when present the request is an iBeacon
  std::string powerLevel;                              // carried; no effect on the advertisement
  std::optional<std::string> identifier;               // for the duplicate check and cancelling
};

struct VanyxBaseBLEAdvertiseTask {
  VanyxBaseBLEAdvertiseTask(std::shared_ptr<const VanyxBaseBLEPeripheralAdvertiseRequest> request, double time)
      : request(std::move(request)), advertiseTime(time) {}
  std::shared_ptr<const VanyxBaseBLEPeripheralAdvertiseRequest> request;
  double advertiseTime = 0;   // seconds on air
  bool isAdvertised = false;  // on air; a task found at the head of its list with this set is finished
  uint64_t level = 0;
};

class VanyxBaseBLEPackageUtil {
 public:
  // An iBeacon for a request with a beacon (none when its proximity UUID does not read), otherwise the
  // name (possibly none) and the service UUIDs in order.
  static std::optional<BleAdvertisingPayload> transAdvertiseFromRequest(
      const VanyxBaseBLEPeripheralAdvertiseRequest& request);
};

}  // namespace vanyx
