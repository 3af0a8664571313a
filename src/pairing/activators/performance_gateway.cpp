#include "pairing/activators/performance_gateway.h"

#include <fmt/ranges.h>

#include "foundation/log.h"
#include "home/api/smart_home.h"
#include "pairing/activators/device_model_performance_gateway.h"
#include "pairing/activators/performance_gateway_service.h"
#include "pairing/pairing_log.h"

namespace vanyx {

VanyxSmartPerformanceGateway::VanyxSmartPerformanceGateway() = default;
VanyxSmartPerformanceGateway::~VanyxSmartPerformanceGateway() = default;

namespace {

// The manual road on a given service: the calls hold the service, so a decision still running when its
// object is dropped ends normally.
void performanceGatewayManualPage(const std::shared_ptr<VanyxSmartPerformanceGatewayService>& service,
                                  VanyxSmartPerformanceGateway::Completion complete) {
  service->fetchMiniAppURLWithSuccess(
      [complete, service](const std::string& url) {
        VanyxSmartPerformanceGatewayInfo info;
        info.miniAppURL = url;
        if (complete) complete(VanyxSmartPerformanceGatewayStatusManualBind, info);
      },
      [complete, service](const VanyxError&) {
        if (complete) {
          complete(VanyxSmartPerformanceGatewayStatusFailure,
                   VanyxSmartPerformanceGateway::errorUserInfoWithCode(VanyxSmartActivatorKitErrorManualPage));
        }
      });
}

}  // namespace

VanyxSmartPerformanceGatewayService& VanyxSmartPerformanceGateway::service() { return *sharedService(); }

const std::shared_ptr<VanyxSmartPerformanceGatewayService>& VanyxSmartPerformanceGateway::sharedService() {
  if (!service_) service_ = std::make_shared<VanyxSmartPerformanceGatewayService>();
  return service_;
}

bool VanyxSmartPerformanceGateway::shouldBindForSuccessActivatorDevices(const DeviceList& devices) {
  for (const auto& device : devices) {
    if (device && vanyxsdk_canBeBind(*device)) return true;
  }
  return false;
}

std::vector<VanyxPerformanceGatewayPropertyPtr> VanyxSmartPerformanceGateway::filtePerformanceGatewayWithProperty(
    const std::vector<VanyxPerformanceGatewayPropertyPtr>& properties) {
  std::vector<VanyxPerformanceGatewayPropertyPtr> out;
  for (const auto& property : properties) {
    if (property && property->gwAutoRelation && property->bluRoom() >= 1) out.push_back(property);
  }
  return out;
}

VanyxSmartPerformanceGatewayDevices VanyxSmartPerformanceGateway::mapAutoBindDevicesWithRoomDevices(
    const DeviceList& devices) {
  VanyxSmartPerformanceGatewayDevices out;
  for (const auto& device : devices) {
    if (!device || device->devId().empty()) continue;
    if (vanyxsdk_canBeBindSubDevice(*device)) {
      out.subDevices.push_back(device);
    } else if (vanyxsdk_canBeBindGateway(*device)) {
      out.gateways.push_back(device);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> VanyxSmartPerformanceGateway::deviceIDListWithDeviceList(
    const DeviceList& devices) {
  if (devices.empty()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& device : devices) ids.push_back(device ? device->devId() : std::string());
  return ids;
}

VanyxSmartPerformanceGatewayInfo VanyxSmartPerformanceGateway::errorUserInfoWithCode(int64_t code) {
  VanyxSmartPerformanceGatewayInfo info;
  info.error = vanyxsdk_activatorKitError(code);
  return info;
}

void VanyxSmartPerformanceGateway::gotoManualBindMiniAppWithComplete(Completion complete) {
  performanceGatewayManualPage(sharedService(), std::move(complete));
}

void VanyxSmartPerformanceGateway::autoBindRoomDevicesWithRoomID(int64_t homeId, Completion complete) {
  auto fail = [complete](int64_t code) {
    if (complete) complete(VanyxSmartPerformanceGatewayStatusFailure, errorUserInfoWithCode(code));
  };
  auto home = homeId == 0 ? nullptr : VanyxSmartHome::homeWithHomeId(homeId);
  if (!home || !home->homeModel()) return fail(VanyxSmartActivatorKitErrorNoHomeOrGateway);
  const auto devices = home->deviceList();
  if (devices.empty()) return fail(VanyxSmartActivatorKitErrorNoDevices);

  const auto split = mapAutoBindDevicesWithRoomDevices(devices);
  const auto gatewayIds = deviceIDListWithDeviceList(split.gateways).value_or(std::vector<std::string>{});
  const auto subDeviceIds = deviceIDListWithDeviceList(split.subDevices).value_or(std::vector<std::string>{});
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[performanceGateway] gateways {} sub-devices {}", gatewayIds, subDeviceIds);
  if (gatewayIds.empty()) return fail(VanyxSmartActivatorKitErrorNoGatewayRoom);
  if (subDeviceIds.empty()) return fail(VanyxSmartActivatorKitErrorNoSubDevice);

  bool needsManualRoad = false;
  for (const auto& device : split.subDevices) needsManualRoad = needsManualRoad || vanyxsdk_gatewayBindType(*device) == 1;

  auto service = sharedService();
  service->gatewayPropertyGatewayIDList(
      gatewayIds,
      [service, complete, fail, subDeviceIds, needsManualRoad](const std::vector<VanyxPerformanceGatewayPropertyPtr>& list) {
        const auto usable = filtePerformanceGatewayWithProperty(list);
        if (usable.empty()) return fail(VanyxSmartActivatorKitErrorNoAutoGateway);
        const auto& only = usable.front();
        if (usable.size() == 1 && only->bluRoom() >= static_cast<int64_t>(subDeviceIds.size()) && !needsManualRoad) {
          VanyxSmartPerformanceGatewayInfo info;
          info.gatewayProperty = only;
          info.subDeviceIDList = subDeviceIds;
          if (complete) complete(VanyxSmartPerformanceGatewayStatusAutoBind, info);
          return;
        }
        performanceGatewayManualPage(service, complete);
      },
      [fail](const VanyxError&) { fail(VanyxSmartActivatorKitErrorPropertyQuery); });
}

void VanyxSmartPerformanceGateway::autoBindingGateway(const VanyxPerformanceGatewayPropertyPtr& property,
                                                      const std::vector<std::string>& subDeviceIds,
                                                      VanyxSuccessBOOL success, VanyxFailureError failure) {
  service().autoBindingGateway(property, subDeviceIds, std::move(success), std::move(failure));
}

}  // namespace vanyx
