// The manager's scenes and local linkages in the nodes: a scene written to one node or to a group's
// members (the silent and failing nodes named), and the linkages a node stores added, deleted, switched
// and checked by their hashes. Each exchange takes the custom result slot and completes exactly once.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/once.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/sig_mesh_dcs_linkage_encode_util.h"
#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

constexpr uint32_t kSigSceneOpCode = 0xD0D007;
constexpr auto kSigSceneOneNodeWait = std::chrono::seconds(5);
constexpr auto kSigLinkageAddWait = std::chrono::seconds(3);
constexpr auto kSigLinkageWait = std::chrono::seconds(2);

VanyxError sigSceneNodesError(const std::vector<std::string>& nodeIds) {
  Value list = Value::array();
  for (const auto& id : nodeIds) list.push_back(id);
  return vanyxsdk_errorWithErrorCode(0, list.dump());
}

VanyxError sigLinkageError(int64_t code, std::string_view message) {
  return VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(code, message);
}

}  // namespace

Duration VanyxSmartSIGMeshManager::sceneTimeoutForNodeCount(size_t count) {
  if (count < 6) return std::chrono::seconds(5);
  double seconds = std::floor(5.0 + 0.3 * static_cast<double>(count - 5));
  if (seconds > 9) seconds = 10;
  return std::chrono::seconds(static_cast<int64_t>(seconds));
}

std::optional<VanyxSmartSchemaModelList> VanyxSmartSIGMeshManager::getSchemaArrayWithNodeId(
    const std::string& nodeId) const {
  const std::string mesh = meshId();
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList())
    if (device && device->meshId() == mesh && device->nodeId() == nodeId) return device->schemaArray();
  return std::nullopt;
}

void VanyxSmartSIGMeshManager::startSceneDataTransfer(const VanyxSIGMeshSceneModel& scene, VanyxSuccessHandler success,
                                                      VanyxFailureError failure) {
  auto proxy = proxyNode();
  if (!proxy || !proxy->isConnected()) {
    if (failure)
      failure(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorProxyNotConnected, "proxy not connected"));
    return;
  }
  auto caller = std::make_shared<OnceCompletion<>>(std::move(success), std::move(failure));
  std::string destination = scene.localId;
  std::optional<VanyxSmartSchemaModelList> schema;
  std::vector<std::string> expected;
  if (scene.type == 1) {
    if (!scene.nodeId.empty()) destination = scene.nodeId;
    expected = scene.sceneNodeIds;
  } else if (scene.type == 0) {
    schema = getSchemaArrayWithNodeId(scene.nodeId);
    destination = scene.nodeId;
    expected = {scene.nodeId};
  }
  setSceneNodeIds(expected);
  const auto payload =
      VanyxSIGMeshSceneCompressUtil::convertToSceneVendorData(scene, schema.value_or(VanyxSmartSchemaModelList{}));
  if (!payload) {
    setSceneNodeIds({});
    caller->fail(sigLinkageError(kVanyxMeshKitErrorParamsIllegal, "params illegal:payLoadData nil"));
    return;
  }
  const int64_t type = scene.type;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  // The slot's outcome, read against the nodes' tallies.
  auto finish = [weak, caller, type](const std::optional<VanyxError>& error) {
    auto self = weak.lock();
    if (!self) return;
    const auto failed = self->failSceneNodeIds();
    self->setSceneNodeIds({});
    if (type == 1) {
      if (error || !failed.empty()) caller->fail(sigSceneNodesError(failed));
      else caller->succeed();
      return;
    }
    if (error) caller->fail(*error);
    else caller->succeed();
  };
  std::optional<Duration> timeout;
  if (type == 1 && !expected.empty()) {
    // The silent nodes are named at the time-out: the slot's own timer is not used.
    proxyTimers_.perform("sceneTimeout", sceneTimeoutForNodeCount(expected.size()), mainQueue(), [weak, caller] {
      auto self = weak.lock();
      if (!self || caller->isDone()) return;
      const auto asked = self->sceneNodeIds();
      const auto succeeded = self->succSceneNodeIds();
      std::vector<std::string> missing;
      for (const auto& id : asked)
        if (std::find(succeeded.begin(), succeeded.end(), id) == succeeded.end()) missing.push_back(id);
      {
        std::lock_guard lock(self->mutex_);
        self->customVendorResult_.reset();
      }
      self->setSceneNodeIds({});
      if (missing.empty()) caller->succeed();
      else caller->fail(sigSceneNodesError(missing));
    });
  } else if (type == 0) {
    // A node that never answers would hold the caller for ever.
    timeout = kSigSceneOneNodeWait;
  }
  sendCustomExchange(
      destination, kSigSceneOpCode, *payload, timeout,
      VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorTimeout, "meshkit response time out"),
      [finish] { finish(std::nullopt); }, [finish](const VanyxError& error) { finish(error); });
}

void VanyxSmartSIGMeshManager::linkageExchange(const std::string& nodeId, const std::optional<Bytes>& payload,
                                               Duration timeout, bool broadcastAnswers, VanyxSuccessHandler success,
                                               VanyxFailureError failure) {
  auto caller = std::make_shared<OnceCompletion<>>(std::move(success), std::move(failure));
  auto proxy = proxyNode();
  if (!proxy || !proxy->isConnected()) {
    caller->fail(sigLinkageError(kVanyxMeshKitErrorProxyNotConnected, "proxy node is not connect"));
    return;
  }
  if (!payload) {
    caller->fail(sigLinkageError(kVanyxMeshKitErrorParamsIllegal, "params illegal:payLoadData nil"));
    return;
  }
  if (nodeId == "ffff" && !broadcastAnswers) {
    // Broadcasts are not answered: the request is done once sent.
    sendCustomExchange(nodeId, kSigSceneOpCode, *payload, std::nullopt, VanyxError(), nullptr, nullptr);
    caller->succeed();
    return;
  }
  sendCustomExchange(nodeId, kSigSceneOpCode, *payload, timeout,
                     sigLinkageError(kVanyxMeshKitErrorTimeout, "meshkit response time out"),
                     [caller] { caller->succeed(); }, [caller](const VanyxError& error) { caller->fail(error); });
}

void VanyxSmartSIGMeshManager::addLinkageWithNodeId(const std::string& nodeId,
                                                    const std::shared_ptr<VanyxSIGMeshDCSLinkageModel>& model,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  auto fail = [&failure](int64_t code, std::string_view message) {
    if (failure) failure(sigLinkageError(code, message));
  };
  if (nodeId.empty() || !model || nodeId == "ffff") {
    fail(kVanyxMeshKitErrorParamsIllegal, "params illegal:nodeId nil or model nil or nodeId is broadCast");
    return;
  }
  auto proxy = proxyNode();
  if (!proxy || !proxy->isConnected()) {
    fail(kVanyxMeshKitErrorProxyNotConnected, "proxy node is not connect");
    return;
  }
  const auto schema = getSchemaArrayWithNodeId(nodeId);
  if (!schema) {
    fail(kVanyxMeshKitErrorParamsIllegal, "params illegal:schemeaArr nil");
    return;
  }
  linkageExchange(nodeId, VanyxSIGMeshDCSLinkageEncodeUtil::createAddLinkageDataWithModel(*model, *schema),
                  kSigLinkageAddWait, true, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::deleteLinkageWithNodeId(const std::string& nodeId, uint32_t automationId,
                                                       VanyxSuccessHandler success, VanyxFailureError failure) {
  if (nodeId.empty()) {
    if (failure) failure(sigLinkageError(kVanyxMeshKitErrorParamsIllegal, "params illegal:nodeId nil"));
    return;
  }
  linkageExchange(nodeId, VanyxSIGMeshDCSLinkageEncodeUtil::createDeleteLinkageDataWithAutoId(automationId),
                  kSigLinkageWait, false, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::operateLinkageWithNodeId(const std::string& nodeId, uint32_t automationId,
                                                        int64_t operatorType, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  if (nodeId.empty()) {
    if (failure) failure(sigLinkageError(kVanyxMeshKitErrorParamsIllegal, "params illegal:nodeId nil"));
    return;
  }
  linkageExchange(nodeId,
                  VanyxSIGMeshDCSLinkageEncodeUtil::createOperateLinkageDataWithAutoId(automationId, operatorType),
                  kSigLinkageWait, false, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshManager::queryHashWithNodeId(
    const std::string& nodeId, uint32_t automationId,
    std::function<void(const std::optional<std::vector<VanyxSIGMeshDCSHashModel>>&)> success,
    VanyxFailureError failure) {
  if (nodeId.empty()) {
    if (failure) failure(sigLinkageError(kVanyxMeshKitErrorParamsIllegal, "params illegal:nodeId nil"));
    return;
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  const bool broadcast = nodeId == "ffff";
  linkageExchange(
      nodeId, VanyxSIGMeshDCSLinkageEncodeUtil::createQuetyHashDataWithAutoId(automationId), kSigLinkageWait, false,
      [weak, success, failure, broadcast] {
        if (broadcast) {
          if (success) success(std::nullopt);
          return;
        }
        auto self = weak.lock();
        std::optional<VanyxSIGMeshDCSLinkageResponse> response;
        if (self) {
          std::lock_guard lock(self->mutex_);
          response = self->lastLinkageResponse_;
        }
        auto list = response ? VanyxSIGMeshDCSLinkageEncodeUtil::analyseHashListWithResponse(*response) : std::nullopt;
        if (list) {
          if (success) success(list);
        } else if (failure) {
          failure(sigLinkageError(kVanyxMeshKitErrorResponseInvalid, "mesh device response invalid"));
        }
      },
      failure);
}

bool VanyxSmartSIGMeshManager::compareHashWithNodeId(const std::string& nodeId,
                                                     const std::shared_ptr<VanyxSIGMeshDCSHashModel>& hash,
                                                     const std::shared_ptr<VanyxSIGMeshDCSLinkageModel>& linkage) const {
  if (nodeId.empty() || !hash || !linkage) return false;
  const auto schema = getSchemaArrayWithNodeId(nodeId);
  if (!schema) return false;
  const auto local = VanyxSIGMeshDCSLinkageEncodeUtil::computeHashWithLinkageModel(*linkage, *schema);
  const Bytes stored = hash->getHashData();
  return local && !stored.empty() && *local == stored;
}

}  // namespace vanyx
