#include "ble/platform/link_write_backlog.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

VanyxBLELinkWriteBacklog& VanyxBLELinkWriteBacklog::shared() {
  // Never destroyed: a limit timer or a radio event may still reach it while the process exits.
  static auto* backlog = new VanyxBLELinkWriteBacklog();
  return *backlog;
}

VanyxBLELinkWriteBacklog::VanyxBLELinkWriteBacklog()
    : queue_(DispatchQueue::createOnSharedWorkers("com.vanyx.ble.writeBacklog")) {}

void VanyxBLELinkWriteBacklog::write(const std::shared_ptr<BlePeripheral>& peripheral,
                                     const std::shared_ptr<BleCharacteristic>& characteristic, const Bytes& data) {
  std::lock_guard lock(mutex_);
  auto link = links_.find(peripheral.get());
  if (link == links_.end()) {
    if (peripheral->canSendWriteWithoutResponse()) {
      peripheral->writeValue(data, characteristic, BleWriteType::withoutResponse);
      return;
    }
    link = links_.emplace(peripheral.get(), Link{peripheral, {}, {}}).first;
  }
  link->second.writes.push_back({characteristic, data, Clock::monotonicNow() + kBLEWriteRoomLimit});
  // The room may have come before this write joined, with its report already handled.
  sendWhileRoomLocked(link);
}

void VanyxBLELinkWriteBacklog::roomOn(const std::shared_ptr<BlePeripheral>& peripheral) {
  std::lock_guard lock(mutex_);
  if (auto link = links_.find(peripheral.get()); link != links_.end()) sendWhileRoomLocked(link);
}

void VanyxBLELinkWriteBacklog::linkDropped(const std::shared_ptr<BlePeripheral>& peripheral) {
  std::lock_guard lock(mutex_);
  auto link = links_.find(peripheral.get());
  if (link == links_.end()) return;
  VANYX_LOGI(kVanyxBluetoothLogModule, "{}: link dropped, {} writes without response not sent",
             peripheral->identifier(), link->second.writes.size());
  link->second.limit.cancel();
  links_.erase(link);
}

void VanyxBLELinkWriteBacklog::sendWhileRoomLocked(Links::iterator link) {
  auto& [key, waiting] = *link;
  if (waiting.peripheral->state() != BlePeripheralState::connected) {
    // The link's end is reported apart from its state; what waits must not go out on the next link.
    VANYX_LOGI(kVanyxBluetoothLogModule, "{}: not connected, {} writes without response not sent",
               waiting.peripheral->identifier(), waiting.writes.size());
    waiting.limit.cancel();
    links_.erase(link);
    return;
  }
  while (!waiting.writes.empty() && waiting.peripheral->canSendWriteWithoutResponse()) {
    const Waiting& front = waiting.writes.front();
    waiting.peripheral->writeValue(front.data, front.characteristic, BleWriteType::withoutResponse);
    waiting.writes.pop_front();
  }
  if (waiting.writes.empty()) {
    waiting.limit.cancel();
    links_.erase(link);
    return;
  }
  if (waiting.limit.isActive()) return;
  const auto delay = waiting.writes.front().deadline - Clock::monotonicNow();
  const BlePeripheral* const address = key;
  waiting.limit = queue_->after(std::max(delay, Duration::zero()), [address] { shared().limitReached(address); });
}

void VanyxBLELinkWriteBacklog::limitReached(const BlePeripheral* key) {
  std::lock_guard lock(mutex_);
  auto link = links_.find(key);
  if (link == links_.end()) return;
  auto& waiting = link->second;
  const auto now = Clock::monotonicNow();
  size_t givenUp = 0;
  while (!waiting.writes.empty() && waiting.writes.front().deadline <= now &&
         waiting.peripheral->state() == BlePeripheralState::connected) {
    // Waited the limit: the platform takes it if the room came unreported, and drops it otherwise.
    const Waiting& front = waiting.writes.front();
    waiting.peripheral->writeValue(front.data, front.characteristic, BleWriteType::withoutResponse);
    waiting.writes.pop_front();
    ++givenUp;
  }
  if (givenUp > 0) {
    VANYX_LOGW(kVanyxBluetoothLogModule, "{}: no room on the link for {} s, {} writes without response sent as they are",
               waiting.peripheral->identifier(), std::chrono::seconds(kBLEWriteRoomLimit).count(), givenUp);
  }
  // The timer that brought us here has fired; a cancelled one that fired late finds another armed and leaves it.
  sendWhileRoomLocked(link);
}

size_t VanyxBLELinkWriteBacklog::waitingOn(const std::shared_ptr<BlePeripheral>& peripheral) const {
  std::lock_guard lock(mutex_);
  auto link = links_.find(peripheral.get());
  return link == links_.end() ? 0 : link->second.writes.size();
}

size_t VanyxBLELinkWriteBacklog::linksWaiting() const {
  std::lock_guard lock(mutex_);
  return links_.size();
}

}  // namespace vanyx
