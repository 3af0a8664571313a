// VanyxSmartGroupModel: the record of one device group as the caches share it. Only the fields that the
// caches and the DP funnel read and write are held here; the group service fills the rest of its record
// from the cloud. Fields change after caching, so every read and write goes through the record's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/value.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"

namespace vanyx {

// type: 1 a mesh group with a local address (`localId`), 2 a group that may be standard.
#define VANYX_GROUP_MODEL_PROPERTIES(X)                                  \
  X(std::string, groupId, setGroupId, Any)                               \
  X(std::string, productId, setProductId, Any)                           \
  X(std::string, productVer, setProductVer, Any)                         \
  X(std::string, name, setName, Any)                                     \
  X(std::string, iconUrl, setIconUrl, Any)                               \
  X(uint64_t, type, setType, Any)                                        \
  X(bool, standard, setStandard, Any)                                    \
  X(std::string, localId, setLocalId, Any)                               \
  X(std::string, meshId, setMeshId, Any)                                 \
  X(int64_t, roomId, setRoomId, Any)                                     \
  X(int64_t, homeId, setHomeId, Any)                                     \
  X(std::string, localKey, setLocalKey, Any)                             \
  X(double, pv, setPv, Any)                                              \
  X(Value, dps, setDps, Dictionary)                                      \
  X(Value, dpName, setDpName, Dictionary)                                \
  X(Value, dpCodes, setDpCodes, Dictionary)                              \
  X(int64_t, deviceNum, setDeviceNum, Any)                               \
  X(VanyxSmartSchemaModelList, schemaArray, setSchemaArray, Any)

class VanyxSmartGroupModel {
 public:
  VANYX_GROUP_MODEL_PROPERTIES(VANYX_DECLARE_LOCKED_PROPERTY)

 private:
  mutable std::mutex mutex_;
};

}  // namespace vanyx
