// The manager's batch DP work: a list of DP actions published one after another with their own pauses,
// confirmed by the devices' exact reports and sent again for a number of passes, and the query list that
// asks nodes (or their gateways) for the DPs they have not reported since activation. Everything runs on
// the batch queue under one timer, so the mesh carries one message per period and no step ever sees a list
// that another thread is changing: the main-queue handlers (reports, a proxy login) post their part here.
#include <algorithm>
#include <cstdlib>

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/gcc12_copy_warnings.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

constexpr double kBatchLastActionWaitSeconds = 5.0;
constexpr int64_t kBatchGatewayQueryProtocol = 31;
constexpr int64_t kBatchGatewayMinimumDelayMills = 500;

VanyxError batchError(std::string_view message) { return vanyxsdk_errorWithErrorCode(-1, message); }

// The action's blocks are the app's: they run on the main queue, each action's once.
void batchSucceed(const std::shared_ptr<VanyxSIGMeshDpActionModel>& action) {
  if (action && action->success) mainQueue()->async([success = action->success] { success(); });
}
void batchFail(const std::shared_ptr<VanyxSIGMeshDpActionModel>& action, std::string_view message) {
  if (action && action->failure)
    mainQueue()->async([failure = action->failure, error = batchError(message)] { failure(error); });
}

VanyxDeviceModelPtr batchGatewayOf(const VanyxDeviceModelPtr& device) {
  if (!device || device->parentId().empty()) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(device->parentId());
}

// A DP id as text: a number's decimal form, a string as it is; none for any other kind.
std::optional<std::string> batchDpIdText(const Value& id) {
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  if (id.is_number()) return std::to_string(static_cast<int64_t>(id.get<double>()));
  if (id.is_string()) return id.get<std::string>();
  return std::nullopt;
}

Value batchDpIdIntegers(const std::vector<std::string>& ids) {
  Value out = Value::array();
  for (const auto& id : ids) out.push_back(vanyxsdk_toInt(Value(id)));
  return out;
}

}  // namespace

std::shared_ptr<DispatchQueue> VanyxSmartSIGMeshManager::batchDpQueue() {
  std::lock_guard lock(mutex_);
  if (!batchDpQueue_) batchDpQueue_ = DispatchQueue::create("vanyx.sigmesh.batch.publishDps");
  return batchDpQueue_;
}

std::vector<VanyxSIGMeshQueryDpsModel> VanyxSmartSIGMeshManager::pendingBatchQueries() const {
  std::lock_guard lock(mutex_);
  return batchQueryDps_;
}

void VanyxSmartSIGMeshManager::batchPublishDps(std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> actions,
                                               int64_t retryCount) {
  if (actions.empty()) return;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  batchDpQueue()->async([weak, actions = std::move(actions), retryCount]() mutable {
    if (auto self = weak.lock()) self->startBatchPublish(std::move(actions), retryCount);
  });
}

// On the batch queue.
void VanyxSmartSIGMeshManager::startBatchPublish(std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> actions,
                                                 int64_t retryCount) {
  std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> waiting;
  std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> offline;
  const bool login = isLogin();
  std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> replaced;
  {
    std::lock_guard lock(mutex_);
    ++batchTimerGeneration_;
    if (batchDpTimer_) batchDpTimer_->invalidate();
    batchDpTimer_.reset();
    replaced = std::exchange(batchDpActions_, {});
    batchDpRetryCount_ = retryCount;
  }
  // The previous batch's waiting actions end here rather than never: their callers hear once.
  for (const auto& action : replaced) batchFail(action, "execute failure");
  for (auto& action : actions) {
    if (!action || !action->deviceModel) continue;
    auto gateway = batchGatewayOf(action->deviceModel);
    if (gateway && gateway->isOnline() && gateway->isCloudOnline()) {
      auto device = VanyxSmartDevice::deviceWithDeviceId(action->deviceModel->devId());
      if (device) device->publishDps(action->dp, action->success, action->failure);
      else batchFail(action, "execute failure");
      continue;
    }
    if (!login) {
      offline.push_back(action);
      continue;
    }
    waiting.push_back(action);
  }
  for (const auto& action : offline) batchFail(action, "mesh network offline");
  {
    std::lock_guard lock(mutex_);
    batchDpActions_ = waiting;
  }
  publishDpActions(std::move(waiting), 0);
}

// On the batch queue.
void VanyxSmartSIGMeshManager::publishDpActions(std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> actions,
                                                size_t idx) {
  if (actions.empty() || idx >= actions.size()) {
    pumpBatchQueries();
    return;
  }
  const auto& action = actions[idx];
  if (auto device = VanyxSmartDevice::deviceWithDeviceId(action->deviceModel->devId()))
    device->publishDps(action->dp, nullptr, nullptr);
  const bool last = idx + 1 == actions.size();
  const double wait = last ? kBatchLastActionWaitSeconds : static_cast<double>(action->delayMills()) / 1000.0;
  armBatchTimer(wait, [actions = std::move(actions), idx, last](VanyxSmartSIGMeshManager& self) mutable {
    if (!last) {
      self.publishDpActions(std::move(actions), idx + 1);
      return;
    }
    std::vector<std::shared_ptr<VanyxSIGMeshDpActionModel>> failed, again;
    bool retry = false;
    {
      std::lock_guard lock(self.mutex_);
      if (self.batchDpRetryCount_ > 0) {
        retry = !self.batchDpActions_.empty();
        if (retry) {
          --self.batchDpRetryCount_;
          again = self.batchDpActions_;
        }
      } else {
        failed = std::exchange(self.batchDpActions_, {});
      }
    }
    for (const auto& action : failed) batchFail(action, "execute failure");
    if (retry) self.publishDpActions(std::move(again), 0);
    else self.pumpBatchQueries();
  });
}

// On the batch queue: the one timer, re-armed; a firing of one replaced meanwhile does nothing.
void VanyxSmartSIGMeshManager::armBatchTimer(double seconds, std::function<void(VanyxSmartSIGMeshManager&)> step) {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto queue = batchDpQueue();
  std::lock_guard lock(mutex_);
  if (batchDpTimer_) batchDpTimer_->invalidate();
  const uint64_t generation = ++batchTimerGeneration_;
  batchDpTimer_ = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(
      seconds, false, queue, [weak, generation, step = std::move(step)] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->mutex_);
          if (self->batchTimerGeneration_ != generation) return;
          self->batchDpTimer_.reset();
        }
        step(*self);
      });
}

void VanyxSmartSIGMeshManager::confirmBatchAction(const std::string& nodeId, const Value& dps) {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  batchDpQueue()->async([weak, nodeId, dps] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<VanyxSIGMeshDpActionModel> completed;
    {
      std::lock_guard lock(self->mutex_);
      auto& actions = self->batchDpActions_;
      // Only the node's first waiting action is considered: the actions of one node complete in order.
      const auto first = std::find_if(actions.begin(), actions.end(), [&](const auto& action) {
        return action && action->deviceModel &&
               VanyxSmartMeshUtils::sigMeshNodeId(action->deviceModel->nodeId()) == nodeId;
      });
      if (first != actions.end() && (*first)->dp == dps) {
        completed = *first;
        actions.erase(first);
      }
    }
    batchSucceed(completed);
  });
}

void VanyxSmartSIGMeshManager::batchQueryDps(std::vector<VanyxSIGMeshQueryDpsModel> queries, bool forceQuery) {
  if (queries.empty()) return;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  batchDpQueue()->async([weak, queries = std::move(queries), forceQuery]() mutable {
    if (auto self = weak.lock()) self->rebuildBatchQueries(std::move(queries), forceQuery);
  });
}

// On the batch queue.
void VanyxSmartSIGMeshManager::rebuildBatchQueries(std::vector<VanyxSIGMeshQueryDpsModel> queries, bool forceQuery) {
  const auto reported = reportedDps();
  std::vector<VanyxSIGMeshQueryDpsModel> list;
  for (auto& q : queries) {
    auto device = getDeviceModelFromNodeId(q.nodeId);
    if (!device) continue;
    const auto reportedIt = reported.find(q.nodeId);
    const std::vector<std::string> none;
    const auto& nodeReported = reportedIt == reported.end() ? none : reportedIt->second;
    const bool newQuery = VanyxSmartMeshUtils::isSupportTidAndNewQueryOpcode(*device);
    const Value dpsTime = device->dpsTime();
    const double activeTime = device->activeTime();
    std::vector<std::string> kept;
    for (const auto& raw : q.dpIds) {
      const auto id = batchDpIdText(Value(raw));
      if (!id) continue;
      const auto timeIt = dpsTime.is_object() ? dpsTime.find(*id) : dpsTime.end();
      if (!dpsTime.is_object() || timeIt == dpsTime.end() || !timeIt->is_number()) continue;
      // The report time is in milliseconds: its first ten digits are the seconds.
      const std::string timeText = timeIt->is_number_integer() ? std::to_string(timeIt->get<int64_t>())
                                                               : std::to_string(static_cast<int64_t>(timeIt->get<double>()));
      const double reportSeconds = std::strtod(timeText.substr(0, 10).c_str(), nullptr);
      if (activeTime < reportSeconds) continue;  // reported after activation: the cache holds it
      if (!forceQuery && std::find(nodeReported.begin(), nodeReported.end(), *id) != nodeReported.end()) continue;
      if (newQuery) kept.push_back(*id);
      else list.push_back(VanyxSIGMeshQueryDpsModel{q.nodeId, {*id}, 0});
    }
    if (!kept.empty()) {
      q.dpIds = std::move(kept);
      list.push_back(std::move(q));
    }
  }
  {
    std::lock_guard lock(mutex_);
    batchQueryDps_ = std::move(list);
    batchForceQuery_ = forceQuery;
  }
  pumpBatchQueries();
}

// On the batch queue: sends the first entry and arms the timer for the next.
void VanyxSmartSIGMeshManager::pumpBatchQueries() {
  for (;;) {
    VanyxSIGMeshQueryDpsModel q;
    {
      std::lock_guard lock(mutex_);
      if (!batchDpActions_.empty() || batchQueryDps_.empty()) return;
      q = batchQueryDps_.front();
    }
    auto device = getDeviceModelFromNodeId(q.nodeId);
    auto dropFirst = [this] {
      std::lock_guard lock(mutex_);
      if (!batchQueryDps_.empty()) batchQueryDps_.erase(batchQueryDps_.begin());
    };
    if (device && device->isMeshBleOnline()) {
      publishQueryCommandWithDpIds(q.dpIds, device, true);
      dropFirst();
      const double wait = static_cast<double>(q.dpIds.size() + 1) * static_cast<double>(q.delayMills) * 0.5 / 1000.0;
      armBatchTimer(wait, [](VanyxSmartSIGMeshManager& self) { self.pumpBatchQueries(); });
      return;
    }
    auto gateway = batchGatewayOf(device);
    if (!gateway || !gateway->isOnline()) {
      // Not logged in: the entry waits for the next proxy login. Logged in: the device is offline.
      if (!isLogin()) return;
      dropFirst();
      continue;
    }
    dropFirst();
    if (auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(device->devId()))
      smartDevice->publishCustomMessageWithData(
          Value{{"cid", Value::array({device->nodeId()})}, {"dpId", batchDpIdIntegers(q.dpIds)}},
          kBatchGatewayQueryProtocol, nullptr, nullptr);
    const int64_t delay = std::max(q.delayMills, kBatchGatewayMinimumDelayMills);
    const double wait = static_cast<double>(q.dpIds.size()) * static_cast<double>(delay) / 1000.0;
    armBatchTimer(wait, [](VanyxSmartSIGMeshManager& self) { self.pumpBatchQueries(); });
    return;
  }
}

void VanyxSmartSIGMeshManager::resendBatchQueries() {
  std::shared_ptr<DispatchQueue> queue;
  {
    // A manager that never batched has no queue and nothing kept: no thread is made for it here.
    std::lock_guard lock(mutex_);
    queue = batchDpQueue_;
  }
  if (!queue) return;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  // GCC 12 takes the copied list's buffer for one it did not allocate when the lambda destroys it (a false
  // positive of -Wfree-nonheap-object on the inlined vector code).
  VANYX_GCC12_COPY_WARNINGS_OFF
  queue->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<VanyxSIGMeshQueryDpsModel> kept;
    bool force = false;
    {
      std::lock_guard lock(self->mutex_);
      kept = self->batchQueryDps_;
      force = self->batchForceQuery_;
    }
    if (!kept.empty()) self->rebuildBatchQueries(std::move(kept), force);
  });
  VANYX_GCC12_COPY_WARNINGS_ON
}

void VanyxSmartSIGMeshManager::queryDpsWithDeviceModel(const VanyxDeviceModelPtr& device,
                                                       const std::vector<std::string>& dpIds) {
  if (!device || device->pcc().size() < 4 || dpIds.empty()) return;
  auto lowPower = lowPowerProxyNode();
  const bool isLowPowerLink = lowPower && lowPower->isConnected() &&
                              VanyxSmartMeshUtils::sigMeshNodeId(lowPower->nodeId()) ==
                                  VanyxSmartMeshUtils::sigMeshNodeId(device->nodeId());
  if (!isLogin() && !isLowPowerLink) {
    if (device->parentId().empty() || !VanyxSmartDevice::deviceWithDeviceId(device->parentId())) return;
    if (auto own = VanyxSmartDevice::deviceWithDeviceId(device->devId()))
      own->publishCustomMessageWithData(
          Value{{"cid", Value::array({device->nodeId()})}, {"dpId", batchDpIdIntegers(dpIds)}},
          kBatchGatewayQueryProtocol, nullptr, nullptr);
    return;
  }
  auto proxy = proxyNode();
  if ((proxy && proxy->isConnected()) || (lowPower && lowPower->isConnected()))
    publishQueryCommandWithDpIds(dpIds, device, true);
}

}  // namespace vanyx
