#include "mesh/sig_manager/ble_mesh_sig_mesh.h"

#include <map>
#include <mutex>

#include "foundation/never_destroyed.h"

namespace vanyx {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<VanyxSmartSIGMeshManager>> managers;
};

Registry& registry() {
  static NeverDestroyed<Registry> instance;
  return *instance;
}

}  // namespace

void VanyxSmartBleMeshSIGMesh::addSIGMeshManager(std::shared_ptr<VanyxSmartSIGMeshManager> manager,
                                                 const std::string& meshId) {
  if (!manager || meshId.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.managers[meshId] = std::move(manager);
}

std::shared_ptr<VanyxSmartSIGMeshManager> VanyxSmartBleMeshSIGMesh::getSIGMeshManager(const std::string& meshId) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.managers.find(meshId);
  return it == r.managers.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<VanyxSmartSIGMeshManager>> VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::shared_ptr<VanyxSmartSIGMeshManager>> all;
  for (const auto& [id, manager] : r.managers) all.push_back(manager);
  return all;
}

void VanyxSmartBleMeshSIGMesh::removeAllForTesting() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.managers.clear();
}

}  // namespace vanyx
