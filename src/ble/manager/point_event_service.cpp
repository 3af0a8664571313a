#include "ble/manager/point_event_service.h"

#include <utility>

#include "device/device_event_helper.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/model_mapper.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"

namespace vanyx {

Value VanyxBLEEventConnectWayModel::toJson() const {
  const std::pair<const char*, const std::string*> fields[] = {
      {"category", &category},
      {"subCategory", &subCategory},
      {"thirdCategory", &thirdCategory},
      {"device_id", &device_id},
      {"pid", &pid},
      {"pv", &pv},
      {"extend", &extend},
      {"connectTypeStrategy", &connectTypeStrategy},
      {"result", &result},
      {"errorCode", &errorCode}};
  Value out = Value::object();
  for (const auto& [key, value] : fields) {
    Value written = model_mapper::write(*value);
    if (!written.is_null()) out[key] = std::move(written);
  }
  return out;
}

void VanyxBLEPointEventService::reportConnectWayToClouldWithDeviceId(const std::string& devId, uint64_t result,
                                                                     const std::string& errorCode) {
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!device) return;
  VanyxBLEEventConnectWayModel model;
  model.device_id = devId;
  model.category = std::to_string(VanyxSmartDeviceEventHelper::osCategoryByDevice(device));
  model.subCategory = device->category();
  model.thirdCategory = device->categoryCode();
  model.pid = device->productId();
  model.pv = vanyxsdk_toString(Value(device->pv()));
  const Value metas = device->configMetas();
  const Value strategy = metas.is_object() ? metas.value("bluetooth_connection", Value()) : Value();
  model.connectTypeStrategy = strategy.is_string() && !strategy.get<std::string>().empty()
                                  ? strategy.get<std::string>()
                                  : std::string(kVanyxBLEDefaultConnectTypeStrategy);
  model.errorCode = errorCode;
  model.result = std::to_string(result);
  reportConnectWayToClouldWithModel(model);
}

void VanyxBLEPointEventService::reportConnectWayToClouldWithModel(const VanyxBLEEventConnectWayModel& model) {
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEConnectWayEventId, model.toJson());
}

}  // namespace vanyx
