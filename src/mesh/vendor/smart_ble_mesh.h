// VanyxSmartBleMesh: the app's object of one Bluetooth mesh of a home (vendor mesh or SIG mesh), and the
// process-wide shared instance that holds the SIG mesh managers' registry. VanyxBlueMeshService is the
// mesh's cloud service. The SIG mesh operations of a mesh object (sub-device join, address allocation,
// removal) are defined with the registry (mesh/sig_manager/ble_mesh_sig_mesh.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/notification_center.h"

namespace vanyx {

class VanyxSmartBleMeshModel;
class VanyxSmartDeviceModel;

inline constexpr std::string_view kVanyxApiBleMeshDismiss = "vanyx.m.device.ble.mesh.dismiss";

class VanyxBlueMeshService : public VanyxSmartRequest {
 public:
  // Dismisses the mesh in the cloud; success receives the answer. An empty mesh id sends nothing and fails
  // with "com.meshkit" 204700.
  void removeMeshWithMeshId(const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure);
};

// (Name, success, failure, device id) of a remove or add answer.
using VanyxSIGMeshAddSuccess = std::function<void(const std::string& devId, const std::string& name, bool remoteBind)>;
using VanyxSIGMeshAddShortSuccess = std::function<void(const std::string& devId, const std::string& name)>;

class VanyxSmartBleMesh : public std::enable_shared_from_this<VanyxSmartBleMesh> {
 public:
  // Made once per process; when made it observes "kNotificationLogout" (logoutAction) and installs the SIG
  // mesh cloud services as the business and group implementations.
  static VanyxSmartBleMesh& sharedInstance();
  static std::shared_ptr<VanyxSmartBleMesh> bleMeshWithMeshId(std::string meshId, int64_t homeId);

  explicit VanyxSmartBleMesh(std::string meshId = {}, int64_t homeId = 0);
  const std::string& meshId() const { return meshId_; }
  int64_t homeId() const { return homeId_; }
  // The cached record of meshId(), or none.
  std::shared_ptr<VanyxSmartBleMeshModel> bleMeshModel() const;
  // Made on first use.
  std::shared_ptr<VanyxBlueMeshService> meshService();
  // Fetches the record of a sub-device of this mesh (the mesh is its gateway) into the caches.
  void getSubDeviceFromCloudWithDeviceId(const std::string& devId,
                                         std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success,
                                         VanyxFailureError failure);

  // --- SIG mesh (defined with the registry) -------------------------------------------------------------
  // Registers a paired node with the cloud, then reports its location (not awaited) and fetches its record
  // into the caches; success receives the new device id, its name and its remote-binding flag.
  void addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey, const std::string& nodeId,
                                   const std::string& productId, const std::string& ver, const std::string& mac,
                                   bool isFK, const std::string& companyId, const std::string& venderId,
                                   const std::string& meshCategory, const Value& extra, const std::string& localId,
                                   VanyxSIGMeshAddSuccess success, VanyxFailureError failure);
  // The shorter forms: flag false, no mesh category, local id or extra (and no company or vendor id).
  void addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey, const std::string& nodeId,
                                   const std::string& productId, const std::string& ver, const std::string& mac,
                                   const std::string& companyId, const std::string& venderId,
                                   VanyxSIGMeshAddShortSuccess success, VanyxFailureError failure);
  void addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey, const std::string& nodeId,
                                   const std::string& productId, const std::string& ver, const std::string& mac,
                                   VanyxSIGMeshAddShortSuccess success, VanyxFailureError failure);
  // Success receives the list of allocated node addresses.
  void getMultiNodeAddressFromServerWithNumber(int64_t number, VanyxSuccessID success, VanyxFailureError failure);
  void getSIGMeshNodeAddressFromServerWithSuccess(std::function<void(uint32_t)> success, VanyxFailureError failure);
  void getSIGMeshSourceAddressFromServerWithSuccess(VanyxSuccessID success, VanyxFailureError failure);
  // Removes the sub-device through its gateway, then drops it from the device cache.
  void removeMeshSubDeviceWithGatewayId(const std::string& gatewayId, const std::string& subDeviceId,
                                        VanyxSuccessHandler success, VanyxFailureError failure);
  void removeMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& devId, VanyxSuccessHandler success,
                                     VanyxFailureError failure);
  void removeMesh(const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure);
  // At sign-out: every SIG mesh manager goes offline, forgets its keys and leaves the registry.
  void logoutAction();

 private:
  const std::string meshId_;
  const int64_t homeId_;
  std::mutex mutex_;
  std::shared_ptr<VanyxBlueMeshService> meshService_;
  ObserverToken logoutObserver_;
};

}  // namespace vanyx
