// Batch DP commands: actions of beacon devices under an online gateway go through the device layer at
// once; the others are paced over the beacon channel, one every 0.2 s, on one serial queue.
#include <algorithm>

#include "beacon/core/device_model_beacon_query.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "beacon/public/smart_beacon_manager.h"
#include "beacon/command/beacon_frame_utils.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"

namespace vanyx {

// The beacon communication type: the advertising road of a beacon device.
constexpr int64_t kBatchDpBeaconCommunicationType = 6;

struct VanyxSmartBeaconManager::BatchDpState {
  const std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("com.beaconService.batchDp.queue");
  std::mutex mutex;  // guards the members below
  // The running batch's actions not handed to a road yet, in list order.
  std::vector<VanyxBleBeaconSceneDpActionPtr> localBatchDpActions;
  std::shared_ptr<VanyxBLEGCDTimer> batchDptimer;
  uint64_t batch = 0;  // the running batch; a pacing step of an earlier one does nothing
};

std::shared_ptr<VanyxSmartBeaconManager::BatchDpState> VanyxSmartBeaconManager::makeBatchDpState() {
  return std::make_shared<BatchDpState>();
}

namespace {

bool isBeaconAction(const VanyxBleBeaconSceneDpActionPtr& action) {
  return action->deviceModel && action->deviceModel->deviceType() == kVanyxDeviceTypeBeacon;
}

void failAction(const VanyxBleBeaconSceneDpActionPtr& action, const VanyxError& error) {
  if (action->failure) action->failure(error);
}

}  // namespace

void VanyxSmartBeaconManager::publishThroughDeviceLayer(const VanyxBleBeaconSceneDpActionPtr& action) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(action->deviceModel->devId());
  if (!device) {
    failAction(action, vanyxbErrorWithCode(VanyxBeaconErrorInvalidDevice, "device not found"));
    return;
  }
  device->publishDps(action->dps, action->success, action->failure);
}

void VanyxSmartBeaconManager::batchPublishDps(const std::vector<VanyxBleBeaconSceneDpActionPtr>& actions,
                                              int64_t /*retryCount*/) {
  if (actions.empty()) return;
  // Actions without a device record have nowhere to go: they answer at once and take no place in the pace.
  std::vector<VanyxBleBeaconSceneDpActionPtr> paced;
  for (const auto& action : actions) {
    if (!action) continue;
    if (!action->deviceModel) {
      failAction(action, vanyxbErrorWithCode(VanyxBeaconErrorInvalidDevice, "device not found"));
    } else if (isBeaconAction(action) && gatewayOnlineOfDevice(action->deviceModel)) {
      publishThroughDeviceLayer(action);
    } else {
      paced.push_back(action);
    }
  }
  auto state = batchDp_;
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  state->queue->async([weak, state, paced = std::move(paced)] {
    std::vector<VanyxBleBeaconSceneDpActionPtr> ended;
    std::shared_ptr<VanyxBLEGCDTimer> timer;
    uint64_t batch = 0;
    {
      std::lock_guard lock(state->mutex);
      timer = std::exchange(state->batchDptimer, nullptr);
      ended = std::exchange(state->localBatchDpActions, paced);
      batch = ++state->batch;
    }
    if (timer) timer->invalidate();
    // The earlier batch's actions that were still waiting are answered rather than dropped.
    for (const auto& action : ended) {
      failAction(action, vanyxbErrorWithCode(VanyxBeaconErrorTaskCancelled, std::string(kVanyxBMsgTaskCancelled)));
    }
    auto self = weak.lock();
    if (!self || paced.empty()) return;
    self->publishDpActions(paced, 0, batch);
  });
}

void VanyxSmartBeaconManager::publishDpActions(const std::vector<VanyxBleBeaconSceneDpActionPtr>& actions, size_t idx,
                                               uint64_t batch) {
  auto state = batchDp_;
  const auto& action = actions.at(idx);
  {
    std::lock_guard lock(state->mutex);
    if (state->batch != batch) return;
    auto& pending = state->localBatchDpActions;
    pending.erase(std::remove(pending.begin(), pending.end(), action), pending.end());
  }
  if (isBeaconAction(action) && gatewayOnlineOfDevice(action->deviceModel)) {
    // Its gateway came online while it waited: the device layer takes it, and the pace goes on.
    publishThroughDeviceLayer(action);
  } else if (auto device = VanyxSmartDevice::deviceWithDeviceId(action->deviceModel->devId())) {
    device->publishDps(action->dps, Value::array({kBatchDpBeaconCommunicationType}), action->success,
                       action->failure);
  } else {
    failAction(action, vanyxbErrorWithCode(VanyxBeaconErrorInvalidDevice, "device not found"));
  }
  if (idx + 1 >= actions.size()) return;
  std::weak_ptr<VanyxSmartBeaconManager> weak = weak_from_this();
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      kBatchDpPaceSeconds, {}, false, state->queue, [weak, actions, idx, batch](VanyxBLEGCDTimer&) {
        if (auto self = weak.lock()) self->publishDpActions(actions, idx + 1, batch);
      });
  {
    std::lock_guard lock(state->mutex);
    if (state->batch != batch) return;  // a newer batch came while this action was sent
    state->batchDptimer = timer;
  }
  timer->fire();
}

}  // namespace vanyx
