// The app's scan switches: the shared-beacon scan with its start events, the plain switches and the older
// entry points. There is one scanner: any stop stops it for every purpose.
#include <fmt/format.h>

#include "beacon/public/smart_beacon_manager.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/time_util.h"

namespace vanyx {

// The analytics event of a shared-beacon scan starting for one device.
constexpr std::string_view kVanyxBeaconSharedScanStartEvent = "vanyx_15f1apepdcohyoqdj1iiv1zu9p8ciaxx";

void VanyxSmartBeaconManager::scanForSharedBeaconWithDeviceId(const std::optional<std::string>& devId) {
  scanForSharedBeaconsWithDeviceIds(devId ? std::vector<std::string>{*devId} : std::vector<std::string>{});
}

void VanyxSmartBeaconManager::scanForSharedBeaconsWithDeviceIds(const std::vector<std::string>& devIds) {
  for (const auto& devId : devIds) logEventWithStartScanDevice(devId);
  startScan();
}

void VanyxSmartBeaconManager::logEventWithStartScanDevice(const std::optional<std::string>& devId) {
  if (!devId) return;
  auto device = VanyxSmartDevice::deviceWithDeviceId(*devId);
  auto record = device ? device->deviceModel() : nullptr;
  if (!record || record->mac().empty()) return;
  // Whole seconds of the server-corrected clock.
  const auto startTime = std::stoll(fmt::format("{:.0f}", vanyxsdk_serverTimeIntervalSince1970()));
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBeaconSharedScanStartEvent,
                                           Value{{"startTime", startTime}, {"mac", record->mac()}, {"device_id", *devId}});
}

void VanyxSmartBeaconManager::stopShareBeaconScan() { stopScan(); }

void VanyxSmartBeaconManager::stopScanShareBeaconWithDeviceId(const std::string&) { stopShareBeaconScan(); }

void VanyxSmartBeaconManager::stopScanSharedBeaconsWithDeviceIds(const std::vector<std::string>&) {
  stopShareBeaconScan();
}

void VanyxSmartBeaconManager::startScan() {
  // Kept before the start: a power-on report that comes between the two still finds the request.
  scanAsked_.store(true);
  if (auto s = scanner()) s->startScanning();
}

void VanyxSmartBeaconManager::stopScan() {
  scanAsked_.store(false);
  if (auto s = scanner()) s->stopScanning();
}

void VanyxSmartBeaconManager::activeBeacon(const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId,
                                           ActivateSuccess success, VanyxFailureError failure) {
  activateBeacon(model, homeId, std::move(success), std::move(failure));
}

void VanyxSmartBeaconManager::stopActive() { stopActivatingAllBeacons(); }

void VanyxSmartBeaconManager::createBeaconGroupWithGroupName(const std::string&, const std::string&,
                                                             const std::string&,
                                                             std::function<void(const std::string&)>,
                                                             VanyxFailureError failure) {
  if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "not offered: a group needs a home"));
}

}  // namespace vanyx
