#include "pairing/activators/performance_gateway_service.h"

#include "foundation/dispatch.h"
#include "foundation/model_mapper.h"

namespace vanyx {

namespace {

// Argument failures are answered on the main queue too, never inside the caller's own call.
void performanceGatewayFailLater(VanyxFailureError failure, int64_t code) {
  if (!failure) return;
  mainQueue()->async([failure = std::move(failure), code] { failure(vanyxsdk_activatorKitError(code)); });
}

}  // namespace

VanyxError vanyxsdk_activatorKitError(int64_t code) {
  return VanyxError(std::string(VanyxSmartActivatorKitErrorDomain), code, "");
}

void VanyxSmartPerformanceGatewayService::gatewayPropertyGatewayIDList(const std::vector<std::string>& gatewayIds,
                                                                       PropertyListSuccess success,
                                                                       VanyxFailureError failure) {
  Value ids = Value::array();
  for (const auto& id : gatewayIds) {
    if (!id.empty()) ids.push_back(id);
  }
  if (ids.empty()) {
    performanceGatewayFailLater(std::move(failure), VanyxSmartActivatorKitErrorNoHomeOrGateway);
    return;
  }
  requestWithApiName(
      "vanyx.m.gateway.property.query", Value{{"gwIds", ids}}, Value::object(), "1.0",
      [success, failure](const Value& result) {
        if (!result.is_array()) {
          if (failure) failure(vanyxsdk_activatorKitError(VanyxSmartActivatorKitErrorNoDevices));
          return;
        }
        if (success) success(VanyxSmartPerformanceGatewayProperty::listWithJSON(result));
      },
      failure);
}

void VanyxSmartPerformanceGatewayService::fetchMiniAppURLWithSuccess(VanyxSuccessString success,
                                                                     VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.gateway.aoturelation.applet.url.query", Value::object(), Value::object(), "1.0",
      [success, failure](const Value& result) {
        if (!result.is_string() || result.get<std::string>().empty()) {
          if (failure) failure(vanyxsdk_activatorKitError(VanyxSmartActivatorKitErrorNoHomeOrGateway));
          return;
        }
        if (success) success(result.get<std::string>());
      },
      failure);
}

void VanyxSmartPerformanceGatewayService::autoBindingGateway(const VanyxPerformanceGatewayPropertyPtr& property,
                                                             const std::vector<std::string>& subDeviceIds,
                                                             VanyxSuccessBOOL success, VanyxFailureError failure) {
  if (!property || property->gwId.empty()) {
    performanceGatewayFailLater(std::move(failure), VanyxSmartActivatorKitErrorNoHomeOrGateway);
    return;
  }
  if (subDeviceIds.empty()) {
    performanceGatewayFailLater(std::move(failure), VanyxSmartActivatorKitErrorNoDevices);
    return;
  }
  int64_t named = 0;
  for (const auto& id : subDeviceIds) named += id.empty() ? 0 : 1;
  if (property->bluRoom() < named) {
    performanceGatewayFailLater(std::move(failure), VanyxSmartActivatorKitErrorNoGatewayRoom);
    return;
  }
  requestWithApiName(
      "vanyx.m.device.relation.fast.update", Value{{"gwId", property->gwId}, {"devIds", subDeviceIds}},
      Value::object(), "1.0",
      [success](const Value& result) {
        // true, a non-zero number, "true" or "yes"; anything else (a missing answer too) reads as false.
        bool bound = false;
        model_mapper::read(result, bound);
        if (success) success(bound);
      },
      failure);
}

}  // namespace vanyx
