// VanyxSmartPerformanceGateway: after a pairing, decides whether the home's new devices can be bound to a
// gateway of the home: automatically when exactly one gateway allows it and has BLE room for every
// bindable sub-device (none of them a plain BLE device that needs the manual road), otherwise through a
// manual binding page whose address the cloud supplies. Keeps no state between calls besides its service;
// completions run on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_model/records/device_model.h"
#include "foundation/blocks.h"
#include "foundation/error.h"
#include "pairing/activators/performance_gateway_models.h"

namespace vanyx {

class VanyxSmartPerformanceGatewayService;

// Completion statuses of the binding decision.
enum VanyxSmartPerformanceGatewayStatus : int64_t {
  VanyxSmartPerformanceGatewayStatusFailure = 0,     // info.error
  VanyxSmartPerformanceGatewayStatusAutoBind = 1,    // info.gatewayProperty, info.subDeviceIDList
  VanyxSmartPerformanceGatewayStatusManualBind = 2,  // info.miniAppURL
};

// The information dictionary of a completion: {"error"}, {"gatewayProperty", "subDeviceIDList"} or
// {"miniAppURL"}, as the status says.
struct VanyxSmartPerformanceGatewayInfo {
  std::optional<VanyxError> error;
  VanyxPerformanceGatewayPropertyPtr gatewayProperty;
  std::vector<std::string> subDeviceIDList;
  std::string miniAppURL;
};

// {"gateways": bindable gateways, "subDevices": bindable sub-devices}.
struct VanyxSmartPerformanceGatewayDevices {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> gateways;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> subDevices;
};

class VanyxSmartPerformanceGateway {
 public:
  using Completion = std::function<void(int64_t status, const VanyxSmartPerformanceGatewayInfo& info)>;
  using DeviceList = std::vector<std::shared_ptr<VanyxSmartDeviceModel>>;

  VanyxSmartPerformanceGateway();
  ~VanyxSmartPerformanceGateway();

  // True when at least one of the paired devices can be bound (as a gateway or a sub-device).
  static bool shouldBindForSuccessActivatorDevices(const DeviceList& devices);
  // The decision for the devices of the home `homeId`.
  void autoBindRoomDevicesWithRoomID(int64_t homeId, Completion complete);
  // The manual binding page: status 2 with its address, or 0 with -9993.
  void gotoManualBindMiniAppWithComplete(Completion complete);
  // Automatic binding of the sub-devices to the gateway (the service's checks apply).
  void autoBindingGateway(const VanyxPerformanceGatewayPropertyPtr& property, const std::vector<std::string>& subDeviceIds,
                          VanyxSuccessBOOL success, VanyxFailureError failure);

  // Properties that allow automatic binding and have room for at least one BLE sub-device.
  static std::vector<VanyxPerformanceGatewayPropertyPtr> filtePerformanceGatewayWithProperty(
      const std::vector<VanyxPerformanceGatewayPropertyPtr>& properties);
  // Bindable gateways and sub-devices; devices without an id are skipped, a device that qualifies as a
  // sub-device is listed only there.
  static VanyxSmartPerformanceGatewayDevices mapAutoBindDevicesWithRoomDevices(const DeviceList& devices);
  // Their ids in order; none for an empty list.
  static std::optional<std::vector<std::string>> deviceIDListWithDeviceList(const DeviceList& devices);
  // {"error": the code in "vanyxsmart.activatorkit"}.
  static VanyxSmartPerformanceGatewayInfo errorUserInfoWithCode(int64_t code);

  VanyxSmartPerformanceGatewayService& service();

 private:
  const std::shared_ptr<VanyxSmartPerformanceGatewayService>& sharedService();

  std::shared_ptr<VanyxSmartPerformanceGatewayService> service_;
};

}  // namespace vanyx
