// VanyxSmartPerformanceGatewayService: the cloud calls behind binding new devices to a home gateway: the
// binding properties of gateways, the address of the manual binding page and the automatic binding itself.
// Argument and answer checks fail in "vanyxsmart.activatorkit"; request failures pass through unchanged.
// Blocks run on the main queue.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/error.h"
#include "pairing/activators/performance_gateway_models.h"

namespace vanyx {

inline constexpr std::string_view VanyxSmartActivatorKitErrorDomain = "vanyxsmart.activatorkit";

// Codes of "vanyxsmart.activatorkit".
enum VanyxSmartActivatorKitErrorCode : int64_t {
  VanyxSmartActivatorKitErrorNoHomeOrGateway = -10000,  // no home, no usable gateway id, no page address
  VanyxSmartActivatorKitErrorNoDevices = -9999,         // no devices, answer not an array, no sub-device ids
  VanyxSmartActivatorKitErrorNoGatewayRoom = -9998,     // no bindable gateway, too little BLE room
  VanyxSmartActivatorKitErrorNoSubDevice = -9997,       // no bindable sub-device
  VanyxSmartActivatorKitErrorPropertyQuery = -9996,     // the gateway property query failed
  VanyxSmartActivatorKitErrorNoAutoGateway = -9995,     // no gateway allows automatic binding with BLE room
  VanyxSmartActivatorKitErrorManualPage = -9993,        // the manual page address was empty or failed
};

VanyxError vanyxsdk_activatorKitError(int64_t code);

class VanyxSmartPerformanceGatewayService : public VanyxSmartRequest {
 public:
  using PropertyListSuccess = std::function<void(const std::vector<VanyxPerformanceGatewayPropertyPtr>&)>;

  // "vanyx.m.gateway.property.query" 1.0 with {"gwIds": the non-empty ids}. No such id: -10000 at once; an
  // answer that is not an array: -9999.
  void gatewayPropertyGatewayIDList(const std::vector<std::string>& gatewayIds, PropertyListSuccess success,
                                    VanyxFailureError failure);
  // "vanyx.m.gateway.aoturelation.applet.url.query" 1.0; an answer that is not a non-empty text: -10000.
  void fetchMiniAppURLWithSuccess(VanyxSuccessString success, VanyxFailureError failure);
  // "vanyx.m.device.relation.fast.update" 1.0 with {"gwId", "devIds": the whole list}. No property or gateway
  // id: -10000; no ids: -9999; fewer BLE places than non-empty ids: -9998. Success gets the answer as a
  // boolean.
  void autoBindingGateway(const VanyxPerformanceGatewayPropertyPtr& property, const std::vector<std::string>& subDeviceIds,
                          VanyxSuccessBOOL success, VanyxFailureError failure);
};

}  // namespace vanyx
