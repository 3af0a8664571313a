// The registry of SIG mesh managers, one per mesh id, through which every part of the SIG mesh code finds
// the manager of a mesh. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vanyx {

class VanyxSmartSIGMeshManager;

class VanyxSmartBleMeshSIGMesh {
 public:
  // Registers `manager` under `meshId`, replacing what was there; an empty id or no manager is ignored.
  static void addSIGMeshManager(std::shared_ptr<VanyxSmartSIGMeshManager> manager, const std::string& meshId);
  static std::shared_ptr<VanyxSmartSIGMeshManager> getSIGMeshManager(const std::string& meshId);
  // Every registered manager, in no fixed order.
  static std::vector<std::shared_ptr<VanyxSmartSIGMeshManager>> getAllSIGMeshManager();
  static void removeAllForTesting();
};

}  // namespace vanyx
