// The two protocols of the mesh group cloud calls, so that a host can install its own group implementation
// in VanyxSmartSIGMeshConfig: the calls every mesh group makes (creation, members, group address, DPs
// through the cloud) and the SIG mesh calls on top (remote-control bindings, a device's local groups).
// Every operation is required and calls exactly one of its blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartMeshGroupCommonProtocol {
 public:
  virtual ~VanyxSmartMeshGroupCommonProtocol() = default;
  // Success receives the cloud's answer (the new group).
  virtual void createMeshGroupWithGroupName(const std::string& name, const std::string& meshId,
                                            const std::string& localId, const std::string& pcc, bool isSigMesh,
                                            VanyxSuccessID success, VanyxFailureError failure) = 0;
  virtual void addDeviceWithGroupId(int64_t groupId, const std::string& deviceId, const std::string& meshId,
                                    VanyxSuccessID success, VanyxFailureError failure) = 0;
  virtual void editDeviceWithGroupId(int64_t groupId, const std::vector<std::string>& deviceList,
                                     const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure) = 0;
  virtual void removeDeviceWithGroupId(int64_t groupId, const std::string& deviceId, const std::string& meshId,
                                       VanyxSuccessID success, VanyxFailureError failure) = 0;
  // Success receives the cloud's member list.
  virtual void getDeviveListInfoWithGroupId(int64_t groupId, const std::string& meshId, VanyxSuccessID success,
                                            VanyxFailureError failure) = 0;
  // Success receives the allocated group address (the cloud's answer read as hexadecimal).
  virtual void getBleMeshGroupAddressFromCluondWithMeshId(const std::string& meshId,
                                                          std::function<void(uint32_t)> success,
                                                          VanyxFailureError failure) = 0;
  virtual void batchUpdateDeviceDpsToCloud(const std::string& groupId, const Value& dps, const std::string& meshId,
                                           VanyxSuccessID success, VanyxFailureError failure) = 0;
};

class VanyxSmartSIGMeshGroupProcotol : public VanyxSmartMeshGroupCommonProtocol {
 public:
  // `devIds` is the one bound device; it is sent only when not empty.
  virtual void getSIGMeshBindRelation(int64_t type, const std::string& devId, const std::string& devIds,
                                      const std::string& categoryCode, int64_t action, bool allUpdate,
                                      const std::string& meshId, VanyxSuccessID success,
                                      VanyxFailureError failure) = 0;
  // Success receives a list.
  virtual void compareSIGMeshGroup(const std::string& devId, const Value& localIds, int64_t type,
                                   const std::string& meshId, VanyxSuccessID success, VanyxFailureError failure) = 0;
  // Success receives a dictionary.
  virtual void getCanDeleteGroupList(const Value& devIds, const std::string& meshId, VanyxSuccessID success,
                                     VanyxFailureError failure) = 0;
  // `localId`: four hex digits.
  virtual void saveGroupRelation(const std::string& devId, const std::string& localId, const std::string& meshId,
                                 VanyxSuccessID success, VanyxFailureError failure) = 0;
  virtual void registerGroupRelation(const std::string& devId, const std::string& localId, const std::string& meshId,
                                     VanyxSuccessID success, VanyxFailureError failure) = 0;
};

}  // namespace vanyx
