#include "ble/wifi_pairing/sub_devices/sub_devices_module.h"

#include <mutex>

#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/report/config_package_notify_rows.h"
#include "ble/session/secret_new_config.h"
#include "ble/wifi_pairing/sub_devices/fitting_service.h"
#include "ble/wifi_pairing/sub_devices/fitting_util.h"
#include "ble/wifi_pairing/sub_devices/master_slave_service.h"
#include "ble/wifi_pairing/sub_devices/set_net_request_manager.h"
#include "ble/wifi_pairing/sub_devices/smart_ble_gateway_service.h"
#include "device_model/records/device_model.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"

namespace vanyx {

namespace {

constexpr uint8_t kSubDevicesAccessory = 1;
constexpr uint8_t kSubDevicesFollower = 2;
constexpr uint64_t kSubDevicesDpReport = 32776;

struct SubDeviceServices {
  std::mutex mutex;
  std::shared_ptr<VanyxBLEMasterSlaveService> managerMasterSlave;
  std::shared_ptr<VanyxBLEMasterSlaveService> notifyMasterSlave;
  std::shared_ptr<VanyxBLEFittingService> notifyFitting;
};

SubDeviceServices& subDeviceServices() {
  static SubDeviceServices services;
  return services;
}

template <class T>
std::shared_ptr<T> subDevicesMadeOnce(std::shared_ptr<T> SubDeviceServices::*slot) {
  auto& services = subDeviceServices();
  std::lock_guard lock(services.mutex);
  auto& held = services.*slot;
  if (!held) held = T::create();
  return held;
}

// A DP report of an accessory (its node id's hex text is its short id) or of a follower (the node id bytes
// are its uuid), reported under the sub-device's own id.
void subDevicesDpReport(const VanyxBLEDevicePtr& device, const VanyxBLEFittingDpReport& report) {
  const auto node = VanyxBLEFittingHardwareModel::initWithFittingData(report.identity);
  std::string shortId = node.communicationNode;
  if (report.subType == kSubDevicesFollower) {
    const Bytes raw = vanyxsdk_dataFromHexString(node.communicationNode);
    shortId.assign(raw.begin(), raw.end());
    if (!vanyxsdk_isUtf8Text(shortId)) return;
  } else if (report.subType != kSubDevicesAccessory) {
    return;
  }
  auto model = VanyxBLEFittingUtil::fittignModelWithDevInfo(device, shortId);
  const std::string devId = model ? model->devId() : std::string();
  VanyxBLEConfigPackageNotifyHandler::checkFittingSchemaDict(device, devId);
  if (!model) return;
  auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(device->configManager());
  if (!secret) return;
  if (report.configType == kSubDevicesDpReport) {
    secret->handleDpDataFittingDevId(report.dpData, devId, report.ackData, report.wireCode, "", report.reportMode);
  } else {
    secret->handleDpWithTimeData(report.dpData, devId, report.ackData, report.wireCode, "", report.reportMode);
  }
}

}  // namespace

std::shared_ptr<VanyxBLEMasterSlaveService> vanyxBLEManagerMasterSlaveService() {
  return subDevicesMadeOnce(&SubDeviceServices::managerMasterSlave);
}
std::shared_ptr<VanyxBLEMasterSlaveService> vanyxBLENotifyMasterSlaveService() {
  return subDevicesMadeOnce(&SubDeviceServices::notifyMasterSlave);
}
std::shared_ptr<VanyxBLEFittingService> vanyxBLENotifyFittingService() {
  return subDevicesMadeOnce(&SubDeviceServices::notifyFitting);
}

void vanyxsdk_registerBleSubDevices() {
  VanyxSmartBLEManagerServiceHooks hooks;
  hooks.bindSlaveDevice = [](const std::string& slave, const std::string& master, VanyxSuccessHandler success,
                             VanyxFailureError failure) {
    vanyxBLEManagerMasterSlaveService()->bindSlaveDeviceWithSlaveDeviceId(slave, master, std::move(success),
                                                                          std::move(failure));
  };
  hooks.unBindSlaveDevice = [](const std::string& slave, VanyxSuccessHandler success, VanyxFailureError failure) {
    vanyxBLEManagerMasterSlaveService()->unBindSlaveDeviceWithSlaveDeviceId(slave, std::move(success), std::move(failure));
  };
  hooks.syncSlaveInfo = [](const std::shared_ptr<VanyxSmartDeviceModel>& master, VanyxSuccessHandler success,
                           VanyxFailureError failure) {
    vanyxBLEManagerMasterSlaveService()->syncSlaveInfoWithMasterDeviceId(master, std::move(success), std::move(failure));
  };
  hooks.querySlaveInfo = [](const std::string& master, VanyxSuccessID success, VanyxFailureError failure) {
    vanyxBLEManagerMasterSlaveService()->querySlaveInfoWithMasterDeviceId(
        master, [success] { if (success) success(Value()); }, std::move(failure));
  };
  hooks.querySlaveDps = [](const std::string& slave, VanyxSuccessID success, VanyxFailureError failure) {
    vanyxBLEManagerMasterSlaveService()->querySlaveDpsWithSlaveDeviceId(
        slave, [success](bool ok) { if (success) success(Value(ok)); }, std::move(failure));
  };
  hooks.listOfSlaveDevices = [](const std::string& master) {
    return VanyxBLEMasterSlaveService::listOfSlaveDeivceWithMasterDeviceId(master);
  };
  hooks.deleteSlaveDevice = [](const std::shared_ptr<VanyxSmartDeviceModel>& slave) {
    vanyxBLEManagerMasterSlaveService()->deleteSlaveDeviceWithSlaveDeviceModel(slave);
  };
  hooks.gatewayConnectDevices = [](const std::vector<std::string>& devIds, const std::string& gatewayId) {
    VanyxSmartBleGatewayService::sharedInstance().connectDevIdList(devIds, gatewayId);
  };
  hooks.gatewayDisconnectDevices = [](const std::vector<std::string>& devIds, const std::string& gatewayId) {
    VanyxSmartBleGatewayService::sharedInstance().disconnectDevIdList(devIds, gatewayId);
  };
  vanyxInstallSmartBLEManagerServiceHooks(hooks);
  vanyxUpdateBLEConfigPackageNotifyRows([](VanyxBLEConfigPackageNotifyRows& rows) {
    rows.fittingDpReport = subDevicesDpReport;
    rows.reportSlaveInfo = [](const VanyxBLEDevicePtr& device, const Bytes& payload) {
      vanyxBLENotifyMasterSlaveService()->reportSlaveInfoWithDeviceInfo(device, payload);
    };
    rows.reportFittingInfo = [](const VanyxBLEDevicePtr& device, const Bytes& payload) {
      vanyxBLENotifyFittingService()->reportFittingInfoWithDeviceInfo(device, payload);
    };
  });
}

void vanyxsdk_resetBleSubDevices() {
  VanyxBLESetNetRequestManager::sharedInstance().resetForTesting();
  VanyxSmartBleGatewayService::sharedInstance().resetForTesting();
  auto& services = subDeviceServices();
  std::lock_guard lock(services.mutex);
  services.managerMasterSlave.reset();
  services.notifyMasterSlave.reset();
  services.notifyFitting.reset();
}

}  // namespace vanyx
