// Connection and accessory control of VanyxSmartDevice: opening and closing the local link of BLE, mesh and
// beacon devices through their kit object, and the remote controls a BLE-family device pairs with (recorded
// in the cloud first, then written to the device by the kit).
#include "device/device_connect_models.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"
#include "foundation/host_completion.h"
#include "foundation/json.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

constexpr uint64_t kConnectDeviceTypeBle = 1;
constexpr uint64_t kConnectDeviceTypeVendorMesh = 6;
constexpr uint64_t kConnectDeviceTypeSigMesh = 12;
constexpr uint64_t kConnectDeviceTypeBeacon = 13;
constexpr uint64_t kConnectDeviceTypeBleFamily = 14;
constexpr uint64_t kConnectBleCapabilityBit = 10;

bool isConnectMatter(const VanyxSmartDeviceModel& model) {
  return model.isOriginMatter() || model.isVanyxWIFIMatterDevice();
}

// The devices whose local link the kit object opens: BLE, real meshes and beacons, BLE-family devices.
bool hasConnectKitRoad(const VanyxSmartDeviceModel& model) {
  const uint64_t type = model.deviceType();
  if (type == kConnectDeviceTypeBle) return true;
  if (type == kConnectDeviceTypeBleFamily) return model.capabilityIsSupport(kConnectBleCapabilityBit);
  return !model.isVirtualDevice() && (type == kConnectDeviceTypeVendorMesh || type == kConnectDeviceTypeSigMesh ||
                                      type == kConnectDeviceTypeBeacon);
}

// The host type code the cloud keeps for the device the remote controls belong to.
int64_t remoteControlHostType(const std::string& deviceId) {
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(deviceId);
  const uint64_t type = model ? model->deviceType() : 0;
  if (type == kConnectDeviceTypeBeacon) return 4;
  if (type == kConnectDeviceTypeSigMesh) return 5;
  if (type == kConnectDeviceTypeBle) return 6;
  return 3;
}

VanyxError connectUnsupportedError() {
  return vanyxDeviceCoreError(VanyxDeviceCoreErrorUnsupported, "device_not_support");
}

bool hasRemoteControls(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params) {
  return params && !params->remoteControlList.empty() && params->remoteControlList.front();
}

VanyxError invalidRemoteControlParams() { return vanyxsdk_errorWithErrorCode(-1, "Invalidate RemoteControlAuthParams"); }

}  // namespace

std::vector<VanyxSmartRemoteResponseModel> VanyxSmartRemoteResponseModel::listFromJSON(const Value& list) {
  std::vector<VanyxSmartRemoteResponseModel> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    VanyxSmartRemoteResponseModel m;
    m.flag = vanyxsdk_toUInt(item.value("flag", Value()));
    m.success = vanyxsdk_toBool(item.value("success", Value()));
    m.type = vanyxsdk_toUInt(item.value("type", Value()));
    m.mac = vanyxsdk_toString(item.value("mac", Value()));
    out.push_back(std::move(m));
  }
  return out;
}

// --- Connection ----------------------------------------------------------------------------------------

void VanyxSmartDevice::connectDeviceWithParams(const VanyxDeviceConnectParams& params, VanyxSuccessHandler success,
                                               VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  if (model && isConnectMatter(*model)) {
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMatterUnsupported, "matter device not supported"));
    return;
  }
  // The vendor mesh kit has no link of its own to open; devices without a kit road have none either.
  auto kit = model && hasConnectKitRoad(*model) && model->deviceType() != kConnectDeviceTypeVendorMesh
                 ? batchedDevice()
                 : nullptr;
  if (!kit) {
    if (failure) failure(connectUnsupportedError());
    return;
  }
  kit->connectDeviceWithParams(params, std::move(success), std::move(failure));
}

void VanyxSmartDevice::disconnect(const VanyxDeviceDisconnectParams& params) {
  auto model = deviceModel();
  if (!model || isConnectMatter(*model) || !hasConnectKitRoad(*model)) return;
  if (auto kit = batchedDevice()) kit->disconnect(params);
}

// --- Remote controls -----------------------------------------------------------------------------------

void VanyxSmartDevice::handleRemoteControlGroup(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  const int64_t handleType = params ? params->remoteControlHandleType : -1;
  if (handleType == kVanyxRemoteControlHandleAuth) {
    authDeviceFittingWithParams(params, std::move(success), std::move(failure));
    return;
  }
  if (handleType != kVanyxRemoteControlHandleRemoveGroup) {
    if (failure) failure(connectUnsupportedError());
    return;
  }
  std::weak_ptr<VanyxSmartDevice> weak = weak_from_this();
  removeCloudGroupWithRemoteControlModel(
      params,
      [weak, params, success, failure](bool removed) {
        if (!removed) {
          if (failure) failure(vanyxsdk_errorWithErrorCode(-1, "network result error"));
          return;
        }
        if (auto self = weak.lock()) self->handleLocalGroupWithRemoteControlModel(params, nullptr, nullptr);
        if (success) success();
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartDevice::authDeviceFittingWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                                   VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  std::weak_ptr<VanyxSmartDevice> weak = weak_from_this();
  authFittingClouldWithParams(
      params,
      [weak, params, success](const Value& answer) {
        if (params) {
          for (const auto& entry : VanyxSmartRemoteResponseModel::listFromJSON(answer)) {
            for (const auto& control : params->remoteControlList) {
              if (control && control->mac == entry.mac) {
                control->isSuccess = entry.success;
                break;
              }
            }
          }
        }
        auto self = weak.lock();
        if (self) self->authFittingLocalWithParams(params, true);
        // The local step was handed over: the caller hears of it once.
        if (success) success();
      },
      [weak, params, failure](const VanyxError& error) {
        if (failure) failure(error);
        if (auto self = weak.lock()) self->authFittingLocalWithParams(params, false);
      });
}

void VanyxSmartDevice::authFittingClouldWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                                   VanyxSuccessID success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value relation = Value::array();
  const std::string deviceId = params ? params->deviceId : std::string();
  if (params) {
    for (const auto& control : params->remoteControlList) {
      if (!control) continue;
      relation.push_back(
          Value{{"mac", control->mac}, {"s1", control->authDeviceS1}, {"group", control->groupId}, {"type", control->type}});
    }
  }
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName("m.rc.brm.active.report.batch",
                              Value{{"devId", deviceId},
                                    {"type", remoteControlHostType(deviceId)},
                                    {"relation", vanyxsdk_JSONString(relation).value_or("[]")}},
                              "1.0", std::move(success), std::move(failure));
}

void VanyxSmartDevice::authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                                  bool cloudResult) {
  if (auto kit = batchedDevice()) kit->authFittingLocalWithParams(params, cloudResult);
}

void VanyxSmartDevice::removeCloudGroupWithRemoteControlModel(
    const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params, VanyxSuccessBOOL success,
    VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!hasRemoteControls(params)) {
    if (failure) failure(invalidRemoteControlParams());
    return;
  }
  Value post{{"devId", devId_}, {"bizType", 0}, {"type", remoteControlHostType(params->deviceId)}};
  const std::string key = params->remoteControlList.front()->devId;
  if (!key.empty()) post["key"] = key;
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      "vanyx.m.device.fittings.single.delete", post, "1.0",
      [success](const Value& result) {
        if (success) success(!result.is_null());
      },
      std::move(failure));
}

void VanyxSmartDevice::handleLocalGroupWithRemoteControlModel(
    const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params, VanyxSuccessID success,
    VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!hasRemoteControls(params)) {
    if (failure) failure(invalidRemoteControlParams());
    return;
  }
  auto kit = batchedDevice();
  if (!kit) {
    if (failure) failure(connectUnsupportedError());
    return;
  }
  kit->handleLocalGroupWithRemoteControlModel(params, std::move(success), std::move(failure));
}

}  // namespace vanyx
