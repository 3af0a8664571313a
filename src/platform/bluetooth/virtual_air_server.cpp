// The phone as a peripheral: its peripheral managers' advertising and GATT server, and the simulated
// centrals that scan for the phone and use that server.
#include <algorithm>

#include "platform/bluetooth/virtual_air_core.h"
#include "platform/bluetooth/virtual_handles.h"
#include "platform/bluetooth/virtual_air_shared.h"

namespace vanyx {

using namespace virtual_air;
namespace {

// The signal strength simulated centrals hear the phone with.
constexpr int kPhoneRssi = -50;

// Runs event at once on the calling thread, and skips it when the manager or its delegate has
// gone. The manager is held for the length of the call, so the references passed to event must not
// be kept beyond it. The callers in this file use it inside tasks on the manager's executor, where
// mutex_ is not held by them.
void toDelegate(const std::weak_ptr<VirtualPeripheralManager>& weak,
                const std::function<void(VirtualPeripheralManager&, BlePeripheralManagerDelegate&)>& event) {
  auto manager = weak.lock();
  if (!manager) return;
  if (auto delegate = manager->delegate()) event(*manager, *delegate);
}

// The properties that a characteristic with a fixed value may not have: the ways to write it and
// the ways to push changes of it. addService() rejects a fixed value if one of these bits is set.
uint32_t readOnlyPropertiesMask() {
  return kBlePropertyWrite | kBlePropertyWriteWithoutResponse | kBlePropertyNotify | kBlePropertyIndicate |
         kBlePropertyAuthenticatedSignedWrites;
}

}  // namespace

// ---- peripheral managers ----

uint64_t VirtualAirCore::addPeripheralManager(const std::shared_ptr<VirtualPeripheralManager>& handle,
                                              std::shared_ptr<Executor> executor) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextId_++;
  auto record = std::make_unique<ManagerRecord>();
  record->id = id;
  record->handle = handle;
  record->executor = std::move(executor);
  // The phone's state is copied now, so the first report shows the state at registration. A later
  // change is posted as a task of its own by sendPhoneStateToManagersLocked().
  BleManagerState state = phoneState_;
  std::weak_ptr<VirtualPeripheralManager> weak = handle;
  postTo(record->executor, [weak, state] {
    // The reported state is set before the delegate is called, because the callback passes only
    // the manager and the delegate has to read the state from it.
    if (auto manager = weak.lock()) manager->setReportedState(state);
    toDelegate(weak, [](auto& manager, auto& delegate) { delegate.peripheralManagerDidUpdateState(manager); });
  });
  managers_[id] = std::move(record);
  return id;
}

// Takes a manager off the air together with what refers to it by id: its advertising, the
// centrals' subscriptions to its services and the requests waiting for its answer. No unsubscribe
// callbacks are sent, as the manager leaving is the one that would receive them.
void VirtualAirCore::removePeripheralManager(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = managers_.find(id);
  if (it == managers_.end()) return;
  // This comes before the erase because it needs the record: it cancels the advertising timer and
  // logs the advertisement that ended.
  stopPhoneAdvertisingLocked(*it->second);
  for (auto& [name, central] : centralDevices_) {
    std::erase_if(central->subscriptions, [&](const auto& s) { return s.manager == id; });
  }
  // A late respond() for one of these requests finds no entry and returns false.
  std::erase_if(serverRequests_, [&](const auto& entry) { return entry.second.manager == id; });
  managers_.erase(it);
}

// Posts the current phone state to each manager on its own executor. The caller holds mutex_; the
// state is copied so that the tasks do not have to read phoneState_ without it.
void VirtualAirCore::sendPhoneStateToManagersLocked() {
  BleManagerState state = phoneState_;
  for (auto& [id, manager] : managers_) {
    std::weak_ptr<VirtualPeripheralManager> weak = manager->handle;
    postTo(manager->executor, [weak, state] {
      if (auto handle = weak.lock()) handle->setReportedState(state);
      toDelegate(weak, [](auto& m, auto& delegate) { delegate.peripheralManagerDidUpdateState(m); });
    });
  }
}

void VirtualAirCore::setPhoneAdvertisingInterval(Duration interval) {
  std::lock_guard lock(mutex_);
  // Shorter intervals are raised to the minimum, so a zero interval cannot make the advertising
  // timer fire without pause. An advertisement already scheduled keeps its old delay, and the new
  // interval counts from the next time the timer is armed.
  phoneAdvertisingInterval_ = std::max(interval, kMinimumAdvertisingInterval);
}

void VirtualAirCore::startAdvertising(uint64_t id, const BleAdvertisingPayload& payload) {
  std::lock_guard lock(mutex_);
  auto it = managers_.find(id);
  if (it == managers_.end()) return;
  ManagerRecord& manager = *it->second;
  // Success and failure take the same path to the delegate below: an empty error means that
  // advertising began. Power is checked first, so a manager that is already advertising while the
  // phone is off hears about the power.
  std::optional<VanyxError> error;
  if (!powered(phoneState_)) {
    error = makeBleError(kBleErrorUnknown, "Bluetooth is not powered on.");
  } else if (manager.advertising) {
    error = makeBleError(kBleErrorAlreadyAdvertising, "Advertising has already started.");
  } else {
    manager.advertising = true;
    // The payload is converted once and kept, so each advertising event, and the record made when
    // advertising stops, use the same data.
    manager.advertisement = payload.toAdvertisementData();
    record({AirEvent::Kind::phoneAdvertisingStarted, {}, {}, {}, {}, manager.advertisement, id});
    std::weak_ptr<VirtualAirCore> weak = weak_from_this();
    // The first advertisement goes out from a posted task, not after a full interval. If
    // advertising is stopped before the task runs, armPhoneAdvertTimerLocked() finds the flag
    // cleared and sends nothing.
    postToAir([weak, id] {
      auto core = weak.lock();
      if (!core) return;
      std::lock_guard inner(core->mutex_);
      core->armPhoneAdvertTimerLocked(id);
    });
  }
  std::weak_ptr<VirtualPeripheralManager> weakHandle = manager.handle;
  postTo(manager.executor, [weakHandle, error] {
    toDelegate(weakHandle, [&](auto& m, auto& delegate) { delegate.peripheralManagerDidStartAdvertising(m, error); });
  });
}

// One advertising event of the phone for the simulated scanners; then the next is armed.
void VirtualAirCore::armPhoneAdvertTimerLocked(uint64_t id) {
  auto it = managers_.find(id);
  // This check ends the cycle: once the manager is removed or has stopped, no advertisement is
  // sent and no further timer is set.
  if (it == managers_.end() || !it->second->advertising) return;
  for (auto& [name, central] : centralDevices_) {
    if (!central->onAdvert) continue;
    // The callback and the data are copied into the task, so a scanner is called without mutex_
    // and may end its scan or connect from inside the callback.
    auto onAdvert = central->onAdvert;
    BleAdvertisementData advert = it->second->advertisement;
    postToAir([onAdvert, advert] { onAdvert(advert, kPhoneRssi); });
  }
  std::weak_ptr<VirtualAirCore> weak = weak_from_this();
  // Each event schedules the next one, reading the interval anew. With an interval of 100 ms,
  // events fall at about 0, 100 and 200 ms until the check at the top fails.
  it->second->advertTimer = TimerService::shared().schedule(queue_, phoneAdvertisingInterval_, [weak, id] {
    auto core = weak.lock();
    if (!core) return;
    std::lock_guard lock(core->mutex_);
    core->armPhoneAdvertTimerLocked(id);
  });
}

void VirtualAirCore::stopAdvertising(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = managers_.find(id);
  if (it != managers_.end()) stopPhoneAdvertisingLocked(*it->second);
}

// Does nothing for a manager that is not advertising, so a repeated stop, or removal after a stop,
// leaves no second record. The flag is cleared as well as the timer, because a timer callback
// already waiting for mutex_ would otherwise arm the next event.
void VirtualAirCore::stopPhoneAdvertisingLocked(ManagerRecord& manager) {
  if (!manager.advertising) return;
  manager.advertising = false;
  manager.advertTimer.cancel();
  record({AirEvent::Kind::phoneAdvertisingStopped, {}, {}, {}, {}, manager.advertisement, manager.id});
}

bool VirtualAirCore::isAdvertising(uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = managers_.find(id);
  return it != managers_.end() && it->second->advertising;
}

// Publishes a service if it passes the checks, and reports the outcome to the delegate either way.
// An unknown manager id is ignored silently.
void VirtualAirCore::addService(uint64_t id, const BleMutableService& service) {
  std::lock_guard lock(mutex_);
  auto it = managers_.find(id);
  if (it == managers_.end()) return;
  ManagerRecord& manager = *it->second;
  std::optional<VanyxError> error;
  // The core answers reads of a fixed value itself, so such a characteristic must not be
  // changeable. A value combined with read and notify properties is rejected, and so is one that
  // is read-only by its properties but has a write permission.
  bool fixedValueOnWritable = std::any_of(service.characteristics.begin(), service.characteristics.end(), [](auto& c) {
    return c.value && ((c.properties & readOnlyPropertiesMask()) ||
                       (c.permissions & (kBlePermissionWriteable | kBlePermissionWriteEncryptionRequired)));
  });
  // Only this manager's own services are compared. Another manager may publish the same UUID, and
  // a lookup by UUID then takes the first match in managers_.
  bool duplicate = std::any_of(manager.services.begin(), manager.services.end(),
                               [&](const auto& s) { return s.uuid == service.uuid; });
  if (!powered(phoneState_)) {
    error = makeBleError(kBleErrorUnknown, "Bluetooth is not powered on.");
  } else if (fixedValueOnWritable) {
    error = makeBleError(kBleErrorInvalidParameters, "A characteristic with a fixed value must be read-only.");
  } else if (duplicate) {
    error = makeBleError(kBleErrorInvalidParameters, "The service is already published.");
  } else {
    manager.services.push_back(service);
  }
  std::weak_ptr<VirtualPeripheralManager> weak = manager.handle;
  // The task holds its own copy of the service, so the delegate gets what was passed in even if
  // the service is removed before the task runs.
  postTo(manager.executor, [weak, service, error] {
    toDelegate(weak, [&](auto& m, auto& delegate) { delegate.peripheralManagerDidAddService(m, service, error); });
  });
}

// Without a UUID, all of the manager's services go. Subscriptions to the removed services are
// dropped with them, and the manager gets no unsubscribe callback for those.
void VirtualAirCore::removeService(uint64_t id, const std::optional<BleUuid>& service) {
  std::lock_guard lock(mutex_);
  auto it = managers_.find(id);
  if (it == managers_.end()) return;
  auto matches = [&](const BleUuid& uuid) { return !service || uuid == *service; };
  std::erase_if(it->second->services, [&](const auto& s) { return matches(s.uuid); });
  for (auto& [name, central] : centralDevices_) {
    std::erase_if(central->subscriptions, [&](const auto& s) { return s.manager == id && matches(s.service); });
  }
}

bool VirtualAirCore::respond(uint64_t id, uint64_t requestId, int64_t attResult, const Bytes& value) {
  std::lock_guard lock(mutex_);
  auto it = serverRequests_.find(requestId);
  // A request can be answered once, and only by the manager it was sent to. A second answer, an
  // unknown id or another manager's id returns false and changes nothing.
  if (it == serverRequests_.end() || it->second.manager != id) return false;
  // The callback is moved out before its entry is erased and is then run from a posted task, so
  // the simulated central can start its next request from inside it.
  auto done = std::move(it->second.done);
  serverRequests_.erase(it);
  if (done) postToAir([done, attResult, value] { done(attResult, value); });
  return true;
}

// Sends a value to the subscribed centrals. True means that the phone is on and the characteristic
// is published; it does not show that anyone received the value, since there may be no subscriber
// at all.
bool VirtualAirCore::updateValue(uint64_t id, const Bytes& value, const BleUuid& service, const BleUuid& characteristic,
                                 const std::optional<std::vector<std::string>>& centrals) {
  std::lock_guard lock(mutex_);
  auto it = managers_.find(id);
  if (it == managers_.end() || !powered(phoneState_)) return false;
  // The characteristic has to belong to the named service. The same characteristic UUID under
  // another service of this manager does not count.
  bool published = std::any_of(it->second->services.begin(), it->second->services.end(), [&](const auto& s) {
    return s.uuid == service && std::any_of(s.characteristics.begin(), s.characteristics.end(),
                                            [&](const auto& c) { return c.uuid == characteristic; });
  });
  if (!published) return false;
  for (auto& [name, central] : centralDevices_) {
    if (!central->connected) continue;
    // Without a list, all subscribers are eligible. With one, only the centrals named in it are,
    // so an empty list reaches nobody.
    if (centrals && std::find(centrals->begin(), centrals->end(), name) == centrals->end()) continue;
    // A notification has to fit in one packet and is not split. A central with an MTU of 23 can
    // take 23 - kAttHeader bytes, and one whose MTU is too small for the value is passed over
    // while the others still get it.
    if (value.size() + kAttHeader > central->mtu) continue;
    for (const auto& subscription : central->subscriptions) {
      if (subscription.manager != id || !(subscription.service == service) ||
          !(subscription.characteristic == characteristic)) {
        continue;
      }
      record({AirEvent::Kind::notification, {}, name, characteristic.uuidString(), value, {}, id});
      if (auto onValue = subscription.onValue) postToAir([onValue, value] { onValue(value); });
    }
  }
  return true;
}

// ---- simulated centrals ----

void VirtualAirCore::addCentralDevice(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto record = std::make_unique<CentralDeviceRecord>();
  record->identifier = identifier;
  // An identifier that is already in use gets a new record in place of the old one.
  centralDevices_[identifier] = std::move(record);
}

void VirtualAirCore::removeCentralDevice(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto it = centralDevices_.find(identifier);
  if (it == centralDevices_.end()) return;
  // The link is ended before the record is erased, so that managers hear of the unsubscribes and
  // the disconnect, which are built from this record.
  dropCentralDeviceLinkLocked(*it->second);
  centralDevices_.erase(it);
}

// Stores the callback that receives the phone's advertisements. An empty function ends the scan,
// because armPhoneAdvertTimerLocked() skips centrals without one.
void VirtualAirCore::centralDeviceScan(const std::string& identifier,
                                       std::function<void(const BleAdvertisementData&, int)> onAdvert) {
  std::lock_guard lock(mutex_);
  auto it = centralDevices_.find(identifier);
  if (it != centralDevices_.end()) it->second->onAdvert = std::move(onAdvert);
}

bool VirtualAirCore::centralDeviceConnect(const std::string& identifier, size_t mtu) {
  std::lock_guard lock(mutex_);
  auto it = centralDevices_.find(identifier);
  if (it == centralDevices_.end() || !powered(phoneState_)) return false;
  it->second->connected = true;
  // 23 is the smallest ATT MTU that Bluetooth LE allows. A request for 10 becomes 23, and one
  // above the phone's maximum is cut to that maximum. The clamp needs phoneMaximumMtu_ to be at
  // least 23.
  it->second->mtu = std::clamp<size_t>(mtu, 23, phoneMaximumMtu_);
  record({AirEvent::Kind::connected, {}, identifier, "phone server", {}, {}, 0});
  return true;
}

void VirtualAirCore::centralDeviceDisconnect(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto it = centralDevices_.find(identifier);
  if (it != centralDevices_.end()) dropCentralDeviceLinkLocked(*it->second);
}

// The simulated central's link to the phone ends: its subscriptions end (the managers hear of it) and
// requests the phone has not answered are forgotten.
void VirtualAirCore::dropCentralDeviceLinkLocked(CentralDeviceRecord& central) {
  // A link that is already down returns here, so a disconnect followed by removal tells the
  // managers once.
  if (!central.connected) return;
  central.connected = false;
  record({AirEvent::Kind::disconnected, {}, central.identifier, "phone server", {}, {}, 0});
  for (const auto& subscription : central.subscriptions) {
    auto it = managers_.find(subscription.manager);
    if (it == managers_.end()) continue;
    std::weak_ptr<VirtualPeripheralManager> weak = it->second->handle;
    // The central's details are copied now, because removeCentralDevice() erases the record right
    // after this method returns, possibly before the task has run.
    BleCentralInfo info = central.info();
    BleUuid service = subscription.service;
    BleUuid characteristic = subscription.characteristic;
    postTo(it->second->executor, [weak, info, service, characteristic] {
      toDelegate(weak, [&](auto& m, auto& delegate) {
        delegate.peripheralManagerCentralDidUnsubscribe(m, info, service, characteristic);
      });
    });
  }
  // Cleared only after the loop, which still needs the entries to find each manager. A later
  // connect starts without subscriptions.
  central.subscriptions.clear();
  std::erase_if(serverRequests_, [&](const auto& entry) { return entry.second.central == central.identifier; });
  // Each manager is told of the disconnect, including those whose services this central never
  // used. These tasks are posted after the unsubscribes, so a manager is told about its lost
  // subscriptions first.
  for (const auto& [id, manager] : managers_) {
    std::weak_ptr<VirtualPeripheralManager> weak = manager->handle;
    BleCentralInfo info = central.info();
    postTo(manager->executor, [weak, info] {
      toDelegate(weak, [&](auto& m, auto& delegate) { delegate.peripheralManagerCentralDidDisconnect(m, info); });
    });
  }
}

bool VirtualAirCore::centralDeviceConnected(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto it = centralDevices_.find(identifier);
  return it != centralDevices_.end() && it->second->connected;
}

// Lists the services of all managers together, as one GATT server. The result is empty for an
// unknown or unconnected central, and a UUID published by two managers appears twice.
std::vector<VirtualCentralDevice::DiscoveredService> VirtualAirCore::centralDeviceDiscover(
    const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  std::vector<VirtualCentralDevice::DiscoveredService> out;
  auto it = centralDevices_.find(identifier);
  if (it == centralDevices_.end() || !it->second->connected) return out;
  for (const auto& [id, manager] : managers_) {
    for (const auto& service : manager->services) {
      VirtualCentralDevice::DiscoveredService found{service.uuid, {}};
      for (const auto& c : service.characteristics) found.characteristics.push_back({c.uuid, c.properties});
      out.push_back(std::move(found));
    }
  }
  return out;
}

void VirtualAirCore::centralDeviceRead(const std::string& identifier, const BleUuid& service,
                                       const BleUuid& characteristic, std::function<void(int64_t, const Bytes&)> done) {
  std::lock_guard lock(mutex_);
  // Immediate results go through the air queue too, so done is not called from inside this method
  // while mutex_ is held. A caller without a callback gets no task.
  auto answer = [&](int64_t att, Bytes value) {
    if (done) postToAir([done, att, value] { done(att, value); });
  };
  auto it = centralDevices_.find(identifier);
  if (it == centralDevices_.end() || !it->second->connected) return answer(kBleAttUnlikelyError, {});
  // The search goes on past a service that has the right UUID but lacks the characteristic, as
  // another manager may publish the same service with it. The first full match decides the result.
  for (auto& [id, manager] : managers_) {
    for (const auto& published : manager->services) {
      if (!(published.uuid == service)) continue;
      for (const auto& c : published.characteristics) {
        if (!(c.uuid == characteristic)) continue;
        // Permission is checked before the fixed value, so a characteristic that has a value but
        // lacks the read property still refuses the read.
        if (!(c.properties & kBlePropertyRead)) return answer(kBleAttReadNotPermitted, {});
        if (c.value) return answer(kBleAttSuccess, *c.value);  // the platform serves a fixed value itself
        uint64_t requestId = nextId_++;
        // The entry is stored before the manager is asked, so that respond() can find it by id.
        // The callback moves into it, which means answer() must not be used after this point.
        serverRequests_[requestId] = {id, identifier, true, std::move(done)};
        record({AirEvent::Kind::read, {}, identifier, characteristic.uuidString(), {}, {}, id});
        BleAttRequest request{requestId, it->second->info(), service, characteristic, 0, {}};
        std::weak_ptr<VirtualPeripheralManager> weak = manager->handle;
        postTo(manager->executor, [weak, request] {
          toDelegate(weak, [&](auto& m, auto& delegate) { delegate.peripheralManagerDidReceiveRead(m, request); });
        });
        return;
      }
    }
  }
  answer(kBleAttAttributeNotFound, {});
}

// Works like centralDeviceRead(), with one difference: a write without response leaves nothing for
// the manager to answer.
void VirtualAirCore::centralDeviceWrite(const std::string& identifier, const BleUuid& service,
                                        const BleUuid& characteristic, const Bytes& value, bool withResponse,
                                        std::function<void(int64_t)> done) {
  std::lock_guard lock(mutex_);
  auto answer = [&](int64_t att) {
    if (done) postToAir([done, att] { done(att); });
  };
  auto it = centralDevices_.find(identifier);
  if (it == centralDevices_.end() || !it->second->connected) return answer(kBleAttUnlikelyError);
  for (auto& [id, manager] : managers_) {
    for (const auto& published : manager->services) {
      if (!(published.uuid == service)) continue;
      for (const auto& c : published.characteristics) {
        if (!(c.uuid == characteristic)) continue;
        uint32_t needed = withResponse ? kBlePropertyWrite : kBlePropertyWriteWithoutResponse;
        if (!(c.properties & needed)) return answer(kBleAttWriteNotPermitted);
        // A write without response has to fit in one packet, so its limit depends on the MTU: 23
        // gives 23 - kAttHeader bytes. With a response, the limit is the longest value an
        // attribute may have, whatever the MTU.
        size_t limit = withResponse ? kLongestAttributeValue : it->second->mtu - kAttHeader;
        if (value.size() > limit) return answer(kBleAttInvalidAttributeValueLength);
        uint64_t requestId = nextId_++;
        // Only a write with response waits in serverRequests_. The other kind still gets an id for
        // its request, but respond() returns false for it.
        if (withResponse)
          serverRequests_[requestId] = {id, identifier, false, [done](int64_t att, const Bytes&) {
                                          // Reads and writes share one callback type in
                                          // serverRequests_. This wrapper drops the value, which
                                          // has no meaning for a write, and allows for a caller
                                          // that passed no callback.
                                          if (done) done(att);
                                        }};
        record({withResponse ? AirEvent::Kind::write : AirEvent::Kind::writeWithoutResponse,
                {},
                identifier,
                characteristic.uuidString(),
                value,
                {},
                id});
        BleAttRequest request{requestId, it->second->info(), service, characteristic, 0, value, withResponse};
        std::weak_ptr<VirtualPeripheralManager> weak = manager->handle;
        // The delegate takes a list of writes, and each write from a simulated central arrives as
        // a list of one.
        postTo(manager->executor, [weak, request] {
          toDelegate(weak, [&](auto& m, auto& delegate) { delegate.peripheralManagerDidReceiveWrite(m, {request}); });
        });
        return;
      }
    }
  }
  answer(kBleAttAttributeNotFound);
}

// Turns notifications for one characteristic on or off. Unlike reads and writes, the result is
// returned directly, because the manager is only informed and has no say in it.
int64_t VirtualAirCore::centralDeviceSubscribe(const std::string& identifier, const BleUuid& service,
                                               const BleUuid& characteristic, bool on,
                                               std::function<void(const Bytes&)> onValue) {
  std::lock_guard lock(mutex_);
  auto it = centralDevices_.find(identifier);
  if (it == centralDevices_.end() || !it->second->connected) return kBleAttUnlikelyError;
  CentralDeviceRecord& central = *it->second;
  for (auto& [key, manager] : managers_) {
    uint64_t id = key;  // a plain name: lambdas may not capture structured bindings in C++20
    for (const auto& published : manager->services) {
      if (!(published.uuid == service)) continue;
      for (const auto& c : published.characteristics) {
        if (!(c.uuid == characteristic)) continue;
        // Either notify or indicate is enough. The check applies to switching off as well, so both
        // directions give the same error for a characteristic that supports neither.
        if (!(c.properties & (kBlePropertyNotify | kBlePropertyIndicate))) return kBleAttRequestNotSupported;
        auto same = [&](const auto& s) {
          return s.manager == id && s.service == service && s.characteristic == characteristic;
        };
        bool had = std::any_of(central.subscriptions.begin(), central.subscriptions.end(), same);
        // A repeated subscribe keeps the first entry and its onValue, so each value arrives once;
        // to change the callback, a central has to unsubscribe first.
        if (on && !had) central.subscriptions.push_back({id, service, characteristic, std::move(onValue)});
        if (!on) std::erase_if(central.subscriptions, same);
        // Nothing changed if the wanted state equals the old one: on with an existing
        // subscription, or off without one. That counts as success, but it is not recorded and the
        // manager hears nothing.
        if (on == had) return kBleAttSuccess;
        record({on ? AirEvent::Kind::subscribe : AirEvent::Kind::unsubscribe,
                {},
                identifier,
                characteristic.uuidString(),
                {},
                {},
                id});
        std::weak_ptr<VirtualPeripheralManager> weak = manager->handle;
        BleCentralInfo info = central.info();
        // The manager learns of the change through its executor, after the subscription list has
        // been updated. An updateValue() call made from the subscribe callback therefore already
        // finds the new subscriber, unless it has left in the meantime.
        postTo(manager->executor, [weak, info, service, characteristic, on] {
          toDelegate(weak, [&](auto& m, auto& delegate) {
            if (on) {
              delegate.peripheralManagerCentralDidSubscribe(m, info, service, characteristic);
            } else {
              delegate.peripheralManagerCentralDidUnsubscribe(m, info, service, characteristic);
            }
          });
        });
        return kBleAttSuccess;
      }
    }
  }
  return kBleAttAttributeNotFound;
}

}  // namespace vanyx
