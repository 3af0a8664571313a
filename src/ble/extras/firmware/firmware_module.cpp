#include "ble/extras/firmware/firmware_module.h"

#include "ble/extras/firmware/classic_ota_run.h"
#include "ble/extras/firmware/file_transfer_util.h"
#include "ble/extras/firmware/secret_ota_run.h"
#include "ble/extras/firmware/update_ota_service.h"
#include "ble/extras/firmware/version_one_ota_run.h"
#include "ble/session/session_ota_hooks.h"

namespace vanyx {

void vanyxsdk_resetBleFirmware() {
  VanyxBLEUpdateOTAService::sharedInstance().resetForTesting();
  VanyxBLEFileTransferUtil::sharedInstance().resetForTesting();
}

void vanyxsdk_registerBleFirmware() {
  VanyxBLESessionOTAHooks hooks;
  hooks.secretOTAPack = [](const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                           const std::string& pid, const Bytes& otaData, uint32_t otaType,
                           const std::string& otaVersion, VanyxSuccessHandler success, VanyxFailureError failure) {
    vanyxBLESecretOTARunStart(config, device, pid, otaData, otaType, otaVersion, std::nullopt, std::move(success),
                              std::move(failure));
  };
  hooks.secretChildOTAPack = [](const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                                const std::string& childNodeId, const std::string& childPid,
                                const std::string& childDevid, const Bytes& otaData, uint32_t otaType,
                                const std::string& otaVersion, VanyxSuccessHandler success,
                                VanyxFailureError failure) {
    vanyxBLESecretOTARunStart(config, device, childPid, otaData, otaType, otaVersion,
                              VanyxBLESecretOTAChild{childNodeId, childPid, childDevid}, std::move(success),
                              std::move(failure));
  };
  hooks.versionOneOTAPack = [](const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                               const Bytes& otaData, uint32_t otaType, const std::string& otaVersion,
                               VanyxSuccessHandler success, VanyxFailureError failure) {
    vanyxBLEVersionOneOTARunStart(config, device, otaData, otaType, otaVersion, std::move(success),
                                  std::move(failure));
  };
  hooks.classicOTAPack = [](const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                            const std::string& pid, const Bytes& otaData, uint32_t otaType,
                            const std::string& otaVersion, VanyxSuccessHandler success, VanyxFailureError failure) {
    vanyxBLEClassicOTARunStart(config, device, false, pid, otaData, otaType, otaVersion, std::move(success),
                               std::move(failure));
  };
  hooks.plusOTAPack = [](const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                         const std::string& pid, const Bytes& otaData, uint32_t otaType, const std::string& otaVersion,
                         VanyxSuccessHandler success, VanyxFailureError failure) {
    vanyxBLEClassicOTARunStart(config, device, true, pid, otaData, otaType, otaVersion, std::move(success),
                               std::move(failure));
  };
  hooks.publishFile = [](const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device,
                         int64_t fileId, const std::string& fileIdentifier, int64_t fileVersion, const Bytes& fileData,
                         uint32_t fileType, VanyxBLEFileProgress progress, VanyxSuccessHandler success,
                         VanyxFailureError failure) {
    VanyxBLEFileTransferUtil::sharedInstance().publishFileWithDeviceInfo(config, device, fileId, fileIdentifier,
                                                                         fileVersion, fileData, fileType,
                                                                         std::move(progress), std::move(success),
                                                                         std::move(failure));
  };
  hooks.stopFileTransfer = [](const std::shared_ptr<VanyxBLEBaseNewConfig>& config, const VanyxBLEDevicePtr& device) {
    VanyxBLEFileTransferUtil::sharedInstance().stopFileTransfer(config, device);
  };
  vanyxInstallBLESessionOTAHooks(std::move(hooks));
}

}  // namespace vanyx
