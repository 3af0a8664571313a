#include "mqtt/relay/node_manager.h"

#include "foundation/dispatch.h"
#include "foundation/gcd_timer.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

VanyxNodeManager::VanyxNodeManager(std::function<void()> heartbeat) : heartbeat_(std::move(heartbeat)) {}

VanyxNodeManager::~VanyxNodeManager() {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] node manager dealloc");
  stopMasterBeatTimer();
}

void VanyxNodeManager::addDevice(const std::string& devId, const std::string& nodeId, bool isCloud) {
  if (devId.empty() || nodeId.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  mapFor(isCloud)[devId].insert(nodeId);
}

VanyxNodeManager::DeviceSet VanyxNodeManager::getNodeListWithDevId(const std::string& devId, bool isCloud) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto& map = mapFor(isCloud);
  auto it = map.find(devId);
  return it == map.end() ? DeviceSet{} : it->second;
}

VanyxNodeManager::DeviceSet VanyxNodeManager::getDevIdWithNodeId(const std::string& nodeId, bool isCloud) const {
  std::lock_guard<std::mutex> guard(lock_);
  DeviceSet devices;
  for (const auto& [devId, nodes] : mapFor(isCloud)) {
    if (nodes.count(nodeId)) devices.insert(devId);
  }
  return devices;
}

VanyxNodeManager::DeviceSet VanyxNodeManager::getAllDevicesWithisCloud(bool isCloud) const {
  std::lock_guard<std::mutex> guard(lock_);
  DeviceSet devices;
  for (const auto& entry : mapFor(isCloud)) devices.insert(entry.first);
  return devices;
}

bool VanyxNodeManager::containWithDevId(const std::string& devId, bool isCloud) const {
  std::lock_guard<std::mutex> guard(lock_);
  return mapFor(isCloud).count(devId) > 0;
}

void VanyxNodeManager::removeNodeId(const std::string& nodeId, bool isCloud) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& map = mapFor(isCloud);
  for (auto it = map.begin(); it != map.end();) {
    it->second.erase(nodeId);
    it = it->second.empty() ? map.erase(it) : std::next(it);
  }
}

void VanyxNodeManager::removeNodeWithDevId(const std::string& devId, bool isCloud) {
  std::lock_guard<std::mutex> guard(lock_);
  mapFor(isCloud).erase(devId);
}

void VanyxNodeManager::removeAllDevicesWihtIsCloud(bool isCloud) {
  std::lock_guard<std::mutex> guard(lock_);
  mapFor(isCloud).clear();
  nodeLastUpdateMap_.clear();
}

void VanyxNodeManager::addLastUpdateDateWithNodeId(const std::string& nodeId) {
  if (nodeId.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  nodeLastUpdateMap_[nodeId] = Clock::monotonicNow();
}

void VanyxNodeManager::removeUpdateLastDateWithNodeId(const std::string& nodeId) {
  if (nodeId.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  nodeLastUpdateMap_.erase(nodeId);
}

void VanyxNodeManager::removeAllUpdateLastDate() {
  std::lock_guard<std::mutex> guard(lock_);
  nodeLastUpdateMap_.clear();
}

std::vector<std::string> VanyxNodeManager::checkMasterPhoneTimeOut() const {
  MonoTime now = Clock::monotonicNow();
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> silent;
  for (const auto& [nodeId, heard] : nodeLastUpdateMap_) {
    if (now - heard > kNodeSilenceLimit) silent.push_back(nodeId);
  }
  return silent;
}

void VanyxNodeManager::startMasterBeatTimer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (isTimerRunning_) {
      VANYX_LOGD(kVanyxSmartKitLogModule, "[qel] has running");
      return;
    }
    VANYX_LOGD(kVanyxSmartKitLogModule, "[qel] start timer");
    isTimerRunning_ = true;
    timerMaster_ = VanyxGCDTimer::scheduledTimerWithTimeInterval(kMasterBeatInterval, true, mainQueue(),
                                                                 [this] { timerForMasterHeartBeat(); });
  }
  // The first heartbeat goes out at once.
  timerForMasterHeartBeat();
}

void VanyxNodeManager::stopMasterBeatTimer() {
  std::shared_ptr<VanyxGCDTimer> timer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    VANYX_LOGD(kVanyxSmartKitLogModule, "[qel] stop timer");
    timer.swap(timerMaster_);
    isTimerRunning_ = false;
  }
  if (timer) timer->invalidate();
}

bool VanyxNodeManager::isTimerRunning() const {
  std::lock_guard<std::mutex> guard(lock_);
  return isTimerRunning_;
}

void VanyxNodeManager::timerForMasterHeartBeat() {
  VANYX_LOGD(kVanyxSmartKitLogModule, "[qel] will send beat");
  if (heartbeat_) heartbeat_();
}

}  // namespace vanyx
