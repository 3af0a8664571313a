// GATT traffic over a link: the ATT request queue (one request on the air at a time, answered in the
// order made), the answers delivered to the phone's owner, writes without response with their credits,
// RSSI and the device's notifications and indications.
#include <algorithm>

#include "platform/bluetooth/virtual_air_core.h"
#include "platform/bluetooth/virtual_handles.h"
#include "platform/bluetooth/virtual_air_shared.h"

namespace vanyx {

using namespace virtual_air;
namespace {

// Success gives no error at all, so the result may be dereferenced only for another code.
// answerLocked checks that before it does so.
std::optional<VanyxError> attError(int64_t attResult) {
  if (attResult == kBleAttSuccess) return std::nullopt;
  return makeBleAttError(attResult);
}

}  // namespace

struct VirtualGattReply::State {
  // Held weakly, so a reply that a device keeps and never answers does not keep the air alive.
  std::weak_ptr<VirtualAirCore> core;
  uint64_t link = 0;
  uint64_t op = 0;
  // Atomic because a device may complete its reply on a thread of its own.
  std::atomic<bool> used{false};
};

void VirtualGattReply::complete(int64_t attResult, Bytes value) const {
  // exchange returns the old value, so if two threads complete the reply at once, exactly one goes
  // on. Later calls do nothing.
  if (!state_ || state_->used.exchange(true)) return;
  // completeAtt locks the air's mutex, so a reply must not be completed by code that already holds
  // it. Device handlers run outside it and may answer directly from onRead or onWrite.
  if (auto core = state_->core.lock()) core->completeAtt(state_->link, state_->op, attResult, std::move(value));
}

// ---- GATT requests ----

const VirtualAirCore::ServiceEntry* VirtualAirCore::serviceByHandleLocked(const DeviceRecord& device,
                                                                          uint32_t handle) const {
  for (const auto& entry : device.database) {
    if (entry.handle == handle) return &entry;
  }
  // The owner can still hold a service object whose handle is no longer in the database, so
  // callers must expect nullptr.
  return nullptr;
}

bool VirtualAirCore::characteristicLocked(const DeviceRecord& device, uint32_t handle, const ServiceEntry** service,
                                          const VirtualGattCharacteristic** characteristic) const {
  for (const auto& entry : device.database) {
    for (size_t i = 0; i < entry.characteristicHandles.size(); ++i) {
      // The index found among the handles also picks the definition, as the two vectors run in
      // parallel.
      if (entry.characteristicHandles[i] == handle) {
        *service = &entry;
        *characteristic = &entry.definition.characteristics[i];
        return true;
      }
    }
  }
  return false;
}

void VirtualAirCore::request(uint64_t centralId, const std::shared_ptr<VirtualPeripheral>& peripheral,
                             AttRequest request) {
  std::lock_guard lock(mutex_);
  auto* central = centralLocked(centralId);
  // Without a central there is no executor to deliver even a failure on, so the request ends here
  // unanswered.
  if (!central) return;
  auto* link = linkLocked(centralId, peripheral->identifier());
  bool missingObject =
      (request.kind == AttKind::discoverCharacteristics && !request.service) ||
      ((request.kind == AttKind::read || request.kind == AttKind::write || request.kind == AttKind::setNotify) &&
       !request.characteristic);
  // Checked before the connection, so a null object is reported as invalid parameters even on a
  // dead link. Nothing null gets into the queue, which matters because pumpLocked and answerLocked
  // dereference these pointers unchecked.
  if (missingObject) {
    deliverFailureLocked(*central, peripheral, request,
                         makeBleError(kBleErrorInvalidParameters, "No service or characteristic was given."));
    return;
  }
  if (!link || !link->connected) {
    deliverFailureLocked(*central, peripheral, request, notConnected());
    return;
  }
  // With another request in flight, the call to pumpLocked does nothing and this one waits its
  // turn.
  link->queue.push_back({nextId_++, std::move(request)});
  pumpLocked(*link);
}

// Puts the link's oldest waiting request on the air. Requests the air answers itself (discovery, the
// subscription switch, refusals by the properties) are answered at once; reads and writes go to the device.
void VirtualAirCore::pumpLocked(Link& link) {
  // Requests the air answers itself do not occupy the link, so the loop moves on to the next. With
  // a discovery, a read and a write queued, the discovery is answered, the read goes to the device
  // and the write waits for completeAtt.
  while (!link.inFlight && !link.queue.empty()) {
    // A copy, because pop_front destroys the queued entry while answerLocked still needs the
    // request.
    PendingAtt head = link.queue.front();
    auto* device = deviceLocked(link.device);
    // Weak under the lock, see deviceHandlerTask.
    std::weak_ptr<VirtualPeripheralHandler> handler = device ? device->handler : std::weak_ptr<VirtualPeripheralHandler>();
    const AttRequest& request = head.request;
    if (!device) {
      link.queue.pop_front();
      answerLocked(link, head, kBleAttInvalidHandle, {});
      continue;
    }
    if (request.kind == AttKind::discoverServices || request.kind == AttKind::discoverCharacteristics) {
      link.queue.pop_front();
      // Success here only says that the request was carried. answerLocked does the actual lookup
      // and can still report an invalid handle.
      answerLocked(link, head, kBleAttSuccess, {});
      continue;
    }
    const ServiceEntry* service = nullptr;
    const VirtualGattCharacteristic* characteristic = nullptr;
    // The lookup goes by handle in the present database, so a characteristic object the owner kept
    // after its handle was removed is refused here.
    if (!characteristicLocked(*device, request.characteristic->handle(), &service, &characteristic)) {
      link.queue.pop_front();
      answerLocked(link, head, kBleAttInvalidHandle, {});
      continue;
    }
    VirtualGattRequest gatt{link.id, service->definition.uuid, characteristic->uuid, request.value};
    std::string uuidText = characteristic->uuid.uuidString();
    if (request.kind == AttKind::setNotify) {
      link.queue.pop_front();
      // Either property is enough, since one switch serves notifications and indications alike.
      if (!(characteristic->properties & (kBlePropertyNotify | kBlePropertyIndicate))) {
        answerLocked(link, head, kBleAttRequestNotSupported, {});
        continue;
      }
      uint32_t handle = request.characteristic->handle();
      bool on = request.on;
      // The subscription changes before the device is told, so a value it sends from within
      // onSubscriptionChanged already reaches this link. Repeating a subscription leaves a single
      // entry in the set.
      if (on) {
        link.subscribed.insert(handle);
      } else {
        link.subscribed.erase(handle);
      }
      record({on ? AirEvent::Kind::subscribe : AirEvent::Kind::unsubscribe, {}, link.device, uuidText, {}, {}, 0});
      if (!handler.expired()) {
        postToAir(deviceHandlerTask(handler, [gatt, on](VirtualPeripheralHandler& h) {
          h.onSubscriptionChanged(gatt.link, gatt.service, gatt.characteristic, on);
        }));
      }
      // The owner's answer does not wait for the device: the two tasks go to different executors,
      // so neither is sure to run first.
      answerLocked(link, head, kBleAttSuccess, {});
      continue;
    }
    bool isRead = request.kind == AttKind::read;
    // A write with response needs the write property itself. A characteristic that only allows
    // writes without response is refused here.
    uint32_t needed = isRead ? kBlePropertyRead : kBlePropertyWrite;
    if (!(characteristic->properties & needed)) {
      link.queue.pop_front();
      answerLocked(link, head, isRead ? kBleAttReadNotPermitted : kBleAttWriteNotPermitted, {});
      continue;
    }
    // Only the attribute limit applies to writes with response. The link's MTU is not checked
    // here, unlike in writeWithoutResponse.
    if (!isRead && request.value.size() > kLongestAttributeValue) {
      link.queue.pop_front();
      answerLocked(link, head, kBleAttInvalidAttributeValueLength, {});
      continue;
    }
    record({isRead ? AirEvent::Kind::read : AirEvent::Kind::write, {}, link.device, uuidText, request.value, {}, 0});
    // The request stays at the head of the queue while in flight, because completeAtt compares its
    // op with the answer's before removing it.
    link.inFlight = true;
    auto state = std::make_shared<VirtualGattReply::State>();
    state->core = weak_from_this();
    state->link = link.id;
    state->op = head.op;
    VirtualGattReply reply(state);
    // The link stays in flight on this path, so requests queued behind this one wait as well.
    if (handler.expired()) return;  // a device without behaviour never answers
    postToAir(deviceHandlerTask(handler, [gatt, reply, isRead](VirtualPeripheralHandler& h) {
      if (isRead) {
        h.onRead(gatt, reply);
      } else {
        h.onWrite(gatt, reply);
      }
    }));
    return;
  }
}

void VirtualAirCore::completeAtt(uint64_t linkId, uint64_t op, int64_t attResult, Bytes value) {
  std::lock_guard lock(mutex_);
  auto* link = linkByIdLocked(linkId);
  // Filters out answers that no longer belong to anything: the link may be gone, or its head may
  // be another request. An answer for op 7 that finds op 9 at the head is ignored.
  if (!link || !link->inFlight || link->queue.empty() || link->queue.front().op != op) return;
  PendingAtt head = link->queue.front();
  link->queue.pop_front();
  // Must be cleared before pumpLocked below, which would otherwise start nothing and leave the
  // queue stuck.
  link->inFlight = false;
  answerLocked(*link, head, attResult, std::move(value));
  pumpLocked(*link);
}

// Delivers the answer to one request to the phone's owner.
void VirtualAirCore::answerLocked(Link& link, const PendingAtt& pending, int64_t attResult, Bytes value) {
  auto* central = centralLocked(link.central);
  auto* device = deviceLocked(link.device);
  if (!central) return;
  const AttRequest& request = pending.request;
  // The posted tasks capture this copy, so they can still deliver after the link has been erased.
  auto peripheral = link.handle;
  if (request.kind == AttKind::discoverServices || request.kind == AttKind::discoverCharacteristics) {
    if (!device) {
      deliverFailureLocked(*central, peripheral, request, makeBleAttError(kBleAttInvalidHandle));
      return;
    }
    // What the database holds, in its order, and which of it the filter asked for.
    struct Found {
      BleUuid uuid;
      uint32_t properties = 0;
      bool primary = true;
      uint32_t handle = 0;
      bool wanted = false;
    };
    // Only decides whether a new object is made for an entry. What the owner already knows is kept
    // whatever the filter says.
    auto wanted = [&](const BleUuid& uuid) {
      return !request.filter || request.filter->empty() ||
             std::find(request.filter->begin(), request.filter->end(), uuid) != request.filter->end();
    };
    std::vector<Found> found;
    if (request.kind == AttKind::discoverServices) {
      // The database is read here under the lock, while the service objects are made later on the
      // owner's executor. The copied list keeps that task away from the air's state.
      for (const auto& entry : device->database) {
        found.push_back(
            {entry.definition.uuid, 0, entry.definition.isPrimary, entry.handle, wanted(entry.definition.uuid)});
      }
      postTo(central->executor, [peripheral, found] {
        std::vector<std::shared_ptr<BleService>> services;
        for (const auto& item : found) {
          // Known services keep their objects, so references the owner holds stay good. With A, B
          // and C in the database, A known and a filter for B, the new list is A and B; a known
          // service that has left the database drops out.
          auto known = peripheral->serviceByHandle(item.handle);
          if (known) {
            services.push_back(known);
          } else if (item.wanted) {
            services.push_back(std::make_shared<BleService>(item.uuid, item.primary, item.handle,
                                                            std::weak_ptr<BlePeripheral>(peripheral)));
          }
        }
        // The list is replaced before the delegate is called, so the delegate already reads the
        // new one.
        peripheral->setServices(std::move(services));
        toDelegate(peripheral,
                   [&](BlePeripheralDelegate& d) { d.peripheralDidDiscoverServices(peripheral, std::nullopt); });
      });
      return;
    }
    // The handle is looked up again because the database may no longer hold the service object the
    // owner passed in.
    const ServiceEntry* entry = serviceByHandleLocked(*device, request.service->handle());
    if (!entry) {
      deliverFailureLocked(*central, peripheral, request, makeBleAttError(kBleAttInvalidHandle));
      return;
    }
    for (size_t i = 0; i < entry->definition.characteristics.size(); ++i) {
      const auto& definition = entry->definition.characteristics[i];
      found.push_back(
          {definition.uuid, definition.properties, true, entry->characteristicHandles[i], wanted(definition.uuid)});
    }
    auto service = request.service;
    postTo(central->executor, [peripheral, service, found] {
      std::vector<std::shared_ptr<BleCharacteristic>> characteristics;
      auto known = service->characteristics();
      for (const auto& item : found) {
        // Matched by handle and not by uuid, because a service may hold two characteristics with
        // the same uuid.
        auto same = std::find_if(known.begin(), known.end(), [&](const auto& c) { return c->handle() == item.handle; });
        if (same != known.end()) {
          characteristics.push_back(*same);
        } else if (item.wanted) {
          characteristics.push_back(std::make_shared<BleCharacteristic>(item.uuid, item.properties, item.handle,
                                                                        std::weak_ptr<BleService>(service)));
        }
      }
      service->setCharacteristics(std::move(characteristics));
      toDelegate(peripheral, [&](BlePeripheralDelegate& d) {
        d.peripheralDidDiscoverCharacteristics(peripheral, service, std::nullopt);
      });
    });
    return;
  }
  // Only reads, writes and subscription switches get this far, as both discoveries returned above.
  // A failure leaves the characteristic's value and notifying flag as they were.
  if (attResult != kBleAttSuccess) {
    deliverFailureLocked(*central, peripheral, request, *attError(attResult));
    return;
  }
  auto characteristic = request.characteristic;
  switch (request.kind) {
    case AttKind::read:
      postTo(central->executor, [peripheral, characteristic, value = std::move(value)] {
        // Stored before the delegate is called, so a delegate that looks at the characteristic
        // sees the same value it is passed.
        characteristic->setValue(value);
        toDelegate(peripheral, [&](BlePeripheralDelegate& d) {
          d.peripheralDidReadValue(peripheral, characteristic, value, std::nullopt);
        });
      });
      return;
    case AttKind::write:
      postTo(central->executor, [peripheral, characteristic] {
        toDelegate(peripheral, [&](BlePeripheralDelegate& d) {
          d.peripheralDidWriteValue(peripheral, characteristic, std::nullopt);
        });
      });
      return;
    case AttKind::setNotify: {
      bool on = request.on;
      postTo(central->executor, [peripheral, characteristic, on] {
        // The flag follows the confirmed answer and not the request, so the owner does not see it
        // change when the switch is refused.
        characteristic->setNotifying(on);
        toDelegate(peripheral, [&](BlePeripheralDelegate& d) {
          d.peripheralDidUpdateNotificationState(peripheral, characteristic, std::nullopt);
        });
      });
      return;
    }
    default:
      return;
  }
}

void VirtualAirCore::deliverFailureLocked(CentralRecord& central, const std::shared_ptr<VirtualPeripheral>& peripheral,
                                          const AttRequest& request, const VanyxError& error) {
  // The parts needed are copied out because the request is often a local of the caller and is gone
  // by the time the task runs.
  auto service = request.service;
  auto characteristic = request.characteristic;
  AttKind kind = request.kind;
  postTo(central.executor, [peripheral, service, characteristic, kind, error] {
    toDelegate(peripheral, [&](BlePeripheralDelegate& d) {
      switch (kind) {
        case AttKind::discoverServices:
          d.peripheralDidDiscoverServices(peripheral, error);
          break;
        case AttKind::discoverCharacteristics:
          d.peripheralDidDiscoverCharacteristics(peripheral, service, error);
          // The service is null here when the request failed for lack of one, so a delegate must
          // allow for that. The same holds for the characteristic in the cases below.
          break;
        case AttKind::read:
          d.peripheralDidReadValue(peripheral, characteristic, {}, error);
          break;
        case AttKind::write:
          d.peripheralDidWriteValue(peripheral, characteristic, error);
          break;
        case AttKind::setNotify:
          d.peripheralDidUpdateNotificationState(peripheral, characteristic, error);
          break;
      }
    });
  });
}

// ---- writes without response, RSSI ----

void VirtualAirCore::writeWithoutResponse(uint64_t centralId, const std::shared_ptr<VirtualPeripheral>& peripheral,
                                          const std::shared_ptr<BleCharacteristic>& characteristic,
                                          const Bytes& value) {
  std::lock_guard lock(mutex_);
  auto* link = linkLocked(centralId, peripheral->identifier());
  auto* device = deviceLocked(peripheral->identifier());
  // Records the lost write with its reason and value. The owner's delegate is not called, as a
  // write without response has no answer.
  auto dropped = [&](const char* why) {
    record({AirEvent::Kind::writeDropped, {}, peripheral->identifier(), why, value, {}, 0});
  };
  if (!link || !link->connected || !device || !characteristic) return dropped("not connected");
  const ServiceEntry* service = nullptr;
  const VirtualGattCharacteristic* definition = nullptr;
  // The order matters: definition stays null until characteristicLocked returns true, so the
  // properties may be read only after it.
  if (!characteristicLocked(*device, characteristic->handle(), &service, &definition) ||
      !(definition->properties & kBlePropertyWriteWithoutResponse)) {
    return dropped("not writable without response");
  }
  // With an MTU of 23, a value of 20 bytes passes and one of 21 is dropped whole, not cut short.
  if (value.size() + kAttHeader > link->mtu) return dropped("longer than the MTU allows");
  if (link->credits == 0) return dropped("no credit");
  // The credit is spent before the task is queued, so several writes in a row cannot pass on the
  // same one. Dropped writes returned above and cost nothing.
  --link->credits;
  record({AirEvent::Kind::writeWithoutResponse, {}, link->device, definition->uuid.uuidString(), value, {}, 0});
  std::weak_ptr<VirtualPeripheralHandler> handler = device->handler;  // see deviceHandlerTask
  VirtualGattRequest gatt{link->id, service->definition.uuid, definition->uuid, value};
  Duration delay = device->creditReturnDelay;
  std::weak_ptr<VirtualAirCore> weak = weak_from_this();
  uint64_t linkId = link->id;
  // Carries the link's id, not a pointer, because a delayed credit may come back after the link is
  // gone and then has nowhere to go. It takes the mutex itself, so it must run outside the lock.
  auto returnCredit = [weak, linkId] {
    auto core = weak.lock();
    if (!core) return;
    std::lock_guard inner(core->mutex_);
    auto* live = core->linkByIdLocked(linkId);
    if (!live) return;
    // The old value is tested after the credit is added. Going from 0 to 1 tells the owner it may
    // send again, while going from 2 to 3 passes silently because it was never held up.
    if (live->credits++ != 0) return;
    auto* central = core->centralLocked(live->central);
    if (!central) return;
    auto handle = live->handle;
    core->postTo(central->executor, [handle] {
      toDelegate(handle, [&](BlePeripheralDelegate& d) { d.peripheralIsReadyToSendWriteWithoutResponse(handle); });
    });
  };
  postToAir([weak, handler, gatt, delay, returnCredit] {
    if (auto live = handler.lock()) live->onWriteWithoutResponse(gatt);  // released before the credit's lock
    auto core = weak.lock();
    if (!core) return;
    // The credit comes back even if the device's handler has expired, so the sender does not stall
    // on a device without behaviour.
    if (delay <= Duration::zero()) {
      returnCredit();
    } else {
      TimerService::shared().schedule(core->queue_, delay, returnCredit);
    }
  });
}

bool VirtualAirCore::canSendWriteWithoutResponse(uint64_t central, const std::string& device) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, link] : links_) {
    // The first link of this central to the device decides, and one that is still connecting
    // counts as unable to send.
    if (link.central == central && link.device == device) return link.connected && link.credits > 0;
  }
  return false;
}

void VirtualAirCore::readRssi(uint64_t centralId, const std::shared_ptr<VirtualPeripheral>& peripheral) {
  std::lock_guard lock(mutex_);
  auto* central = centralLocked(centralId);
  if (!central) return;
  auto* link = linkLocked(centralId, peripheral->identifier());
  auto* device = deviceLocked(peripheral->identifier());
  std::optional<VanyxError> error;
  int rssi = 0;
  // The owner hears back either way. On failure the RSSI is 0, which is no measurement, so the
  // error has to be checked first.
  if (!link || !link->connected || !device) {
    error = notConnected();
  } else {
    rssi = device->rssi;
  }
  postTo(central->executor, [peripheral, rssi, error] {
    toDelegate(peripheral, [&](BlePeripheralDelegate& d) { d.peripheralDidReadRSSI(peripheral, rssi, error); });
  });
}

// ---- notifications and services changes from the device ----

size_t VirtualAirCore::sendValue(const std::string& deviceId, const BleUuid& serviceUuid,
                                 const BleUuid& characteristicUuid, const Bytes& value, bool indication) {
  std::lock_guard lock(mutex_);
  auto* device = deviceLocked(deviceId);
  if (!device) return 0;
  // Zero stands for not found, which works because handles are counted from 1.
  uint32_t handle = 0;
  for (const auto& entry : device->database) {
    // Several services may share a uuid. If the first lacks the characteristic, the search goes on
    // to the next, and the first match is used.
    if (!(entry.definition.uuid == serviceUuid)) continue;
    for (size_t i = 0; i < entry.definition.characteristics.size() && handle == 0; ++i) {
      if (entry.definition.characteristics[i].uuid == characteristicUuid) handle = entry.characteristicHandles[i];
    }
    if (handle != 0) break;
  }
  if (handle == 0) return 0;
  size_t delivered = 0;
  for (auto& [id, link] : links_) {
    // Subscriptions are held per link, so the same device may reach one central and pass over
    // another.
    if (link.device != deviceId || !link.connected || !link.subscribed.count(handle)) continue;
    // A value too long for one link is left out there and still goes to the others. With 100
    // bytes, a link with an MTU of 185 gets it and one with 23 does not, and only the first is
    // counted.
    if (value.size() + kAttHeader > link.mtu) continue;
    auto* central = centralLocked(link.central);
    if (!central) continue;
    // Counts values handed to an owner's executor. The owner may still discard one if it has not
    // discovered the characteristic.
    ++delivered;
    record({indication ? AirEvent::Kind::indication : AirEvent::Kind::notification,
            {},
            deviceId,
            characteristicUuid.uuidString(),
            value,
            {},
            0});
    auto peripheral = link.handle;
    postTo(central->executor, [peripheral, handle, value] {
      // A value of a characteristic the owner never discovered has nowhere to go.
      auto characteristic = peripheral->characteristicByHandle(handle);
      if (!characteristic) return;
      characteristic->setValue(value);
      toDelegate(peripheral,
                 [&](BlePeripheralDelegate& d) { d.peripheralDidUpdateValue(peripheral, characteristic, value); });
    });
  }
  return delivered;
}

}  // namespace vanyx
