#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"

#include <utility>

#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {
namespace {

constexpr uint32_t kOnlineQueryVendorOpCode = 0xCCD007;

std::string onlineKey(const std::string& nodeId) {
  return VanyxSmartMeshUtils::sigMeshNodeId(nodeId).value_or(std::string());
}

}  // namespace

VanyxSIGMeshNodeOnlineManager::VanyxSIGMeshNodeOnlineManager(std::weak_ptr<VanyxSmartSIGMeshManager> manager)
    : manager_(std::move(manager)) {}

void VanyxSIGMeshNodeOnlineManager::addToOperateRecordListWithNodeId(const std::string& nodeId,
                                                                     bool useUnacknowledged) {
  const std::string key = onlineKey(nodeId);
  if (useUnacknowledged || key.empty()) return;
  std::weak_ptr<VanyxSIGMeshNodeOnlineManager> weak = weak_from_this();
  auto timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(kReportWaitSeconds, false, mainQueue(), [weak, key] {
    if (auto self = weak.lock()) self->queryNodeStatus(key);
  });
  std::shared_ptr<VanyxSIGMeshGCDTimer> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(nodeList_[key], std::move(timer));
  }
  if (previous) previous->invalidate();
}

void VanyxSIGMeshNodeOnlineManager::removeFromOperateRecordListWhenNodeReport(const std::string& nodeId) {
  const std::string key = onlineKey(nodeId);
  if (key.empty()) return;
  std::shared_ptr<VanyxSIGMeshGCDTimer> report, answer;
  {
    std::lock_guard lock(mutex_);
    if (auto it = nodeList_.find(key); it != nodeList_.end()) {
      report = std::move(it->second);
      nodeList_.erase(it);
    }
    if (auto it = queryList_.find(key); it != queryList_.end()) {
      answer = std::move(it->second);
      queryList_.erase(it);
    }
  }
  if (report) report->invalidate();
  if (answer) answer->invalidate();
}

void VanyxSIGMeshNodeOnlineManager::queryNodeStatus(const std::string& nodeId) {
  const std::string key = onlineKey(nodeId);
  if (key.empty()) return;
  auto manager = manager_.lock();
  if (!manager) return;
  const Bytes address = vanyxsdk_dataFromHexString(key);
  auto device = manager->getDeviceModelFromNodeId(key);
  if (device && VanyxSmartMeshUtils::isSupportTidAndNewQueryOpcode(*device)) {
    auto message = VanyxSIGMeshCommondModel::initWithOpCode(
        kOnlineQueryVendorOpCode, Bytes{0x80, 0x01}, false);
    if (auto node = manager->getSessionProxyNodeByNodeId(key)) {
      node->createSessionWithDestinationAddress(address, message);
    } else {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "no proxy node to query mesh node {}", key);
    }
  } else {
    manager->getOnoffStateWithDestinationAddress(address);
  }
  std::weak_ptr<VanyxSIGMeshNodeOnlineManager> weak = weak_from_this();
  auto timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(kQueryWaitSeconds, false, mainQueue(), [weak, key] {
    if (auto self = weak.lock()) self->updateNodeOffline(key);
  });
  std::shared_ptr<VanyxSIGMeshGCDTimer> previousAnswer, report;
  {
    std::lock_guard lock(mutex_);
    previousAnswer = std::exchange(queryList_[key], std::move(timer));
    if (auto it = nodeList_.find(key); it != nodeList_.end()) {
      report = std::move(it->second);
      nodeList_.erase(it);
    }
  }
  if (previousAnswer) previousAnswer->invalidate();
  if (report) report->invalidate();
}

void VanyxSIGMeshNodeOnlineManager::updateNodeOffline(const std::string& nodeId) {
  const std::string key = onlineKey(nodeId);
  if (key.empty()) return;
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "will update mesh node {} offline", key);
  if (auto manager = manager_.lock()) {
    for (const auto& device : VanyxSmartMeshUtils::getMeshDeviceListByMeshId(manager->meshId())) {
      if (VanyxSmartSIGMeshDevice::canHandleSigmeshMessage(*device) &&
          VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId()) == key) {
        VanyxMeshDeviceCacheService::updateMeshSubDevice(device, false);
        break;
      }
    }
  }
  std::shared_ptr<VanyxSIGMeshGCDTimer> answer;
  {
    std::lock_guard lock(mutex_);
    if (auto it = queryList_.find(key); it != queryList_.end()) {
      answer = std::move(it->second);
      queryList_.erase(it);
    }
  }
  if (answer) answer->invalidate();
}

void VanyxSIGMeshNodeOnlineManager::queryOffLineNodeStatus() {
  auto manager = manager_.lock();
  if (!manager || !manager->isLogin()) return;
  {
    std::lock_guard lock(mutex_);
    if (queryOfflineIsRunning_) return;
    queryOfflineIsRunning_ = true;
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "query mesh offline node");
  query();
}

void VanyxSIGMeshNodeOnlineManager::query() {
  std::vector<std::string> nodeIds;
  if (auto manager = manager_.lock()) {
    for (const auto& device : VanyxSmartMeshUtils::getMeshDeviceListByMeshId(manager->meshId())) {
      if (!VanyxSmartSIGMeshDevice::canHandleSigmeshMessage(*device) || device->isMeshBleOnline()) continue;
      if (auto id = VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId())) nodeIds.push_back(*id);
    }
  }
  uint64_t run;
  {
    std::lock_guard lock(mutex_);
    run = ++batchRun_;
  }
  queryNext(std::move(nodeIds), 0, run);
}

// One node per step; the next step is a timer on the main queue rather than a thread waiting between
// queries.
void VanyxSIGMeshNodeOnlineManager::queryNext(std::vector<std::string> nodeIds, size_t index, uint64_t run) {
  {
    std::lock_guard lock(mutex_);
    if (!queryOfflineIsRunning_ || run != batchRun_) return;
    if (index >= nodeIds.size()) {
      queryOfflineIsRunning_ = false;
      batchTimer_.reset();
    }
  }
  if (index >= nodeIds.size()) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "query mesh node finish");
    return;
  }
  auto manager = manager_.lock();
  if (!manager) return;
  const std::string& nodeId = nodeIds[index];
  auto device = manager->getDeviceModelFromNodeId(nodeId);
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "query offline node : {} - {}", nodeId, device ? device->name() : "");
  manager->getOnoffStateWithDestinationAddress(vanyxsdk_dataFromHexString(nodeId));
  std::weak_ptr<VanyxSIGMeshNodeOnlineManager> weak = weak_from_this();
  auto timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(
      kBatchSpacingSeconds, false, mainQueue(), [weak, nodeIds = std::move(nodeIds), index, run]() mutable {
        if (auto self = weak.lock()) self->queryNext(std::move(nodeIds), index + 1, run);
      });
  std::lock_guard lock(mutex_);
  if (queryOfflineIsRunning_ && run == batchRun_) batchTimer_ = std::move(timer);
}

void VanyxSIGMeshNodeOnlineManager::invalidteAllTimer() {
  std::map<std::string, std::shared_ptr<VanyxSIGMeshGCDTimer>> reports, answers;
  std::shared_ptr<VanyxSIGMeshGCDTimer> batch;
  {
    std::lock_guard lock(mutex_);
    queryOfflineIsRunning_ = false;
    ++batchRun_;
    reports.swap(nodeList_);
    answers.swap(queryList_);
    batch = std::move(batchTimer_);
  }
  for (auto& [id, timer] : reports)
    if (timer) timer->invalidate();
  for (auto& [id, timer] : answers)
    if (timer) timer->invalidate();
  if (batch) batch->invalidate();
}

bool VanyxSIGMeshNodeOnlineManager::queryOfflineIsRunning() const {
  std::lock_guard lock(mutex_);
  return queryOfflineIsRunning_;
}

std::vector<std::string> VanyxSIGMeshNodeOnlineManager::pendingReports() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, timer] : nodeList_) ids.push_back(id);
  return ids;
}

std::vector<std::string> VanyxSIGMeshNodeOnlineManager::pendingQueries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, timer] : queryList_) ids.push_back(id);
  return ids;
}

}  // namespace vanyx
