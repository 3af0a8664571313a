/*
 * Serves the SIG mesh group calls along two paths. The common group calls go straight to a fresh
 * common service with their handlers moved along, so that service reports the outcome. The calls
 * specific to SIG mesh build a post body here and send it through requestWithApiName under a fixed
 * API name and version. Two of them put a kind check between the cloud answer and the caller's
 * success handler, so a wrongly shaped answer ends in failure. Nothing is kept between calls, so
 * they need no particular order.
 */
#include "mesh/sig_manager/smart_sig_mesh_group_service.h"

#include <memory>

#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/smart_mesh_group_common_service.h"

namespace vanyx {
namespace {

// Each call gets its own service object and this class keeps no pointer to it, so concurrent group
// calls share nothing through this class.
std::shared_ptr<VanyxSmartMeshGroupCommonService> sigGroupCommon() {
  return std::make_shared<VanyxSmartMeshGroupCommonService>();
}

// Success only for an answer of the kind the caller reads; any other kind fails once.
VanyxSuccessID sigGroupAnswerOfKind(bool (Value::*is)() const noexcept, VanyxSuccessID success,
                                    VanyxFailureError failure) {
  // The handlers are captured by value because the answer can arrive after the calling method has
  // returned. The check is a member-function pointer, so one wrapper serves both kinds: with
  // is_array a list passes, even an empty one, while a dictionary fails.
  return [is, success = std::move(success), failure = std::move(failure)](const Value& result) {
    // Both handlers may be empty. A matching answer without a success handler ends silently here
    // and does not fall through to the failure branch.
    if ((result.*is)()) {
      if (success) success(result);
    } else if (failure) {
      failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid,
                                                            "mesh device response invalid"));
    }
  };
}

}  // namespace

void VanyxSmartSIGMeshGroupService::createMeshGroupWithGroupName(const std::string& name, const std::string& meshId,
                                                                 const std::string& localId, const std::string& pcc,
                                                                 bool, VanyxSuccessID success,
                                                                 VanyxFailureError failure) {
  sigGroupCommon()->createMeshGroupWithGroupName(name, meshId, localId, pcc, true, std::move(success),
                                                 std::move(failure));
}
void VanyxSmartSIGMeshGroupService::addDeviceWithGroupId(int64_t groupId, const std::string& deviceId,
                                                         const std::string& meshId, VanyxSuccessID success,
                                                         VanyxFailureError failure) {
  sigGroupCommon()->addDeviceWithGroupId(groupId, deviceId, meshId, std::move(success), std::move(failure));
}
void VanyxSmartSIGMeshGroupService::editDeviceWithGroupId(int64_t groupId, const std::vector<std::string>& deviceList,
                                                          const std::string& meshId, VanyxSuccessID success,
                                                          VanyxFailureError failure) {
  sigGroupCommon()->editDeviceWithGroupId(groupId, deviceList, meshId, std::move(success), std::move(failure));
}
void VanyxSmartSIGMeshGroupService::removeDeviceWithGroupId(int64_t groupId, const std::string& deviceId,
                                                            const std::string& meshId, VanyxSuccessID success,
                                                            VanyxFailureError failure) {
  sigGroupCommon()->removeDeviceWithGroupId(groupId, deviceId, meshId, std::move(success), std::move(failure));
}
void VanyxSmartSIGMeshGroupService::getDeviveListInfoWithGroupId(int64_t groupId, const std::string& meshId,
                                                                 VanyxSuccessID success, VanyxFailureError failure) {
  sigGroupCommon()->getDeviveListInfoWithGroupId(groupId, meshId, std::move(success), std::move(failure));
}
// The success handler takes a plain address instead of a Value, so the kind check used for the raw
// cloud answers does not apply to it.
void VanyxSmartSIGMeshGroupService::getBleMeshGroupAddressFromCluondWithMeshId(const std::string& meshId,
                                                                               std::function<void(uint32_t)> success,
                                                                               VanyxFailureError failure) {
  sigGroupCommon()->getBleMeshGroupAddressFromCluondWithMeshId(meshId, std::move(success), std::move(failure));
}
// The group id is a string here, unlike the integer id of the other common calls, and is passed on
// unconverted.
void VanyxSmartSIGMeshGroupService::batchUpdateDeviceDpsToCloud(const std::string& groupId, const Value& dps,
                                                                const std::string& meshId, VanyxSuccessID success,
                                                                VanyxFailureError failure) {
  sigGroupCommon()->batchUpdateDeviceDpsToCloud(groupId, dps, meshId, std::move(success), std::move(failure));
}

// The mesh id parameter is unnamed because it is not sent; the post body holds just the values put
// together here.
void VanyxSmartSIGMeshGroupService::getSIGMeshBindRelation(int64_t type, const std::string& devId,
                                                           const std::string& devIds, const std::string& categoryCode,
                                                           int64_t action, bool allUpdate, const std::string&,
                                                           VanyxSuccessID success, VanyxFailureError failure) {
  Value post{{"type", type}, {"devId", devId}, {"categoryCode", categoryCode}, {"action", action},
             {"allUpdate", allUpdate}};
  // The string goes out whole as a list of one: "a" becomes ["a"]. For an empty string the key is
  // left out, so the cloud does not receive a list holding an empty id.
  if (!devIds.empty()) post["devIds"] = Value::array({devIds});
  requestWithApiName(kVanyxApiRemoteControlBindSave, post, "1.0", std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshGroupService::compareSIGMeshGroup(const std::string& devId, const Value& localIds, int64_t type,
                                                        const std::string&, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  const Value post{{"devId", devId}, {"localIds", localIds}, {"type", type}};
  // The failure handler is needed twice, by the wrapper for a wrong answer and by the request for
  // a failed call. It is copied both times because arguments are evaluated in no fixed order, and
  // a move in one could leave the other empty. The success handler is used once and can be moved.
  requestWithApiName(kVanyxApiLocalGroupValidate, post, "1.0",
                     sigGroupAnswerOfKind(&Value::is_array, std::move(success), failure), failure);
}

void VanyxSmartSIGMeshGroupService::getCanDeleteGroupList(const Value& devIds, const std::string&,
                                                          VanyxSuccessID success, VanyxFailureError failure) {
  // The code limits the batch query to the local group id property, the same property that
  // registerGroupRelation writes.
  const Value post{{"devIds", devIds}, {"code", kVanyxPropertyLocalGroupId}};
  requestWithApiName(kVanyxApiDevicePropertyBatchGet, post, "1.0",
                     sigGroupAnswerOfKind(&Value::is_object, std::move(success), failure), failure);
}

// Takes the same ids as registerGroupRelation but stores them as a relation through a separate
// API, not as a device property; calling one does not perform the other.
void VanyxSmartSIGMeshGroupService::saveGroupRelation(const std::string& devId, const std::string& localId,
                                                      const std::string&, VanyxSuccessID success,
                                                      VanyxFailureError failure) {
  requestWithApiName(kVanyxApiIrLocalIdRelationSave, Value{{"devId", devId}, {"localId", localId}}, "1.0",
                     std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshGroupService::registerGroupRelation(const std::string& devId, const std::string& localId,
                                                          const std::string&, VanyxSuccessID success,
                                                          VanyxFailureError failure) {
  // The local group id is stored as the value of a device property, which is where
  // getCanDeleteGroupList looks it up.
  const Value post{{"bizType", 0}, {"devId", devId}, {"code", kVanyxPropertyLocalGroupId}, {"value", localId}};
  // This API is called with version "2.0", while the other requests of this class use "1.0".
  requestWithApiName(kVanyxApiDevicePropertySave, post, "2.0", std::move(success), std::move(failure));
}

}  // namespace vanyx
