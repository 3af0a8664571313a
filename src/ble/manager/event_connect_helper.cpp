#include "ble/manager/event_connect_helper.h"

#include "foundation/clock.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxBleEventConnectHelper& VanyxBleEventConnectHelper::sharedInstance() {
  static NeverDestroyed<VanyxBleEventConnectHelper> helper;
  return *helper;
}

void VanyxBleEventConnectHelper::updateFoundWithUUID(const std::string& uuid, const std::string& peripheralUUID) {
  if (uuid.empty()) return;
  std::lock_guard lock(mutex_);
  VanyxBleConnectEvent event;
  event.peripheralUUID = peripheralUUID;
  event.foundTime = Clock::wallSecondsSince1970();
  events_[uuid] = std::move(event);
}

void VanyxBleEventConnectHelper::updateStage(int64_t stage, const std::string& devId, const std::string& uuid) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(uuid);
  if (it == events_.end()) return;
  it->second.stage = stage;
  if (!devId.empty()) it->second.devId = devId;
  if (stage == kVanyxBLEConnectStageLinkUp) it->second.linkConnectedTime = Clock::wallSecondsSince1970();
}

void VanyxBleEventConnectHelper::updateFailure(const VanyxError& error, int64_t stage, const std::string& devId,
                                               const std::string& uuid) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(uuid);
  if (it == events_.end()) return;
  it->second.failure = error;
  it->second.failureStage = stage;
  if (!devId.empty()) it->second.devId = devId;
}

std::optional<VanyxBleConnectEvent> VanyxBleEventConnectHelper::eventOf(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  auto it = events_.find(uuid);
  if (it == events_.end()) return std::nullopt;
  return it->second;
}

void VanyxBleEventConnectHelper::resetForTesting() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace vanyx
