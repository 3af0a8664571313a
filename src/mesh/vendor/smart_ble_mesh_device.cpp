#include "mesh/vendor/smart_ble_mesh_device.h"

#include <fmt/format.h>

#include "account/smart_user.h"
#include "device/device_class_registry.h"
#include "device/firmware_status_model.h"
#include "device/firmware_upgrade_model.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_model_hooks.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/ble_mesh_manager_command.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_user_ble_mesh.h"

namespace vanyx {

VanyxSmartBLEMeshDevice::VanyxSmartBLEMeshDevice(std::string devId) : VanyxSmartDevice(std::move(devId)) {}

bool VanyxSmartBLEMeshDevice::canHandleMessage(uint64_t deviceType) { return deviceType == kVanyxDeviceTypeVendorMesh; }

std::shared_ptr<VanyxSmartDevice> VanyxSmartBLEMeshDevice::deviceWithDeviceId(const std::string& devId) {
  if (devId.empty() || !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return nullptr;
  std::shared_ptr<VanyxSmartBLEMeshDevice> device(new VanyxSmartBLEMeshDevice(devId));
  device->didInit();
  return device;
}

void VanyxSmartBLEMeshDevice::registerDeviceClass() {
  VanyxSmartDeviceClass cls;
  cls.name = "VanyxSmartBLEMeshDevice";
  cls.canHandleMessage = &VanyxSmartBLEMeshDevice::canHandleMessage;
  cls.deviceWithDeviceId = &VanyxSmartBLEMeshDevice::deviceWithDeviceId;
  VanyxRegisterDevice(std::move(cls));
}

bool VanyxSmartBLEMeshDevice::isLoginMesh(const VanyxSmartDeviceModel& model) {
  switch (model.deviceType()) {
    case 11:
    case 12: {
      auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(model.meshId());
      if (!manager) return false;
      if (!manager->lowPowerNodeId().empty() && model.nodeId() == manager->lowPowerNodeId()) {
        auto proxy = manager->lowPowerProxyNode();
        return proxy && proxy->isConnected();
      }
      return manager->isLogin();
    }
    case kVanyxDeviceTypeVendorMesh:
      return VanyxBLEMeshManager::sharedInstance().isLogin();
    default:
      return false;
  }
}

void VanyxSmartBLEMeshDevice::installDeviceModelHooks() {
  VanyxSmartDeviceModel::hooks().isLoginMesh = &VanyxSmartBLEMeshDevice::isLoginMesh;
}

namespace {

VanyxError vmeshDeviceSystemError() {
  return vanyxsdk_errorWithErrorCode(1501, vanyxsdk_localizedStringForKey("system_error"));
}

}  // namespace

void VanyxSmartBLEMeshDevice::publishDps(const Value& dps, uint64_t /*mode*/, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  auto model = deviceModel();
  auto mesh = vanyx::mesh(VanyxSmartUser::sharedInstance());
  const auto address = model ? vanyxVendorMeshAddressOfRecordId(model->nodeId()) : std::nullopt;
  if (!dps.is_object() || !model || !mesh || !address) {
    if (failure) failure(vmeshDeviceSystemError());
    return;
  }
  // Read once the check above has passed: g++ cannot follow the check through the optional's copy.
  const auto nodeAddress = *address;
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "use ble mesh publish dps : {}", dps.dump());
  mesh->publishNodeId(fmt::format("{}", nodeAddress), model->pcc(), dps, std::move(success), std::move(failure));
  bool switches = false;
  for (const char* id : {"1", "42", "43", "44", "45", "46", "47"}) switches = switches || dps.contains(id);
  // A real switch shows its new state only when it reports it; everything else is shown at once.
  if (switches && model->gwType() != "v") return;
  VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(nodeAddress, dps, model->meshId(), model->deviceType());
}

void VanyxSmartBLEMeshDevice::remove(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  auto& manager = VanyxBLEMeshManager::sharedInstance();
  auto model = deviceModel();
  const auto address = model ? vanyxVendorMeshAddressOfRecordId(model->nodeId()) : std::nullopt;
  if (!manager.isLogin() || !address) {
    if (failure)
      failure(VanyxError(std::string(kVanyxErrorDomain), kVanyxBLEMeshChannelErrorLostConnection,
                         "not logged in to the mesh"));
    return;
  }
  kickoutLightWithAddress(manager, *address, model->pcc());
  if (success) success();
}

void VanyxSmartBLEMeshDevice::resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  remove(std::move(success), std::move(failure));
}

void VanyxSmartBLEMeshDevice::prepareForOTAWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto& manager = VanyxBLEMeshManager::sharedInstance();
  if (!manager.isPoweredOn()) {
    if (failure) failure(vanyxsdk_OTADefaultErrorWithCode(5014));
    return;
  }
  auto model = deviceModel();
  auto record = meshModel(VanyxSmartUser::sharedInstance());
  const auto address = model ? vanyxVendorMeshAddressOfRecordId(model->nodeId()) : std::nullopt;
  if (!record || !address) {
    if (failure) failure(vmeshDeviceSystemError());
    return;
  }
  // The answer and the node it waits for are set in one task of the main queue, where the manager's logins
  // end: set from another thread, a login of the node before them could end in between and answer for this.
  auto start = [code = record->code(), password = record->password(), address = *address, success] {
    auto& owner = VanyxBLEMeshManager::sharedInstance();
    owner.setIsConnectOTAAddress([success](bool connected) {
      if (connected && success) success();
    });
    owner.startScanWithName(code, password, false, 0, address);
  };
  if (mainQueue()->isCurrent())
    start();
  else
    mainQueue()->async(start);
}

void VanyxSmartBLEMeshDevice::sendOTAData(const Bytes& image, const VanyxFirmwareUpgradeModelPtr& firmware,
                                          VanyxSuccessHandler success, VanyxFailureError failure) {
  auto model = deviceModel();
  const auto address = model ? vanyxVendorMeshAddressOfRecordId(model->nodeId()) : std::nullopt;
  auto timedOut = [failure] {
    if (failure) failure(vanyxsdk_errorWithErrorCode(-1, "BLEMesh send OTA data timeOut!"));
  };
  if (!address || !firmware) {
    timedOut();
    return;
  }
  const std::string version = firmware->version();
  auto start = [address = *address, version, image, success, timedOut] {
    VanyxBLEMeshManager::sharedInstance().sendOTAPackWithAddress(address, version, image, success, timedOut);
  };
  // The manager's update state lives on the main queue.
  if (mainQueue()->isCurrent())
    start();
  else
    mainQueue()->async(start);
}

void VanyxSmartBLEMeshDevice::authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>&,
                                                         bool) {}

void VanyxSmartBLEMeshDevice::handleLocalGroupWithRemoteControlModel(
    const std::shared_ptr<VanyxSmartRemoteControlAuthParams>&, VanyxSuccessID, VanyxFailureError) {}

}  // namespace vanyx
