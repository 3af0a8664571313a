/*
 * Turns an advertising request into a platform payload. A beacon takes precedence and shuts out
 * the name and the service UUIDs, and its proximity UUID is the one input that can make the
 * conversion fail; a service UUID text that does not parse is skipped.
 */
#include "ble/platform/advertise_request.h"

namespace vanyx {

std::optional<BleAdvertisingPayload> VanyxBaseBLEPackageUtil::transAdvertiseFromRequest(
    const VanyxBaseBLEPeripheralAdvertiseRequest& request) {
  BleAdvertisingPayload payload;
  if (request.beacon) {
    auto proximity = BleBeaconPayload::parseProximityUuid(request.beacon->uuid);
    if (!proximity) return std::nullopt;
    payload.beacon = BleBeaconPayload{*proximity, request.beacon->major, request.beacon->minor,
                                      request.beacon->measuredPower};
    return payload;
  }
  payload.localName = request.deviceName;
  for (const auto& entry : request.serviceUUIDs) {
    if (const auto* uuid = std::get_if<BleUuid>(&entry)) {
      payload.serviceUuids.push_back(*uuid);
    } else if (auto parsed = BleUuid::fromString(std::get<std::string>(entry))) {
      payload.serviceUuids.push_back(*parsed);
    }
  }
  return payload;
}

}  // namespace vanyx
