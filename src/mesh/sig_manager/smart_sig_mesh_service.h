// VanyxSmartSIGMeshService: the default business implementation of the SIG mesh code, one signed cloud call
// per operation (mesh creation, address allocation, the mesh join with its options, removal, beacon-mesh
// pair keys, location and firmware version reports).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"

namespace vanyx {

inline constexpr std::string_view kVanyxApiSIGMeshCreate = "vanyx.m.device.sig.mesh.create";
inline constexpr std::string_view kVanyxApiSubUnbind = "vanyx.m.device.sub.unbind";
inline constexpr std::string_view kVanyxApiMeshNodeAlloc = "vanyx.m.device.ble.mesh.node.alloc";
inline constexpr std::string_view kVanyxApiSIGMeshNodeAllocBatch = "vanyx.m.device.sig.mesh.node.alloc.batch";
inline constexpr std::string_view kVanyxApiPairKeyBatchGet = "m.vanyx.device.pair.key.batch.get";
inline constexpr std::string_view kVanyxApiMeshJoin = "vanyx.m.device.ble.mesh.join";
inline constexpr std::string_view kVanyxApiMetaSave = "vanyx.m.device.meta.save";
inline constexpr std::string_view kVanyxApiGatewayLocationUpdate = "s.m.gw.location.update";
inline constexpr std::string_view kVanyxApiSIGMeshSourceAlloc = "vanyx.m.sig.mesh.source.id.alloc";
inline constexpr std::string_view kVanyxApiMeshLeave = "vanyx.m.device.ble.mesh.leave";
inline constexpr std::string_view kVanyxApiDeviceVersionUpdate = "vanyx.m.device.version.update";

// Every operation calls exactly one of its blocks. An operation other than the join that lacks an id it
// must send sends nothing and fails with "com.meshkit" 204700; an answer of another kind than the one the
// operation reads (a list, a number) fails with 204701.
class VanyxSmartSIGMeshService : public VanyxSmartRequest, public VanyxSmartSIGMeshBusinessProtocol {
 public:
  void createSIGMeshWithAssetId(int64_t assetId, VanyxSuccessID success, VanyxFailureError failure) override;
  void getSIGMeshSourceAddressFromServerByMeshId(const std::string& meshId, VanyxSuccessID success,
                                                 VanyxFailureError failure) override;
  // The post data carries the node's keys and ids; "options" are built from the flags, then the registered
  // manager delegate's optional parameters, then `extra` (each later source wins). A result with an
  // "errorCode" fails; otherwise the node's proxy and relay metas are saved and its location reported
  // (neither awaited) before success receives the result.
  void addSIGMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& uuid, const std::string& devKey,
                                     const std::string& nodeId, const std::string& productId, const std::string& ver,
                                     const std::string& mac, bool isFK, const std::string& companyId,
                                     const std::string& venderId, const std::string& meshCategory, int64_t gid,
                                     const std::string& localId, const Value& extra, VanyxSuccessID success,
                                     VanyxFailureError failure) override;
  // Sends the app's position ("lat", "lon") for the device; the mesh id is not sent. The blocks receive the
  // outcome of the call (success with null).
  void updateLocationWithDevId(const std::string& devId, const std::string& meshId, VanyxSuccessID success,
                               VanyxFailureError failure) override;
  void getSIGMeshAddressIdNumber(int64_t number, const std::string& meshId, VanyxSuccessID success,
                                 VanyxFailureError failure) override;
  void removeSIGMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& devId, VanyxSuccessID success,
                                        VanyxFailureError failure) override;
  // The gateway id is sent as "meshId"; the mesh id argument is not sent.
  void removeSIGMeshSubDeviceWithGatewayId(const std::string& gatewayId, const std::string& devId,
                                           const std::string& meshId, VanyxSuccessID success,
                                           VanyxFailureError failure) override;
  void getBeaconMeshPairKeyList(const std::vector<VanyxSmartMeshBeaconPairKeyParamModel>& devices,
                                VanyxSuccessID success, VanyxFailureError failure) override;

  // One address of the mesh (success receives the number); no part of the SDK needs it.
  void getSIGMeshAddressFromServerByMeshId(const std::string& meshId, VanyxSuccessID success,
                                           VanyxFailureError failure);
  // Reports a node's firmware version; nothing is reported back.
  static void uploadVersion(const std::string& version, const std::string& devId);
};

}  // namespace vanyx
