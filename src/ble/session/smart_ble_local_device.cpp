/*
 * Forwards disconnects and DP publishes to the manager of the wrapped session, passing the DPs
 * through a schema filter first. The converted schema is cached under a mutex and recognised by
 * the address of the session's schema dictionary.
 */
#include "ble/session/smart_ble_local_device.h"

#include "ble/core/config_protocol.h"
#include "device_model/dp/dp_filter_service.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"

namespace vanyx {

void VanyxSmartBLELocalDevice::disconnect() const {
  if (!deviceInfo_) return;
  if (auto config = deviceInfo_->configManager()) config->disconnectWithDeviceInfo(deviceInfo_, nullptr, nullptr);
}

VanyxSmartSchemaModelList VanyxSmartBLELocalDevice::filterSchema(const std::shared_ptr<const VanyxBLESchemaDict>& dict) {
  {
    std::lock_guard lock(mutex_);
    // Compares addresses, not contents, so a changed schema must arrive as a new dictionary.
    // Holding convertedFrom_ keeps the old address from being reused.
    if (dict && dict == convertedFrom_) return converted_;
  }
  Value json = Value::array();
  if (dict) {
    for (const auto& [dpId, schema] : *dict) json.push_back(schema.toJson());
  }
  VanyxSmartSchemaModelList list = vanyxSchemaModelsFromJSON(json).value_or(VanyxSmartSchemaModelList{});
  // The conversion ran unlocked, so two callers may convert at once; the last to finish fills the
  // cache. A failed conversion is cached too, as an empty list.
  std::lock_guard lock(mutex_);
  convertedFrom_ = dict;
  converted_ = list;
  return list;
}

void VanyxSmartBLELocalDevice::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  auto config = deviceInfo_ ? deviceInfo_->configManager() : nullptr;
  if (!config) {
    if (failure) {
      vanyxsdk_dispatch_async_on_main_thread([failure] {
        failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "device is not connect"));
      });
    }
    return;
  }
  const VanyxSmartSchemaModelList schema = filterSchema(deviceInfo_->fields().schemaDict);
  Value filtered = VanyxDpFilterService::filter(dps, "", schema, true);
  config->publishDpsWithDeviceInfo(deviceInfo_, filtered, std::move(success), std::move(failure));
}

}  // namespace vanyx
