#include "mesh/sig_manager/ble_mesh_sig_mesh.h"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "cloud_api/smart_request.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sequence_number.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/smart_sig_mesh_config.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh.h"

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

std::atomic<int64_t>& sigMeshNetworkMaxCount() {
  static std::atomic<int64_t> count{3};
  return count;
}

VanyxError registryNoBusinessImpl() {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "no SIG mesh business implementation");
}

// The business implementation; the shared mesh object installs the default on first use.
std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> registryImpl() {
  auto impl = VanyxSmartSIGMeshConfig::sharedInstance().businessImpl();
  if (!impl) {
    VanyxSmartBleMesh::sharedInstance();
    impl = VanyxSmartSIGMeshConfig::sharedInstance().businessImpl();
  }
  return impl;
}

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
  manager->setSigMesh(VanyxSmartBleMesh::bleMeshWithMeshId(meshId, model->homeId()));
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
  VanyxSmartBleMesh::sharedInstance().removeMesh(meshId, nullptr, nullptr);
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

// --- The SIG mesh operations of a mesh object --------------------------------------------------------------

namespace {

VanyxError registryMeshGone() {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "the mesh object was released");
}

}  // namespace

void VanyxSmartBleMesh::addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey,
                                                    const std::string& nodeId, const std::string& productId,
                                                    const std::string& ver, const std::string& mac, bool isFK,
                                                    const std::string& companyId, const std::string& venderId,
                                                    const std::string& meshCategory, const Value& extra,
                                                    const std::string& localId, VanyxSIGMeshAddSuccess success,
                                                    VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "SigMesh Start Add Mesh SubDevice!");
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  auto model = bleMeshModel();
  const int64_t gid = model ? model->homeId() : homeId();
  std::weak_ptr<VanyxSmartBleMesh> weak = weak_from_this();
  impl->addSIGMeshSubDeviceWithMeshId(
      meshId(), uuid, devKey, nodeId, productId, ver, mac, isFK, companyId, venderId, meshCategory, gid, localId,
      extra,
      [weak, success = std::move(success), failure](const Value& result) {
        auto self = weak.lock();
        if (!self) {
          if (failure) failure(registryMeshGone());
          return;
        }
        const std::string devId = result.is_object() ? vanyxsdk_toString(result.value("devId", Value())) : "";
        const std::string name = result.is_object() ? vanyxsdk_toString(result.value("name", Value())) : "";
        bool remoteBind = false;
        if (result.is_object()) {
          const auto business = result.find("businessResponse");
          if (business != result.end() && business->is_object())
            remoteBind = vanyxsdk_toBool(business->value("remoteBindPubAddress", Value(false)));
        }
        if (auto impl = VanyxSmartSIGMeshConfig::sharedInstance().businessImpl())
          impl->updateLocationWithDevId(devId, self->meshId(), nullptr, nullptr);
        self->getSubDeviceFromCloudWithDeviceId(
            devId,
            [success, devId, name, remoteBind](const std::shared_ptr<VanyxSmartDeviceModel>&) {
              // The record enters the device cache on the cache's own queue, and the caller reads it at
              // once (the node's device key for the stack state, its online flag at the run's end): the
              // answer waits for that write, then comes on the main queue as before.
              auto answer = [success, devId, name, remoteBind] {
                if (success) success(devId, name, remoteBind);
              };
              if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) {
                queue->async([answer] { mainQueue()->async(answer); });
              } else {
                answer();
              }
            },
            failure);
      },
      failure);
}

void VanyxSmartBleMesh::addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey,
                                                    const std::string& nodeId, const std::string& productId,
                                                    const std::string& ver, const std::string& mac,
                                                    const std::string& companyId, const std::string& venderId,
                                                    VanyxSIGMeshAddShortSuccess success, VanyxFailureError failure) {
  addSIGMeshSubDeviceWithUuid(
      uuid, devKey, nodeId, productId, ver, mac, false, companyId, venderId, "", Value(), "",
      [success = std::move(success)](const std::string& devId, const std::string& name, bool) {
        if (success) success(devId, name);
      },
      std::move(failure));
}

void VanyxSmartBleMesh::addSIGMeshSubDeviceWithUuid(const std::string& uuid, const std::string& devKey,
                                                    const std::string& nodeId, const std::string& productId,
                                                    const std::string& ver, const std::string& mac,
                                                    VanyxSIGMeshAddShortSuccess success, VanyxFailureError failure) {
  addSIGMeshSubDeviceWithUuid(uuid, devKey, nodeId, productId, ver, mac, std::string(), std::string(),
                              std::move(success), std::move(failure));
}

void VanyxSmartBleMesh::getMultiNodeAddressFromServerWithNumber(int64_t number, VanyxSuccessID success,
                                                                VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->getSIGMeshAddressIdNumber(number, meshId(), std::move(success), std::move(failure));
}

void VanyxSmartBleMesh::getSIGMeshNodeAddressFromServerWithSuccess(std::function<void(uint32_t)> success,
                                                                   VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->getSIGMeshAddressIdNumber(
      1, meshId(),
      [success = std::move(success), failure](const Value& list) {
        if (!list.is_array() || list.empty()) {
          if (failure)
            failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid,
                                                                 "mesh device response invalid"));
          return;
        }
        if (success) success(static_cast<uint32_t>(vanyxsdk_toInt(list[0])));
      },
      failure);
}

void VanyxSmartBleMesh::getSIGMeshSourceAddressFromServerWithSuccess(VanyxSuccessID success,
                                                                     VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->getSIGMeshSourceAddressFromServerByMeshId(meshId(), std::move(success), std::move(failure));
}

void VanyxSmartBleMesh::removeMeshSubDeviceWithGatewayId(const std::string& gatewayId, const std::string& subDeviceId,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->removeSIGMeshSubDeviceWithGatewayId(
      gatewayId, subDeviceId, meshId(),
      [subDeviceId, success = std::move(success)](const Value&) {
        VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(subDeviceId);
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartBleMesh::removeMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& devId,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  auto impl = registryImpl();
  if (!impl) {
    if (failure) failure(registryNoBusinessImpl());
    return;
  }
  impl->removeSIGMeshSubDeviceWithMeshId(
      meshId, devId,
      [success = std::move(success)](const Value&) {
        if (success) success();
      },
      std::move(failure));
}

void VanyxSmartBleMesh::logoutAction() { VanyxSmartBleMeshSIGMesh::logoutAllManagers(); }

}  // namespace vanyx
