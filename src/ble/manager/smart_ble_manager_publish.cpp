// The BLE manager's data publishing beyond DP commands: the three kinds of transparent data, the phone's
// system time, sized sub-package sending and the advertisement-to-session match.
#include "ble/frame/ble_device_error.h"
#include "ble/frame/packet_service.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/manager/ble_time_stamp.h"
#include "ble/core/config_protocol.h"
#include "ble/session/device_info.h"
#include "ble/session/secret_new_config.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

constexpr int32_t kPublishNotConnect = 124;
constexpr uint64_t kPublishDeviceTypeBle = 1;
constexpr uint64_t kPublishTransparentType = 35;
constexpr uint64_t kPublishIoTTransparentType = 32794;
constexpr uint64_t kPublishSystemTimeType = 8013;
constexpr uint64_t kPublishCapabilityBle = 10;
constexpr uint64_t kPublishCapabilityWifi = 0;

VanyxError publishNotConnect() {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(kPublishNotConnect, "device is not connect");
}

void publishFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

VanyxSuccessHandler publishSucceedOnMain(VanyxSuccessHandler success) {
  return [success = std::move(success)] {
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
  };
}

VanyxFailureError publishFailureOnMain(VanyxFailureError failure) {
  return [failure = std::move(failure)](const VanyxError& error) { publishFailOnMain(failure, error); };
}

struct PublishTarget {
  std::shared_ptr<VanyxSmartDeviceModel> model;
  VanyxBLEDevicePtr session;
};

PublishTarget publishTargetOf(const std::string& devId) {
  PublishTarget target;
  target.model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (target.model) {
    target.session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(target.model->uuid(),
                                                                                    target.model->mac());
  }
  return target;
}

}  // namespace

void VanyxSmartBLEManager::publishBleTransparentDataWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data,
                                                                   VanyxBLEDataSuccess success,
                                                                   VanyxFailureError failure) {
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    publishFailOnMain(failure, publishNotConnect());
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> transparent data -> {} bytes", device->uuid(), data.size());
  config->publishCommandWithDeviceInfo(
      device, kPublishTransparentType, data,
      [success = std::move(success)](const Bytes& reply) {
        if (success) vanyxsdk_dispatch_async_on_main_thread([success, reply] { success(reply); });
      },
      publishFailureOnMain(std::move(failure)));
}

void VanyxSmartBLEManager::publishBleTransparentDataWithUUID(const std::string& uuid, const Bytes& data,
                                                             VanyxBLEDataSuccess success, VanyxFailureError failure) {
  publishBleTransparentDataWithDeviceInfo(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid), data,
                                          std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::publishBleTransparentData(const std::string& devId, const Bytes& data,
                                                     VanyxBLEDataSuccess success, VanyxFailureError failure) {
  const auto target = publishTargetOf(devId);
  if (!target.model ||
      (!deviceStatueWithUUID(target.model->uuid()) && target.model->deviceType() == kPublishDeviceTypeBle)) {
    publishFailOnMain(failure, publishNotConnect());
    return;
  }
  publishBleTransparentDataWithDeviceInfo(target.session, data, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::publishIoTTransparentData(const Bytes& data, const std::string& devId,
                                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto target = publishTargetOf(devId);
  if (!target.model ||
      (!deviceStatueWithUUID(target.model->uuid()) && target.model->deviceType() == kPublishDeviceTypeBle) ||
      !target.session) {
    publishFailOnMain(failure, publishNotConnect());
    return;
  }
  auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(target.session->configManager());
  if (!secret) {
    publishFailOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorCommandFailed));
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> IoT transparent data -> {} bytes", target.model->uuid(), data.size());
  secret->publishIoTTransparentDataWithDeviceInfo(target.session, kPublishIoTTransparentType, data,
                                                  publishSucceedOnMain(std::move(success)),
                                                  publishFailureOnMain(std::move(failure)));
}

void VanyxSmartBLEManager::publishTransparentData(const Bytes& data, const std::string& devId,
                                                  VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto target = publishTargetOf(devId);
  const bool dualMode = target.model && target.model->capabilityIsSupport(kPublishCapabilityBle) &&
                        target.model->capabilityIsSupport(kPublishCapabilityWifi);
  if (!target.model ||
      (!deviceStatueWithUUID(target.model->uuid()) &&
       (target.model->deviceType() == kPublishDeviceTypeBle || dualMode)) ||
      !target.session) {
    publishFailOnMain(failure, publishNotConnect());
    return;
  }
  auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(target.session->configManager());
  if (!secret) {
    publishFailOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorCommandFailed));
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> app transparent data -> {} bytes", target.model->uuid(), data.size());
  secret->publishTransparentDataWithDeviceInfo(target.session, data, publishSucceedOnMain(std::move(success)),
                                               publishFailureOnMain(std::move(failure)));
}

void VanyxSmartBLEManager::publishSystemTimeWithDeviceId(const std::string& devId) {
  const auto target = publishTargetOf(devId);
  if (!target.session || !target.model) return;
  // A device the cloud reaches keeps the cloud's time; only a device reachable over BLE alone gets the phone's.
  if (!target.model->isOnline() || target.model->isCloudOnline()) return;
  auto config = target.session->configManager();
  if (!config) return;
  config->publishCommandWithDeviceInfo(target.session, kPublishSystemTimeType, VanyxBLETimeStamp::getSystemTimeDataToBLE(),
                                       0, false, nullptr, nullptr);
}

void VanyxSmartBLEManager::sendPacketInfoWithDev(const VanyxBLEDevicePtr& device, const Bytes& data, uint64_t type,
                                                 int64_t packageMaxSize, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  packetService()->sendDeviceActiveInfo(device, data, type, packageMaxSize, std::move(success), std::move(failure));
}

bool VanyxSmartBLEManager::pairBLEAdvertisingData(const Bytes& advertisementData) {
  auto advertisement = VanyxBLECommonMethod::getAdvertisementData(advertisementData);
  if (!advertisement) return false;
  auto peripheral = VanyxBLEPeripheral::initWithCBPeripheral(nullptr);
  peripheral->setAdvertisingData(*advertisement);
  const auto uuid = VanyxBLEDeviceInfo::getDeviceUUIDWithPeripheral(peripheral);
  return uuid && !uuid->empty() && VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(*uuid) != nullptr;
}

}  // namespace vanyx
