#include "mesh/sig_manager/ble_mesh_sig_mesh.h"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "cloud_api/smart_request.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_node_writer.h"
#include "mesh/sig/mesh_stack_hooks.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sequence_number.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {
namespace {

// What the stack below asks of the registered managers: installed with the registry, so a stack of a
// process without managers finds none, as before.
void installMeshStackHooks() {
  VanyxMeshStackHooks hooks;
  hooks.meshStateWithNetKey = [](const Bytes& netKey) -> std::shared_ptr<MeshStateManager> {
    for (const auto& manager : VanyxSmartBleMeshSIGMesh::getAllSIGMeshManager()) {
      if (manager && manager->meshState() && manager->meshState()->netKey() == netKey) return manager->meshState();
    }
    return nullptr;
  };
  hooks.quickNodeOfMesh = [](const std::string& meshId) -> std::shared_ptr<MeshNodeWriter> {
    const auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(meshId);
    return manager ? manager->quickNode() : nullptr;
  };
  hooks.nodesOfMesh = [](const std::string& meshId) {
    std::vector<MeshNodeEntry> nodes;
    if (const auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(meshId)) {
      for (const auto& device : manager->getCurrentSigMeshDeviceList())
        nodes.emplace_back(vanyxsdk_dataFromHexString(device->nodeId()), vanyxsdk_dataFromHexString(device->devKey()));
    }
    return nodes;
  };
  hooks.nodeDidReport = [](const std::string& meshId, const std::string& unicastHex) {
    const auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(meshId);
    if (auto online = manager ? manager->onlineManager() : nullptr)
      online->removeFromOperateRecordListWhenNodeReport(unicastHex);
  };
  hooks.watchNodeReply = [](const std::string& meshId, const std::string& unicastHex) {
    const auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(meshId);
    if (auto online = manager ? manager->onlineManager() : nullptr)
      online->addToOperateRecordListWithNodeId(unicastHex, false);
  };
  vanyxInstallMeshStackHooks(std::move(hooks));
}

struct Registry {
  Registry() { installMeshStackHooks(); }
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<VanyxSmartSIGMeshManager>> managers;
};

Registry& registry() {
  static NeverDestroyed<Registry> instance;
  return *instance;
}

std::atomic<int64_t>& sigMeshNetworkMaxCount() {
  static std::atomic<int64_t> count{3};
  return count;
}

std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> registryImpl() {
  return VanyxSmartSIGMeshConfig::sharedInstance().businessImplOrDefault();
}

VanyxError registryNoBusinessImpl() { return VanyxSmartSIGMeshConfig::noBusinessImplError(); }

}  // namespace

std::shared_ptr<VanyxSmartSIGMeshManager> VanyxSmartBleMeshSIGMesh::initSIGMeshManager(
    std::shared_ptr<VanyxSmartBleMeshModel> model, int64_t ttl, std::vector<Bytes> nodeIds) {
  if (!model) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "initSIGMeshManager without a mesh model");
    return nullptr;
  }
  const std::string meshId = model->meshId();
  if (auto existing = getSIGMeshManager(meshId)) return existing;
  VanyxCoreCacheService::sharedInstance().updateMeshModel(model);
  auto manager = VanyxSmartSIGMeshManager::create(meshId);
  if (ttl > 0 && ttl <= 0xFF) manager->meshState()->setTtl(vanyxsdk_dataFromHexString(fmt::format("{:02x}", ttl)));
  manager->setNodeIds(std::move(nodeIds));
  manager->setSigMesh(vanyxSIGMeshObjects()->meshObject(meshId, model->homeId()));
  {
    // Two callers racing for the same mesh get the first manager.
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto [it, inserted] = r.managers.emplace(meshId, manager);
    if (!inserted) return it->second;
  }
  return manager;
}

void VanyxSmartBleMeshSIGMesh::addSIGMeshManager(std::shared_ptr<VanyxSmartSIGMeshManager> manager,
                                                 const std::string& meshId) {
  if (!manager || meshId.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.managers.begin(); it != r.managers.end();) {
    if (it->second == manager)
      it = r.managers.erase(it);
    else
      ++it;
  }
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

void VanyxSmartBleMeshSIGMesh::deleteSIGMeshManager(const std::string& meshId) {
  vanyxSIGMeshObjects()->removeMesh(meshId);
  std::shared_ptr<VanyxSmartSIGMeshManager> manager;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.managers.find(meshId); it != r.managers.end()) {
      manager = std::move(it->second);
      r.managers.erase(it);
    }
  }
  if (manager) {
    manager->offlineSIGMeshNetwork();
    // The mesh is gone: its keys and the counter entries named after its network key go with it.
    manager->meshState()->forgetKeys();
  }
}

void VanyxSmartBleMeshSIGMesh::logoutAllManagers() {
  std::map<std::string, std::shared_ptr<VanyxSmartSIGMeshManager>> managers;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    managers.swap(r.managers);
  }
  // The next user of the process must not reach this user's meshes: the managers leave the registry and
  // forget their keys.
  for (auto& [id, manager] : managers) manager->logoutAction();
  // Counters that older versions named by the key itself, of meshes not loaded since: none stays behind.
  SequenceNumber::removeEntriesNamedByKeys();
}

void VanyxSmartBleMeshSIGMesh::setSIGMeshNetworkMaxCount(int64_t count) { sigMeshNetworkMaxCount() = count; }
int64_t VanyxSmartBleMeshSIGMesh::getSIGMeshNetworkMaxCount() { return sigMeshNetworkMaxCount(); }

void VanyxSmartBleMeshSIGMesh::createSIGMeshWithHomeId(
    int64_t homeId, std::function<void(const std::shared_ptr<VanyxSmartBleMeshModel>&)> success,
    VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->createSIGMeshWithAssetId(
      homeId,
      [homeId, success = std::move(success), failure](const Value& result) {
        auto model = VanyxSmartBleMeshModel::modelWithJSON(result);
        if (!model || model->meshId().empty()) {
          if (failure)
            failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid,
                                                                 "mesh device response invalid"));
          return;
        }
        model->setHomeId(homeId);
        VanyxCoreCacheService::sharedInstance().updateMeshModel(model);
        if (success) success(model);
      },
      failure);
}

void VanyxSmartBleMeshSIGMesh::getUnActiceDeviceInfo(const std::string& productId, const std::string& uuid,
                                                     VanyxSuccessID success, VanyxFailureError failure) {
  Value post = Value::object();
  if (!productId.empty()) post["productId"] = productId;
  if (!uuid.empty()) post["uuid"] = uuid;
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName("vanyx.m.product.info.get", post, "1.0", std::move(success), std::move(failure));
}

void VanyxSmartBleMeshSIGMesh::removeAllForTesting() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.managers.clear();
}

}  // namespace vanyx
