// VanyxSmartSIGMeshGroupService: the default group implementation of the SIG mesh code. It answers the
// common group calls through a new VanyxSmartMeshGroupCommonService each (creating always as a SIG mesh
// group) and adds the SIG mesh calls: remote-control bindings, validation of a device's local groups, the
// deletable local groups and the storing of a device's local group id. No state.
#pragma once

#include "cloud_api/smart_request.h"
#include "mesh/sig_manager/smart_mesh_group_protocols.h"

namespace vanyx {

inline constexpr std::string_view kVanyxApiRemoteControlBindSave = "vanyx.m.remote.control.bind.save.relation";
inline constexpr std::string_view kVanyxApiLocalGroupValidate = "vanyx.m.device.local.group.validate";
inline constexpr std::string_view kVanyxApiDevicePropertyBatchGet = "vanyx.m.device.property.batch.get";
inline constexpr std::string_view kVanyxApiIrLocalIdRelationSave = "vanyx.m.sig.ir.local.id.relation.save";
inline constexpr std::string_view kVanyxApiDevicePropertySave = "s.m.dev.property.save";
// The device property that holds a device's local group ids.
inline constexpr std::string_view kVanyxPropertyLocalGroupId = "local_group_id";

class VanyxSmartSIGMeshGroupService : public VanyxSmartRequest, public VanyxSmartSIGMeshGroupProcotol {
 public:
  // Always a SIG mesh group, whatever `isSigMesh` says.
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
  void getBleMeshGroupAddressFromCluondWithMeshId(const std::string& meshId, std::function<void(uint32_t)> success,
                                                  VanyxFailureError failure) override;
  void batchUpdateDeviceDpsToCloud(const std::string& groupId, const Value& dps, const std::string& meshId,
                                   VanyxSuccessID success, VanyxFailureError failure) override;

  void getSIGMeshBindRelation(int64_t type, const std::string& devId, const std::string& devIds,
                              const std::string& categoryCode, int64_t action, bool allUpdate,
                              const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure) override;
  // An answer that is not a list fails with "com.meshkit" 204701 "mesh device response invalid", so the
  // caller's recovery ends instead of waiting.
  void compareSIGMeshGroup(const std::string& devId, const Value& localIds, int64_t type, const std::string& meshId,
                           VanyxSuccessID success, VanyxFailureError failure) override;
  // An answer that is not a dictionary fails with 204701 as above.
  void getCanDeleteGroupList(const Value& devIds, const std::string& meshId, VanyxSuccessID success,
                             VanyxFailureError failure) override;
  void saveGroupRelation(const std::string& devId, const std::string& localId, const std::string& meshId,
                         VanyxSuccessID success, VanyxFailureError failure) override;
  void registerGroupRelation(const std::string& devId, const std::string& localId, const std::string& meshId,
                             VanyxSuccessID success, VanyxFailureError failure) override;
};

}  // namespace vanyx
