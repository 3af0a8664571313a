#include "mesh/sig_manager/smart_mesh_group_common_service.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"

namespace vanyx {

void VanyxSmartMeshGroupCommonService::createMeshGroupWithGroupName(const std::string& name, const std::string& meshId,
                                                                    const std::string& localId, const std::string& pcc,
                                                                    bool isSigMesh, VanyxSuccessID success,
                                                                    VanyxFailureError failure) {
  const Value post{{"name", name},
                   {"localId", localId},
                   {"parentId", meshId},
                   {"parentType", kVanyxMeshGroupParentTypeMesh},
                   {"category", pcc},
                   {"groupType", isSigMesh ? kVanyxMeshGroupTypeSIGMesh : kVanyxMeshGroupTypeVendorMesh}};
  requestWithApiName(kVanyxApiMeshGroupAdd, post, "3.1", std::move(success), std::move(failure));
}

void VanyxSmartMeshGroupCommonService::addDeviceWithGroupId(int64_t groupId, const std::string& deviceId,
                                                            const std::string&, VanyxSuccessID success,
                                                            VanyxFailureError failure) {
  const Value post{{"parentId", groupId},
                   {"parentType", kVanyxMeshGroupParentTypeGroup},
                   {"bizId", deviceId},
                   {"bizType", kVanyxMeshGroupBizTypeDevice}};
  requestWithApiName(kVanyxApiRelationAdd, post, "1.0", std::move(success), std::move(failure));
}

void VanyxSmartMeshGroupCommonService::editDeviceWithGroupId(int64_t groupId, const std::vector<std::string>& deviceList,
                                                             const std::string&, VanyxSuccessID success,
                                                             VanyxFailureError failure) {
  const Value post{{"parentId", groupId},
                   {"parentType", kVanyxMeshGroupParentTypeGroup},
                   {"bizIds", deviceList},
                   {"bizType", kVanyxMeshGroupBizTypeDevice}};
  requestWithApiName(kVanyxApiRelationsSelectedSave, post, "1.0", std::move(success), std::move(failure));
}

void VanyxSmartMeshGroupCommonService::removeDeviceWithGroupId(int64_t groupId, const std::string& deviceId,
                                                               const std::string&, VanyxSuccessID success,
                                                               VanyxFailureError failure) {
  const Value post{{"parentId", groupId},
                   {"parentType", kVanyxMeshGroupParentTypeGroup},
                   {"bizId", deviceId},
                   {"bizType", kVanyxMeshGroupBizTypeDevice}};
  requestWithApiName(kVanyxApiRelationDelete, post, "1.0", std::move(success), std::move(failure));
}

void VanyxSmartMeshGroupCommonService::getDeviveListInfoWithGroupId(int64_t groupId, const std::string&,
                                                                    VanyxSuccessID success, VanyxFailureError failure) {
  const Value post{{"parentId", groupId}, {"parentType", kVanyxMeshGroupParentTypeGroup}};
  requestWithApiName(kVanyxApiRelationEntityList, post, "1.0", std::move(success), std::move(failure));
}

void VanyxSmartMeshGroupCommonService::getBleMeshGroupAddressFromCluondWithMeshId(
    const std::string& meshId, std::function<void(uint32_t)> success, VanyxFailureError failure) {
  auto mesh = VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(meshId);
  const bool sigMesh = mesh && !mesh->appKey().empty();
  const Value post{{"meshId", meshId}, {"type", sigMesh ? "1" : "0"}};
  requestWithApiName(
      kVanyxApiMeshLocalIdAlloc, post, "2.0",
      [success = std::move(success)](const Value& result) {
        if (success) success(VanyxSDKUtil::vanyxsdk_getIntValueByHex(vanyxsdk_toString(result)));
      },
      std::move(failure));
}

void VanyxSmartMeshGroupCommonService::batchUpdateDeviceDpsToCloud(const std::string& groupId, const Value& dps,
                                                                   const std::string&, VanyxSuccessID success,
                                                                   VanyxFailureError failure) {
  const Value post{{"groupId", groupId}, {"dps", dps.dump()}};
  requestWithApiName(kVanyxApiGroupDpPublish, post, "1.0", std::move(success), std::move(failure));
}

}  // namespace vanyx
