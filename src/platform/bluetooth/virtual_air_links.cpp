// Links between the phone's centrals and simulated peripherals: connecting, dropping, and changes of a
// device's GATT database while links are up. The requests that travel over a link are in
// virtual_air_gatt.cpp.
#include <algorithm>

#include "platform/bluetooth/virtual_air_core.h"
#include "platform/bluetooth/virtual_handles.h"
#include "platform/bluetooth/virtual_air_shared.h"

namespace vanyx {

using namespace virtual_air;
// Finds the link of one central to one device by scanning links_, whether the link is up or still
// pending. connect() asks here before it adds a link, so a repeated request does not give the pair
// a second one. The caller holds mutex_, and the pointer is good only until that entry is erased.
VirtualAirCore::Link* VirtualAirCore::linkLocked(uint64_t central, const std::string& device) {
  for (auto& [id, link] : links_) {
    if (link.central == central && link.device == device) return &link;
  }
  return nullptr;
}

// Tasks and timers carry a link's id rather than a pointer and look it up again here once they
// hold mutex_. A null result tells them that the link was dropped while they waited.
VirtualAirCore::Link* VirtualAirCore::linkByIdLocked(uint64_t link) {
  auto it = links_.find(link);
  return it == links_.end() ? nullptr : &it->second;
}

// ---- connecting ----

void VirtualAirCore::connect(uint64_t centralId, const std::shared_ptr<VirtualPeripheral>& peripheral) {
  // An unknown central is ignored without a callback. In the other cases the outcome reaches the
  // delegate through the central's executor, so no delegate code runs while mutex_ is held.
  std::lock_guard lock(mutex_);
  auto* central = centralLocked(centralId);
  if (!central) return;
  std::weak_ptr<VirtualCentralManager> weakManager = central->handle;
  if (!powered(phoneState_)) {
    postTo(central->executor, [weakManager, peripheral] {
      auto manager = weakManager.lock();
      if (!manager) return;
      if (auto delegate = manager->delegate()) {
        delegate->centralManagerDidFailToConnect(
            *manager, peripheral, makeBleError(kBleErrorConnectionFailed, "Bluetooth is not powered on."));
      }
    });
    return;
  }
  // A link that is already up answers a repeated connect with another didConnect and leaves its
  // id, MTU and queue as they are.
  if (auto* existing = linkLocked(centralId, peripheral->identifier())) {
    if (!existing->connected) return;  // one pending connect answers both requests
    postTo(central->executor, [weakManager, peripheral] {
      auto manager = weakManager.lock();
      if (!manager) return;
      if (auto delegate = manager->delegate()) delegate->centralManagerDidConnect(*manager, peripheral);
    });
    return;
  }
  Link link;
  link.id = nextId_++;
  link.central = centralId;
  link.device = peripheral->identifier();
  link.handle = peripheral;
  uint64_t linkId = link.id;
  // The link is entered as pending before the device is asked, because the answer is matched to it
  // by id. From here on cancelConnection() can find it too, even if the device never answers.
  links_[linkId] = std::move(link);
  peripheral->beginLink(linkId);
  record({AirEvent::Kind::connectRequested, {}, peripheral->identifier(), {}, {}, {}, 0});

  auto* device = deviceLocked(peripheral->identifier());
  if (!device) return;  // out of range: the connect stays pending
  std::weak_ptr<VirtualPeripheralHandler> weakHandler = device->handler;  // see deviceHandlerTask
  Duration latency = device->connectLatency;
  std::weak_ptr<VirtualAirCore> weak = weak_from_this();
  // The handler is asked from a posted task because this method still holds mutex_. Inside the
  // task the handler also runs before the lock is taken, so it may call back into the core. A
  // handler that no longer exists counts as ignore, which leaves the link pending.
  postToAir([weak, weakHandler, linkId, latency] {
    VirtualPeripheralHandler::ConnectAnswer answer = VirtualPeripheralHandler::ConnectAnswer::ignore;
    if (auto handler = weakHandler.lock()) answer = handler->onConnectRequest(linkId);  // released before the lock
    auto core = weak.lock();
    if (!core) return;
    std::lock_guard inner(core->mutex_);
    auto* pending = core->linkByIdLocked(linkId);
    // While the handler was deciding, the link may have been cancelled or brought up another way.
    // In both cases its answer no longer matters.
    if (!pending || pending->connected) return;
    switch (answer) {
      case VirtualPeripheralHandler::ConnectAnswer::ignore:
        return;
      case VirtualPeripheralHandler::ConnectAnswer::refuse:
        core->record({AirEvent::Kind::connectRefused, {}, pending->device, {}, {}, {}, 0});
        core->dropLinkLocked(linkId, makeBleError(kBleErrorConnectionFailed, "The peripheral refused the connection."),
                             true);
        return;
      case VirtualPeripheralHandler::ConnectAnswer::accept:
        break;
    }
    // With no latency the link comes up within this task. Otherwise a timer brings it up later and
    // checks the link again, since a callback that is already under way can still run after
    // dropLinkLocked() cancels the timer.
    if (latency <= Duration::zero()) {
      core->establishLocked(*pending);
      return;
    }
    pending->connectTimer = TimerService::shared().schedule(core->queue_, latency, [weak, linkId] {
      auto later = weak.lock();
      if (!later) return;
      std::lock_guard again(later->mutex_);
      auto* link = later->linkByIdLocked(linkId);
      if (link && !link->connected) later->establishLocked(*link);
    });
  });
}

// The link comes up: MTU and credits are settled, the device and the phone's owner are told.
void VirtualAirCore::establishLocked(Link& link, bool tellOwner) {
  // A device that has gone out of range since the connect was accepted leaves the link pending,
  // with no error for its owner.
  auto* device = deviceLocked(link.device);
  if (!device) return;
  link.connected = true;
  // The smaller of the two maximums wins: a phone limit of 185 and a device limit of 100 give an
  // MTU of 100. It is settled once here, and linkMtu() reports it afterwards.
  link.mtu = std::min(phoneMaximumMtu_, device->maximumMtu);
  link.credits = device->credits;
  record({AirEvent::Kind::connected, {}, link.device, std::to_string(link.mtu), {}, {}, 0});
  if (!device->handler.expired()) {
    uint64_t id = link.id;
    postToAir(deviceHandlerTask(device->handler, [id](VirtualPeripheralHandler& h) { h.onConnected(id); }));
  }
  auto* central = centralLocked(link.central);
  // With tellOwner false the link is up and the device has been told, but neither linkUp() nor the
  // delegate call is posted from here.
  if (!central || !tellOwner) return;
  std::weak_ptr<VirtualCentralManager> weakManager = central->handle;
  // The task gets copies, because the link that this reference names may be erased before the
  // executor runs it.
  auto peripheral = link.handle;
  size_t mtu = link.mtu;
  uint64_t linkId = link.id;
  postTo(central->executor, [weakManager, peripheral, mtu, linkId] {
    // The peripheral takes on the link's id and MTU before the delegate is called, so code in
    // didConnect already works with a connected peripheral. This step happens even if the manager
    // has gone.
    peripheral->linkUp(linkId, mtu);
    auto manager = weakManager.lock();
    if (!manager) return;
    if (auto delegate = manager->delegate()) delegate->centralManagerDidConnect(*manager, peripheral);
  });
}

// The phone's side ends a link, pending or up. The device's disconnect latency delays only a link
// that is up; a pending connect, or a device no longer in range, is dropped at once.
void VirtualAirCore::cancelConnection(uint64_t central, const std::shared_ptr<VirtualPeripheral>& peripheral) {
  std::lock_guard lock(mutex_);
  auto* link = linkLocked(central, peripheral->identifier());
  if (!link) return;
  const auto* device = deviceLocked(peripheral->identifier());
  const Duration latency = device ? device->disconnectLatency : Duration::zero();
  if (link->connected && latency > Duration::zero()) {
    // A second cancel during the delay keeps the first timer, so repeated calls do not postpone
    // the disconnect.
    if (link->disconnectTimer) return;  // already on its way down
    const uint64_t linkId = link->id;
    std::weak_ptr<VirtualAirCore> weak = weak_from_this();
    link->disconnectTimer = TimerService::shared().schedule(queue_, latency, [weak, linkId, peripheral] {
      auto core = weak.lock();
      if (!core) return;
      std::lock_guard lock(core->mutex_);
      // The device may have dropped the link during the delay. Its owner has then been told
      // already, so nothing more is done.
      if (!core->linkByIdLocked(linkId)) return;
      peripheral->endingLink(linkId);
      core->dropLinkLocked(linkId, std::nullopt, false);
    });
    return;
  }
  // The peripheral is told that the link is ending before the link leaves links_. The drop carries
  // no error, which is how the delegate can tell a requested disconnect from a lost connection.
  peripheral->endingLink(link->id);
  dropLinkLocked(link->id, std::nullopt, false);
}

// Ends a link. Requests still waiting on it fail first, then the owner hears of the disconnect (of a
// failed connect, when the link never came up and there is an error).
void VirtualAirCore::dropLinkLocked(uint64_t linkId, std::optional<VanyxError> error, bool deviceSide) {
  auto it = links_.find(linkId);
  if (it == links_.end()) return;
  // The link is moved out and erased before anything else, so later lookups by id miss it and a
  // second drop returns early. Callers' pointers into links_ are dead after this, while linkId
  // stays usable because it was passed by value.
  Link link = std::move(it->second);
  links_.erase(it);
  link.connectTimer.cancel();
  link.disconnectTimer.cancel();
  // The recorded detail names the side that ended the link and then the error, if there is one: a
  // refused connect gives "peripheral: The peripheral refused the connection.", a plain cancel
  // gives "phone".
  std::string detail = deviceSide ? "peripheral" : "phone";
  if (error) detail += ": " + error->message;
  record({AirEvent::Kind::disconnected, {}, link.device, detail, {}, {}, 0});

  // The device hears of the end only if the link had come up, so its onDisconnected() is not
  // called for a connect that was still pending.
  if (auto* device = deviceLocked(link.device); device && link.connected) {
    if (!device->handler.expired()) {
      postToAir(deviceHandlerTask(device->handler, [linkId](VirtualPeripheralHandler& h) { h.onDisconnected(linkId); }));
    }
  }
  auto* central = centralLocked(link.central);
  if (!central) return;
  // Waiting requests need an error even when the disconnect was asked for and has none, so they
  // get notConnected() in that case.
  failPendingLocked(link, error ? *error : notConnected());
  std::weak_ptr<VirtualCentralManager> weakManager = central->handle;
  auto peripheral = link.handle;
  bool wasConnected = link.connected;
  postTo(central->executor, [weakManager, peripheral, error, wasConnected, linkId] {
    // The peripheral is reset before the delegate runs. Notifying is cleared on each
    // characteristic first, since application code may hold on to those objects after
    // setServices({}) detaches them.
    peripheral->linkDown(linkId);
    for (const auto& service : peripheral->services()) {
      for (const auto& characteristic : service->characteristics()) characteristic->setNotifying(false);
    }
    peripheral->setServices({});
    auto manager = weakManager.lock();
    if (!manager) return;
    auto delegate = manager->delegate();
    if (!delegate) return;
    // A link that never came up and has an error is reported as a failed connect. A pending
    // connect that the phone cancelled has no error, so it is reported as a disconnect.
    if (!wasConnected && error) {
      delegate->centralManagerDidFailToConnect(*manager, peripheral, *error);
    } else {
      delegate->centralManagerDidDisconnect(*manager, peripheral, error);
    }
  });
}

// Fails the link's queued requests in the order they were queued, then empties the queue and
// clears inFlight so that nothing counts as under way. Without a central there is nobody to tell,
// and the link is left as it is.
void VirtualAirCore::failPendingLocked(Link& link, const VanyxError& error) {
  auto* central = centralLocked(link.central);
  if (!central) return;
  for (const auto& pending : link.queue) deliverFailureLocked(*central, link.handle, pending.request, error);
  link.queue.clear();
  link.inFlight = false;
}

// The device's side ends its links. A linkId of 0 stands for every link of that device, pending
// ones included; another value picks that one link, provided it belongs to the device.
void VirtualAirCore::disconnectDevice(const std::string& device, uint64_t linkId, BleErrorCode reason) {
  std::lock_guard lock(mutex_);
  // The ids are collected first because dropLinkLocked() erases from links_, which must not happen
  // while the loop above it is walking the container.
  std::vector<uint64_t> ids;
  for (const auto& [id, link] : links_) {
    if (link.device == device && (linkId == 0 || id == linkId)) ids.push_back(id);
  }
  const char* text =
      reason == kBleErrorConnectionTimeout ? "The connection has timed out." : "The peripheral disconnected.";
  for (uint64_t id : ids) dropLinkLocked(id, makeBleError(reason, text), true);
}

std::vector<std::string> VirtualAirCore::deviceIdentifiers() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [identifier, record] : devices_) out.push_back(identifier);
  return out;
}

// Pending connects are not counted, so a device that has one link up and one still waiting reports
// 1.
size_t VirtualAirCore::linkCount(const std::string& device) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(links_.begin(), links_.end(), [&](const auto& entry) {
    return entry.second.device == device && entry.second.connected;
  }));
}

// The result is 0 when the link is unknown, belongs to another device or is not up yet, so callers
// can take 0 as "no usable link".
size_t VirtualAirCore::linkMtu(const std::string& device, uint64_t linkId) const {
  std::lock_guard lock(mutex_);
  auto it = links_.find(linkId);
  if (it == links_.end() || it->second.device != device || !it->second.connected) return 0;
  return it->second.mtu;
}

void VirtualAirCore::setDatabase(const std::string& deviceId, std::vector<VirtualGattService> services) {
  std::lock_guard lock(mutex_);
  if (auto* device = deviceLocked(deviceId)) changeServicesLocked(*device, std::move(services));
}

// Services kept unchanged keep their handles; changed and new ones get fresh handles. Every connected
// link learns which of the old services are gone.
void VirtualAirCore::changeServicesLocked(DeviceRecord& device, std::vector<VirtualGattService> services) {
  std::vector<ServiceEntry> old = std::move(device.database);
  // Marks the old services that have been matched. Each can be matched once, so two identical
  // definitions in the new list need two old entries to both keep their handles.
  std::vector<bool> kept(old.size(), false);
  std::vector<ServiceEntry> fresh;
  bool changed = old.size() != services.size();
  for (auto& definition : services) {
    ServiceEntry entry;
    for (size_t i = 0; i < old.size(); ++i) {
      if (!kept[i] && old[i].definition == definition) {
        kept[i] = true;
        entry = old[i];
        break;
      }
    }
    // A handle of 0 means that no old service matched. For example, going from A, B to B, C keeps
    // B's handles, gives C new ones and leaves A to be invalidated below.
    if (entry.handle == 0) {
      changed = true;
      entry.definition = std::move(definition);
      entry.handle = nextHandle_++;
      for (size_t i = 0; i < entry.definition.characteristics.size(); ++i)
        entry.characteristicHandles.push_back(nextHandle_++);
    }
    fresh.push_back(std::move(entry));
  }
  device.database = std::move(fresh);
  std::vector<uint32_t> invalidated;
  std::set<uint32_t> goneCharacteristics;
  for (size_t i = 0; i < old.size(); ++i) {
    if (kept[i]) continue;
    invalidated.push_back(old[i].handle);
    goneCharacteristics.insert(old[i].characteristicHandles.begin(), old[i].characteristicHandles.end());
  }
  // A list that only changes order keeps all its handles. The new order is stored, but the links
  // hear nothing.
  if (!changed && invalidated.empty()) return;
  for (auto& [id, link] : links_) {
    if (link.device != device.identifier || !link.connected) continue;
    // Subscriptions are kept by characteristic handle, so those of the vanished services are
    // removed from the link. Subscriptions on kept services carry on.
    for (uint32_t handle : goneCharacteristics) link.subscribed.erase(handle);
    record({AirEvent::Kind::servicesChanged, {}, device.identifier, std::to_string(invalidated.size()), {}, {}, 0});
    auto* central = centralLocked(link.central);
    if (!central) continue;
    auto peripheral = link.handle;
    // The peripheral's service objects are sorted by handle when the task runs, on the owner's
    // executor. The delegate sees the reduced list already in place. If services were only added,
    // gone is empty and the call still tells the owner that the database changed.
    postTo(central->executor, [peripheral, invalidated] {
      std::vector<std::shared_ptr<BleService>> gone;
      std::vector<std::shared_ptr<BleService>> remaining;
      for (const auto& service : peripheral->services()) {
        bool isGone = std::find(invalidated.begin(), invalidated.end(), service->handle()) != invalidated.end();
        (isGone ? gone : remaining).push_back(service);
      }
      peripheral->setServices(std::move(remaining));
      toDelegate(peripheral, [&](BlePeripheralDelegate& d) { d.peripheralDidModifyServices(peripheral, gone); });
    });
  }
}

}  // namespace vanyx
