// VanyxSmartMeshGroupCommonService: the cloud calls every mesh group makes (vendor mesh and SIG mesh):
// creation, adding, replacing and removing members, the member list, the allocation of a group address
// and group DPs through the cloud. One signed call per operation; no state.
#pragma once

#include "cloud_api/smart_request.h"
#include "mesh/sig_manager/smart_mesh_group_protocols.h"

namespace vanyx {

inline constexpr std::string_view kVanyxApiMeshGroupAdd = "vanyx.m.device.group.add";
inline constexpr std::string_view kVanyxApiRelationAdd = "vanyx.m.device.relation.add";
inline constexpr std::string_view kVanyxApiRelationsSelectedSave = "vanyx.m.device.relations.selected.save";
inline constexpr std::string_view kVanyxApiRelationDelete = "vanyx.m.device.relation.delete";
inline constexpr std::string_view kVanyxApiRelationEntityList = "vanyx.m.device.relation.entity.list";
inline constexpr std::string_view kVanyxApiMeshLocalIdAlloc = "vanyx.m.device.ble.mesh.local.id.alloc";
inline constexpr std::string_view kVanyxApiGroupDpPublish = "s.m.dev.group.dp.publish";

// The cloud's parent and business kinds of a group relation.
inline constexpr int64_t kVanyxMeshGroupParentTypeMesh = 3;
inline constexpr int64_t kVanyxMeshGroupParentTypeGroup = 5;
inline constexpr int64_t kVanyxMeshGroupBizTypeDevice = 6;
// "groupType" of a created group.
inline constexpr int64_t kVanyxMeshGroupTypeVendorMesh = 1;
inline constexpr int64_t kVanyxMeshGroupTypeSIGMesh = 3;

// Every block receives the cloud's answer or error unchanged, except the allocation's (below). The mesh id
// argument is sent only by the calls that name it.
class VanyxSmartMeshGroupCommonService : public VanyxSmartRequest, public VanyxSmartMeshGroupCommonProtocol {
 public:
  void createMeshGroupWithGroupName(const std::string& name, const std::string& meshId, const std::string& localId,
                                    const std::string& pcc, bool isSigMesh, VanyxSuccessID success,
                                    VanyxFailureError failure) override;
  void addDeviceWithGroupId(int64_t groupId, const std::string& deviceId, const std::string& meshId,
                            VanyxSuccessID success, VanyxFailureError failure) override;
  void editDeviceWithGroupId(int64_t groupId, const std::vector<std::string>& deviceList, const std::string& meshId,
                             VanyxSuccessID success, VanyxFailureError failure) override;
  void removeDeviceWithGroupId(int64_t groupId, const std::string& deviceId, const std::string& meshId,
                               VanyxSuccessID success, VanyxFailureError failure) override;
  void getDeviveListInfoWithGroupId(int64_t groupId, const std::string& meshId, VanyxSuccessID success,
                                    VanyxFailureError failure) override;
  // "type" is "1" when the cached mesh record has an application key (a SIG mesh), else "0" (also without
  // a cached record); the answer, as text, is read as hexadecimal.
  void getBleMeshGroupAddressFromCluondWithMeshId(const std::string& meshId, std::function<void(uint32_t)> success,
                                                  VanyxFailureError failure) override;
  // The DPs travel as JSON text for the whole group; the mesh id is not sent.
  void batchUpdateDeviceDpsToCloud(const std::string& groupId, const Value& dps, const std::string& meshId,
                                   VanyxSuccessID success, VanyxFailureError failure) override;
};

}  // namespace vanyx
