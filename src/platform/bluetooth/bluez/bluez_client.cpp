#include "platform/bluetooth/bluez/bluez_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <string_view>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_handles.h"
#include "platform/bluetooth/bluez/bluez_peripheral_manager.h"

namespace vanyx::bluez {
namespace {

constexpr const char* kBluezService = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kServiceInterface = "org.bluez.GattService1";
constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kNoBus = "org.freedesktop.DBus.Error.Disconnected";
// Writes without response on their way at once; the link takes no more until one is answered.
constexpr size_t kCommandsInFlight = 8;
// A connect stays pending until it is answered or cancelled, as the platform's does.
constexpr uint64_t kNoTimeout = UINT64_MAX;

// The error of a reply as its name and text, or none when it is a method return.
std::optional<std::pair<std::string, std::string>> replyError(sd_bus_message* message) {
  auto error = dbus::replyError(message);
  if (!error) return std::nullopt;
  return std::make_pair(std::move(error->name), std::move(error->message));
}

bool matchesFilter(const BleAdvertisementData& advert, const std::vector<BleUuid>& filter) {
  if (filter.empty()) return true;
  return std::any_of(filter.begin(), filter.end(), [&](const BleUuid& u) { return advert.advertisesService(u); });
}

uint32_t gattHandle(const PropertyMap& properties) {
  auto it = properties.find("Handle");
  if (it == properties.end()) return 0;
  auto n = it->second.asInteger();
  return n && *n > 0 ? uint32_t(*n) : 0;
}

std::optional<std::string> pathProperty(const PropertyMap& properties, const char* name) {
  auto it = properties.find(name);
  if (it == properties.end()) return std::nullopt;
  return it->second.asString();
}

bool boolProperty(const PropertyMap* properties, const char* name) {
  if (properties == nullptr) return false;
  auto it = properties->find(name);
  return it != properties->end() && it->second.asBool().value_or(false);
}

std::optional<int64_t> integerProperty(const PropertyMap* properties, const char* name) {
  if (properties == nullptr) return std::nullopt;
  auto it = properties->find(name);
  if (it == properties->end()) return std::nullopt;
  return it->second.asInteger();
}

int appendEmptyOptions(sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); }

VanyxError serviceGone() {
  return makeBleError(kBleErrorUnknown, "The Bluetooth service (org.bluez) left the bus.");
}

}  // namespace

VanyxError errorFromDBus(const std::string& name, const std::string& message, bool gatt, bool isRead) {
  auto is = [&](const char* suffix) { return name == std::string("org.bluez.Error.") + suffix; };
  if (gatt) {
    if (is("NotPermitted")) return makeBleAttError(isRead ? kBleAttReadNotPermitted : kBleAttWriteNotPermitted);
    if (is("NotAuthorized")) return makeBleAttError(kBleAttInsufficientAuthorization);
    if (is("InvalidOffset")) return makeBleAttError(kBleAttInvalidOffset);
    if (is("InvalidValueLength")) return makeBleAttError(kBleAttInvalidAttributeValueLength);
    if (is("NotSupported")) return makeBleAttError(kBleAttRequestNotSupported);
    if (is("Failed")) {
      // BlueZ passes an ATT error of the peer on as its code in hex ("0x80").
      if (message.size() >= 3 && message.size() <= 4 && message[0] == '0' && (message[1] == 'x' || message[1] == 'X')) {
        try {
          size_t used = 0;
          int code = std::stoi(message.substr(2), &used, 16);
          if (used == message.size() - 2 && code > 0 && code <= 0xFF) return makeBleAttError(code);
        } catch (...) {
        }
      }
    }
  }
  if (is("NotConnected")) return makeBleError(kBleErrorNotConnected, "The peripheral is not connected.");
  if (is("InProgress")) return makeBleError(kBleErrorUnknown, "BlueZ is busy with a request of this kind.");
  if (is("NotSupported")) return makeBleError(kBleErrorOperationNotSupported, "BlueZ does not support this request.");
  if (is("InvalidArguments") || is("ImproperlyConfigured")) {
    return makeBleError(kBleErrorInvalidParameters, "BlueZ refused the request's parameters.");
  }
  if (is("DoesNotExist") || name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod") {
    return makeBleError(kBleErrorUnknownDevice, "BlueZ does not know the device.");
  }
  if (name == "org.freedesktop.DBus.Error.AccessDenied" || is("NotAuthorized")) {
    return makeBleError(kBleErrorUnknown, "Bluetooth may not be used: " + message);
  }
  if (name == kNoBus || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return serviceGone();
  }
  if (!gatt && (is("Failed") || is("AlreadyConnected") || is("NotReady") || is("NotAvailable") ||
                name.rfind("org.bluez.Error.BREDR.", 0) == 0)) {
    return makeBleError(kBleErrorConnectionFailed, "The connection failed: " + message);
  }
  return makeBleError(kBleErrorUnknown, name + ": " + message);
}

std::optional<VanyxError> errorFromDisconnectReason(const std::string& reason) {
  if (reason == "org.bluez.Reason.Local" || reason == "org.bluez.Reason.Suspend") return std::nullopt;
  if (reason == "org.bluez.Reason.Timeout") {
    return makeBleError(kBleErrorConnectionTimeout, "The connection timed out.");
  }
  if (reason == "org.bluez.Reason.Authentication") {
    return makeBleError(kBleErrorConnectionFailed, "The link ended on an authentication failure.");
  }
  if (reason == "org.bluez.Reason.Remote") {
    return makeBleError(kBleErrorPeripheralDisconnected, "The peripheral disconnected.");
  }
  return makeBleError(kBleErrorUnknown, "The link ended (" + reason + ").");
}

BluezClient::BluezClient(BluezRadioOptions options) : options_(std::move(options)) {}

BluezClient::~BluezClient() {
  if (bus_) {
    bus_->stop([this](sd_bus*) {
      // Our discovery session ends with the connection; the links stay with BlueZ's other clients.
      centrals_.clear();
    });
  }
}

void BluezClient::work(Task task) {
  ++work_;
  bus_->async(std::move(task));
}

void BluezClient::start() {
  bus_ = std::make_unique<dbus::Connection>(options_.busAddress, [this](sd_bus* bus) { onReady(bus); });
}

void BluezClient::flush() {
  if (bus_->isCurrent()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  bus_->async([this, done] {
    if (sdbus_ == nullptr) {
      done->set_value();
      return;
    }
    // org.bluez answers in order: once the ping is back, everything it sent before has been handled. Without
    // an owner the bus itself is pinged, which answers after the look-up of the owner.
    bool toOwner = !owner_.empty();
    dbus::call(sdbus_, toOwner ? owner_ : "org.freedesktop.DBus", toOwner ? "/" : "/org/freedesktop/DBus",
               "org.freedesktop.DBus.Peer", "Ping", {}, [done](sd_bus_message*) { done->set_value(); }, 5'000'000);
  });
  future.wait_for(std::chrono::seconds(10));
}

void BluezClient::call(const std::string& path, const char* interface, const char* member,
                       const std::function<int(sd_bus_message*)>& append, Reply reply, uint64_t timeoutUs) {
  if (sdbus_ == nullptr || owner_.empty()) {
    reply(nullptr);
    return;
  }
  // To the unique name that owns org.bluez now: a request never reaches a later owner that knows nothing of it.
  dbus::call(
      sdbus_, owner_, path, interface, member, append,
      [this, reply = std::move(reply)](sd_bus_message* answer) {
        ++work_;
        reply(answer);
      },
      timeoutUs);
}

// ---- the bus and the owner of org.bluez ----

void BluezClient::onReady(sd_bus* bus) {
  sdbus_ = bus;
  if (bus == nullptr) {
    loaded_ = true;  // no bus: unsupported, for good
    publishState();
    return;
  }
  auto match = [this, bus](const char* rule, void (BluezClient::*handler)(sd_bus_message*)) {
    dbus::addLastingMatch(bus, rule, [this, handler](sd_bus_message* m) {
      ++work_;
      (this->*handler)(m);
    });
  };
  match("type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
        &BluezClient::onInterfacesAdded);
  match("type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
        &BluezClient::onInterfacesRemoved);
  match("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path_namespace='/org/bluez'",
        &BluezClient::onPropertiesChanged);
  match("type='signal',interface='org.bluez.Device1',member='Disconnected',path_namespace='/org/bluez'",
        &BluezClient::onDisconnectedSignal);
  match("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='org.bluez'",
        &BluezClient::onNameOwnerChanged);

  dbus::call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kBluezService); },
      [this](sd_bus_message* reply) {
        ++work_;
        const char* owner = nullptr;
        if (!replyError(reply) && sd_bus_message_read(reply, "s", &owner) > 0 && owner != nullptr &&
            owner_.empty()) {
          ownerGained(owner);
          return;
        }
        if (owner_.empty()) {
          loaded_ = true;  // nobody owns org.bluez (yet): unsupported until NameOwnerChanged says otherwise
          publishState();
        }
      });
}

void BluezClient::onNameOwnerChanged(sd_bus_message* message) {
  if (std::string(sd_bus_message_get_sender(message) ? sd_bus_message_get_sender(message) : "") !=
      "org.freedesktop.DBus") {
    return;
  }
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr ||
      std::string(name) != kBluezService) {
    return;
  }
  if (!owner_.empty() && oldOwner != nullptr && owner_ == oldOwner) ownerLost();
  if (newOwner != nullptr && *newOwner != '\0') ownerGained(newOwner);
}

bool BluezClient::fromBluez(sd_bus_message* message) const {
  const char* sender = sd_bus_message_get_sender(message);
  return sender != nullptr && !owner_.empty() && owner_ == sender && loaded_;
}

void BluezClient::ownerGained(const std::string& owner) {
  owner_ = owner;
  loaded_ = false;
  discovering_ = false;
  discoveryFilterKey_.clear();
  uint64_t generation = ++ownerGeneration_;
  call("/", kObjectManager, "GetManagedObjects", {}, [this, generation](sd_bus_message* reply) {
    if (generation != ownerGeneration_) return;
    std::map<std::string, InterfaceMap> objects;
    if (!replyError(reply)) {
      DBusValue tree;
      if (readValue(reply, tree) && tree.kind == DBusValue::Kind::dict) {
        for (auto& [path, interfaces] : tree.entries) {
          if (path.kind != DBusValue::Kind::objectPath || interfaces.kind != DBusValue::Kind::dict) continue;
          InterfaceMap& target = objects[path.text];
          for (auto& [name, props] : interfaces.entries) {
            if (name.kind != DBusValue::Kind::string || props.kind != DBusValue::Kind::dict) continue;
            PropertyMap& properties = target[name.text];
            for (auto& [key, value] : props.entries) {
              if (key.kind == DBusValue::Kind::string) properties[key.text] = std::move(value);
            }
          }
        }
      }
    }
    {
      std::lock_guard lock(mutex_);
      objects_ = std::move(objects);
    }
    chooseAdapter();
    loaded_ = true;
    publishState();
    applyScan();
  });
}

void BluezClient::ownerLost() {
  owner_.clear();
  ++ownerGeneration_;
  discovering_ = false;
  discoveryFilterKey_.clear();
  {
    std::lock_guard lock(mutex_);
    objects_.clear();
    adapter_.clear();
  }
  loaded_ = true;
  for (auto& server : servers_) {
    if (auto handle = server.handle.lock()) handle->stackGone();
  }
  publishState();
  for (auto& [id, central] : centrals_) {
    for (auto& [path, link] : central.links) {
      if (link.phase == Link::Phase::connecting) failConnect(central, link, serviceGone());
      if (link.phase == Link::Phase::connected) linkDown(central, link, serviceGone());
    }
  }
}

void BluezClient::chooseAdapter() {
  std::lock_guard lock(mutex_);
  adapter_.clear();
  if (!options_.adapterPath.empty()) {
    auto it = objects_.find(options_.adapterPath);
    if (it != objects_.end() && it->second.count(kAdapterInterface)) adapter_ = options_.adapterPath;
    return;
  }
  for (const auto& [path, interfaces] : objects_) {
    if (interfaces.count(kAdapterInterface)) {
      adapter_ = path;
      return;
    }
  }
}

const PropertyMap* BluezClient::properties(const std::string& path, const char* interface) const {
  auto it = objects_.find(path);
  if (it == objects_.end()) return nullptr;
  auto found = it->second.find(interface);
  return found == it->second.end() ? nullptr : &found->second;
}

BleManagerState BluezClient::currentState() const {
  if (!loaded_) return BleManagerState::unknown;
  std::lock_guard lock(mutex_);
  if (owner_.empty() || adapter_.empty()) return BleManagerState::unsupported;
  return boolProperty(properties(adapter_, kAdapterInterface), "Powered") ? BleManagerState::poweredOn
                                                                          : BleManagerState::poweredOff;
}

void BluezClient::post(CentralRecord& central, std::function<void()> task) {
  if (central.executor) central.executor->async(std::move(task));
}

void BluezClient::publishState() {
  BleManagerState state = currentState();
  if (state == BleManagerState::unknown) return;
  bool powered = state == BleManagerState::poweredOn;
  for (auto& [id, central] : centrals_) {
    auto handle = central.handle.lock();
    if (!handle) continue;
    if (central.sentState == state) continue;
    central.sentState = state;
    if (!powered) {
      central.scanning = false;
      handle->setScanning(false);
    }
    post(central, [weak = central.handle, state] {
      if (auto c = weak.lock()) {
        c->setReportedState(state);
        if (auto d = c->delegate()) d->centralManagerDidUpdateState(*c);
      }
    });
    if (!powered) {
      VanyxError off = state == BleManagerState::unsupported
                           ? serviceGone()
                           : makeBleError(kBleErrorPeripheralDisconnected, "Bluetooth was turned off.");
      for (auto& [path, link] : central.links) {
        if (link.phase == Link::Phase::connecting) failConnect(central, link, off);
        if (link.phase == Link::Phase::connected) linkDown(central, link, off);
      }
    }
  }
  if (!powered) discovering_ = false;
  for (auto it = servers_.begin(); it != servers_.end();) {
    auto handle = it->handle.lock();
    if (!handle) {
      it = servers_.erase(it);
      continue;
    }
    if (it->sentState != state) {
      it->sentState = state;
      handle->executor()->async([weak = it->handle, state] {
        if (auto m = weak.lock()) {
          m->setReportedState(state);
          if (auto d = m->delegate()) d->peripheralManagerDidUpdateState(*m);
        }
      });
    }
    ++it;
  }
}

std::shared_ptr<BlePeripheralManager> BluezClient::makePeripheralManager(
    std::weak_ptr<BlePeripheralManagerDelegate> delegate, std::shared_ptr<Executor> executor) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextCentral_++;
  }
  auto manager =
      std::make_shared<BluezPeripheralManager>(shared_from_this(), std::move(delegate), std::move(executor), id);
  work([this, weak = std::weak_ptr<BluezPeripheralManager>(manager)] {
    servers_.push_back(ServerRecord{weak, std::nullopt});
    publishState();
  });
  return manager;
}

// ---- central managers and scanning ----

void BluezClient::addCentral(const std::shared_ptr<BluezCentral>& central, std::shared_ptr<Executor> executor) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextCentral_++;
  }
  central->setId(id);
  work([this, id, weak = std::weak_ptr<BluezCentral>(central), executor = std::move(executor)] {
    CentralRecord& record = centrals_[id];
    record.id = id;
    record.handle = weak;
    record.executor = executor;
    publishState();
  });
}

void BluezClient::removeCentral(uint64_t id) {
  work([this, id] {
    auto it = centrals_.find(id);
    if (it == centrals_.end()) return;
    for (auto& [path, link] : it->second.links) {
      if (link.phase != Link::Phase::idle) call(path, kDeviceInterface, "Disconnect", {}, [](sd_bus_message*) {});
    }
    centrals_.erase(it);
    {
      std::lock_guard lock(mutex_);
      handles_.erase(id);
    }
    applyScan();
  });
}

BluezClient::CentralRecord* BluezClient::centralRecord(uint64_t id) {
  auto it = centrals_.find(id);
  return it == centrals_.end() ? nullptr : &it->second;
}

void BluezClient::scan(uint64_t id, std::vector<BleUuid> filter, bool allowDuplicates) {
  work([this, id, filter = std::move(filter), allowDuplicates] {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    if (currentState() != BleManagerState::poweredOn) {
      central->scanning = false;
      if (auto h = central->handle.lock()) h->setScanning(false);
      return;
    }
    central->scanning = true;
    central->filter = filter;
    central->allowDuplicates = allowDuplicates;
    central->reported.clear();
    // A new scan reports every peripheral again: the discovery session starts over so that BlueZ does too.
    if (discovering_) {
      call(adapter_, kAdapterInterface, "StopDiscovery", {}, [](sd_bus_message*) {});
      discovering_ = false;
    }
    applyScan();
  });
}

void BluezClient::stopScan(uint64_t id) {
  work([this, id] {
    if (CentralRecord* central = centralRecord(id)) central->scanning = false;
    applyScan();
  });
}

void BluezClient::applyScan() {
  bool wanted = false;
  bool duplicates = false;
  bool everything = false;
  std::set<std::string> uuids;
  for (const auto& [id, central] : centrals_) {
    if (!central.scanning) continue;
    wanted = true;
    duplicates = duplicates || central.allowDuplicates;
    if (central.filter.empty()) everything = true;
    for (const auto& u : central.filter) {
      BleUuid full = BleUuid::from128(u.full128());
      uuids.insert(full.uuidString());
    }
  }
  if (currentState() != BleManagerState::poweredOn) wanted = false;
  if (!wanted) {
    if (discovering_) call(adapter_, kAdapterInterface, "StopDiscovery", {}, [](sd_bus_message*) {});
    discovering_ = false;
    return;
  }
  // BlueZ merges the filters of all its clients, so each scan still checks what it is told.
  if (everything) uuids.clear();
  std::string key = (duplicates ? "d" : "-");
  for (const auto& u : uuids) key += "," + u;
  if (key != discoveryFilterKey_ || !discovering_) {
    discoveryFilterKey_ = key;
    std::vector<std::string> list(uuids.begin(), uuids.end());
    call(adapter_, kAdapterInterface, "SetDiscoveryFilter",
         [list, duplicates](sd_bus_message* m) {
           int r = sd_bus_message_open_container(m, 'a', "{sv}");
           if (r < 0) return r;
           r = sd_bus_message_open_container(m, 'e', "sv");
           if (r < 0) return r;
           r = sd_bus_message_append(m, "s", "UUIDs");
           if (r < 0) return r;
           r = sd_bus_message_open_container(m, 'v', "as");
           if (r < 0) return r;
           r = sd_bus_message_open_container(m, 'a', "s");
           if (r < 0) return r;
           for (const auto& u : list) {
             r = sd_bus_message_append(m, "s", u.c_str());
             if (r < 0) return r;
           }
           if ((r = sd_bus_message_close_container(m)) < 0) return r;
           if ((r = sd_bus_message_close_container(m)) < 0) return r;
           if ((r = sd_bus_message_close_container(m)) < 0) return r;
           r = sd_bus_message_append(m, "{sv}", "Transport", "s", "le");
           if (r < 0) return r;
           r = sd_bus_message_append(m, "{sv}", "DuplicateData", "b", duplicates ? 1 : 0);
           if (r < 0) return r;
           return sd_bus_message_close_container(m);
         },
         [](sd_bus_message*) {});
  }
  if (!discovering_) {
    discovering_ = true;
    call(adapter_, kAdapterInterface, "StartDiscovery", {}, [this](sd_bus_message* reply) {
      if (replyError(reply)) discovering_ = false;
    });
  }
}

void BluezClient::reportDiscovery(const std::string& path, const std::set<std::string>& changed, bool added) {
  // A constant array, never destroyed: the bus thread may still hear signals while the process exits.
  static constexpr std::array<std::string_view, 7> kAdvertFields = {"RSSI", "ManufacturerData", "ServiceData",
                                                                    "UUIDs", "Name", "Alias", "TxPower"};
  if (!discovering_) return;
  bool relevant = added;
  for (const auto& c : changed) {
    relevant = relevant || std::find(kAdvertFields.begin(), kAdvertFields.end(), c) != kAdvertFields.end();
  }
  if (!relevant) return;
  BleAdvertisementData advert;
  std::optional<int64_t> rssi;
  std::optional<std::string> name;
  std::string address;
  {
    std::lock_guard lock(mutex_);
    const PropertyMap* device = properties(path, kDeviceInterface);
    if (device == nullptr) return;
    if (pathProperty(*device, "Adapter").value_or(adapter_) != adapter_) return;
    // A device BlueZ only remembers has no signal strength; one heard in this discovery has.
    rssi = integerProperty(device, "RSSI");
    if (!rssi) return;
    advert = advertisementFromDevice(*device);
    name = pathProperty(*device, "Name");
    address = pathProperty(*device, "Address").value_or("");
  }
  auto identifier = identifierFromAddress(address);
  if (!identifier) return;
  for (auto& [id, central] : centrals_) {
    if (!central.scanning || !matchesFilter(advert, central.filter)) continue;
    auto reported = central.reported.find(path);
    if (!central.allowDuplicates && reported != central.reported.end() && reported->second == advert) continue;
    central.reported[path] = advert;
    std::shared_ptr<BluezPeripheral> handle;
    {
      std::lock_guard lock(mutex_);
      auto& slot = handles_[id][path];
      if (!slot) slot = std::make_shared<BluezPeripheral>(weak_from_this(), id, *identifier, path);
      handle = slot;
    }
    handle->setName(name ? name : advert.localName);
    post(central, [weak = central.handle, handle, advert, rssi = int(*rssi)] {
      if (auto c = weak.lock()) {
        if (auto d = c->delegate()) d->centralManagerDidDiscover(*c, handle, advert, rssi);
      }
    });
  }
}

std::vector<std::shared_ptr<BlePeripheral>> BluezClient::retrieve(uint64_t id,
                                                                  const std::vector<std::string>& identifiers) {
  std::vector<std::shared_ptr<BlePeripheral>> out;
  std::lock_guard lock(mutex_);
  for (const auto& identifier : identifiers) {
    auto address = addressFromIdentifier(identifier);
    if (!address) continue;
    for (const auto& [path, interfaces] : objects_) {
      auto device = interfaces.find(kDeviceInterface);
      if (device == interfaces.end()) continue;
      if (pathProperty(device->second, "Adapter").value_or(adapter_) != adapter_) continue;
      auto a = pathProperty(device->second, "Address");
      if (!a || identifierFromAddress(*a) != identifier) continue;
      auto& slot = handles_[id][path];
      if (!slot) slot = std::make_shared<BluezPeripheral>(weak_from_this(), id, identifier, path);
      auto name = pathProperty(device->second, "Name");
      slot->setName(name ? name : advertisementFromDevice(device->second).localName);
      out.push_back(slot);
      break;
    }
  }
  return out;
}

std::vector<std::shared_ptr<BlePeripheral>> BluezClient::retrieveConnected(uint64_t id,
                                                                           const std::vector<BleUuid>& services) {
  std::vector<std::shared_ptr<BlePeripheral>> out;
  std::lock_guard lock(mutex_);
  for (const auto& [path, interfaces] : objects_) {
    auto device = interfaces.find(kDeviceInterface);
    if (device == interfaces.end() || !boolProperty(&device->second, "Connected")) continue;
    if (pathProperty(device->second, "Adapter").value_or(adapter_) != adapter_) continue;
    BleAdvertisementData offered = advertisementFromDevice(device->second);
    if (!std::any_of(services.begin(), services.end(), [&](const BleUuid& u) { return offered.advertisesService(u); })) {
      continue;
    }
    auto identifier = identifierFromAddress(pathProperty(device->second, "Address").value_or(""));
    if (!identifier) continue;
    auto& slot = handles_[id][path];
    if (!slot) slot = std::make_shared<BluezPeripheral>(weak_from_this(), id, *identifier, path);
    auto name = pathProperty(device->second, "Name");
    slot->setName(name ? name : offered.localName);
    out.push_back(slot);
  }
  return out;
}

// ---- signals ----

void BluezClient::onInterfacesAdded(sd_bus_message* message) {
  if (!fromBluez(message)) return;
  const char* path = nullptr;
  if (sd_bus_message_read(message, "o", &path) < 0 || path == nullptr) return;
  InterfaceMap interfaces;
  if (!readInterfaces(message, interfaces)) return;
  std::vector<std::pair<std::string, std::set<std::string>>> changes;
  {
    std::lock_guard lock(mutex_);
    auto& object = objects_[path];
    for (auto& [name, props] : interfaces) {
      std::set<std::string> keys;
      for (auto& [key, value] : props) keys.insert(key);
      object[name] = std::move(props);
      changes.emplace_back(name, std::move(keys));
    }
  }
  for (const auto& [name, keys] : changes) {
    if (name == kAdapterInterface) {
      bool hadAdapter;
      {
        std::lock_guard lock(mutex_);
        hadAdapter = !adapter_.empty();
      }
      if (!hadAdapter) {
        chooseAdapter();
        publishState();
      }
      continue;
    }
    if (name == kDeviceInterface) reportDiscovery(path, keys, true);
    objectChanged(path, name, keys);
  }
}

void BluezClient::onInterfacesRemoved(sd_bus_message* message) {
  if (!fromBluez(message)) return;
  const char* path = nullptr;
  if (sd_bus_message_read(message, "o", &path) < 0 || path == nullptr) return;
  DBusValue names;
  if (!readValue(message, names)) return;
  auto list = names.asStrings().value_or(std::vector<std::string>{});
  bool device = false;
  bool adapter = false;
  bool service = false;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(path);
    if (it == objects_.end()) return;
    for (const auto& name : list) {
      device = device || name == kDeviceInterface;
      adapter = adapter || name == kAdapterInterface;
      service = service || name == kServiceInterface;
      it->second.erase(name);
    }
    if (it->second.empty()) objects_.erase(it);
  }
  if (device) deviceGone(path);
  if (service) serviceRemoved(path);
  if (adapter) {
    chooseAdapter();
    publishState();
  }
}

void BluezClient::onPropertiesChanged(sd_bus_message* message) {
  if (!fromBluez(message)) return;
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr) return;
  PropertyMap changed;
  if (!readProperties(message, changed)) return;
  DBusValue invalidated;
  readValue(message, invalidated);
  std::string path = sd_bus_message_get_path(message) ? sd_bus_message_get_path(message) : "";
  std::set<std::string> keys;
  {
    std::lock_guard lock(mutex_);
    auto object = objects_.find(path);
    if (object == objects_.end()) return;
    auto props = object->second.find(interface);
    if (props == object->second.end()) return;
    for (auto& [key, value] : changed) {
      keys.insert(key);
      props->second[key] = std::move(value);
    }
    for (const auto& key : invalidated.asStrings().value_or(std::vector<std::string>{})) {
      keys.insert(key);
      props->second.erase(key);
    }
  }
  std::string name = interface;
  if (name == kDeviceInterface) reportDiscovery(path, keys, false);
  objectChanged(path, name, keys);
}

void BluezClient::onDisconnectedSignal(sd_bus_message* message) {
  if (!fromBluez(message)) return;
  const char* reason = nullptr;
  const char* text = nullptr;
  if (sd_bus_message_read(message, "ss", &reason, &text) < 0 || reason == nullptr) return;
  std::string path = sd_bus_message_get_path(message) ? sd_bus_message_get_path(message) : "";
  for (auto& [id, central] : centrals_) {
    auto it = central.links.find(path);
    if (it != central.links.end()) it->second.lastReason = reason;
  }
}

void BluezClient::objectChanged(const std::string& path, const std::string& interface,
                                const std::set<std::string>& changed) {
  if (interface == kAdapterInterface) {
    if (changed.count("Powered") && path == adapter_) {
      publishState();
      if (currentState() == BleManagerState::poweredOn) applyScan();
    }
    return;
  }
  if (interface == kDeviceInterface) {
    if (changed.count("Connected") || changed.count("ServicesResolved")) deviceStateChanged(path);
    if (changed.count("Name")) {
      std::lock_guard lock(mutex_);
      auto name = pathProperty(*properties(path, kDeviceInterface), "Name");
      for (auto& [id, handles] : handles_) {
        if (auto it = handles.find(path); it != handles.end() && name) it->second->setName(name);
      }
    }
    return;
  }
  if (interface == kCharacteristicInterface && changed.count("Value")) valueChanged(path);
}

std::string BluezClient::adapterPath() const {
  std::lock_guard lock(mutex_);
  return adapter_;
}

std::optional<std::string> BluezClient::addressOfDevice(const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    if (const PropertyMap* device = properties(path, kDeviceInterface)) {
      if (auto address = pathProperty(*device, "Address")) return address;
    }
  }
  // A device BlueZ names without having listed it: its path ends in dev_AA_BB_CC_DD_EE_FF.
  auto slash = path.rfind("/dev_");
  if (slash == std::string::npos) return std::nullopt;
  std::string address = path.substr(slash + 5);
  std::replace(address.begin(), address.end(), '_', ':');
  if (!identifierFromAddress(address)) return std::nullopt;
  return address;
}

// ---- links ----

BluezClient::Link& BluezClient::linkFor(CentralRecord& central, const std::shared_ptr<BluezPeripheral>& peripheral) {
  Link& link = central.links[peripheral->path()];
  if (!link.handle) link.handle = peripheral;
  return link;
}

void BluezClient::connect(uint64_t id, const std::shared_ptr<BluezPeripheral>& peripheral) {
  work([this, id, peripheral] {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    Link& link = linkFor(*central, peripheral);
    if (link.phase == Link::Phase::connected) {
      post(*central, [weak = central->handle, peripheral] {
        if (auto c = weak.lock()) {
          if (auto d = c->delegate()) d->centralManagerDidConnect(*c, peripheral);
        }
      });
      return;
    }
    if (link.phase == Link::Phase::connecting) return;  // the same connect
    bool known;
    {
      std::lock_guard lock(mutex_);
      known = properties(peripheral->path(), kDeviceInterface) != nullptr;
    }
    link.phase = Link::Phase::connecting;
    link.cancelling = false;
    link.lastReason.reset();
    peripheral->setState(BlePeripheralState::connecting);
    if (currentState() != BleManagerState::poweredOn) {
      failConnect(*central, link, makeBleError(kBleErrorConnectionFailed, "Bluetooth is not powered on."));
      return;
    }
    if (!known) {
      failConnect(*central, link, makeBleError(kBleErrorUnknownDevice, "BlueZ does not know the device."));
      return;
    }
    uint64_t attempt = ++link.attempt;
    std::string path = peripheral->path();
    call(
        path, kDeviceInterface, "Connect", {},
        [this, id, path, attempt](sd_bus_message* reply) {
          CentralRecord* central = centralRecord(id);
          if (central == nullptr) return;
          auto it = central->links.find(path);
          if (it == central->links.end()) return;
          Link& link = it->second;
          if (link.attempt != attempt || link.phase != Link::Phase::connecting) return;
          if (auto error = replyError(reply)) {
            failConnect(*central, link, errorFromDBus(error->first, error->second, false, false));
            return;
          }
          deviceStateChanged(path);
        },
        kNoTimeout);
  });
}

void BluezClient::cancel(uint64_t id, const std::shared_ptr<BluezPeripheral>& peripheral) {
  work([this, id, peripheral] {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    Link& link = linkFor(*central, peripheral);
    std::string path = peripheral->path();
    if (link.phase == Link::Phase::idle) return;
    if (link.phase == Link::Phase::connecting) {
      // Disconnect cancels a Connect that has not been answered; its answer is of no interest any more.
      ++link.attempt;
      call(path, kDeviceInterface, "Disconnect", {}, [](sd_bus_message*) {});
      linkDown(*central, link, std::nullopt);
      return;
    }
    link.cancelling = true;
    call(path, kDeviceInterface, "Disconnect", {}, [this, id, path](sd_bus_message*) {
      CentralRecord* central = centralRecord(id);
      if (central == nullptr) return;
      auto it = central->links.find(path);
      if (it != central->links.end() && it->second.phase == Link::Phase::connected && it->second.cancelling) {
        linkDown(*central, it->second, std::nullopt);
      }
    });
  });
}

void BluezClient::deviceStateChanged(const std::string& path) {
  bool connected;
  bool resolved;
  {
    std::lock_guard lock(mutex_);
    const PropertyMap* device = properties(path, kDeviceInterface);
    connected = boolProperty(device, "Connected");
    resolved = boolProperty(device, "ServicesResolved");
  }
  for (auto& [id, central] : centrals_) {
    auto it = central.links.find(path);
    if (it == central.links.end()) continue;
    Link& link = it->second;
    if (link.phase == Link::Phase::connecting && connected && resolved) {
      linkUp(central, link);
    } else if (link.phase == Link::Phase::connected && !connected) {
      std::optional<VanyxError> error;
      if (!link.cancelling) {
        error = link.lastReason ? errorFromDisconnectReason(*link.lastReason)
                                : std::optional<VanyxError>(
                                      makeBleError(kBleErrorPeripheralDisconnected, "The peripheral disconnected."));
        if (!error) error = makeBleError(kBleErrorUnknown, "The link was ended by another client of BlueZ.");
      }
      linkDown(central, link, error);
    }
  }
}

void BluezClient::linkUp(CentralRecord& central, Link& link) {
  link.phase = Link::Phase::connected;
  link.cancelling = false;
  link.lastReason.reset();
  link.commandsInFlight = 0;
  link.full = false;
  size_t mtu = 23;
  {
    std::lock_guard lock(mutex_);
    std::string prefix = link.handle->path() + "/";
    for (const auto& [path, interfaces] : objects_) {
      if (path.rfind(prefix, 0) != 0) continue;
      auto c = interfaces.find(kCharacteristicInterface);
      if (c == interfaces.end()) continue;
      if (auto m = integerProperty(&c->second, "MTU"); m && *m > int64_t(mtu) && *m <= 517) mtu = size_t(*m);
    }
  }
  link.handle->setMtu(mtu);
  link.handle->setCanSend(true);
  link.handle->setState(BlePeripheralState::connected);
  post(central, [weak = central.handle, peripheral = link.handle] {
    if (auto c = weak.lock()) {
      if (auto d = c->delegate()) d->centralManagerDidConnect(*c, peripheral);
    }
  });
}

void BluezClient::failConnect(CentralRecord& central, Link& link, const VanyxError& error) {
  link.phase = Link::Phase::idle;
  ++link.attempt;
  link.handle->setState(BlePeripheralState::disconnected);
  post(central, [weak = central.handle, peripheral = link.handle, error] {
    if (auto c = weak.lock()) {
      if (auto d = c->delegate()) d->centralManagerDidFailToConnect(*c, peripheral, error);
    }
  });
}

void BluezClient::linkDown(CentralRecord& central, Link& link, std::optional<VanyxError> error) {
  link.phase = Link::Phase::idle;
  link.cancelling = false;
  VanyxError requestError = error ? *error : makeBleError(kBleErrorNotConnected, "The peripheral is not connected.");
  // What was asked of the link is answered first, in order (requests not yet answered fail with the link's
  // error; their late answers find no request of their id), then the owner hears the link is gone.
  std::deque<PendingGatt> pending;
  pending.swap(link.pending);
  link.readEchoes.clear();
  link.readsInFlight.clear();
  for (auto& op : pending) {
    if (op.done) {
      post(central, std::move(op.deliver));
    } else if (op.failure) {
      post(central, [failure = std::move(op.failure), requestError] { failure(requestError); });
    }
  }
  for (auto& [path, c] : link.characteristics) c->setNotifying(false);
  link.services.clear();
  link.characteristics.clear();
  link.paths.clear();
  link.handle->setServices({});
  link.handle->setState(BlePeripheralState::disconnected);
  post(central, [weak = central.handle, peripheral = link.handle, error] {
    if (auto c = weak.lock()) {
      if (auto d = c->delegate()) d->centralManagerDidDisconnect(*c, peripheral, error);
    }
  });
}

// A service went from a connected peripheral's tree (its database changed): the owner hears which of the
// services it discovered are gone, and they are out of services() with their characteristics.
void BluezClient::serviceRemoved(const std::string& path) {
  for (auto& [id, central] : centrals_) {
    for (auto& [devicePath, link] : central.links) {
      if (link.phase != Link::Phase::connected) continue;
      auto it = link.services.find(path);
      if (it == link.services.end()) continue;
      auto service = it->second;
      link.services.erase(it);
      link.paths.erase(service->handle());
      for (auto c = link.characteristics.begin(); c != link.characteristics.end();) {
        if (c->first.rfind(path + "/", 0) == 0) {
          link.paths.erase(c->second->handle());
          c->second->setNotifying(false);
          c = link.characteristics.erase(c);
        } else {
          ++c;
        }
      }
      service->setCharacteristics({});
      auto list = link.handle->services();
      list.erase(std::remove(list.begin(), list.end(), service), list.end());
      link.handle->setServices(list);
      post(central, [p = link.handle, service] {
        if (auto d = p->delegate()) d->peripheralDidModifyServices(p, {service});
      });
    }
  }
}

void BluezClient::deviceGone(const std::string& path) {
  for (auto& [id, central] : centrals_) {
    auto it = central.links.find(path);
    if (it == central.links.end()) continue;
    if (it->second.phase == Link::Phase::connecting) {
      failConnect(central, it->second, makeBleError(kBleErrorUnknownDevice, "The device is gone from BlueZ."));
    } else if (it->second.phase == Link::Phase::connected) {
      linkDown(central, it->second, makeBleError(kBleErrorPeripheralDisconnected, "The device is gone from BlueZ."));
    }
  }
}

// ---- GATT ----

namespace {

std::function<void(const VanyxError&)> failureOf(const BluezClient::GattRequest& request,
                                                 const std::shared_ptr<BluezPeripheral>& p) {
  using Kind = BluezClient::GattKind;
  auto service = request.service;
  auto c = request.characteristic;
  switch (request.kind) {
    case Kind::discoverServices:
      return [p](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidDiscoverServices(p, e);
      };
    case Kind::discoverCharacteristics:
      return [p, service](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidDiscoverCharacteristics(p, service, e);
      };
    case Kind::read:
      return [p, c](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidReadValue(p, c, {}, e);
      };
    case Kind::write:
      return [p, c](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidWriteValue(p, c, e);
      };
    case Kind::notify:
      return [p, c](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidUpdateNotificationState(p, c, e);
      };
    case Kind::rssi:
      return [p](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidReadRSSI(p, 0, e);
      };
  }
  return {};
}

bool inFilter(const BleUuid& uuid, const std::optional<std::vector<BleUuid>>& filter) {
  return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

int appendWrite(sd_bus_message* m, const Bytes& value, const char* type) {
  int r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
  if (r < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
  if ((r = sd_bus_message_append(m, "{sv}", "type", "s", type)) < 0) return r;
  return sd_bus_message_close_container(m);
}

std::optional<Bytes> readBytesReply(sd_bus_message* reply) {
  const void* data = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(reply, 'y', &data, &size) < 0) return std::nullopt;
  const auto* begin = static_cast<const uint8_t*>(data);
  return size > 0 && begin != nullptr ? Bytes(begin, begin + size) : Bytes{};
}

}  // namespace

uint64_t BluezClient::enqueue(Link& link, std::function<void(const VanyxError&)> failure) {
  uint64_t id = link.nextOp++;
  PendingGatt pending;
  pending.id = id;
  pending.failure = std::move(failure);
  link.pending.push_back(std::move(pending));
  return id;
}

void BluezClient::complete(CentralRecord& central, const std::string& device, uint64_t op,
                           std::function<void()> deliver) {
  auto it = central.links.find(device);
  if (it == central.links.end()) return;
  auto& pending = it->second.pending;
  auto found = std::find_if(pending.begin(), pending.end(), [op](const PendingGatt& p) { return p.id == op; });
  if (found == pending.end() || found->done) return;
  found->done = true;
  found->deliver = std::move(deliver);
  while (!pending.empty() && pending.front().done) {
    post(central, std::move(pending.front().deliver));
    pending.pop_front();
  }
}

void BluezClient::gatt(uint64_t id, const std::shared_ptr<BluezPeripheral>& peripheral, GattRequest request) {
  work([this, id, peripheral, request = std::move(request)]() mutable {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    Link& link = linkFor(*central, peripheral);
    runGatt(*central, peripheral->path(), link, std::move(request));
  });
}

void BluezClient::runGatt(CentralRecord& central, const std::string& device, Link& link, GattRequest request) {
  auto p = link.handle;
  auto failure = failureOf(request, p);
  if (request.kind == GattKind::rssi) {
    // Not an ATT request: it waits behind none.
    std::optional<int64_t> rssi;
    {
      std::lock_guard lock(mutex_);
      rssi = integerProperty(properties(device, kDeviceInterface), "RSSI");
    }
    if (link.phase != Link::Phase::connected) {
      auto e = makeBleError(kBleErrorNotConnected, "The peripheral is not connected.");
      post(central, [failure, e] { failure(e); });
    } else if (!rssi) {
      auto e = makeBleError(kBleErrorOperationNotSupported, "BlueZ reports no signal strength for this link.");
      post(central, [failure, e] { failure(e); });
    } else {
      post(central, [p, value = int(*rssi)] {
        if (auto d = p->delegate()) d->peripheralDidReadRSSI(p, value, std::nullopt);
      });
    }
    return;
  }
  uint64_t op = enqueue(link, failure);
  uint64_t centralId = central.id;
  auto fail = [&](const VanyxError& e) { complete(central, device, op, [failure, e] { failure(e); }); };
  if (link.phase != Link::Phase::connected) {
    fail(makeBleError(kBleErrorNotConnected, "The peripheral is not connected."));
    return;
  }
  auto characteristicPath = [&]() -> std::optional<std::string> {
    if (!request.characteristic) return std::nullopt;
    auto it = link.paths.find(request.characteristic->handle());
    if (it == link.paths.end()) return std::nullopt;
    auto c = link.characteristics.find(it->second);
    if (c == link.characteristics.end() || c->second != request.characteristic) return std::nullopt;
    return it->second;
  };
  // The peer's answer to a handle it does not have (a service or characteristic gone with a database change).
  auto invalidHandle = makeBleAttError(kBleAttInvalidHandle, "The attribute is not one of this peripheral's.");

  switch (request.kind) {
    case GattKind::discoverServices: {
      std::vector<std::tuple<uint32_t, std::string, BleUuid, bool>> found;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [path, interfaces] : objects_) {
          auto s = interfaces.find(kServiceInterface);
          if (s == interfaces.end() || pathProperty(s->second, "Device").value_or("") != device) continue;
          auto uuid = uuidProperty(s->second);
          if (!uuid) continue;
          found.emplace_back(gattHandle(s->second), path, *uuid, boolProperty(&s->second, "Primary"));
        }
      }
      std::sort(found.begin(), found.end());
      auto known = p->services();
      std::vector<std::shared_ptr<BleService>> list;
      for (const auto& [h, path, uuid, primary] : found) {
        auto& service = link.services[path];
        if (!service) {
          service = std::make_shared<BleService>(uuid, primary, link.nextHandle++, p);
          link.paths[service->handle()] = path;
        }
        bool wasKnown = std::find(known.begin(), known.end(), service) != known.end();
        if (wasKnown || inFilter(uuid, request.filter)) list.push_back(service);
      }
      p->setServices(list);
      complete(central, device, op, [p] {
        if (auto d = p->delegate()) d->peripheralDidDiscoverServices(p, std::nullopt);
      });
      return;
    }
    case GattKind::discoverCharacteristics: {
      auto service = request.service;
      std::string servicePath;
      if (service) {
        auto it = link.paths.find(service->handle());
        if (it != link.paths.end() && link.services[it->second] == service) servicePath = it->second;
      }
      if (servicePath.empty()) {
        fail(invalidHandle);
        return;
      }
      std::vector<std::tuple<uint32_t, std::string, BleUuid, uint32_t>> found;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [path, interfaces] : objects_) {
          auto c = interfaces.find(kCharacteristicInterface);
          if (c == interfaces.end() || pathProperty(c->second, "Service").value_or("") != servicePath) continue;
          auto uuid = uuidProperty(c->second);
          if (!uuid) continue;
          auto flags = c->second.count("Flags") ? c->second.at("Flags").asStrings() : std::nullopt;
          found.emplace_back(gattHandle(c->second), path, *uuid, propertiesFromFlags(flags.value_or(std::vector<std::string>{})));
        }
      }
      std::sort(found.begin(), found.end());
      auto known = service->characteristics();
      std::vector<std::shared_ptr<BleCharacteristic>> list;
      for (const auto& [h, path, uuid, props] : found) {
        auto& c = link.characteristics[path];
        if (!c) {
          c = std::make_shared<BleCharacteristic>(uuid, props, link.nextHandle++, service);
          link.paths[c->handle()] = path;
        }
        bool wasKnown = std::find(known.begin(), known.end(), c) != known.end();
        if (wasKnown || inFilter(uuid, request.filter)) list.push_back(c);
      }
      service->setCharacteristics(list);
      complete(central, device, op, [p, service] {
        if (auto d = p->delegate()) d->peripheralDidDiscoverCharacteristics(p, service, std::nullopt);
      });
      return;
    }
    case GattKind::read: {
      auto path = characteristicPath();
      if (!path) {
        fail(invalidHandle);
        return;
      }
      ++link.readsInFlight[*path];
      auto c = request.characteristic;
      call(*path, kCharacteristicInterface, "ReadValue", appendEmptyOptions,
           [this, centralId, device, op, path = *path, c, p, failure](sd_bus_message* reply) {
             CentralRecord* central = centralRecord(centralId);
             if (central == nullptr) return;
             auto it = central->links.find(device);
             if (it == central->links.end()) return;
             Link& link = it->second;
             if (link.readsInFlight[path] > 0) --link.readsInFlight[path];
             auto echoes = std::move(link.readEchoes[path]);
             link.readEchoes.erase(path);
             std::optional<Bytes> value;
             auto error = replyError(reply);
             if (!error) value = readBytesReply(reply);
             // Value changes heard while the read was out came before its answer; the one equal to what the
             // read returned is the read's own update of the property, not a notification.
             if (value) {
               auto echo = std::find(echoes.begin(), echoes.end(), *value);
               if (echo != echoes.end()) echoes.erase(echo);
             }
             for (auto& v : echoes) {
               if (!c->isNotifying()) continue;
               post(*central, [p, c, v] {
                 c->setValue(v);
                 if (auto d = p->delegate()) d->peripheralDidUpdateValue(p, c, v);
               });
             }
             if (error) {
               auto e = errorFromDBus(error->first, error->second, true, true);
               complete(*central, device, op, [failure, e] { failure(e); });
             } else if (value) {
               Bytes v = *value;
               complete(*central, device, op, [p, c, v] {
                 c->setValue(v);
                 if (auto d = p->delegate()) d->peripheralDidReadValue(p, c, v, std::nullopt);
               });
             } else {
               auto e = makeBleError(kBleErrorUnknown, "BlueZ answered the read with something other than bytes.");
               complete(*central, device, op, [failure, e] { failure(e); });
             }
           });
      return;
    }
    case GattKind::write: {
      auto path = characteristicPath();
      if (!path) {
        fail(invalidHandle);
        return;
      }
      auto c = request.characteristic;
      Bytes value = request.value;
      call(
          *path, kCharacteristicInterface, "WriteValue",
          [value](sd_bus_message* m) { return appendWrite(m, value, "request"); },
          [this, centralId, device, op, p, c, failure](sd_bus_message* reply) {
            CentralRecord* central = centralRecord(centralId);
            if (central == nullptr) return;
            if (auto error = replyError(reply)) {
              auto e = errorFromDBus(error->first, error->second, true, false);
              complete(*central, device, op, [failure, e] { failure(e); });
              return;
            }
            complete(*central, device, op, [p, c] {
              if (auto d = p->delegate()) d->peripheralDidWriteValue(p, c, std::nullopt);
            });
          });
      return;
    }
    case GattKind::notify: {
      auto path = characteristicPath();
      if (!path) {
        fail(invalidHandle);
        return;
      }
      auto c = request.characteristic;
      bool on = request.on;
      call(*path, kCharacteristicInterface, on ? "StartNotify" : "StopNotify", {},
           [this, centralId, device, op, p, c, on, failure](sd_bus_message* reply) {
             CentralRecord* central = centralRecord(centralId);
             if (central == nullptr) return;
             if (auto error = replyError(reply)) {
               auto e = errorFromDBus(error->first, error->second, true, false);
               complete(*central, device, op, [failure, e] { failure(e); });
               return;
             }
             c->setNotifying(on);
             complete(*central, device, op, [p, c] {
               if (auto d = p->delegate()) d->peripheralDidUpdateNotificationState(p, c, std::nullopt);
             });
           });
      return;
    }
    case GattKind::rssi:
      return;  // answered above
  }
}

void BluezClient::writeWithoutResponse(uint64_t id, const std::shared_ptr<BluezPeripheral>& peripheral,
                                       const std::shared_ptr<BleCharacteristic>& characteristic, Bytes value) {
  work([this, id, peripheral, characteristic, value = std::move(value)] {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    Link& link = linkFor(*central, peripheral);
    if (link.phase != Link::Phase::connected) return;
    auto it = link.paths.find(characteristic->handle());
    if (it == link.paths.end() || link.characteristics[it->second] != characteristic) return;
    if (++link.commandsInFlight >= kCommandsInFlight) {
      link.full = true;
      peripheral->setCanSend(false);
    }
    std::string device = peripheral->path();
    call(
        it->second, kCharacteristicInterface, "WriteValue",
        [value](sd_bus_message* m) { return appendWrite(m, value, "command"); },
        [this, id, device](sd_bus_message*) {
          CentralRecord* central = centralRecord(id);
          if (central == nullptr) return;
          auto found = central->links.find(device);
          if (found == central->links.end()) return;
          Link& link = found->second;
          if (link.commandsInFlight > 0) --link.commandsInFlight;
          if (link.full && link.commandsInFlight < kCommandsInFlight && link.phase == Link::Phase::connected) {
            link.full = false;
            link.handle->setCanSend(true);
            post(*central, [p = link.handle] {
              if (auto d = p->delegate()) d->peripheralIsReadyToSendWriteWithoutResponse(p);
            });
          }
        });
  });
}

void BluezClient::valueChanged(const std::string& path) {
  std::optional<Bytes> value;
  std::string device;
  {
    std::lock_guard lock(mutex_);
    const PropertyMap* c = properties(path, kCharacteristicInterface);
    if (c == nullptr) return;
    value = bytesProperty(*c, "Value");
    auto service = pathProperty(*c, "Service");
    if (const PropertyMap* s = service ? properties(*service, kServiceInterface) : nullptr) {
      device = pathProperty(*s, "Device").value_or("");
    }
  }
  if (!value || device.empty()) return;
  for (auto& [id, central] : centrals_) {
    auto it = central.links.find(device);
    if (it == central.links.end() || it->second.phase != Link::Phase::connected) continue;
    Link& link = it->second;
    auto found = link.characteristics.find(path);
    if (found == link.characteristics.end()) continue;
    if (link.readsInFlight[path] > 0) {
      link.readEchoes[path].push_back(*value);
      continue;
    }
    auto c = found->second;
    if (!c->isNotifying()) continue;
    post(central, [p = link.handle, c, v = *value] {
      c->setValue(v);
      if (auto d = p->delegate()) d->peripheralDidUpdateValue(p, c, v);
    });
  }
}

}  // namespace vanyx::bluez
