// The manager's file transfer by device id: the online check, the session look-up and the hand-over to the
// Security session's transfer, with every block moved to the main queue.
#include "ble/frame/ble_device_error.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/session/secret_new_config.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"

namespace vanyx {

namespace {

constexpr int32_t kManagerFileNotOnline = 124;

// The model of a device id and the registry's session for it (either may be none).
std::pair<std::shared_ptr<VanyxSmartDeviceModel>, VanyxBLEDevicePtr> managerFileTarget(const std::string& devId) {
  auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto model = smartDevice ? smartDevice->deviceModel() : nullptr;
  if (!model) return {nullptr, nullptr};
  return {model, VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac())};
}

}  // namespace

void VanyxSmartBLEManager::publishFileWithDevId(const std::string& devId, int64_t fileId,
                                                const std::string& fileIdentifier, int64_t fileVersion,
                                                const Bytes& fileData, uint32_t fileType,
                                                std::function<void(float)> progressBlock, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  auto fail = [failure](const VanyxError& error) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  };
  auto [model, device] = managerFileTarget(devId);
  if (!model || !deviceStatueWithUUID(model->uuid())) {
    return fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(kManagerFileNotOnline, "device is not connect"));
  }
  auto config = device ? std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(device->configManager()) : nullptr;
  if (!device) return fail(vanyxsdk_errorWithCodeString("-1", "Device info is nil !"));
  if (!config) {
    // Only the Security session sends files.
    return fail(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "file transfer not offered"));
  }
  config->publishFileWithDeviceInfo(
      device, fileId, fileIdentifier, fileVersion, fileData, fileType,
      [progressBlock](float progress) {
        if (progressBlock) vanyxsdk_dispatch_async_on_main_thread([progressBlock, progress] { progressBlock(progress); });
      },
      [success] {
        if (success) vanyxsdk_dispatch_async_on_main_thread(success);
      },
      fail);
}

void VanyxSmartBLEManager::publishFileWithDevId(const std::string& devId, int64_t fileId,
                                                const std::string& fileIdentifier, int64_t fileVersion,
                                                const Bytes& fileData, std::function<void(float)> progressBlock,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  publishFileWithDevId(devId, fileId, fileIdentifier, fileVersion, fileData, 0, std::move(progressBlock),
                       std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::stopFileTransfer(const std::string& devId) {
  auto [model, device] = managerFileTarget(devId);
  if (!model || !device || !deviceStatueWithUUID(model->uuid())) return;
  if (auto config = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(device->configManager())) {
    config->stopFileTransfer(device);
  }
}

}  // namespace vanyx
