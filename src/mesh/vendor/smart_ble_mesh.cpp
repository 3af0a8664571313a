#include "mesh/vendor/smart_ble_mesh.h"

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/never_destroyed.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"
#include "sdk/user_notifications.h"

namespace vanyx {

void VanyxBlueMeshService::removeMeshWithMeshId(const std::string& meshId, VanyxSuccessID success,
                                                VanyxFailureError failure) {
  if (meshId.empty()) {
    if (failure) failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorParamsIllegal, "no mesh id"));
    return;
  }
  requestWithApiName(kVanyxApiBleMeshDismiss, Value{{"meshId", meshId}}, "1.0", std::move(success),
                     std::move(failure));
}

VanyxSmartBleMesh::VanyxSmartBleMesh(std::string meshId, int64_t homeId) : meshId_(std::move(meshId)), homeId_(homeId) {}

VanyxSmartBleMesh& VanyxSmartBleMesh::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxSmartBleMesh>> instance([] {
    auto mesh = std::make_shared<VanyxSmartBleMesh>();
    // Sign-out is handled on the posting thread, so the managers are gone when the post returns.
    mesh->logoutObserver_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationLogout), [](const Notification&) { sharedInstance().logoutAction(); });
    VanyxSmartSIGMeshConfig::sharedInstance().configBusinessImpl(std::make_shared<VanyxSmartSIGMeshService>(),
                                                                 std::make_shared<VanyxSmartSIGMeshGroupService>());
    return mesh;
  }());
  return **instance;
}

std::shared_ptr<VanyxSmartBleMesh> VanyxSmartBleMesh::bleMeshWithMeshId(std::string meshId, int64_t homeId) {
  return std::make_shared<VanyxSmartBleMesh>(std::move(meshId), homeId);
}

std::shared_ptr<VanyxSmartBleMeshModel> VanyxSmartBleMesh::bleMeshModel() const {
  return VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(meshId_);
}

std::shared_ptr<VanyxBlueMeshService> VanyxSmartBleMesh::meshService() {
  std::lock_guard lock(mutex_);
  if (!meshService_) meshService_ = std::make_shared<VanyxBlueMeshService>();
  return meshService_;
}

void VanyxSmartBleMesh::getSubDeviceFromCloudWithDeviceId(
    const std::string& devId, std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success,
    VanyxFailureError failure) {
  VanyxSmartDevice::syncSubDeviceInfoWithGatewayId(meshId_, devId, std::move(success), std::move(failure));
}

void VanyxSmartBleMesh::removeMesh(const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure) {
  meshService()->removeMeshWithMeshId(meshId, std::move(success), std::move(failure));
}

}  // namespace vanyx
