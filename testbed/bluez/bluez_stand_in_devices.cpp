// The devices (org.bluez.Device1) that stand for the air's peripherals: their export, their links, and the
// GATT tree each connected device shows.
#include "testbed/bluez/bluez_stand_in_core.h"

#include <algorithm>
#include <cstdio>

#include "testbed/bluez/bluez_stand_in.h"

namespace vanyx::testbed {

using namespace bluez_stand_in_detail;

// The pointer leads into devices_ itself and dies when refresh() erases the entry, so a caller
// that runs refresh() has to look the device up again.
BluezStandInCore::Device* BluezStandInCore::deviceByIdentifier(const std::string& identifier) {
  auto it = devices_.find(identifier);
  return it == devices_.end() ? nullptr : &it->second;
}
BluezStandInCore::Device* BluezStandInCore::deviceByPath(const std::string& path) {
  for (auto& [id, d] : devices_) {
    // A path matches the device itself or anything below it: .../dev_AA_BB/service0010/char0011
    // finds .../dev_AA_BB. The added slash keeps a device from claiming a sibling whose name
    // merely begins the same way. rfind with position 0 is a starts-with test.
    if (path == d.path || path.rfind(d.path + "/", 0) == 0) return &d;
  }
  return nullptr;
}

// Brings devices_ in line with the peripherals now on the air: first the entries that left are
// removed, then the newcomers are exported. Devices in both lists keep their state and their
// links.
void BluezStandInCore::refresh() {
  if (!central_) return;
  auto now = air_->peripheralIdentifiers();
  std::set<std::string> present(now.begin(), now.end());
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    // The object goes first, then what was asked of it fails, as a removal tells its clients.
    Device& d = it->second;
    for (const auto& p : d.gattPaths) removeObject(p);
    removeObject(d.path);
    if (d.connect.call) replyError(d.connect.call, "org.bluez.Error.Failed", "The device is gone");
    d.connect.release();
    it = devices_.erase(it);
  }
  for (const auto& id : now) {
    if (!devices_.count(id)) exportDevice(id);
  }
}

BluezStandInCore::Device* BluezStandInCore::exportDevice(const std::string& identifier) {
  auto handles = central_->retrievePeripherals({identifier});
  // Tested before devices_[identifier] below, which would otherwise leave an empty entry that
  // refresh() takes for an exported device.
  if (handles.empty()) return nullptr;
  Device& d = devices_[identifier];
  d.identifier = identifier;
  d.handle = handles.front();
  d.handle->setDelegate(weak_from_this());
  d.address = BluezStandIn::addressOf(identifier);
  std::string underscored = d.address;
  // A D-Bus object path element allows letters, digits and underscores but no colon:
  // AA:BB:CC:DD:EE:FF becomes dev_AA_BB_CC_DD_EE_FF.
  std::replace(underscored.begin(), underscored.end(), ':', '_');
  d.path = std::string(kAdapterPath) + "/dev_" + underscored;
  std::string alias = d.address;
  std::replace(alias.begin(), alias.end(), ':', '-');
  Props props = {
      {"Address", string(d.address)},      {"AddressType", string("random")},
      {"Alias", string(alias)},            {"Paired", boolean(false)},
      {"Bonded", boolean(false)},          {"Trusted", boolean(false)},
      {"Blocked", boolean(false)},         {"LegacyPairing", boolean(false)},
      {"Connected", boolean(false)},       {"ServicesResolved", boolean(false)},
      {"Adapter", objectPath(kAdapterPath)}, {"UUIDs", strings({})},
  };
  if (auto name = d.handle->name()) {
    props["Name"] = string(*name);
    props["Alias"] = string(*name);
  }
  objects_[d.path][kDevice1] = props;
  emitAdded(d.path);
  return &d;
}

BluezStandInCore::Device* BluezStandInCore::deviceOf(const std::shared_ptr<BlePeripheral>& peripheral) {
  return deviceByIdentifier(peripheral->identifier());
}

void BluezStandInCore::centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral) {
  Device* d = deviceOf(peripheral);
  // A link is not yet a connection for the client: the phase goes from connecting to resolving
  // here, and the Connect call stays unanswered until resolved(). In another phase the event is
  // ignored.
  if (d == nullptr || d->phase != Device::Phase::connecting) return;
  d->phase = Device::Phase::resolving;
  peripheral->discoverServices();
}

void BluezStandInCore::peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                                     const std::optional<VanyxError>& error) {
  Device* d = deviceOf(peripheral);
  if (d != nullptr && d->phase == Device::Phase::connected && !error) {
    // After a services change: the services not yet in the tree are discovered and exported.
    for (const auto& s : peripheral->services()) {
      // Services are told apart by the BleService object, not by UUID, so two services with one
      // UUID are both exported, and one already in the tree is not asked for again.
      if (!d->servicePaths.count(s.get())) peripheral->discoverCharacteristics(s);
    }
    return;
  }
  if (d == nullptr || d->phase != Device::Phase::resolving) return;
  if (error) return;  // the link went; its disconnect event follows
  auto services = peripheral->services();
  // Set before the requests go out, because each answer counts it down.
  d->servicesLeft = services.size();
  // With no services no characteristics answer would come to count down to zero, and Connect would
  // be left waiting.
  if (services.empty()) {
    resolved(*d);
    return;
  }
  for (const auto& s : services) peripheral->discoverCharacteristics(s);
}

void BluezStandInCore::peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>& peripheral,
                                                            const std::shared_ptr<BleService>& service,
                                                            const std::optional<VanyxError>& error) {
  Device* d = deviceOf(peripheral);
  // On a connected device a new service is exported by itself. The look into servicePaths keeps a
  // second discovery answer for the same service from exporting it twice.
  if (d != nullptr && d->phase == Device::Phase::connected && !error && service &&
      !d->servicePaths.count(service.get())) {
    exportService(*d, service);
    return;
  }
  if (d == nullptr || d->phase != Device::Phase::resolving || error) return;
  // With three services the count goes 3, 2, 1, 0 and the third answer resolves the device. An
  // answer with an error has returned above and is not counted.
  if (--d->servicesLeft == 0) resolved(*d);
}

// The GATT tree is known: it is exported, and the device is connected with its services resolved.
void BluezStandInCore::resolved(Device& d) {
  // The objects come before the two property changes, so a client that waits for ServicesResolved
  // finds the whole tree in place; the Connect call is answered after both.
  for (const auto& s : d.handle->services()) exportService(d, s);
  d.phase = Device::Phase::connected;
  setProps(d.path, kDevice1, {{"Connected", boolean(true)}});
  setProps(d.path, kDevice1, {{"ServicesResolved", boolean(true)}});
  if (d.connect.call) sd_bus_reply_method_return(d.connect.call, "");
  d.connect.release();
}

void BluezStandInCore::exportService(Device& d, const std::shared_ptr<BleService>& s) {
  char name[32];
  // The value length leaves out the three bytes of ATT header (one of opcode, two of handle), so
  // 244 gives an MTU of 247.
  size_t mtu = d.handle->maximumWriteValueLength(BleWriteType::withoutResponse) + 3;
  // Counted from 1 and moved on for each export, so a service that comes after a change does not
  // take the path of one that went.
  size_t serviceIndex = ++d.nextService;
  // Handles step by 16 and are shown in hex: service 2 is /service0020, and its first two
  // characteristics are /char0021 and /char0022.
  std::snprintf(name, sizeof name, "/service%04zx", serviceIndex * 16);
  std::string servicePath = d.path + name;
  objects_[servicePath][kService1] = {{"UUID", string(bluezUuid(s->uuid()))},
                                      {"Device", objectPath(d.path)},
                                      {"Primary", boolean(s->isPrimary())},
                                      {"Handle", uint16(int64_t(serviceIndex * 16))}};
  d.gattPaths.push_back(servicePath);
  d.servicePaths[s.get()] = servicePath;
  emitAdded(servicePath);
  size_t charIndex = 0;
  for (const auto& c : s->characteristics()) {
    std::snprintf(name, sizeof name, "/char%04zx", serviceIndex * 16 + ++charIndex);
    std::string charPath = servicePath + name;
    objects_[charPath][kCharacteristic1] = {{"UUID", string(bluezUuid(c->uuid()))},
                                            {"Service", objectPath(servicePath)},
                                            {"Flags", strings(flagsOf(c->properties()))},
                                            {"Notifying", boolean(false)},
                                            {"Value", bytes({})},
                                            {"MTU", uint16(int64_t(mtu))},
                                            {"Handle", uint16(int64_t(serviceIndex * 16 + charIndex))}};
    d.gattPaths.push_back(charPath);
    CharRecord record;
    record.path = charPath;
    record.characteristic = c;
    d.characteristics[charPath] = std::move(record);
    emitAdded(charPath);
  }
}

// The peripheral changed its database: what went is removed from the tree, what came is discovered and
// exported, as BlueZ follows a services-changed indication.
void BluezStandInCore::peripheralDidModifyServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                                   const std::vector<std::shared_ptr<BleService>>& gone) {
  Device* d = deviceOf(peripheral);
  if (d == nullptr || d->phase != Device::Phase::connected) return;
  for (const auto& service : gone) {
    auto it = d->servicePaths.find(service.get());
    if (it == d->servicePaths.end()) continue;
    // Copied, since the erase on the next line destroys the string that it refers to.
    std::string servicePath = it->second;
    d->servicePaths.erase(it);
    std::vector<std::string> remaining;
    for (auto p = d->gattPaths.rbegin(); p != d->gattPaths.rend(); ++p) {
      if (*p == servicePath || p->rfind(servicePath + "/", 0) == 0) {
        d->characteristics.erase(*p);
        removeObject(*p);
      }
    }
    // gattPaths is rebuilt in a second pass, because erasing from it during the backward walk
    // would invalidate the iterators.
    for (const auto& p : d->gattPaths) {
      if (!(p == servicePath || p.rfind(servicePath + "/", 0) == 0)) remaining.push_back(p);
    }
    d->gattPaths = remaining;
  }
  peripheral->discoverServices();
}

void BluezStandInCore::centralManagerDidFailToConnect(BleCentralManager&,
                                                      const std::shared_ptr<BlePeripheral>& peripheral,
                                                      const VanyxError& error) {
  refresh();  // a device that left the air is removed before its connect fails
  // Looked up after refresh(), which may have erased the device; its Connect call was then
  // answered there.
  Device* d = deviceOf(peripheral);
  if (d == nullptr) return;
  d->phase = Device::Phase::idle;
  if (d->connect.call) replyError(d->connect.call, "org.bluez.Error.Failed", error.message);
  d->connect.release();
}

void BluezStandInCore::centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                                   const std::optional<VanyxError>& error) {
  Device* d = deviceOf(peripheral);
  if (d == nullptr) return;
  // An attempt that ended early may mean the peripheral left the air. refresh() then removes the
  // device and answers its Connect, and the old pointer must be replaced by a new lookup.
  if (d->phase != Device::Phase::connected) {
    refresh();
    d = deviceOf(peripheral);
    if (d == nullptr) return;
  }
  bool wasConnected = d->phase == Device::Phase::connected;
  // Idle from here on: answerFailure() now replies at once to a request that fails late instead of
  // parking it in lostWithLink.
  d->phase = Device::Phase::idle;
  if (d->connect.call) replyError(d->connect.call, "org.bluez.Error.Failed", "The connection attempt ended");
  d->connect.release();
  if (wasConnected) {
    if (bus_ != nullptr) {
      std::string reason = reasonOf(error);
      sd_bus_emit_signal(bus_, d->path.c_str(), kDevice1, "Disconnected", "ss", reason.c_str(),
                         error ? error->message.c_str() : "Disconnected by the host");
    }
    // The link is down first; the GATT tree of a device that is not bonded goes after it.
    setProps(d->path, kDevice1, {{"ServicesResolved", boolean(false)}});
    setProps(d->path, kDevice1, {{"Connected", boolean(false)}});
    for (auto it = d->gattPaths.rbegin(); it != d->gattPaths.rend(); ++it) removeObject(*it);
    d->gattPaths.clear();
    d->servicePaths.clear();
  }
  // The waiting calls are answered after the signal and property changes above, so a client hears
  // of the lost link before its requests fail.
  for (auto& [path, c] : d->characteristics) {
    for (auto& h : c.reads) replyError(h.call, "org.bluez.Error.NotConnected", "Not connected");
    for (auto& h : c.writes) replyError(h.call, "org.bluez.Error.NotConnected", "Not connected");
    for (auto& [h, on] : c.notifies) replyError(h.call, "org.bluez.Error.NotConnected", "Not connected");
  }
  d->characteristics.clear();
  for (auto& h : d->lostWithLink) replyError(h.call, "org.bluez.Error.NotConnected", "Not connected");
  d->lostWithLink.clear();
  for (auto& [h, value] : d->commands) replyError(h.call, "org.bluez.Error.NotConnected", "Not connected");
  d->commands.clear();
  // Disconnect calls come last and succeed; several may have queued up while the link was closing.
  for (auto& h : d->disconnects) sd_bus_reply_method_return(h.call, "");
  d->disconnects.clear();
}

int BluezStandInCore::deviceMethod(sd_bus_message* m, const std::string& path, const std::string& member) {
  Device* d = deviceByPath(path);
  if (d == nullptr) {
    replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "No such device");
    return 1;
  }
  if (member == "Connect") {
    if (central_->state() != BleManagerState::poweredOn) {
      replyError(m, "org.bluez.Error.NotReady", "Resource Not Ready");
      return 1;
    }
    if (d->phase == Device::Phase::connected) {
      sd_bus_reply_method_return(m, "");
      return 1;
    }
    if (d->phase != Device::Phase::idle) {
      replyError(m, "org.bluez.Error.InProgress", "In Progress");
      return 1;
    }
    // Phase and held call are in place before connect(), because centralManagerDidConnect()
    // ignores a device that is not connecting.
    d->phase = Device::Phase::connecting;
    d->connect = Held(m);
    central_->connect(d->handle);
    return 1;
  }
  if (member == "Disconnect") {
    if (d->phase == Device::Phase::idle) {
      replyError(m, "org.bluez.Error.NotConnected", "Not Connected");
      return 1;
    }
    // Accepted during an attempt too. The answer comes from centralManagerDidDisconnect(), where a
    // Connect still waiting fails first.
    d->disconnects.push_back(Held(m));
    central_->cancelPeripheralConnection(d->handle);
    return 1;
  }
  replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  return 1;
}

}  // namespace vanyx::testbed
