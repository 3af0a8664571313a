// The air's registry: the phone's adapter state and central managers, simulated peripherals and their
// advertising, restoration and the traffic record. Links are in virtual_air_links.cpp, the GATT traffic over
// them in virtual_air_gatt.cpp, the phone's own advertising and GATT server in virtual_air_server.cpp.
#include "platform/bluetooth/virtual_air_core.h"

#include <algorithm>

#include "foundation/random.h"
#include "platform/bluetooth/virtual_handles.h"
#include "platform/bluetooth/virtual_air_shared.h"

namespace vanyx {

using namespace virtual_air;
namespace {

// Supplies the identifier when a device's configuration has none. Sixteen random bytes are drawn,
// then the version and variant bits are overwritten, which leaves 122 random bits in a well-formed
// UUID string.
std::string randomIdentifier() {
  Bytes bytes = vanyxsdk_randomBytes(16);
  // The low four bits stay random and the high four become 0100, so 0xB7 turns into 0x47.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10 and the other six stay random, so 0xF5 turns into 0xB5.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  std::array<uint8_t, 16> raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return BleUuid::from128(raw).uuidString();
}

}  // namespace

// Characteristics are compared position by position, by uuid and properties, so two services with
// the same characteristics in a different order count as different.
bool VirtualGattService::operator==(const VirtualGattService& other) const {
  if (!(uuid == other.uuid) || isPrimary != other.isPrimary) return false;
  // The sizes must match before the loop, which indexes both vectors with the same i and would
  // otherwise read past the end of the shorter one.
  if (characteristics.size() != other.characteristics.size()) return false;
  for (size_t i = 0; i < characteristics.size(); ++i) {
    if (!(characteristics[i].uuid == other.characteristics[i].uuid) ||
        characteristics[i].properties != other.characteristics[i].properties) {
      return false;
    }
  }
  return true;
}

VirtualAirCore::VirtualAirCore() : queue_(DispatchQueue::create("com.vanyx.virtualair")) {}

VirtualAirCore::~VirtualAirCore() = default;

// The time is set here and replaces whatever the caller put in the event. Observers run at once
// with mutex_ held, before the event is in traffic_, so an observer must not call a method that
// locks the mutex, such as traffic() or stopObserving().
void VirtualAirCore::record(AirEvent event) {
  event.time = Clock::monotonicNow();
  for (const auto& [id, observer] : observers_) observer(event);
  // Dropping before appending keeps the record within its limit: with 10000 events held, the
  // oldest leaves and the new one brings the count back to 10000.
  if (traffic_.size() >= kTrafficLimit) traffic_.pop_front();
  traffic_.push_back(std::move(event));
}

// A device's handler is held weakly by the air and only locked on the air's queue, outside the air's lock: a
// strong reference taken under the lock could be the last one (the test dropped the device meanwhile), and
// the device's destructor, which takes itself off the air under the same lock, then deadlocked its thread.
Task VirtualAirCore::deviceHandlerTask(std::weak_ptr<VirtualPeripheralHandler> handler,
                                       std::function<void(VirtualPeripheralHandler&)> call) {
  return [handler = std::move(handler), call = std::move(call)] {
    // The strong reference lasts just for this call. If the device is gone by the time the task
    // runs, the call is skipped silently.
    if (auto live = handler.lock()) call(*live);
  };
}

void VirtualAirCore::postToAir(Task task) {
  // Raised before the task is queued, so the count already includes the task when it starts to
  // run. It tells how much work was handed out, not how much is outstanding.
  ++activity_;
  queue_->async(std::move(task));
}

void VirtualAirCore::postTo(const std::shared_ptr<Executor>& executor, Task task) {
  ++activity_;
  executor->async(std::move(task));
}

// Gives nullptr for an unknown id. The pointer leads into the map's own entry, so use it only
// while mutex_ is held and the entry is not erased.
VirtualAirCore::CentralRecord* VirtualAirCore::centralLocked(uint64_t central) {
  auto it = centrals_.find(central);
  return it == centrals_.end() ? nullptr : &it->second;
}

VirtualAirCore::DeviceRecord* VirtualAirCore::deviceLocked(const std::string& device) {
  auto it = devices_.find(device);
  return it == devices_.end() ? nullptr : &it->second;
}

// Each central has one handle per device: the first call creates it and later calls return the
// same object, so owners can compare handles by identity. A device the air does not know still
// gets a handle, only without a name from here.
std::shared_ptr<VirtualPeripheral> VirtualAirCore::peripheralLocked(CentralRecord& central, const std::string& device) {
  auto& slot = central.peripherals[device];
  if (!slot) {
    slot = std::make_shared<VirtualPeripheral>(shared_from_this(), central.id, device);
    if (auto* record = deviceLocked(device)) {
      // The configured name wins, and the advertised local name is used only when that is empty.
      slot->setName(!record->name.empty() ? std::optional<std::string>(record->name) : record->advertisement.localName);
    }
  }
  return slot;
}

// ---- centrals ----

uint64_t VirtualAirCore::addCentral(const std::shared_ptr<VirtualCentralManager>& handle,
                                    std::shared_ptr<Executor> executor, const BleCentralManagerOptions& options) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextId_++;
  CentralRecord& central = centrals_[id];
  central.id = id;
  central.handle = handle;
  central.executor = std::move(executor);

  // Restored peripherals come before the first state update, as the system hands them over at launch.
  BleRestoredState restored;
  // Without a restore identifier nothing is looked up, and the manager's first task carries only
  // the state.
  if (!options.restoreIdentifier.empty()) {
    auto held = restoration_.find(options.restoreIdentifier);
    if (held != restoration_.end()) {
      for (const auto& device : held->second) {
        auto peripheral = peripheralLocked(central, device);
        restored.peripherals.push_back(peripheral);
        auto* record = deviceLocked(device);
        // The peripheral is already in the restored list at this point. If its device is unknown,
        // has lost its handler, or the phone is not powered on, it is handed over without a link.
        if (!record || !virtualAirPowered(phoneState_) || record->handler.expired()) continue;
        Link link;
        link.id = nextId_++;
        link.central = id;
        link.device = device;
        link.handle = peripheral;
        // From here on the stored link is used, because the local one has been moved from. The
        // reference holds because std::map does not move its entries.
        auto& stored = links_[link.id] = std::move(link);
        // linkUp comes last because it passes on the MTU as it stands after establishLocked. The
        // false keeps didConnect from being sent: the owner learns of this peripheral through
        // centralManagerWillRestoreState.
        peripheral->beginLink(stored.id);
        establishLocked(stored, false);
        peripheral->linkUp(stored.id, stored.mtu);
      }
      // Held devices are handed out once. A second manager with the same restore identifier gets
      // none unless holdForRestoration is called again.
      restoration_.erase(held);
    }
  }
  std::weak_ptr<VirtualCentralManager> weak = handle;
  BleManagerState state = phoneState_;
  postTo(central.executor, [weak, restored = std::move(restored), state] {
    auto manager = weak.lock();
    if (!manager) return;
    // The delegate is asked for when the task runs, not when the central is added, so one that is
    // set in between still receives both calls.
    if (!restored.peripherals.empty()) {
      if (auto delegate = manager->delegate()) delegate->centralManagerWillRestoreState(*manager, restored);
    }
    manager->setReportedState(state);
    if (auto delegate = manager->delegate()) delegate->centralManagerDidUpdateState(*manager);
  });
  return id;
}

void VirtualAirCore::removeCentral(uint64_t central) {
  std::lock_guard lock(mutex_);
  // The ids are collected first because erasing a link inside the loop over links_ would
  // invalidate the iterator in use.
  std::vector<uint64_t> owned;
  for (const auto& [id, link] : links_) {
    if (link.central == central) owned.push_back(id);
  }
  for (uint64_t link : owned) {
    auto it = links_.find(link);
    it->second.connectTimer.cancel();
    // Weak under the lock, see deviceHandlerTask.
    std::weak_ptr<VirtualPeripheralHandler> handler;
    if (auto found = devices_.find(it->second.device); found != devices_.end()) handler = found->second.handler;
    // Read before the link is erased. The device hears onDisconnected only for a link that had
    // come up, not for an attempt that was still pending.
    bool wasConnected = it->second.connected;
    AirEvent event{AirEvent::Kind::disconnected, {}, it->second.device, "central manager released", {}, {}, 0};
    record(std::move(event));
    links_.erase(it);
    if (!handler.expired() && wasConnected) {
      postToAir(deviceHandlerTask(handler, [link](VirtualPeripheralHandler& h) { h.onDisconnected(link); }));
    }
  }
  centrals_.erase(central);
}

BleManagerState VirtualAirCore::phoneState() const {
  std::lock_guard lock(mutex_);
  return phoneState_;
}

void VirtualAirCore::setPhoneMaximumMtu(size_t mtu) {
  std::lock_guard lock(mutex_);
  // An ATT MTU cannot be below 23, so a request for 10 stores 23. This only sets the phone's limit
  // and leaves the MTU of existing links as it is.
  phoneMaximumMtu_ = std::max<size_t>(mtu, 23);
}

void VirtualAirCore::setPhoneState(BleManagerState state) {
  std::lock_guard lock(mutex_);
  // Setting the present state again records no event and calls no delegate.
  if (state == phoneState_) return;
  phoneState_ = state;
  record({AirEvent::Kind::phoneStateChanged, {}, {}, std::to_string(static_cast<int>(state)), {}, {}, 0});
  // Every manager hears of the change first; the links it ends follow, so an owner that sees a
  // disconnect already reads the new state.
  for (auto& [id, central] : centrals_) {
    std::weak_ptr<VirtualCentralManager> weak = central.handle;
    postTo(central.executor, [weak, state] {
      auto manager = weak.lock();
      if (!manager) return;
      manager->setReportedState(state);
      if (auto delegate = manager->delegate()) delegate->centralManagerDidUpdateState(*manager);
    });
  }
  sendPhoneStateToManagersLocked();
  // Everything below tears down radio activity and runs only when the new state is not poweredOn.
  // Scans are cleared there, so after power returns an owner has to call startScan again.
  if (virtualAirPowered(state)) return;
  for (auto& [id, central] : centrals_) {
    central.scanning = false;
    central.reported.clear();
  }
  // The loop below walks a copy of the ids, so dropLinkLocked is free to change links_ meanwhile.
  std::vector<uint64_t> all;
  for (const auto& [id, link] : links_) all.push_back(id);
  for (uint64_t link : all) {
    dropLinkLocked(link, makeBleError(kBleErrorPeripheralDisconnected, "Bluetooth is no longer powered on."), false);
  }
  for (auto& [id, manager] : managers_) stopPhoneAdvertisingLocked(*manager);
  for (auto& [id, central] : centralDevices_) dropCentralDeviceLinkLocked(*central);
}

// ---- scanning ----

void VirtualAirCore::startScan(uint64_t central, std::vector<BleUuid> filter, BleScanOptions options) {
  std::lock_guard lock(mutex_);
  auto* record = centralLocked(central);
  if (!record || !virtualAirPowered(phoneState_)) return;
  record->scanning = true;
  record->filter = std::move(filter);
  record->allowDuplicates = options.allowDuplicates;
  // Forgetting what was reported starts the duplicate rule afresh, so a device reported by an
  // earlier scan is reported again. Calling startScan during a scan therefore replaces the filter
  // and repeats known devices.
  record->reported.clear();
}

void VirtualAirCore::stopScan(uint64_t central) {
  std::lock_guard lock(mutex_);
  if (auto* record = centralLocked(central)) {
    record->scanning = false;
    record->reported.clear();
  }
}

bool VirtualAirCore::isScanning(uint64_t central) const {
  std::lock_guard lock(mutex_);
  auto it = centrals_.find(central);
  return it != centrals_.end() && it->second.scanning;
}

void VirtualAirCore::armAdvertTimerLocked(DeviceRecord& device) {
  // Cancelling first keeps each device to one pending timer, so its events do not double up.
  device.advertTimer.cancel();
  std::weak_ptr<VirtualAirCore> weak = weak_from_this();
  // The timer carries the identifier and not the record, because the device may be removed before
  // it fires. advertiseLocked then looks it up again and finds nothing.
  std::string identifier = device.identifier;
  device.advertTimer = TimerService::shared().schedule(queue_, device.interval, [weak, identifier] {
    auto core = weak.lock();
    if (!core) return;
    std::lock_guard lock(core->mutex_);
    core->advertiseLocked(identifier);
  });
}

// One advertising event of a device: every scanning central that the filter and duplicate rule let it
// through hears it; then the next event is armed.
void VirtualAirCore::advertiseLocked(const std::string& identifier) {
  auto* device = deviceLocked(identifier);
  // Returning without arming the timer is what ends the chain of events for a removed or silenced
  // device.
  if (!device || !device->advertising) return;
  // With the phone's radio off nobody hears the event, but the timer is still armed below, so the
  // device can be heard again once the phone is on and scanning.
  if (virtualAirPowered(phoneState_)) {
    for (auto& [id, central] : centrals_) {
      if (!central.scanning) continue;
      if (!central.filter.empty()) {
        // One match is enough: a filter of two services lets through a device that advertises just
        // the second.
        bool match = std::any_of(central.filter.begin(), central.filter.end(),
                                 [&](const BleUuid& uuid) { return device->advertisement.advertisesService(uuid); });
        if (!match) continue;
      }
      auto seen = central.reported.find(identifier);
      // A repeat is held back only while the advertisement equals the last one reported. Ten
      // identical events give one discovery, and a changed local name then gives a second.
      if (!central.allowDuplicates && seen != central.reported.end() && seen->second == device->advertisement) continue;
      central.reported[identifier] = device->advertisement;
      auto peripheral = peripheralLocked(central, identifier);
      std::weak_ptr<VirtualCentralManager> weak = central.handle;
      BleAdvertisementData advert = device->advertisement;
      std::optional<std::string> name =
          !device->name.empty() ? std::optional<std::string>(device->name) : advert.localName;
      int rssi = device->rssi;
      // The task gets copies of the advertisement, name and RSSI, since the device may be changed
      // or removed before the executor runs it.
      postTo(central.executor, [weak, peripheral, advert = std::move(advert), name, rssi] {
        auto manager = weak.lock();
        if (!manager) return;
        if (name) peripheral->setName(name);
        if (auto delegate = manager->delegate())
          delegate->centralManagerDidDiscover(*manager, peripheral, advert, rssi);
      });
    }
  }
  armAdvertTimerLocked(*device);
}

// ---- simulated peripherals ----

std::string VirtualAirCore::addDevice(const VirtualPeripheralConfig& config,
                                      std::weak_ptr<VirtualPeripheralHandler> handler) {
  std::lock_guard lock(mutex_);
  std::string identifier = config.identifier.empty() ? randomIdentifier() : config.identifier;
  DeviceRecord& device = devices_[identifier];
  device.identifier = identifier;
  device.handler = std::move(handler);
  device.name = config.name;
  device.rssi = config.rssi;
  // Intervals below the minimum are raised to it: 5 ms becomes 20 ms, while 100 ms stays.
  device.interval = std::max(config.advertisingInterval, kMinimumAdvertisingInterval);
  device.connectLatency = config.connectLatency;
  device.maximumMtu = std::max<size_t>(config.maximumMtu, 23);
  device.credits = config.writeWithoutResponseCredits;
  device.creditReturnDelay = config.creditReturnDelay;
  return identifier;
}

void VirtualAirCore::removeDevice(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  // The device's links are dropped while its record still exists, and the record is erased last.
  std::vector<uint64_t> owned;
  for (const auto& [id, link] : links_) {
    if (link.device == identifier) owned.push_back(id);
  }
  for (uint64_t link : owned) {
    dropLinkLocked(link, makeBleError(kBleErrorPeripheralDisconnected, "The peripheral disconnected."), true);
  }
  if (auto* device = deviceLocked(identifier)) device->advertTimer.cancel();
  devices_.erase(identifier);
}

void VirtualAirCore::updateDevice(const std::string& identifier, const std::function<void(DeviceRecord&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs with mutex_ held, so it must not call a method that locks it. For an unknown
  // device it is not called at all.
  if (auto* device = deviceLocked(identifier)) change(*device);
}

void VirtualAirCore::setDeviceAdvertising(const std::string& identifier, bool on) {
  std::lock_guard lock(mutex_);
  auto* device = deviceLocked(identifier);
  // Asking for the state already set does nothing, so switching on twice does not start a second
  // chain of events.
  if (!device || device->advertising == on) return;
  device->advertising = on;
  if (!on) {
    device->advertTimer.cancel();
    return;
  }
  // The first advertising event goes out at once, on the air's queue.
  std::weak_ptr<VirtualAirCore> weak = weak_from_this();
  // If advertising is switched off again before this task runs, advertiseLocked sees the cleared
  // flag and sends nothing.
  postToAir([weak, identifier] {
    auto core = weak.lock();
    if (!core) return;
    std::lock_guard inner(core->mutex_);
    core->advertiseLocked(identifier);
  });
}

void VirtualAirCore::holdForRestoration(const std::string& restoreIdentifier, const std::string& device) {
  std::lock_guard lock(mutex_);
  // The device need not exist yet. Entries wait, in the order added, for an addCentral with this
  // restore identifier.
  restoration_[restoreIdentifier].push_back(device);
}

std::vector<std::shared_ptr<BlePeripheral>> VirtualAirCore::retrieveConnected(uint64_t central,
                                                                              const std::vector<BleUuid>& services) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<BlePeripheral>> out;
  auto* record = centralLocked(central);
  if (!record) return out;
  for (auto& [key, device] : devices_) {
    const std::string& identifier = key;  // a plain name: lambdas may not capture structured bindings in C++20
    // A connected link of any central counts, not just one of the central that asks.
    bool linked = std::any_of(links_.begin(), links_.end(), [&](const auto& entry) {
      return entry.second.device == identifier && entry.second.connected;
    });
    if (!device.heldBySystem && !linked) continue;
    // At least one listed service must be in the device's database, so an empty list finds no
    // device.
    bool offers = std::any_of(device.database.begin(), device.database.end(), [&](const ServiceEntry& entry) {
      return std::find(services.begin(), services.end(), entry.definition.uuid) != services.end();
    });
    if (offers) out.push_back(peripheralLocked(*record, identifier));
  }
  return out;
}

std::vector<std::shared_ptr<BlePeripheral>> VirtualAirCore::retrieve(uint64_t central,
                                                                     const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<BlePeripheral>> out;
  auto* record = centralLocked(central);
  if (!record) return out;
  for (const auto& identifier : identifiers) {
    // Unknown identifiers are left out, so the result can be shorter than the request and must not
    // be matched to it by index.
    if (devices_.count(identifier)) out.push_back(peripheralLocked(*record, identifier));
  }
  return out;
}

// ---- traffic and waiting ----

std::vector<AirEvent> VirtualAirCore::traffic() const {
  std::lock_guard lock(mutex_);
  return {traffic_.begin(), traffic_.end()};
}

void VirtualAirCore::clearTraffic() {
  std::lock_guard lock(mutex_);
  traffic_.clear();
}

uint64_t VirtualAirCore::observe(std::function<void(const AirEvent&)> observer) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextId_++;
  observers_[id] = std::move(observer);
  return id;
}

void VirtualAirCore::stopObserving(uint64_t id) {
  std::lock_guard lock(mutex_);
  // Observers run under the same mutex, so once this returns the observer is neither running nor
  // called again.
  observers_.erase(id);
}

void VirtualAirCore::drain() {
  // This waits on the air's queue alone. Work posted to a manager's executor, or due later from a
  // timer, is not covered.
  queue_->sync([] {});
}

}  // namespace vanyx
