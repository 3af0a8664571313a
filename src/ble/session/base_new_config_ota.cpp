// The sessions' firmware-update entry points: each hands the call to the run the BLE extras installed.
#include "ble/session/status_service.h"
#include "ble/session/base_new_config.h"
#include "ble/session/classic_new_config.h"
#include "ble/session/plus_new_config.h"
#include "ble/session/secret_new_config.h"
#include "ble/session/session_ota_hooks.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"

namespace vanyx {

namespace {

void sessionOtaNotOffered(VanyxFailureError failure) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread(
      [failure = std::move(failure)] { failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "not offered")); });
}

}  // namespace

void VanyxBLEBaseNewConfig::sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr&, const std::string&, const Bytes&,
                                                      uint32_t, const std::string&, VanyxSuccessHandler,
                                                      VanyxFailureError failure) {
  sessionOtaNotOffered(std::move(failure));
}

void VanyxBLEBaseNewConfig::sendVersionOneOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& otaData,
                                                                uint32_t otaType, const std::string& otaVersion,
                                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  auto hook = vanyxBLESessionOTAHooks().versionOneOTAPack;
  if (!hook) return sessionOtaNotOffered(std::move(failure));
  hook(shared_from_this(), device, otaData, otaType, otaVersion, std::move(success), std::move(failure));
}

void VanyxBLEBaseNewConfig::updateOTADeviceStatus(const std::string& uuid) {
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto device = registry.findDeviceInfoWithUUID(uuid);
  if (device && device->state() == VanyxBLEDeviceStateUpgrading) {
    registry.updateDeviceInfo(device->uuid(), VanyxBLEDeviceStateConnected);
  }
}

void VanyxBLEBaseNewConfig::otaEvent(bool success, const std::string& errorMsg) {
  auto record = otaEventService();
  std::lock_guard lock(mutex_);
  record->isSuccess = success;
  if (!success && !errorMsg.empty()) record->errorMsg = errorMsg;
  record->logEvent();
}

void VanyxBLESecretNewConfig::sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& pid,
                                                        const Bytes& otaData, uint32_t otaType,
                                                        const std::string& otaVersion, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  auto hook = vanyxBLESessionOTAHooks().secretOTAPack;
  if (!hook) return sessionOtaNotOffered(std::move(failure));
  hook(shared_from_this(), device, pid, otaData, otaType, otaVersion, std::move(success), std::move(failure));
}

void VanyxBLESecretNewConfig::sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& childNodeId,
                                                        const std::string& childPid, const std::string& childDevid,
                                                        const Bytes& otaData, uint32_t otaType,
                                                        const std::string& otaVersion, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  auto hook = vanyxBLESessionOTAHooks().secretChildOTAPack;
  if (!hook) return sessionOtaNotOffered(std::move(failure));
  hook(shared_from_this(), device, childNodeId, childPid, childDevid, otaData, otaType, otaVersion, std::move(success),
       std::move(failure));
}

void VanyxBLEClassicNewConfig::sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& pid,
                                                         const Bytes& otaData, uint32_t otaType,
                                                         const std::string& otaVersion, VanyxSuccessHandler success,
                                                         VanyxFailureError failure) {
  auto hook = vanyxBLESessionOTAHooks().classicOTAPack;
  if (!hook) return sessionOtaNotOffered(std::move(failure));
  hook(shared_from_this(), device, pid, otaData, otaType, otaVersion, std::move(success), std::move(failure));
}

void VanyxBLEPlusNewConfig::sendOTAPackWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& pid,
                                                      const Bytes& otaData, uint32_t otaType,
                                                      const std::string& otaVersion, VanyxSuccessHandler success,
                                                      VanyxFailureError failure) {
  auto hook = vanyxBLESessionOTAHooks().plusOTAPack;
  if (!hook) return sessionOtaNotOffered(std::move(failure));
  hook(shared_from_this(), device, pid, otaData, otaType, otaVersion, std::move(success), std::move(failure));
}

void VanyxBLESecretNewConfig::publishFileWithDeviceInfo(const VanyxBLEDevicePtr& device, int64_t fileId,
                                                        const std::string& fileIdentifier, int64_t fileVersion,
                                                        const Bytes& fileData, uint32_t fileType,
                                                        std::function<void(float)> progressBlock,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  auto hook = vanyxBLESessionOTAHooks().publishFile;
  if (!hook) return sessionOtaNotOffered(std::move(failure));
  hook(shared_from_this(), device, fileId, fileIdentifier, fileVersion, fileData, fileType, std::move(progressBlock),
       std::move(success), std::move(failure));
}

void VanyxBLESecretNewConfig::stopFileTransfer(const VanyxBLEDevicePtr& device) {
  if (auto hook = vanyxBLESessionOTAHooks().stopFileTransfer) hook(shared_from_this(), device);
}

}  // namespace vanyx
