// The home category of the Talvex activator: which devices of a home can assist.
#include "device_model/records/device_model.h"
#include "foundation/value_convert.h"
#include "home/api/smart_home.h"
#include "pairing/activators/talvex_activator.h"

namespace vanyx {

namespace {
// Device attribute bit of a device that can scan for and hand over new devices.
constexpr uint64_t kTalvexHomeAssistAttributeBit = 5;

// A device whose record says its Wi-Fi side is off ("meta" {"wifiEnable": false}) cannot assist.
bool talvexHomeWifiEnabled(const VanyxSmartDeviceModel& model) {
  const Value origin = model.originJson();
  if (!origin.is_object()) return true;
  auto meta = origin.find("meta");
  if (meta == origin.end() || !meta->is_object()) return true;
  auto wifiEnable = meta->find("wifiEnable");
  return wifiEnable == meta->end() || vanyxsdk_toBool(*wifiEnable);
}
}  // namespace

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxSmartTalvexActivator::talvexDeviceListWithHomeID(
    int64_t homeId) {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> list;
  auto home = VanyxSmartHome::homeWithHomeId(homeId);
  if (!home) return list;
  for (const auto& model : home->deviceList()) {
    if (!model || !model->devAttributeIsSupport(kTalvexHomeAssistAttributeBit) || !model->isOnline()) continue;
    if (talvexHomeWifiEnabled(*model)) list.push_back(model);
  }
  return list;
}

}  // namespace vanyx
