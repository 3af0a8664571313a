// VanyxSmartBleMesh: the app's object of one Bluetooth mesh of a home (vendor mesh or SIG mesh), and the
// process-wide shared instance that holds the SIG mesh managers' registry and the switch that keeps both
// mesh managers off the radio. VanyxBlueMeshService is the mesh's cloud service. The SIG mesh operations
// of a mesh object (sub-device join, address allocation, removal) are defined in smart_ble_mesh_sig.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"

namespace vanyx {

class VanyxSmartBleMeshModel;
class VanyxSmartDeviceModel;

inline constexpr std::string_view kVanyxApiBleMeshCreate = "vanyx.m.device.ble.mesh.create";
inline constexpr std::string_view kVanyxApiBleMeshNameUpdate = "vanyx.m.device.ble.mesh.name.update";
inline constexpr std::string_view kVanyxApiBleMeshDismiss = "vanyx.m.device.ble.mesh.dismiss";
inline constexpr std::string_view kVanyxApiBleMeshJoin = "vanyx.m.device.ble.mesh.join";
inline constexpr std::string_view kVanyxApiBleMeshLeave = "vanyx.m.device.ble.mesh.leave";
inline constexpr std::string_view kVanyxApiBleMeshNodeAlloc = "vanyx.m.device.ble.mesh.node.alloc";
inline constexpr std::string_view kVanyxApiMeshSubList = "vanyx.m.device.sub.list";
inline constexpr std::string_view kVanyxApiMeshRefInfoList = "vanyx.m.device.ref.info.list";
inline constexpr std::string_view kVanyxApiMeshSubNameUpdate = "vanyx.m.device.sub.name.update";
inline constexpr std::string_view kVanyxApiMeshLocationUpdate = "s.m.gw.location.update";
inline constexpr std::string_view kVanyxApiProductNameGet = "vanyx.m.product.name.get";
// The message layer's notice that a mesh gateway reported the DPs of several sub-devices at once.
inline constexpr std::string_view kNotificationMeshDeviceBatchDpsData = "kNotificationMeshDeviceBatchDpsData";

// What a mesh object tells the app of its gateway's reports; every method is optional. Called on the thread
// that posts the message layer's notice (the main queue).
class VanyxSmartBleMeshDelegate {
 public:
  virtual ~VanyxSmartBleMeshDelegate() = default;
  // A sub-device of this mesh reported DPs: its "cid" and the DP dictionary.
  virtual void subDeviceUpdateWithAddress(const std::string& /*address*/, const Value& /*dps*/) {}
  // The gateway of this mesh sent raw data, as lower-case hex text.
  virtual void bleMeshReceiveRawData(const std::string& /*hex*/) {}
  // Some mesh gateway reported the DPs of several sub-devices.
  virtual void bleMeshReceiveBatchDeviceDpsInfo() {}
};

using VanyxMeshDeviceListSuccess = std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>&)>;
using VanyxMeshDeviceSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>;

class VanyxBlueMeshService : public VanyxSmartRequest {
 public:
  // Every call below ends in exactly one of its blocks (either may be empty), on the main queue; cloud
  // failures are passed on as the request layer reports them.
  void createBlueMeshWithMeshName(const std::string& meshName, int64_t homeId, VanyxSuccessID success,
                                  VanyxFailureError failure);
  void updateMeshNameWithMeshId(const std::string& meshId, const std::string& meshName, VanyxSuccessID success,
                                VanyxFailureError failure);
  // The mesh's sub-devices merged with their product records; devices without a product record (or without
  // a product id) are left out.
  void getMeshSubDeviceListFromCloudWithMeshId(const std::string& meshId, VanyxMeshDeviceListSuccess success,
                                               VanyxFailureError failure);
  // Registers a paired node; an answer carrying an "errorCode" is a failure. On success the node's location
  // is sent (not awaited) and the answer goes to success.
  void addSubDeviceWithMeshId(const std::string& meshId, int64_t homeId, const std::string& uuid,
                              const std::string& authKey, const std::string& nodeId, const std::string& productKey,
                              const std::string& ver, VanyxSuccessDict success, VanyxFailureError failure);
  // Sends the app's latitude and longitude for the device, when both are set; nothing is reported back.
  void updateLocationWithDevId(const std::string& devId);
  void renameMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& deviceId, const std::string& name,
                                     VanyxSuccessID success, VanyxFailureError failure);
  void removeMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& deviceId, VanyxSuccessID success,
                                     VanyxFailureError failure);
  // A free node address of the mesh from the cloud (an empty mesh id is left out of the call).
  void getMeshAddressFromServerByMeshId(const std::string& meshId, std::function<void(uint32_t)> success,
                                        VanyxFailureError failure);
  // Dismisses the mesh in the cloud; success receives the answer. An empty mesh id sends nothing and fails
  // with "com.meshkit" 204700.
  void removeMeshWithMeshId(const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure);
  // The product's name; success receives the cloud's result.
  void getProductNameByProductId(const std::string& productId, VanyxSuccessID success, VanyxFailureError failure);
};

class VanyxSmartBleMesh : public std::enable_shared_from_this<VanyxSmartBleMesh> {
 public:
  // Made once per process; when made it observes "kNotificationLogout" (logoutAction) and installs the SIG
  // mesh cloud services as the business and group implementations.
  static VanyxSmartBleMesh& sharedInstance();
  // A new object for the mesh: each call makes another one, observing the message layer's mesh notices.
  static std::shared_ptr<VanyxSmartBleMesh> bleMeshWithMeshId(std::string meshId, int64_t homeId);

  // No mesh id and no home id, observing nothing (the shared instance is made so).
  VanyxSmartBleMesh();
  // Observes "kNotificationMeshDeviceDpsUpdate" and "kNotificationMeshDeviceRawData" for this mesh id and
  // "kNotificationMeshDeviceBatchDpsData" until it is destroyed.
  VanyxSmartBleMesh(std::string meshId, int64_t homeId);
  VanyxSmartBleMesh(const VanyxSmartBleMesh&) = delete;
  VanyxSmartBleMesh& operator=(const VanyxSmartBleMesh&) = delete;

  const std::string& meshId() const { return meshId_; }
  int64_t homeId() const { return homeId_; }
  // Read on the shared instance by the vendor and the SIG mesh managers: while set, neither makes its
  // scanner. Off by default.
  bool disableBLECapability() const { return disableBLECapability_.load(); }
  void setDisableBLECapability(bool disable) { disableBLECapability_.store(disable); }
  // Held weakly; none by default.
  std::shared_ptr<VanyxSmartBleMeshDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartBleMeshDelegate> delegate);
  // The cached record of meshId(), or none.
  std::shared_ptr<VanyxSmartBleMeshModel> bleMeshModel() const;
  // Made on first use.
  std::shared_ptr<VanyxBlueMeshService> meshService();
  // Sends command bytes (hex text; other characters are skipped) to this mesh's gateway as raw data over MQTT
  // (protocol 28, {"raw": Base64}); the gateway channel's result goes to the blocks (either may be empty).
  void publishRawDataWithRaw(const std::string& raw, const std::string& pcc, VanyxSuccessHandler success,
                             VanyxFailureError failure);
  // --- DP publishing. Each call ends in at most one block: the local link and the gateway's raw road report
  // success once the command is handed over; the MQTT road reports the gateway channel's result. ----------
  // `nodeId`: the node's address in decimal (node byte x 256).
  void publishNodeId(const std::string& nodeId, const std::string& pcc, const Value& dps, VanyxSuccessHandler success,
                     VanyxFailureError failure);
  // `localId`: the group's address in decimal.
  void multiPublishWithLocalId(const std::string& localId, const std::string& pcc, const Value& dps,
                               VanyxSuccessHandler success, VanyxFailureError failure);
  void broadcastDps(const Value& dps, const std::string& pcc, VanyxSuccessHandler success, VanyxFailureError failure);
  // Asks the gateway for a node's DPs (protocol 24); the answer comes back as a DP report.
  void getSubDeviceDpsWithNodeId(const std::string& nodeId, const std::string& pcc, const Value& dpIdList,
                                 VanyxSuccessHandler success, VanyxFailureError failure);

  // DP rewriting for the gateway and the link.
  // Without "109" when a colour DP ("101"-"103") is also set.
  static Value exclusionDps(const Value& dps);
  // Light scenes ("111"-"118") go to the gateway as raw command bytes.
  static bool supportPublishRaw(const Value& dps);
  // The gateway's form: the colour command's valid mask as "108" and no "110".
  static Value createNewDpsWithDps(const Value& dps);
  static int64_t getDecimalByBinary(std::string_view binary);

  // --- Cloud operations ----------------------------------------------------------------------------------
  // Success receives the new mesh record, stored in the cache with the home id.
  static void createBleMeshWithMeshName(const std::string& meshName, int64_t homeId,
                                        std::function<void(const std::shared_ptr<VanyxSmartBleMeshModel>&)> success,
                                        VanyxFailureError failure);
  void getSubDeviceListFromCloudWithSuccess(VanyxMeshDeviceListSuccess success, VanyxFailureError failure);
  void updateMeshName(const std::string& meshName, VanyxSuccessID success, VanyxFailureError failure);
  void removeMeshWithSuccess(VanyxSuccessID success, VanyxFailureError failure);
  // Registers a paired node and fetches its record; success receives its device id and name.
  void addSubDeviceWithUuid(const std::string& uuid, int64_t homeId, const std::string& authKey,
                            const std::string& nodeId, const std::string& productKey, const std::string& ver,
                            VanyxSIGMeshAddShortSuccess success, VanyxFailureError failure);
  // Renames in the cloud, then in the cached record, and posts "kNotificationGatewayInfoUpdate".
  void renameMeshSubDeviceWithDeviceId(const std::string& devId, const std::string& name, VanyxSuccessHandler success,
                                       VanyxFailureError failure);
  // Removes in the cloud, then from the device cache.
  void removeMeshSubDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success,
                                       VanyxFailureError failure);

  // The protocol version of this home's mesh gateway: the Wi-Fi module "pv" of the first vendor mesh device
  // of the home with a capability, an online Wi-Fi module and not virtual; empty when there is none.
  std::string getMeshPublishGatewayPv() const;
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

  // The shared instance as first made: capability on, no delegate (tests).
  void resetForTesting();

 private:
  void deviceDpsUpdate(const Notification& notification);
  void deviceRawDataUpdate(const Notification& notification);
  void deviceBatchDpsDataUpdate(const Notification& notification);

  const std::string meshId_;
  const int64_t homeId_;
  std::atomic<bool> disableBLECapability_{false};
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxSmartBleMeshDelegate> delegate_;
  std::shared_ptr<VanyxBlueMeshService> meshService_;
  ObserverToken logoutObserver_;
  // The mesh notices; declared last so they go first, before anything their handlers read.
  ObserverToken dpsObserver_;
  ObserverToken rawDataObserver_;
  ObserverToken batchObserver_;
};

}  // namespace vanyx
