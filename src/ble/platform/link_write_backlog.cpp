#include "ble/platform/link_write_backlog.h"

#include <algorithm>
#include <utility>

#include "ble/platform/ble_core_error.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

VanyxError vanyxBLEWriteNotConnectedError() {
  return VanyxError(std::string(kVanyxErrorDomain), 1501, vanyxsdk_localizedStringForKey("system_error"));
}

VanyxError vanyxBLEWriteBacklogFullError() {
  return VanyxError(std::string(kCoreBLEErrorDomain), kCoreBLEErrorWriteFailed,
                    "the link has " + std::to_string(kBLEWriteBacklogLimit) + " writes waiting for room");
}

VanyxBLELinkWriteBacklog& VanyxBLELinkWriteBacklog::shared() {
  // Never destroyed: a limit timer or a radio event may still reach it while the process exits.
  static auto* backlog = new VanyxBLELinkWriteBacklog();
  return *backlog;
}

VanyxBLELinkWriteBacklog::VanyxBLELinkWriteBacklog()
    : queue_(DispatchQueue::createOnSharedWorkers("com.vanyx.ble.writeBacklog")) {}

bool VanyxBLELinkWriteBacklog::write(const std::shared_ptr<BlePeripheral>& peripheral,
                                     const std::shared_ptr<BleCharacteristic>& characteristic, const Bytes& data,
                                     std::optional<ResponseWrite> response) {
  Unsent unsent;
  {
    std::lock_guard lock(mutex_);
    auto link = links_.find(peripheral.get());
    if (link == links_.end()) {
      // A write with response needs no room in the link's buffer, only its turn.
      if (response || peripheral->canSendWriteWithoutResponse()) {
        sendLocked(*peripheral, characteristic, data, response);
        return true;
      }
      Link waiting{peripheral, {}, {}, Clock::monotonicNow() + kBLEWriteRoomLimit, {}, false};
      link = links_.emplace(peripheral.get(), std::move(waiting)).first;
    } else if (link->second.writes.size() >= kBLEWriteBacklogLimit) {
      if (!std::exchange(link->second.refusing, true)) {
        VANYX_LOGW(kVanyxBluetoothLogModule, "{}: {} writes wait for room on the link, later ones refused",
                   peripheral->identifier(), link->second.writes.size());
      }
      return false;
    }
    link->second.writes.push_back({characteristic, data, std::move(response)});
    // The room may have come before this write joined, with its report already handled.
    sendWhileRoomLocked(link, unsent);
  }
  tellUnsent(unsent);
  return true;
}

void VanyxBLELinkWriteBacklog::whenRoom(const std::shared_ptr<BlePeripheral>& peripheral,
                                        std::shared_ptr<Executor> queue, WriteAnswer ready) {
  if (!ready || !queue) return;
  std::optional<VanyxError> answer;
  {
    std::lock_guard lock(mutex_);
    if (!peripheral || peripheral->state() != BlePeripheralState::connected) {
      answer = vanyxBLEWriteNotConnectedError();
    } else if (auto link = links_.find(peripheral.get());
               link != links_.end() && link->second.writes.size() >= kBLEWriteBacklogLimit) {
      // Told when a write leaves or the link drops, both under this lock: no room can pass unheard.
      link->second.roomWaiters.push_back({std::move(queue), std::move(ready)});
      return;
    }
  }
  queue->async([ready = std::move(ready), answer] { ready(answer); });
}

void VanyxBLELinkWriteBacklog::roomOn(const std::shared_ptr<BlePeripheral>& peripheral) {
  Unsent unsent;
  {
    std::lock_guard lock(mutex_);
    if (auto link = links_.find(peripheral.get()); link != links_.end()) sendWhileRoomLocked(link, unsent);
  }
  tellUnsent(unsent);
}

void VanyxBLELinkWriteBacklog::linkDropped(const std::shared_ptr<BlePeripheral>& peripheral) {
  Unsent unsent;
  {
    std::lock_guard lock(mutex_);
    auto link = links_.find(peripheral.get());
    if (link == links_.end()) return;
    VANYX_LOGI(kVanyxBluetoothLogModule, "{}: link dropped, {} writes not sent", peripheral->identifier(),
               link->second.writes.size());
    dropLocked(link, unsent);
  }
  tellUnsent(unsent);
}

void VanyxBLELinkWriteBacklog::sendLocked(BlePeripheral& peripheral,
                                          const std::shared_ptr<BleCharacteristic>& characteristic, const Bytes& data,
                                          std::optional<ResponseWrite>& response) {
  if (!response) {
    peripheral.writeValue(data, characteristic, BleWriteType::withoutResponse);
    return;
  }
  // Joined before the request goes, so that its answer finds it.
  response->answers->push(std::move(response->completion));
  peripheral.writeValue(data, characteristic, BleWriteType::withResponse);
}

void VanyxBLELinkWriteBacklog::dropLocked(Links::iterator link, Unsent& unsent) {
  for (auto& write : link->second.writes) {
    if (write.response && write.response->completion) {
      unsent.completions.push_back(std::move(write.response->completion));
    }
  }
  for (auto& waiter : link->second.roomWaiters) unsent.roomGone.push_back(std::move(waiter));
  link->second.limit.cancel();
  links_.erase(link);
}

void VanyxBLELinkWriteBacklog::tellUnsent(Unsent& unsent) {
  for (const auto& completion : unsent.completions) completion(vanyxBLEWriteNotConnectedError());
  for (auto& waiter : unsent.room) {
    waiter.queue->async([ready = std::move(waiter.ready)] { ready(std::nullopt); });
  }
  for (auto& waiter : unsent.roomGone) {
    waiter.queue->async([ready = std::move(waiter.ready)] { ready(vanyxBLEWriteNotConnectedError()); });
  }
}

void VanyxBLELinkWriteBacklog::roomMadeLocked(Link& link, Unsent& unsent) {
  link.refusing = false;
  for (auto& waiter : link.roomWaiters) unsent.room.push_back(std::move(waiter));
  link.roomWaiters.clear();
}

void VanyxBLELinkWriteBacklog::sendWhileRoomLocked(Links::iterator link, Unsent& unsent) {
  auto& [address, waiting] = *link;
  if (waiting.peripheral->state() != BlePeripheralState::connected) {
    // The link's end is reported apart from its state; what waits must not go out on the next link.
    VANYX_LOGI(kVanyxBluetoothLogModule, "{}: not connected, {} writes not sent", waiting.peripheral->identifier(),
               waiting.writes.size());
    dropLocked(link, unsent);
    return;
  }
  bool sent = false;
  while (!waiting.writes.empty() &&
         (waiting.writes.front().response || waiting.peripheral->canSendWriteWithoutResponse())) {
    auto& front = waiting.writes.front();
    sendLocked(*waiting.peripheral, front.characteristic, front.data, front.response);
    waiting.writes.pop_front();
    sent = true;
  }
  if (sent) roomMadeLocked(waiting, unsent);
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
  Unsent unsent;
  {
    std::lock_guard lock(mutex_);
    auto link = links_.find(key);
    if (link == links_.end()) return;
    auto& waiting = link->second;
    const auto now = Clock::monotonicNow();
    // A timer cancelled as it fired finds the deadline moved on by the writes sent since. The first in line
    // is always a write without response: one with response goes as soon as it is first.
    if (now >= waiting.frontDeadline && waiting.peripheral->state() == BlePeripheralState::connected) {
      // No room came in time: the platform takes the write if the room came unreported, and drops it otherwise.
      VANYX_LOGW(kVanyxBluetoothLogModule, "{}: no room on the link for {} s, a write without response sent as it is",
                 waiting.peripheral->identifier(), std::chrono::seconds(kBLEWriteRoomLimit).count());
      auto& front = waiting.writes.front();
      sendLocked(*waiting.peripheral, front.characteristic, front.data, front.response);
      waiting.writes.pop_front();
      roomMadeLocked(waiting, unsent);
      waiting.frontDeadline = now + kBLEWriteRoomLimit;
    }
    sendWhileRoomLocked(link, unsent);
  }
  tellUnsent(unsent);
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
