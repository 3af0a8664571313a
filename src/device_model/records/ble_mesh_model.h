// VanyxSmartBleMeshModel: the cloud's record of one Bluetooth mesh network of a home (vendor mesh or SIG
// mesh). The mesh stacks take their network credentials from it; the core cache keeps it by mesh id.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/model.h"

namespace vanyx {

// The cloud's mesh object fills `homeId` only from "ownerId" and `netKey` only from "name" (so "name" fills
// both `name` and `netKey`); a JSON "homeId" or "netKey" is not read. Callers that create a mesh set
// `homeId` themselves. Keys are hexadecimal text; ivIndex is the SIG mesh IV index (used when not negative).
#define VANYX_BLE_MESH_MODEL_PROPERTIES(X)       \
  X(std::string, name, setName, Any)             \
  X(std::string, meshId, setMeshId, Any)         \
  X(std::string, localKey, setLocalKey, Any)     \
  X(std::string, pv, setPv, Any)                 \
  X(std::string, code, setCode, Any)             \
  X(std::string, password, setPassword, Any)     \
  X(bool, share, setShare, Any)                  \
  X(int64_t, homeId, setHomeId, Any)             \
  X(std::string, netKey, setNetKey, Any)         \
  X(std::string, meshKey, setMeshKey, Any)       \
  X(int64_t, ivIndex, setIvIndex, Any)           \
  X(int64_t, meshType, setMeshType, Any)

class VanyxSmartBleMeshModel : public VanyxModel<VanyxSmartBleMeshModel> {
 public:
  VANYX_BLE_MESH_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)

  // The application key: `meshKey` when that is not empty, else the stored application key.
  std::string appKey() const { return meshKey_.empty() ? appKey_ : meshKey_; }
  void setAppKey(std::string value) { appKey_ = std::move(value); }

  static const ModelSchema<VanyxSmartBleMeshModel>& modelSchema();

 private:
  std::string appKey_;
};

}  // namespace vanyx
