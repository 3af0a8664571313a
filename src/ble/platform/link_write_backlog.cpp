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
    link = links_.emplace(peripheral.get(), Link{peripheral, {}, Clock::monotonicNow() + kBLEWriteRoomLimit, {}}).first;
  }
  link->second.writes.push_back({characteristic, data});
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
  auto& [address, waiting] = *link;
  if (waiting.peripheral->state() != BlePeripheralState::connected) {
    // The link's end is reported apart from its state; what waits must not go out on the next link.
    VANYX_LOGI(kVanyxBluetoothLogModule, "{}: not connected, {} writes without response not sent",
               waiting.peripheral->identifier(), waiting.writes.size());
    waiting.limit.cancel();
    links_.erase(link);
    return;
  }
  bool sent = false;
  while (!waiting.writes.empty() && waiting.peripheral->canSendWriteWithoutResponse()) {
    const Waiting& front = waiting.writes.front();
    waiting.peripheral->writeValue(front.data, front.characteristic, BleWriteType::withoutResponse);
    waiting.writes.pop_front();
    sent = true;
  }
  if (waiting.writes.empty()) {
    waiting.limit.cancel();
    links_.erase(link);
    return;
  }
  // A link that drains slowly loses nothing: the new first write waits its own limit.
  if (sent) waiting.frontDeadline = Clock::monotonicNow() + kBLEWriteRoomLimit;
  if (!sent && waiting.limit.isActive()) return;
  waiting.limit.cancel();
  const auto delay = std::max(waiting.frontDeadline - Clock::monotonicNow(), Duration::zero());
  waiting.limit = queue_->after(delay, [key = address] { shared().limitReached(key); });
}

void VanyxBLELinkWriteBacklog::limitReached(const BlePeripheral* key) {
  std::lock_guard lock(mutex_);
  auto link = links_.find(key);
  if (link == links_.end()) return;
  auto& waiting = link->second;
  const auto now = Clock::monotonicNow();
  // A timer cancelled as it fired finds the deadline moved on by the writes sent since.
  if (now >= waiting.frontDeadline && waiting.peripheral->state() == BlePeripheralState::connected) {
    // No room came in time: the platform takes the write if the room came unreported, and drops it otherwise.
    VANYX_LOGW(kVanyxBluetoothLogModule, "{}: no room on the link for {} s, a write without response sent as it is",
               waiting.peripheral->identifier(), std::chrono::seconds(kBLEWriteRoomLimit).count());
    const Waiting& front = waiting.writes.front();
    waiting.peripheral->writeValue(front.data, front.characteristic, BleWriteType::withoutResponse);
    waiting.writes.pop_front();
    waiting.frontDeadline = now + kBLEWriteRoomLimit;
  }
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
