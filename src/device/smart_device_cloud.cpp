// Maintenance and cloud-facing operations of VanyxSmartDevice: rename, record refreshes, removal and reset
// by device type, the active DP query, the wake-up message, raw LAN requests, properties, the location
// report, the operation log, the local-key change and the offline reminder.
#include <cmath>

#include "device/device_channels.h"
#include "device/device_service.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/byte_writer.h"
#include "foundation/crypto/crc.h"
#include "foundation/dispatch.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "foundation/safe_id.h"
#include "mqtt/messaging/messaging_util.h"

namespace vanyx {
namespace {

// Device types that choose a road here.
constexpr uint64_t kCloudOpsDeviceTypeBle = 1;
constexpr uint64_t kCloudOpsDeviceTypeVendorMesh = 6;
constexpr uint64_t kCloudOpsDeviceTypeSigMesh = 12;
constexpr uint64_t kCloudOpsDeviceTypeBeacon = 13;
constexpr uint64_t kCloudOpsDeviceTypeBleFamily = 14;  // handled by the BLE kit with capability bit 10
constexpr uint64_t kCloudOpsBleCapabilityBit = 10;
constexpr uint64_t kCloudOpsActiveQueryAttributeBit = 1;
constexpr uint32_t kLanTypeActiveQuery = 18;
constexpr int64_t kMqttProtocolActiveQuery = 31;

constexpr std::string_view kCloudOpsLocalKeyErrorDomain = "com.vanyx.localKey";

// The process-wide device service of the class operations.
VanyxDeviceService& classDeviceService() {
  static NeverDestroyed<VanyxDeviceService> service;
  return *service;
}

bool cloudOpsMetaFlag(const std::shared_ptr<VanyxSmartDeviceModel>& model, const char* key) {
  if (!model) return false;
  const Value meta = model->meta();
  return meta.is_object() && vanyxsdk_toBool(meta.value(key, Value()));
}

// A BLE device, or a type-14 device that the BLE kit serves.
bool servedByBleKit(const VanyxSmartDeviceModel& model) {
  return model.deviceType() == kCloudOpsDeviceTypeBle ||
         (model.deviceType() == kCloudOpsDeviceTypeBleFamily && model.capabilityIsSupport(kCloudOpsBleCapabilityBit));
}

bool isCloudOpsMeshType(uint64_t type) { return type == kCloudOpsDeviceTypeSigMesh || type == kCloudOpsDeviceTypeVendorMesh; }

VanyxError cloudOpsKitMissingError() { return vanyxDeviceCoreError(VanyxDeviceCoreErrorUnsupported, "device_not_support"); }

// One cloud call through a fresh request object.
void sendDeviceCloudCall(std::string_view apiName, const Value& postData, VanyxSuccessID success,
                         VanyxFailureError failure) {
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(apiName, postData, "1.0", std::move(success), std::move(failure));
}

// Success of a boolean answer, read with the shared conversion (a missing value reads false).
VanyxSuccessID cloudOpsBoolAnswer(VanyxSuccessBOOL success) {
  return [success = std::move(success)](const Value& result) {
    if (success) success(vanyxsdk_toBool(result));
  };
}

}  // namespace

// --- Rename and refresh --------------------------------------------------------------------------------

void VanyxSmartDevice::updateName(const std::string& name, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!cloudOpsMetaFlag(deviceModel(), "isSupportDirectlyDevice")) {
    deviceService()->updateDeviceNameToCloud(devId_, name, std::move(success), std::move(failure));
    return;
  }
  const std::string devId = devId_;
  deviceService()->updateDeviceIcon(
      std::nullopt, devId, name,
      [devId, name, success](const Value&) {
        if (success) success();
        VanyxDeviceCacheService::sharedInstance().updateDeviceNameIconWithDevId(devId, name, std::string());
      },
      std::move(failure));
}

void VanyxSmartDevice::syncWithCloud(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  const int64_t homeId = model ? model->homeId() : 0;
  const std::string devId = devId_;
  deviceService()->updateGatewayDataFromCloud(
      devId, Value{{"gid", homeId}},
      [devId, homeId, success, failure](const std::shared_ptr<VanyxSmartDeviceModel>& fresh) {
        if (!fresh) {
          if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
          return;
        }
        if (fresh->homeId() < 1) fresh->setHomeId(homeId);
        // The cache may complete on its own queue: the app hears of it on main.
        VanyxCoreCacheService::sharedInstance().addDeviceModel(fresh, [devId, success](const auto&) {
          vanyxsdk_dispatch_async_on_main_thread([devId, success] {
            if (success) success();
            VanyxDeviceUtils::gatewayInfoUpdate(devId);
          });
        });
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartDevice::syncDeviceInfoWithDevId(const std::string& devId, VanyxDeviceModelSuccess success,
                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  syncDeviceInfoWithDevId(devId, Value::object(), std::move(success), std::move(failure));
}

void VanyxSmartDevice::syncDeviceInfoWithDevId(const std::string& devId, const Value& userInfo,
                                               VanyxDeviceModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  Value info = userInfo.is_object() ? userInfo : Value::object();
  int64_t gid = vanyxsdk_toInt(info.value("gid", Value()));
  if (gid < 1) {
    auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    if (cached && cached->homeId() > 0) gid = cached->homeId();
  }
  info["gid"] = gid;
  classDeviceService().updateGatewayDataFromCloud(
      devId, info,
      [gid, success](const std::shared_ptr<VanyxSmartDeviceModel>& fresh) {
        if (fresh && fresh->homeId() < 1) fresh->setHomeId(gid);
        if (success) success(fresh);
      },
      std::move(failure));
}

void VanyxSmartDevice::syncSubDeviceInfoWithGatewayId(const std::string& gwId, const std::string& devId,
                                                      VanyxDeviceModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  classDeviceService().getGatewaySubDeviceInfoWithGwId(gwId, devId, std::move(success), std::move(failure));
}

void VanyxSmartDevice::syncSubDeviceLocalKeyWithGatewayId(const std::string& gwId,
                                                          const std::vector<std::string>& nodeIds,
                                                          VanyxSuccessID success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  classDeviceService().updateDeviceLocalKey(gwId, nodeIds, std::move(success), std::move(failure));
}

void VanyxSmartDevice::getSubDeviceListFromCloudWithSuccess(VanyxDeviceModelListSuccess success,
                                                            VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  deviceService()->getGatewaySubDeviceListWithGwId(devId_, std::move(success), std::move(failure));
}

// --- Removal and reset ---------------------------------------------------------------------------------

void VanyxSmartDevice::remove(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  if (cloudOpsMetaFlag(model, "isSupportDirectlyDevice")) {
    deviceService()->removeLocalDevice(devId_, std::move(success), std::move(failure));
    return;
  }
  if (model && (servedByBleKit(*model) || model->isOriginMatter())) {
    // The BLE kit removes the device in the cloud itself; the Matter kit owns its devices.
    auto kit = batchedDevice();
    if (!kit) {
      if (failure) failure(cloudOpsKitMissingError());
      return;
    }
    kit->remove(std::move(success), std::move(failure));
    return;
  }
  if (model && model->deviceType() == kCloudOpsDeviceTypeBeacon && !model->isVirtualDevice()) {
    // The beacon kit resets the device over advertising; whatever its outcome, the cloud removal decides.
    const std::string devId = devId_;
    auto removeInCloud = [devId, success, failure] {
      std::make_shared<VanyxDeviceService>()->removeDevice(devId, false, success, failure);
    };
    auto kit = batchedDevice();
    if (!kit) {
      removeInCloud();
      return;
    }
    kit->remove(removeInCloud, [removeInCloud](const VanyxError&) { removeInCloud(); });
    return;
  }
  deviceService()->removeDevice(devId_, false, std::move(success), std::move(failure));
  if (model && isCloudOpsMeshType(model->deviceType()) && !model->isVirtualDevice()) {
    // The mesh kit resets or drops the node at once; its outcome is not reported.
    if (auto kit = batchedDevice()) kit->remove(nullptr, nullptr);
  }
}

void VanyxSmartDevice::resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  if (model && servedByBleKit(*model)) {
    auto kit = batchedDevice();
    if (!kit) {
      if (failure) failure(cloudOpsKitMissingError());
      return;
    }
    kit->resetFactory(std::move(success), std::move(failure));
    return;
  }
  if (model && !model->isVirtualDevice() &&
      (model->deviceType() == kCloudOpsDeviceTypeBeacon || isCloudOpsMeshType(model->deviceType()))) {
    // The kit's reset is started and not awaited; the cloud reset reports.
    if (auto kit = batchedDevice()) kit->resetFactory([] {}, [](const VanyxError&) {});
  }
  deviceService()->resetFactory(devId_, std::move(success), std::move(failure));
}

void VanyxSmartDevice::removeFromCloud(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  deviceService()->removeDevice(devId_, false, std::move(success), std::move(failure));
}

void VanyxSmartDevice::resetFactoryFromCloud(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  deviceService()->resetFactory(devId_, std::move(success), std::move(failure));
}

// --- Device messages -----------------------------------------------------------------------------------

void VanyxSmartDevice::getInitiativeQueryDpsInfoWithDpsArray(const std::optional<Value>& dpIds,
                                                             VanyxSuccessID success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  const bool isSubDevice = model && !model->parentId().empty();
  auto gateway = isSubDevice ? VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(model->parentId())
                             : model;
  if (!gateway || !gateway->devAttributeIsSupport(kCloudOpsActiveQueryAttributeBit)) {
    if (failure) failure(cloudOpsKitMissingError());
    return;
  }
  Value body = Value::object();
  body["dpId"] = dpIds && dpIds->is_array() ? *dpIds : Value::array();
  std::string target = devId_;
  if (isSubDevice) {
    body["cid"] = Value::array({VanyxGatewayNodeId::ofRecord(*model).text()});
    target = model->parentId();
  }
  if (model->isLocalOnline() || gateway->isLocalOnline()) {
    auto& request = vanyxDeviceChannels().lanTcpRequest;
    if (!request) {
      if (failure) failure(device_channels::missingService("LAN service unavailable"));
      return;
    }
    request(target, kLanTypeActiveQuery, body, std::move(success), std::move(failure));
    return;
  }
  auto& publish = vanyxDeviceChannels().publishMessage;
  if (!publish) {
    if (failure) failure(device_channels::missingService("device message service unavailable"));
    return;
  }
  publish(
      body, target, kMqttProtocolActiveQuery,
      [success] {
        if (success) success(Value());
      },
      std::move(failure));
}

void VanyxSmartDevice::awakeDeviceWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  // The id becomes part of a topic: one that could change the topic's meaning is refused.
  if (!vanyxsdk_isSafeId(devId_)) {
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
    return;
  }
  auto model = deviceModel();
  const std::string localKey = model ? model->localKey() : std::string();
  const uint32_t crc = vanyxsdk_crc32(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(localKey.data()), localKey.size()));
  ByteWriter payload;
  payload.u32be(crc);
  auto& publish = vanyxDeviceChannels().mqttPublishRaw;
  if (!publish) {
    if (failure) failure(device_channels::missingService("MQTT channel unavailable"));
    return;
  }
  publish(payload.take(), "m/w/" + devId_, std::move(success), std::move(failure));
}

void VanyxSmartDevice::publishMessageInLanWithBody(const Value& body, uint32_t type, VanyxSuccessDict success,
                                                   VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  const std::string target = model && !model->parentId().empty() ? model->parentId() : devId_;
  auto& request = vanyxDeviceChannels().lanTcpRequest;
  if (!request) {
    if (failure) failure(device_channels::missingService("LAN service unavailable"));
    return;
  }
  request(target, type, body, std::move(success), std::move(failure));
}

// --- Direct cloud calls --------------------------------------------------------------------------------

void VanyxSmartDevice::getDevPropertyWithSuccess(VanyxSuccessDict success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  deviceService()->requestWithApiName(
      "s.m.dev.property.get", Value{{"devId", devId_}, {"gwId", devId_}}, "1.0",
      [success](const Value& result) {
        if (success) success(result.is_object() ? result : Value::object());
      },
      std::move(failure));
}

void VanyxSmartDevice::setDevPropertyWithCode(const std::string& code, const Value& value, VanyxSuccessBOOL success,
                                              VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  deviceService()->requestWithApiName("s.m.dev.property.save",
                                      Value{{"devId", devId_}, {"gwId", devId_}, {"code", code}, {"value", value}},
                                      "1.0", cloudOpsBoolAnswer(std::move(success)), std::move(failure));
}

void VanyxSmartDevice::syncLocationToDeviceWithSucecess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  deviceService()->reportLocationWithDeviceId(devId_, std::move(success), std::move(failure));
}

void VanyxSmartDevice::queryDeviceOperateLogWithDpIds(const Value& dpIds, int64_t offset, int64_t limit,
                                                      double startTime, double endTime, bool isASC,
                                                      VanyxSuccessID success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  std::string joined;
  if (dpIds.is_array()) {
    for (const auto& id : dpIds) {
      if (!joined.empty()) joined += ",";
      joined += vanyxsdk_toString(id);
    }
  }
  auto milliseconds = [](double seconds) { return static_cast<int64_t>(std::trunc(seconds)) * 1000; };
  // The cloud's contract reads the flag the other way round: ascending asks for "DESC".
  const char* sortType = isASC ? "DESC" : "ASC";
  sendDeviceCloudCall("vanyx.m.smart.operate.all.log",
                      Value{{"devId", devId_},
                            {"dpIds", joined},
                            {"offset", offset},
                            {"limit", limit},
                            {"startTime", milliseconds(startTime)},
                            {"endTime", milliseconds(endTime)},
                            {"sortType", sortType}},
                      std::move(success), std::move(failure));
}

void VanyxSmartDevice::updateLocalKeySuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (!cloudOpsMetaFlag(deviceModel(), "supportLocalKeyChange")) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "VanyxSmartDevice: update local key failed");
    if (failure) failure(VanyxError(std::string(kCloudOpsLocalKeyErrorDomain), -1, "not support"));
    return;
  }
  sendDeviceCloudCall(
      "vanyx.m.device.local.key.change", Value{{"devId", devId_}},
      [success](const Value&) {
        VANYX_LOGI(kVanyxSmartKitLogModule, "VanyxSmartDevice: update local key success");
        if (success) success();
      },
      [failure](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartKitLogModule, "VanyxSmartDevice: update local key failed");
        if (failure) failure(error);
      });
}

void VanyxSmartDevice::getOfflineReminderSupportStatusWithSuccess(VanyxSuccessBOOL success,
                                                                  VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sendDeviceCloudCall(
      "vanyx.m.linkage.dynamic.configuration", Value{{"entityType", 1}, {"entityId", devId_}},
      [success](const Value& result) {
        if (success) success(result.is_object() && vanyxsdk_toBool(result.value("offlineReminder", Value())));
      },
      std::move(failure));
}

void VanyxSmartDevice::getOfflineReminderStatusWithSuccess(VanyxSuccessBOOL success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sendDeviceCloudCall(
      "vanyx.m.linkage.quick.function.list", Value{{"devId", devId_}, {"functionType", 2}},
      [success](const Value& result) {
        const bool enabled = result.is_array() && !result.empty() && result[0].is_object() &&
                             vanyxsdk_toBool(result[0].value("enabled", Value()));
        if (success) success(enabled);
      },
      std::move(failure));
}

void VanyxSmartDevice::setOfflineReminderStatus(bool enabled, VanyxSuccessBOOL success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  sendDeviceCloudCall("vanyx.m.linkage.quick.function.switch",
                      Value{{"enable", enabled}, {"devId", devId_}, {"dpId", 0}, {"functionType", 2}},
                      cloudOpsBoolAnswer(std::move(success)), std::move(failure));
}

}  // namespace vanyx
