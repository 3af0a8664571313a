#include "ble/manager/smart_ble_comm_rod_manager.h"

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/smart_ble_local_device.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/core/active_protocols.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

std::shared_ptr<VanyxSmartBLECommRodManagerDelegate> VanyxSmartBLECommRodManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxSmartBLECommRodManager::setDelegate(std::weak_ptr<VanyxSmartBLECommRodManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VanyxSmartBLECommRodManager::connectDevice(const std::shared_ptr<VanyxBLEAdvModel>& device,
                                                const std::string& machineKey, const std::string& schema) {
  connectDevice(device && device->uuid ? *device->uuid : std::string(), machineKey, schema);
}

void VanyxSmartBLECommRodManager::connectDevice(const std::string& uuid, const std::string& machineKey,
                                                const std::string& schema) {
  std::weak_ptr<VanyxSmartBLECommRodManager> weak = weak_from_this();
  auto failOnMain = [weak](const VanyxError& error) {
    vanyxsdk_dispatch_async_on_main_thread([weak, error] {
      auto self = weak.lock();
      if (auto delegate = self ? self->delegate() : nullptr) delegate->deviceConnectedFailWithError(error);
    });
  };
  auto session = uuid.empty() ? nullptr : VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  auto local = session ? std::dynamic_pointer_cast<VanyxLocalBLEActiveProtocol>(session->localActiveMgr()) : nullptr;
  if (!local) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> local connect -> no session", uuid);
    failOnMain(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorNotConnected, "device is not connect"));
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> local connect -> machine key {} chars, schema {} chars", uuid,
             machineKey.size(), schema.size());
  local->configMachineKey(machineKey);
  local->configSchema(schema);
  local->connectDevice(
      session,
      [weak](const Value& deviceSchema) {
        vanyxsdk_dispatch_async_on_main_thread([weak, deviceSchema] {
          auto self = weak.lock();
          if (auto delegate = self ? self->delegate() : nullptr) delegate->deviceUploadSchema(deviceSchema);
        });
      },
      [weak](const std::shared_ptr<VanyxSmartBLELocalDevice>& localDevice) {
        vanyxsdk_dispatch_async_on_main_thread([weak, localDevice] {
          auto self = weak.lock();
          if (auto delegate = self ? self->delegate() : nullptr) delegate->deviceDidConnected(localDevice);
        });
      },
      [uuid, failOnMain](const VanyxError& error) {
        VanyxBLEStatusService::sharedInstance().updateDeviceInfo(uuid, VanyxBLEDeviceStateKnown);
        failOnMain(error);
      });
}

}  // namespace vanyx
