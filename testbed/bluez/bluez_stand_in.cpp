#include "testbed/bluez/bluez_stand_in.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/bluetooth/ble_error.h"

namespace vanyx::testbed {
// Named, not anonymous: the stand-in's core, a class of its own, holds these types.
namespace bluez_stand_in_detail {

constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kAdapter1 = "org.bluez.Adapter1";
constexpr const char* kDevice1 = "org.bluez.Device1";
constexpr const char* kService1 = "org.bluez.GattService1";
constexpr const char* kCharacteristic1 = "org.bluez.GattCharacteristic1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kGattManager1 = "org.bluez.GattManager1";
constexpr const char* kAdvertisingManager1 = "org.bluez.LEAdvertisingManager1";

// One property value of an exported object, of the few D-Bus types BlueZ's objects use.
struct Prop {
  enum class Type { boolean, int16, uint16, string, path, strings, bytes, manufacturer, serviceData };
  Type type = Type::boolean;
  bool flag = false;
  int64_t number = 0;
  std::string text;
  std::vector<std::string> list;
  Bytes bytes;
  std::map<uint16_t, Bytes> manufacturer;
  std::map<std::string, Bytes> serviceData;
  bool operator==(const Prop&) const = default;
};

Prop propOf(Prop::Type type) {
  Prop p;
  p.type = type;
  return p;
}
// A property of `type` whose `field` holds `value`.
template <typename Field, typename V>
Prop propWith(Prop::Type type, Field Prop::*field, V value) {
  Prop p = propOf(type);
  p.*field = std::move(value);
  return p;
}
Prop boolean(bool v) { return propWith(Prop::Type::boolean, &Prop::flag, v); }
Prop int16(int64_t v) { return propWith(Prop::Type::int16, &Prop::number, v); }
Prop uint16(int64_t v) { return propWith(Prop::Type::uint16, &Prop::number, v); }
Prop string(std::string v) { return propWith(Prop::Type::string, &Prop::text, std::move(v)); }
Prop objectPath(std::string v) { return propWith(Prop::Type::path, &Prop::text, std::move(v)); }
Prop strings(std::vector<std::string> v) { return propWith(Prop::Type::strings, &Prop::list, std::move(v)); }
Prop bytes(Bytes v) { return propWith(Prop::Type::bytes, &Prop::bytes, std::move(v)); }

int appendBytesVariant(sd_bus_message* m, const Bytes& b) {
  int r = sd_bus_message_open_container(m, 'v', "ay");
  if (r < 0) return r;
  if ((r = sd_bus_message_append_array(m, 'y', b.data(), b.size())) < 0) return r;
  return sd_bus_message_close_container(m);
}

int appendVariant(sd_bus_message* m, const Prop& p) {
  int r = 0;
  switch (p.type) {
    case Prop::Type::boolean:
      return sd_bus_message_append(m, "v", "b", p.flag ? 1 : 0);
    case Prop::Type::int16:
      return sd_bus_message_append(m, "v", "n", int16_t(p.number));
    case Prop::Type::uint16:
      return sd_bus_message_append(m, "v", "q", uint16_t(p.number));
    case Prop::Type::string:
      return sd_bus_message_append(m, "v", "s", p.text.c_str());
    case Prop::Type::path:
      return sd_bus_message_append(m, "v", "o", p.text.c_str());
    case Prop::Type::strings:
      if ((r = sd_bus_message_open_container(m, 'v', "as")) < 0) return r;
      if ((r = sd_bus_message_open_container(m, 'a', "s")) < 0) return r;
      for (const auto& s : p.list) {
        if ((r = sd_bus_message_append(m, "s", s.c_str())) < 0) return r;
      }
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
      return sd_bus_message_close_container(m);
    case Prop::Type::bytes:
      return appendBytesVariant(m, p.bytes);
    case Prop::Type::manufacturer:
      if ((r = sd_bus_message_open_container(m, 'v', "a{qv}")) < 0) return r;
      if ((r = sd_bus_message_open_container(m, 'a', "{qv}")) < 0) return r;
      for (const auto& [company, data] : p.manufacturer) {
        if ((r = sd_bus_message_open_container(m, 'e', "qv")) < 0) return r;
        if ((r = sd_bus_message_append(m, "q", company)) < 0) return r;
        if ((r = appendBytesVariant(m, data)) < 0) return r;
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
      }
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
      return sd_bus_message_close_container(m);
    case Prop::Type::serviceData:
      if ((r = sd_bus_message_open_container(m, 'v', "a{sv}")) < 0) return r;
      if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
      for (const auto& [uuid, data] : p.serviceData) {
        if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
        if ((r = sd_bus_message_append(m, "s", uuid.c_str())) < 0) return r;
        if ((r = appendBytesVariant(m, data)) < 0) return r;
        if ((r = sd_bus_message_close_container(m)) < 0) return r;
      }
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
      return sd_bus_message_close_container(m);
  }
  return -EINVAL;
}

using Props = std::map<std::string, Prop>;
using Interfaces = std::map<std::string, Props>;

int appendProps(sd_bus_message* m, const Props& props) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  for (const auto& [name, value] : props) {
    if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", name.c_str())) < 0) return r;
    if ((r = appendVariant(m, value)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

int appendInterfaces(sd_bus_message* m, const Interfaces& interfaces) {
  int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  for (const auto& [name, props] : interfaces) {
    if ((r = sd_bus_message_open_container(m, 'e', "sa{sv}")) < 0) return r;
    if ((r = sd_bus_message_append(m, "s", name.c_str())) < 0) return r;
    if ((r = appendProps(m, props)) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// BlueZ writes UUIDs in their 128-bit form, lower case.
std::string bluezUuid(const BleUuid& uuid) {
  std::string text = BleUuid::from128(uuid.full128()).uuidString();
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> flagsOf(uint32_t properties) {
  std::vector<std::string> flags;
  if (properties & kBlePropertyBroadcast) flags.push_back("broadcast");
  if (properties & kBlePropertyRead) flags.push_back("read");
  if (properties & kBlePropertyWriteWithoutResponse) flags.push_back("write-without-response");
  if (properties & kBlePropertyWrite) flags.push_back("write");
  if (properties & kBlePropertyNotify) flags.push_back("notify");
  if (properties & kBlePropertyIndicate) flags.push_back("indicate");
  return flags;
}

// The D-Bus error bluetoothd's GATT client answers an ATT error of the peer with, name and text.
std::pair<std::string, std::string> attErrorReply(int64_t code) {
  switch (code) {
    case kBleAttReadNotPermitted:
      return {"org.bluez.Error.NotPermitted", "Read not permitted"};
    case kBleAttWriteNotPermitted:
      return {"org.bluez.Error.NotPermitted", "Write not permitted"};
    case kBleAttInsufficientAuthentication:
    case kBleAttInsufficientEncryption:
    case kBleAttInsufficientEncryptionKeySize:
      return {"org.bluez.Error.NotPermitted", "Not paired"};
    case kBleAttInsufficientAuthorization:
      return {"org.bluez.Error.NotAuthorized", "Not authorized"};
    case kBleAttInvalidOffset:
      return {"org.bluez.Error.InvalidArguments", "Invalid offset"};
    case kBleAttInvalidAttributeValueLength:
      return {"org.bluez.Error.InvalidArguments", "Invalid Length"};
    case kBleAttRequestNotSupported:
      return {"org.bluez.Error.NotSupported", "Not supported"};
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "Operation failed with ATT error: 0x%02x", unsigned(code & 0xFF));
      return {"org.bluez.Error.Failed", text};
    }
  }
}

std::string reasonOf(const std::optional<VanyxError>& error) {
  if (!error) return "org.bluez.Reason.Local";
  if (error->code == kBleErrorConnectionTimeout) return "org.bluez.Reason.Timeout";
  if (error->code == kBleErrorPeripheralDisconnected) return "org.bluez.Reason.Remote";
  return "org.bluez.Reason.Unknown";
}

void replyError(sd_bus_message* call, const std::string& name, const std::string& message) {
  sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(name.c_str(), message.c_str());
  sd_bus_reply_method_error(call, &error);
}

// A method call kept until its answer is known.
struct Held {
  sd_bus_message* call = nullptr;
  Held() = default;
  explicit Held(sd_bus_message* m) : call(sd_bus_message_ref(m)) {}
  Held(Held&& other) noexcept : call(std::exchange(other.call, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      release();
      call = std::exchange(other.call, nullptr);
    }
    return *this;
  }
  ~Held() { release(); }
  void release() {
    if (call) sd_bus_message_unref(call);
    call = nullptr;
  }
};

}  // namespace bluez_stand_in_detail

using namespace bluez_stand_in_detail;

class BluezStandInCore : public BleCentralManagerDelegate,
                         public BlePeripheralDelegate,
                         public BlePeripheralManagerDelegate,
                         public std::enable_shared_from_this<BluezStandInCore> {
 public:
  BluezStandInCore(std::shared_ptr<VirtualAir> air, std::string address)
      : air_(std::move(air)), busAddress_(std::move(address)) {}

  struct Executor : vanyx::Executor {
    BluezStandInCore* core;
    explicit Executor(BluezStandInCore* c) : core(c) {}
    void async(Task task) override { core->post(std::move(task)); }
    bool isCurrent() const override { return std::this_thread::get_id() == core->threadId_; }
  };

  void start() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      threadId_ = std::this_thread::get_id();
      sd_event_new(&event_);
      sd_event_add_io(
          event_, nullptr, wakeFd_, EPOLLIN,
          [](sd_event_source*, int fd, uint32_t, void* userdata) -> int {
            uint64_t drained = 0;
            (void)!read(fd, &drained, sizeof drained);
            static_cast<BluezStandInCore*>(userdata)->runTasks();
            return 0;
          },
          this);
      executor_ = std::make_shared<Executor>(this);
      central_ = air_->makeCentralManager(weak_from_this(), executor_);
      connectBus();
      ready.set_value();
      while (!stopping_) sd_event_run(event_, UINT64_MAX);
      runTasks();
      disconnectBus();
      devices_.clear();
      central_.reset();
      server_.reset();
      sd_event_unref(event_);
    });
    started.wait();
  }

  void stop() {
    post([this] { stopping_ = true; });
    if (thread_.joinable()) thread_.join();
    close(wakeFd_);
  }

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }

  // Runs `task` on the stand-in's thread and waits for it.
  void run(std::function<void()> task) {
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
      task();
      done.set_value();
    });
    finished.wait();
  }

  void runTasks() {
    std::deque<Task> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
    }
    // Not counted: the radio's events are the air's activity, and sync() must not count itself.
    for (auto& task : batch) task();
  }

  std::atomic<uint64_t> activity_{0};
  // Calls to the SDK's exported objects whose reply has not been handled yet.
  std::mutex callsMutex_;
  int callsInFlight_ = 0;
  std::map<std::string, std::pair<std::string, std::string>> failures_;  // member -> error (stand-in thread)

  void connectBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    if (sd_bus_set_address(bus, busAddress_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return;
    }
    bus_ = bus;
    sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL);
    sd_bus_add_fallback(bus_, nullptr, "/", &BluezStandInCore::onMethod, this);
    sessions_.clear();
    filters_.clear();
    refresh();
    if (objects_.find(kAdapterPath) == objects_.end()) exportAdapter();
    sd_bus_request_name(bus_, "org.bluez", 0);
  }

  void disconnectBus() {
    if (bus_ == nullptr) return;
    // The applications and the advertisement registered over this connection go with it.
    for (const auto& app : apps_) {
      for (const auto& service : app->services) server().removeService(service.uuid);
      if (app->match) sd_bus_slot_unref(app->match);
    }
    apps_.clear();
    registering_.clear();
    ++advertisingRound_;
    advertising_.release();
    if (server_ && advertisingRegistered_) server_->stopAdvertising();
    advertisingRegistered_ = false;
    sd_bus_detach_event(bus_);
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
  }

  // ---- objects and signals ----

  void emitAdded(const std::string& path) {
    if (bus_ == nullptr) return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus_, &m, "/", kObjectManagerInterface, "InterfacesAdded") < 0) return;
    if (sd_bus_message_append(m, "o", path.c_str()) >= 0 && appendInterfaces(m, objects_[path]) >= 0) {
      sd_bus_send(bus_, m, nullptr);
    }
    sd_bus_message_unref(m);
  }

  void removeObject(const std::string& path) {
    auto it = objects_.find(path);
    if (it == objects_.end()) return;
    std::vector<std::string> names;
    for (const auto& [name, props] : it->second) names.push_back(name);
    objects_.erase(it);
    if (bus_ == nullptr) return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus_, &m, "/", kObjectManagerInterface, "InterfacesRemoved") < 0) return;
    int r = sd_bus_message_append(m, "o", path.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
    for (const auto& n : names) {
      if (r >= 0) r = sd_bus_message_append(m, "s", n.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
  }

  // Sets properties of an object and signals those that changed (all of `always`, changed or not).
  void setProps(const std::string& path, const char* interface, const Props& values,
                const std::set<std::string>& always = {}, const std::vector<std::string>& invalidate = {}) {
    auto& props = objects_[path][interface];
    Props changed;
    for (const auto& [name, value] : values) {
      auto it = props.find(name);
      if (it == props.end() || !(it->second == value) || always.count(name)) changed[name] = value;
      props[name] = value;
    }
    std::vector<std::string> gone;
    for (const auto& name : invalidate) {
      if (props.erase(name)) gone.push_back(name);
    }
    if ((changed.empty() && gone.empty()) || bus_ == nullptr) return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus_, &m, path.c_str(), kProperties, "PropertiesChanged") < 0) return;
    int r = sd_bus_message_append(m, "s", interface);
    if (r >= 0) r = appendProps(m, changed);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
    for (const auto& n : gone) {
      if (r >= 0) r = sd_bus_message_append(m, "s", n.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
  }

  void exportAdapter() {
    bool powered = central_ && central_->state() == BleManagerState::poweredOn;
    objects_[kAdapterPath][kAdapter1] = {
        {"Address", string("00:1A:7D:DA:71:13")}, {"AddressType", string("public")},
        {"Name", string("vanyx-stand-in")},      {"Alias", string("vanyx-stand-in")},
        {"Powered", boolean(powered)},           {"PowerState", string(powered ? "on" : "off")},
        {"Discoverable", boolean(false)},
        {"Pairable", boolean(false)},            {"Discovering", boolean(false)},
        {"UUIDs", strings({})},                  {"Roles", strings({"central", "peripheral"})},
    };
    objects_[kAdapterPath][kGattManager1] = {};
    objects_[kAdapterPath][kAdvertisingManager1] = {{"SupportedIncludes", strings({"local-name"})}};
    emitAdded(kAdapterPath);
  }

  // ---- devices ----

  struct CharRecord {
    std::string path;
    std::shared_ptr<BleCharacteristic> characteristic;
    std::deque<Held> reads;
    std::deque<Held> writes;
    std::deque<std::pair<Held, bool>> notifies;
  };
  struct Device {
    std::string identifier;
    std::string path;
    std::string address;
    std::shared_ptr<BlePeripheral> handle;
    enum class Phase { idle, connecting, resolving, connected } phase = Phase::idle;
    Held connect;
    std::vector<Held> disconnects;
    std::vector<std::string> gattPaths;
    std::map<std::string, CharRecord> characteristics;  // by path
    size_t servicesLeft = 0;
    size_t nextService = 0;
    std::map<const BleService*, std::string> servicePaths;
    std::vector<Held> lostWithLink;
    std::deque<std::pair<Held, Bytes>> commands;
    std::string commandPath;
  };

  Device* deviceByIdentifier(const std::string& identifier) {
    auto it = devices_.find(identifier);
    return it == devices_.end() ? nullptr : &it->second;
  }
  Device* deviceByPath(const std::string& path) {
    for (auto& [id, d] : devices_) {
      if (path == d.path || path.rfind(d.path + "/", 0) == 0) return &d;
    }
    return nullptr;
  }

  void refresh() {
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

  Device* exportDevice(const std::string& identifier) {
    auto handles = central_->retrievePeripherals({identifier});
    if (handles.empty()) return nullptr;
    Device& d = devices_[identifier];
    d.identifier = identifier;
    d.handle = handles.front();
    d.handle->setDelegate(weak_from_this());
    d.address = BluezStandIn::addressOf(identifier);
    std::string underscored = d.address;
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

  Device* deviceOf(const std::shared_ptr<BlePeripheral>& peripheral) {
    return deviceByIdentifier(peripheral->identifier());
  }

  // ---- discovery ----

  struct Filter {
    std::vector<BleUuid> uuids;
    bool duplicates = false;
  };
  std::set<std::string> sessions_;
  std::map<std::string, Filter> filters_;

  bool duplicates() const {
    for (const auto& s : sessions_) {
      auto f = filters_.find(s);
      if (f != filters_.end() && f->second.duplicates) return true;
    }
    return false;
  }

  void applyScan() {
    if (sessions_.empty() || central_->state() != BleManagerState::poweredOn) {
      central_->stopScan();
      return;
    }
    std::vector<BleUuid> merged;
    bool everything = false;
    for (const auto& s : sessions_) {
      auto f = filters_.find(s);
      if (f == filters_.end() || f->second.uuids.empty()) {
        everything = true;
        continue;
      }
      merged.insert(merged.end(), f->second.uuids.begin(), f->second.uuids.end());
    }
    if (everything) merged.clear();
    // The radio reports every advert; which ones become signals is decided here, as BlueZ does.
    central_->scanForPeripherals(merged, {.allowDuplicates = true});
  }

  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                 const BleAdvertisementData& advert, int rssi) override {
    if (sessions_.empty()) return;
    Device* d = deviceOf(peripheral);
    if (d == nullptr) d = exportDevice(peripheral->identifier());
    if (d == nullptr) return;
    Props values = {{"RSSI", int16(rssi)}};
    std::vector<std::string> uuids;
    for (const auto& u : advert.serviceUuids) uuids.push_back(bluezUuid(u));
    values["UUIDs"] = strings(uuids);
    if (advert.localName) {
      values["Name"] = string(*advert.localName);
      values["Alias"] = string(*advert.localName);
    }
    std::set<std::string> always;
    if (duplicates()) always = {"RSSI"};
    auto extra = extraManufacturer_.find(peripheral->identifier());
    if ((advert.manufacturerData && advert.manufacturerData->size() >= 2) || extra != extraManufacturer_.end()) {
      Prop p = propOf(Prop::Type::manufacturer);
      if (extra != extraManufacturer_.end()) p.manufacturer = extra->second;
      if (advert.manufacturerData && advert.manufacturerData->size() >= 2) {
        const Bytes& m = *advert.manufacturerData;
        p.manufacturer[uint16_t(m[0] | (m[1] << 8))] = Bytes(m.begin() + 2, m.end());
      }
      values["ManufacturerData"] = p;
      if (duplicates()) always.insert("ManufacturerData");
    }
    if (!advert.serviceData.empty()) {
      Prop p = propOf(Prop::Type::serviceData);
      for (const auto& [u, data] : advert.serviceData) p.serviceData[bluezUuid(u)] = data;
      values["ServiceData"] = p;
      if (duplicates()) always.insert("ServiceData");
    }
    if (advert.txPowerLevel) values["TxPower"] = int16(*advert.txPowerLevel);
    setProps(d->path, kDevice1, values, always);
  }

  void centralManagerDidUpdateState(BleCentralManager& manager) override {
    bool powered = manager.state() == BleManagerState::poweredOn;
    if (!powered && !sessions_.empty()) {
      sessions_.clear();
      setProps(kAdapterPath, kAdapter1, {{"Discovering", boolean(false)}});
    }
    setProps(kAdapterPath, kAdapter1, {{"Powered", boolean(powered)}, {"PowerState", string(powered ? "on" : "off")}});
  }

  // ---- links ----

  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral) override {
    Device* d = deviceOf(peripheral);
    if (d == nullptr || d->phase != Device::Phase::connecting) return;
    d->phase = Device::Phase::resolving;
    peripheral->discoverServices();
  }

  void peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                     const std::optional<VanyxError>& error) override {
    Device* d = deviceOf(peripheral);
    if (d != nullptr && d->phase == Device::Phase::connected && !error) {
      // After a services change: the services not yet in the tree are discovered and exported.
      for (const auto& s : peripheral->services()) {
        if (!d->servicePaths.count(s.get())) peripheral->discoverCharacteristics(s);
      }
      return;
    }
    if (d == nullptr || d->phase != Device::Phase::resolving) return;
    if (error) return;  // the link went; its disconnect event follows
    auto services = peripheral->services();
    d->servicesLeft = services.size();
    if (services.empty()) {
      resolved(*d);
      return;
    }
    for (const auto& s : services) peripheral->discoverCharacteristics(s);
  }

  void peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>& peripheral,
                                            const std::shared_ptr<BleService>& service,
                                            const std::optional<VanyxError>& error) override {
    Device* d = deviceOf(peripheral);
    if (d != nullptr && d->phase == Device::Phase::connected && !error && service &&
        !d->servicePaths.count(service.get())) {
      exportService(*d, service);
      return;
    }
    if (d == nullptr || d->phase != Device::Phase::resolving || error) return;
    if (--d->servicesLeft == 0) resolved(*d);
  }

  // The GATT tree is known: it is exported, and the device is connected with its services resolved.
  void resolved(Device& d) {
    for (const auto& s : d.handle->services()) exportService(d, s);
    d.phase = Device::Phase::connected;
    setProps(d.path, kDevice1, {{"Connected", boolean(true)}});
    setProps(d.path, kDevice1, {{"ServicesResolved", boolean(true)}});
    if (d.connect.call) sd_bus_reply_method_return(d.connect.call, "");
    d.connect.release();
  }

  void exportService(Device& d, const std::shared_ptr<BleService>& s) {
    char name[32];
    size_t mtu = d.handle->maximumWriteValueLength(BleWriteType::withoutResponse) + 3;
    size_t serviceIndex = ++d.nextService;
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
  void peripheralDidModifyServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                   const std::vector<std::shared_ptr<BleService>>& gone) override {
    Device* d = deviceOf(peripheral);
    if (d == nullptr || d->phase != Device::Phase::connected) return;
    for (const auto& service : gone) {
      auto it = d->servicePaths.find(service.get());
      if (it == d->servicePaths.end()) continue;
      std::string servicePath = it->second;
      d->servicePaths.erase(it);
      std::vector<std::string> remaining;
      for (auto p = d->gattPaths.rbegin(); p != d->gattPaths.rend(); ++p) {
        if (*p == servicePath || p->rfind(servicePath + "/", 0) == 0) {
          d->characteristics.erase(*p);
          removeObject(*p);
        }
      }
      for (const auto& p : d->gattPaths) {
        if (!(p == servicePath || p.rfind(servicePath + "/", 0) == 0)) remaining.push_back(p);
      }
      d->gattPaths = remaining;
    }
    peripheral->discoverServices();
  }

  void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                      const VanyxError& error) override {
    refresh();  // a device that left the air is removed before its connect fails
    Device* d = deviceOf(peripheral);
    if (d == nullptr) return;
    d->phase = Device::Phase::idle;
    if (d->connect.call) replyError(d->connect.call, "org.bluez.Error.Failed", error.message);
    d->connect.release();
  }

  void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                   const std::optional<VanyxError>& error) override {
    Device* d = deviceOf(peripheral);
    if (d == nullptr) return;
    if (d->phase != Device::Phase::connected) {
      refresh();
      d = deviceOf(peripheral);
      if (d == nullptr) return;
    }
    bool wasConnected = d->phase == Device::Phase::connected;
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
    for (auto& h : d->disconnects) sd_bus_reply_method_return(h.call, "");
    d->disconnects.clear();
  }

  // ---- GATT answers of the radio ----

  CharRecord* recordOf(Device& d, const std::shared_ptr<BleCharacteristic>& c) {
    for (auto& [path, r] : d.characteristics) {
      if (r.characteristic == c) return &r;
    }
    return nullptr;
  }

  // A request that failed without an ATT error failed with its link: it is answered once the link's end
  // has been signalled, as BlueZ tells a dropped link before the requests it took with it.
  void answerFailure(Device& d, Held held, const VanyxError& error) {
    if (error.domain == kBleAttErrorDomain) {
      auto [name, text] = attErrorReply(error.code);
      replyError(held.call, name, text);
      return;
    }
    if (d.phase == Device::Phase::idle) {
      replyError(held.call, "org.bluez.Error.NotConnected", "Not connected");
      return;
    }
    d.lostWithLink.push_back(std::move(held));
  }

  void peripheralDidReadValue(const std::shared_ptr<BlePeripheral>& peripheral,
                              const std::shared_ptr<BleCharacteristic>& c, const Bytes& value,
                              const std::optional<VanyxError>& error) override {
    Device* d = deviceOf(peripheral);
    CharRecord* r = d ? recordOf(*d, c) : nullptr;
    if (r == nullptr || r->reads.empty()) return;
    Held held = std::move(r->reads.front());
    r->reads.pop_front();
    if (error) {
      answerFailure(*d, std::move(held), *error);
      return;
    }
    setProps(r->path, kCharacteristic1, {{"Value", bytes(value)}}, {"Value"});
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(held.call, &reply) >= 0) {
      sd_bus_message_append_array(reply, 'y', value.data(), value.size());
      sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
    }
  }

  void peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>& peripheral,
                               const std::shared_ptr<BleCharacteristic>& c,
                               const std::optional<VanyxError>& error) override {
    Device* d = deviceOf(peripheral);
    CharRecord* r = d ? recordOf(*d, c) : nullptr;
    if (r == nullptr || r->writes.empty()) return;
    Held held = std::move(r->writes.front());
    r->writes.pop_front();
    if (error) {
      answerFailure(*d, std::move(held), *error);
      return;
    }
    sd_bus_reply_method_return(held.call, "");
  }

  void peripheralDidUpdateNotificationState(const std::shared_ptr<BlePeripheral>& peripheral,
                                            const std::shared_ptr<BleCharacteristic>& c,
                                            const std::optional<VanyxError>& error) override {
    Device* d = deviceOf(peripheral);
    CharRecord* r = d ? recordOf(*d, c) : nullptr;
    if (r == nullptr || r->notifies.empty()) return;
    auto [held, on] = std::move(r->notifies.front());
    r->notifies.pop_front();
    if (error) {
      answerFailure(*d, std::move(held), *error);
      return;
    }
    setProps(r->path, kCharacteristic1, {{"Notifying", boolean(c->isNotifying())}});
    sd_bus_reply_method_return(held.call, "");
  }

  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                const std::shared_ptr<BleCharacteristic>& c, const Bytes& value) override {
    Device* d = deviceOf(peripheral);
    CharRecord* r = d ? recordOf(*d, c) : nullptr;
    if (r == nullptr) return;
    setProps(r->path, kCharacteristic1, {{"Value", bytes(value)}}, {"Value"});
  }

  void peripheralIsReadyToSendWriteWithoutResponse(const std::shared_ptr<BlePeripheral>& peripheral) override {
    Device* d = deviceOf(peripheral);
    if (d == nullptr) return;
    sendCommands(*d);
  }

  void sendCommands(Device& d) {
    while (!d.commands.empty() && d.handle->canSendWriteWithoutResponse()) {
      auto [held, value] = std::move(d.commands.front());
      d.commands.pop_front();
      auto it = d.characteristics.find(d.commandPath);
      if (it != d.characteristics.end()) {
        d.handle->writeValue(value, it->second.characteristic, BleWriteType::withoutResponse);
      }
      sd_bus_reply_method_return(held.call, "");
    }
  }

  // ---- D-Bus requests ----

  static int onMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<BluezStandInCore*>(userdata)->method(m);
  }

  int method(sd_bus_message* m) {
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    std::string interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    // Ping and the other standard interfaces are the library's to answer.
    if (interface == "org.freedesktop.DBus.Peer" || interface == "org.freedesktop.DBus.Introspectable") return 0;
    ++activity_;
    std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    refresh();
    if (auto f = failures_.find(member); f != failures_.end()) {
      replyError(m, f->second.first, f->second.second);
      return 1;
    }
    if (interface == kObjectManagerInterface && member == "GetManagedObjects" && path == "/") {
      sd_bus_message* reply = nullptr;
      if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
      int r = sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
      for (const auto& [p, interfaces] : objects_) {
        if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}");
        if (r >= 0) r = sd_bus_message_append(reply, "o", p.c_str());
        if (r >= 0) r = appendInterfaces(reply, interfaces);
        if (r >= 0) r = sd_bus_message_close_container(reply);
      }
      if (r >= 0) r = sd_bus_message_close_container(reply);
      if (r >= 0) sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return 1;
    }
    auto object = objects_.find(path);
    if (object == objects_.end()) {
      replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "No such object");
      return 1;
    }
    if (interface == kProperties) return properties(m, object->second, member);
    if (!object->second.count(interface)) {
      replyError(m, "org.freedesktop.DBus.Error.UnknownInterface", "No such interface");
      return 1;
    }
    if (interface == kAdapter1) return adapterMethod(m, member);
    if (interface == kGattManager1 || interface == kAdvertisingManager1) return serverMethod(m, interface, member);
    if (interface == kDevice1) return deviceMethod(m, path, member);
    if (interface == kCharacteristic1) return characteristicMethod(m, path, member);
    replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
    return 1;
  }

  int properties(sd_bus_message* m, const Interfaces& interfaces, const std::string& member) {
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || interface == nullptr) {
      replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "Invalid arguments");
      return 1;
    }
    auto it = interfaces.find(interface);
    if (it == interfaces.end()) {
      replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such interface");
      return 1;
    }
    sd_bus_message* reply = nullptr;
    if (member == "GetAll") {
      if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
      if (appendProps(reply, it->second) >= 0) sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return 1;
    }
    if (member == "Get") {
      const char* name = nullptr;
      sd_bus_message_read(m, "s", &name);
      auto p = name ? it->second.find(name) : it->second.end();
      if (p == it->second.end()) {
        replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
        return 1;
      }
      if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
      if (appendVariant(reply, p->second) >= 0) sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return 1;
    }
    replyError(m, "org.freedesktop.DBus.Error.PropertyReadOnly", "Read-only here");
    return 1;
  }

  int adapterMethod(sd_bus_message* m, const std::string& member) {
    std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    bool powered = central_->state() == BleManagerState::poweredOn;
    if (member == "SetDiscoveryFilter") {
      Filter filter;
      if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
          const char* key = nullptr;
          sd_bus_message_read(m, "s", &key);
          std::string k = key ? key : "";
          if (k == "UUIDs") {
            sd_bus_message_enter_container(m, 'v', "as");
            sd_bus_message_enter_container(m, 'a', "s");
            const char* u = nullptr;
            filterTexts_.clear();
            while (sd_bus_message_read(m, "s", &u) > 0) {
              filterTexts_.push_back(u);
              if (auto uuid = BleUuid::fromString(u)) filter.uuids.push_back(*uuid);
            }
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
          } else if (k == "DuplicateData") {
            int on = 0;
            sd_bus_message_read(m, "v", "b", &on);
            filter.duplicates = on != 0;
          } else {
            sd_bus_message_skip(m, "v");
          }
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
      }
      filters_[sender] = filter;
      if (sessions_.count(sender)) applyScan();
      sd_bus_reply_method_return(m, "");
      return 1;
    }
    if (member == "StartDiscovery") {
      if (!powered) {
        replyError(m, "org.bluez.Error.NotReady", "Resource Not Ready");
        return 1;
      }
      if (sessions_.count(sender)) {
        replyError(m, "org.bluez.Error.InProgress", "Operation already in progress");
        return 1;
      }
      sessions_.insert(sender);
      applyScan();
      setProps(kAdapterPath, kAdapter1, {{"Discovering", boolean(true)}});
      sd_bus_reply_method_return(m, "");
      return 1;
    }
    if (member == "StopDiscovery") {
      if (!sessions_.erase(sender)) {
        replyError(m, "org.bluez.Error.Failed", "No discovery started");
        return 1;
      }
      applyScan();
      if (sessions_.empty()) {
        setProps(kAdapterPath, kAdapter1, {{"Discovering", boolean(false)}});
        // What discovery heard goes stale with it: the signal strength of every device is dropped.
        for (auto& [id, d] : devices_) setProps(d.path, kDevice1, {}, {}, {"RSSI"});
      }
      sd_bus_reply_method_return(m, "");
      return 1;
    }
    if (member == "GetDiscoveryFilters") {
      return sd_bus_reply_method_return(m, "as", 3, "UUIDs", "Transport", "DuplicateData") < 0 ? -EIO : 1;
    }
    replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
    return 1;
  }

  int deviceMethod(sd_bus_message* m, const std::string& path, const std::string& member) {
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
      d->disconnects.push_back(Held(m));
      central_->cancelPeripheralConnection(d->handle);
      return 1;
    }
    replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
    return 1;
  }

  int characteristicMethod(sd_bus_message* m, const std::string& path, const std::string& member) {
    Device* d = deviceByPath(path);
    auto it = d ? d->characteristics.find(path) : decltype(d->characteristics.end()){};
    if (d == nullptr || it == d->characteristics.end() || d->phase != Device::Phase::connected) {
      replyError(m, "org.bluez.Error.Failed", "Not connected");
      return 1;
    }
    CharRecord& r = it->second;
    auto c = r.characteristic;
    // One read and one write request of a characteristic at a time; the next is refused while one is out
    // (a write without response too, while a write request is).
    bool requestOut = !r.reads.empty() || !r.writes.empty();
    if (member == "ReadValue" && requestOut) {
      replyError(m, "org.bluez.Error.InProgress", "In Progress");
      return 1;
    }
    if (member == "ReadValue") {
      r.reads.emplace_back(m);
      d->handle->readValue(c);
      return 1;
    }
    if (member == "WriteValue") {
      const void* data = nullptr;
      size_t size = 0;
      if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) {
        replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
        return 1;
      }
      Bytes value(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
      std::string type = "request";
      if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
          const char* key = nullptr;
          sd_bus_message_read(m, "s", &key);
          if (key && std::string(key) == "type") {
            const char* t = nullptr;
            sd_bus_message_read(m, "v", "s", &t);
            if (t) type = t;
          } else {
            sd_bus_message_skip(m, "v");
          }
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
      }
      if (requestOut && (type != "command" || !r.writes.empty())) {
        replyError(m, "org.bluez.Error.InProgress", "In Progress");
        return 1;
      }
      if (type == "command") {
        if (!(c->properties() & kBlePropertyWriteWithoutResponse)) {
          replyError(m, "org.bluez.Error.NotPermitted", "Write without response not permitted");
          return 1;
        }
        if (value.size() > d->handle->maximumWriteValueLength(BleWriteType::withoutResponse)) {
          replyError(m, "org.bluez.Error.InvalidValueLength", "Invalid value length");
          return 1;
        }
        // The link's buffer decides when a command goes out; it is answered once it went.
        d->commandPath = path;
        d->commands.emplace_back(Held(m), std::move(value));
        sendCommands(*d);
        return 1;
      }
      r.writes.emplace_back(m);
      d->handle->writeValue(value, c, BleWriteType::withResponse);
      return 1;
    }
    if (member == "StartNotify" || member == "StopNotify") {
      bool on = member == "StartNotify";
      if (!(c->properties() & (kBlePropertyNotify | kBlePropertyIndicate))) {
        replyError(m, "org.bluez.Error.NotSupported", "Notify not supported");
        return 1;
      }
      if (!r.notifies.empty()) {
        replyError(m, "org.bluez.Error.InProgress", "In Progress");
        return 1;
      }
      if (c->isNotifying() == on) {
        replyError(m, "org.bluez.Error.Failed", on ? "Already notifying" : "Not notifying");
        return 1;
      }
      r.notifies.emplace_back(Held(m), on);
      d->handle->setNotifyValue(on, c);
      return 1;
    }
    replyError(m, "org.bluez.Error.NotSupported", "Not supported");
    return 1;
  }


  // ---- the host's GATT server and advertisement (GattManager1, LEAdvertisingManager1) ----

  struct AppCharacteristic {
    std::string path;
    BleUuid service;
    BleUuid uuid;
  };
  struct App {
    std::string sender;
    std::string root;
    std::vector<BleMutableService> services;
    std::vector<AppCharacteristic> characteristics;
    sd_bus_slot* match = nullptr;
  };
  std::shared_ptr<BlePeripheralManager> server_;
  std::vector<std::unique_ptr<App>> apps_;
  std::map<std::string, size_t> addsLeft_;  // app root -> services not yet answered
  std::map<std::string, Held> registering_;
  std::map<std::string, bool> registerFailed_;
  Held advertising_;
  std::map<std::string, BleCentralInfo> centrals_;  // what the radio said of each simulated central

  BlePeripheralManager& server() {
    if (!server_) server_ = air_->makePeripheralManager(weak_from_this(), executor_);
    return *server_;
  }

  void callEnded() {
    std::lock_guard lock(callsMutex_);
    --callsInFlight_;
  }

  int callsInFlight() {
    std::lock_guard lock(callsMutex_);
    return callsInFlight_;
  }

  // Calls a method of a client of the bus (the SDK's exported objects); `done` gets the reply.
  void callClient(const std::string& destination, const std::string& path, const char* interface, const char* member,
                  const std::function<int(sd_bus_message*)>& append, std::function<void(sd_bus_message*)> done) {
    if (bus_ == nullptr) return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus_, &m, destination.c_str(), path.c_str(), interface, member) < 0) return;
    if (append && append(m) < 0) {
      sd_bus_message_unref(m);
      return;
    }
    struct PendingCall {
      BluezStandInCore* core;
      std::function<void(sd_bus_message*)> done;
    };
    auto* box = new PendingCall{this, std::move(done)};
    {
      std::lock_guard lock(callsMutex_);
      ++callsInFlight_;
    }
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_call_async(
        bus_, &slot, m,
        [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
          static_cast<PendingCall*>(userdata)->done(reply);
          return 0;
        },
        box, 0);
    sd_bus_message_unref(m);
    if (r < 0) {
      delete box;
      callEnded();
      return;
    }
    // The slot goes once the reply was handled, or with the bus: either way the call is over.
    sd_bus_slot_set_destroy_callback(slot, [](void* p) {
      auto* call = static_cast<PendingCall*>(p);
      BluezStandInCore* core = call->core;
      delete call;
      core->callEnded();
    });
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
  }

  static int64_t attOf(sd_bus_message* reply, bool isRead) {
    if (!sd_bus_message_is_method_error(reply, nullptr)) return kBleAttSuccess;
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    std::string name = e && e->name ? e->name : "";
    std::string text = e && e->message ? e->message : "";
    if (name == "org.bluez.Error.NotPermitted") return isRead ? kBleAttReadNotPermitted : kBleAttWriteNotPermitted;
    if (name == "org.bluez.Error.NotAuthorized") return kBleAttInsufficientAuthorization;
    if (name == "org.bluez.Error.InvalidOffset") return kBleAttInvalidOffset;
    if (name == "org.bluez.Error.InvalidValueLength") return kBleAttInvalidAttributeValueLength;
    if (name == "org.bluez.Error.NotSupported") return kBleAttRequestNotSupported;
    if (name == "org.bluez.Error.Failed" && text.size() == 4 && text[0] == '0' && text[1] == 'x') {
      return std::stoi(text.substr(2), nullptr, 16);
    }
    return kBleAttUnlikelyError;
  }

  std::string devicePathOf(const std::string& central) {
    std::string address = BluezStandIn::addressOf(central);
    std::replace(address.begin(), address.end(), ':', '_');
    return std::string(kAdapterPath) + "/dev_" + address;
  }

  int appendRequestOptions(sd_bus_message* m, const BleAttRequest& request, const char* type) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    std::string device = devicePathOf(request.central.identifier);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "device", "o", device.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "mtu", "q", uint16_t(request.central.maximumUpdateValueLength + 3));
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "offset", "q", uint16_t(request.offset));
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "link", "s", "LE");
    if (type != nullptr && r >= 0) r = sd_bus_message_append(m, "{sv}", "type", "s", type);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  const AppCharacteristic* appCharacteristic(const BleUuid& service, const BleUuid& uuid, const App** owner = nullptr) {
    for (const auto& app : apps_) {
      for (const auto& c : app->characteristics) {
        if (c.service == service && c.uuid == uuid) {
          if (owner) *owner = app.get();
          return &c;
        }
      }
    }
    return nullptr;
  }

  // Reads an application's tree (the reply to GetManagedObjects) into services for the radio.
  static bool readTree(sd_bus_message* m, App& app) {
    struct Object {
      std::string path;
      std::string interface;
      std::string uuid;
      std::string parent;
      bool primary = true;
      std::vector<std::string> flags;
      Bytes value;
    };
    std::vector<Object> objects;
    if (sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") <= 0) return false;
    while (sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}") > 0) {
      const char* path = nullptr;
      if (sd_bus_message_read(m, "o", &path) < 0) return false;
      if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return false;
      while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        Object o;
        o.path = path;
        const char* interface = nullptr;
        if (sd_bus_message_read(m, "s", &interface) < 0) return false;
        o.interface = interface;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
          const char* key = nullptr;
          if (sd_bus_message_read(m, "s", &key) < 0) return false;
          std::string k = key;
          const char* text = nullptr;
          if (k == "UUID" && sd_bus_message_read(m, "v", "s", &text) > 0) {
            o.uuid = text;
          } else if ((k == "Service" || k == "Characteristic") && sd_bus_message_read(m, "v", "o", &text) > 0) {
            o.parent = text;
          } else if (k == "Primary") {
            int on = 1;
            sd_bus_message_read(m, "v", "b", &on);
            o.primary = on != 0;
          } else if (k == "Flags") {
            sd_bus_message_enter_container(m, 'v', "as");
            sd_bus_message_enter_container(m, 'a', "s");
            while (sd_bus_message_read(m, "s", &text) > 0) o.flags.push_back(text);
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
          } else if (k == "Value") {
            sd_bus_message_enter_container(m, 'v', "ay");
            const void* data = nullptr;
            size_t size = 0;
            sd_bus_message_read_array(m, 'y', &data, &size);
            o.value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            sd_bus_message_exit_container(m);
          } else {
            sd_bus_message_skip(m, "v");
          }
          sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
        objects.push_back(std::move(o));
      }
      sd_bus_message_exit_container(m);
      sd_bus_message_exit_container(m);
    }
    std::sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) { return a.path < b.path; });
    for (const auto& o : objects) {
      if (o.interface != kService1) continue;
      auto uuid = BleUuid::fromString(o.uuid);
      if (!uuid) return false;
      BleMutableService service{*uuid, o.primary, {}};
      for (const auto& c : objects) {
        if (c.interface != kCharacteristic1 || c.parent != o.path) continue;
        auto cu = BleUuid::fromString(c.uuid);
        if (!cu) return false;
        BleMutableCharacteristic characteristic{*cu, 0, 0, std::nullopt, {}};
        for (const auto& f : c.flags) {
          if (f == "read") characteristic.properties |= kBlePropertyRead, characteristic.permissions |= kBlePermissionReadable;
          if (f == "write") characteristic.properties |= kBlePropertyWrite, characteristic.permissions |= kBlePermissionWriteable;
          if (f == "write-without-response") {
            characteristic.properties |= kBlePropertyWriteWithoutResponse;
            characteristic.permissions |= kBlePermissionWriteable;
          }
          if (f == "notify") characteristic.properties |= kBlePropertyNotify;
          if (f == "indicate") characteristic.properties |= kBlePropertyIndicate;
        }
        for (const auto& d : objects) {
          if (d.interface != "org.bluez.GattDescriptor1" || d.parent != c.path) continue;
          if (auto du = BleUuid::fromString(d.uuid)) characteristic.descriptors.push_back({*du, d.value});
        }
        service.characteristics.push_back(characteristic);
        app.characteristics.push_back({c.path, *uuid, *cu});
      }
      app.services.push_back(std::move(service));
    }
    return true;
  }

  void dropApp(const std::string& sender, const std::string& root) {
    for (auto it = apps_.begin(); it != apps_.end(); ++it) {
      if ((*it)->sender != sender || (*it)->root != root) continue;
      for (const auto& s : (*it)->services) server().removeService(s.uuid);
      if ((*it)->match) sd_bus_slot_unref((*it)->match);
      apps_.erase(it);
      return;
    }
  }

  static int onAppSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* core = static_cast<BluezStandInCore*>(userdata);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || std::string(interface) != kCharacteristic1) return 0;
    std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      if (key && std::string(key) == "Value" && sd_bus_message_enter_container(m, 'v', "ay") > 0) {
        const void* data = nullptr;
        size_t size = 0;
        sd_bus_message_read_array(m, 'y', &data, &size);
        Bytes value(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        sd_bus_message_exit_container(m);
        for (const auto& app : core->apps_) {
          for (const auto& c : app->characteristics) {
            if (c.path == path) core->server().updateValue(value, c.service, c.uuid);
          }
        }
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    return 0;
  }

  int serverMethod(sd_bus_message* m, const std::string& interface, const std::string& member) {
    std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    const char* objectPath = nullptr;
    if (sd_bus_message_read(m, "o", &objectPath) < 0 || objectPath == nullptr) {
      replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
      return 1;
    }
    std::string path = objectPath;
    if (interface == kGattManager1 && member == "RegisterApplication") {
      dropApp(sender, path);
      if (auto earlier = registering_.find(path); earlier != registering_.end() && earlier->second.call) {
        replyError(earlier->second.call, "org.bluez.Error.InProgress", "Registered again before it was done");
      }
      registering_[path] = Held(m);
      callClient(sender, path, kObjectManagerInterface, "GetManagedObjects", {},
                 [this, sender, path](sd_bus_message* reply) {
                   auto held = std::move(registering_[path]);
                   registering_.erase(path);
                   auto app = std::make_unique<App>();
                   app->sender = sender;
                   app->root = path;
                   if (sd_bus_message_is_method_error(reply, nullptr) || !readTree(reply, *app) || !held.call) {
                     if (held.call) replyError(held.call, "org.bluez.Error.Failed", "The application's tree is unreadable");
                     return;
                   }
                   std::string rule = "type='signal',sender='" + sender +
                                      "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                                      "path_namespace='" + path + "'";
                   sd_bus_add_match(bus_, &app->match, rule.c_str(), &BluezStandInCore::onAppSignal, this);
                   addsLeft_[path] = app->services.size();
                   registerFailed_[path] = false;
                   auto services = app->services;
                   apps_.push_back(std::move(app));
                   if (services.empty()) {
                     sd_bus_reply_method_return(held.call, "");
                     return;
                   }
                   registering_[path] = std::move(held);
                   for (const auto& s : services) server().addService(s);
                 });
      return 1;
    }
    if (interface == kGattManager1 && member == "UnregisterApplication") {
      dropApp(sender, path);
      sd_bus_reply_method_return(m, "");
      return 1;
    }
    if (interface == kAdvertisingManager1 && member == "RegisterAdvertisement") {
      if (advertising_.call) {
        replyError(m, "org.bluez.Error.AlreadyExists", "Already Exists");
        return 1;
      }
      advertising_ = Held(m);
      const uint64_t round = ++advertisingRound_;
      callClient(sender, path, kProperties, "GetAll",
                 [](sd_bus_message* call) { return sd_bus_message_append(call, "s", "org.bluez.LEAdvertisement1"); },
                 [this, round](sd_bus_message* reply) {
                   // An advertisement unregistered (or registered again) while its properties were read
                   // never goes on the air: its reply would put stale bytes there in place of the new ones.
                   if (round == advertisingRound_) advertise(reply);
                 });
      return 1;
    }
    if (interface == kAdvertisingManager1 && member == "UnregisterAdvertisement") {
      ++advertisingRound_;
      server().stopAdvertising();
      // As BlueZ does, a registration still on its way fails at once rather than waiting for ever.
      if (advertising_.call) replyError(advertising_.call, "org.bluez.Error.Failed", "Failed to register advertisement");
      advertising_.release();
      advertisingRegistered_ = false;
      sd_bus_reply_method_return(m, "");
      return 1;
    }
    replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
    return 1;
  }

  void advertise(sd_bus_message* reply) {
    if (sd_bus_message_is_method_error(reply, nullptr)) {
      if (advertising_.call) replyError(advertising_.call, "org.bluez.Error.Failed", "The advertisement is unreadable");
      advertising_.release();
      return;
    }
    BleAdvertisingPayload payload;
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
      while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(reply, "s", &key);
        std::string k = key ? key : "";
        const char* text = nullptr;
        if (k == "LocalName" && sd_bus_message_read(reply, "v", "s", &text) > 0) {
          payload.localName = text;
        } else if (k == "ServiceUUIDs") {
          sd_bus_message_enter_container(reply, 'v', "as");
          sd_bus_message_enter_container(reply, 'a', "s");
          while (sd_bus_message_read(reply, "s", &text) > 0) {
            if (auto u = BleUuid::fromString(text)) {
              auto short16 = u->shortValue16();
              payload.serviceUuids.push_back(short16 ? BleUuid::from16(*short16) : *u);
            }
          }
          sd_bus_message_exit_container(reply);
          sd_bus_message_exit_container(reply);
        } else if (k == "ManufacturerData") {
          sd_bus_message_enter_container(reply, 'v', "a{qv}");
          sd_bus_message_enter_container(reply, 'a', "{qv}");
          while (sd_bus_message_enter_container(reply, 'e', "qv") > 0) {
            uint16_t company = 0;
            sd_bus_message_read(reply, "q", &company);
            sd_bus_message_enter_container(reply, 'v', "ay");
            const void* data = nullptr;
            size_t size = 0;
            sd_bus_message_read_array(reply, 'y', &data, &size);
            const auto* b = static_cast<const uint8_t*>(data);
            // The iBeacon layout under Apple's company identifier.
            if (company == kBleCompanyIdApple && size == 23 && b[0] == 0x02 && b[1] == 0x15) {
              BleBeaconPayload beacon;
              std::copy(b + 2, b + 18, beacon.proximityUuid.begin());
              beacon.major = uint16_t(b[18] << 8 | b[19]);
              beacon.minor = uint16_t(b[20] << 8 | b[21]);
              beacon.measuredPower = int8_t(b[22]);
              payload.beacon = beacon;
            }
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
          }
          sd_bus_message_exit_container(reply);
          sd_bus_message_exit_container(reply);
        } else {
          sd_bus_message_skip(reply, "v");
        }
        sd_bus_message_exit_container(reply);
      }
    }
    startedRound_ = advertisingRound_;
    server().startAdvertising(payload);
  }

  void peripheralManagerDidStartAdvertising(BlePeripheralManager&, const std::optional<VanyxError>& error) override {
    // Only the registration whose advertisement this start is gets its answer.
    if (!advertising_.call || startedRound_ != advertisingRound_) return;
    if (error) {
      replyError(advertising_.call, "org.bluez.Error.Failed", error->message);
      advertising_.release();
      return;
    }
    sd_bus_reply_method_return(advertising_.call, "");
    // The registration stays held (as the advertisement's) until it is unregistered.
    sd_bus_message_unref(advertising_.call);
    advertising_.call = nullptr;
    advertising_ = Held();
    advertisingRegistered_ = true;
  }
  bool advertisingRegistered_ = false;
  uint64_t advertisingRound_ = 0;  // each registration and unregistration begins a round
  uint64_t startedRound_ = 0;      // the round whose advertisement went to the radio last

  void peripheralManagerDidAddService(BlePeripheralManager&, const BleMutableService& service,
                                      const std::optional<VanyxError>& error) override {
    for (const auto& app : apps_) {
      bool ours = std::any_of(app->services.begin(), app->services.end(),
                              [&](const BleMutableService& s) { return s.uuid == service.uuid; });
      if (!ours) continue;
      if (error) registerFailed_[app->root] = true;
      if (--addsLeft_[app->root] > 0) return;
      auto it = registering_.find(app->root);
      if (it == registering_.end()) return;
      if (registerFailed_[app->root]) {
        replyError(it->second.call, "org.bluez.Error.Failed", "A service could not be added");
      } else {
        sd_bus_reply_method_return(it->second.call, "");
      }
      registering_.erase(it);
      return;
    }
  }

  void peripheralManagerDidReceiveRead(BlePeripheralManager&, const BleAttRequest& request) override {
    const App* app = nullptr;
    const AppCharacteristic* c = appCharacteristic(request.serviceUuid, request.characteristicUuid, &app);
    if (c == nullptr) {
      server().respond(request.id, kBleAttAttributeNotFound);
      return;
    }
    uint64_t id = request.id;
    callClient(app->sender, c->path, kCharacteristic1, "ReadValue",
               [this, request](sd_bus_message* m) { return appendRequestOptions(m, request, nullptr); },
               [this, id](sd_bus_message* reply) {
                 int64_t result = attOf(reply, true);
                 Bytes value;
                 if (result == kBleAttSuccess) {
                   const void* data = nullptr;
                   size_t size = 0;
                   if (sd_bus_message_read_array(reply, 'y', &data, &size) >= 0 && size > 0) {
                     value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
                   }
                 }
                 server().respond(id, result, value);
               });
  }

  void peripheralManagerDidReceiveWrite(BlePeripheralManager&, const std::vector<BleAttRequest>& requests) override {
    for (const auto& request : requests) {
      const App* app = nullptr;
      const AppCharacteristic* c = appCharacteristic(request.serviceUuid, request.characteristicUuid, &app);
      if (c == nullptr) {
        server().respond(request.id, kBleAttAttributeNotFound);
        continue;
      }
      uint64_t id = request.id;
      Bytes value = request.value;
      // A write without response reaches the app as a "command"; the central waits for no answer.
      bool command = !request.needsResponse;
      callClient(app->sender, c->path, kCharacteristic1, "WriteValue",
                 [this, request, value, command](sd_bus_message* m) {
                   int r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
                   if (r >= 0) r = appendRequestOptions(m, request, command ? "command" : "request");
                   return r;
                 },
                 [this, id, command](sd_bus_message* reply) {
                   if (!command) server().respond(id, attOf(reply, false));
                 });
    }
  }

  void peripheralManagerCentralDidSubscribe(BlePeripheralManager&, const BleCentralInfo& central,
                                            const BleUuid& service, const BleUuid& characteristic) override {
    subscription(central, service, characteristic, true);
  }
  void peripheralManagerCentralDidUnsubscribe(BlePeripheralManager&, const BleCentralInfo& central,
                                              const BleUuid& service, const BleUuid& characteristic) override {
    subscription(central, service, characteristic, false);
  }
  void subscription(const BleCentralInfo&, const BleUuid& service, const BleUuid& characteristic, bool on) {
    const App* app = nullptr;
    const AppCharacteristic* c = appCharacteristic(service, characteristic, &app);
    if (c == nullptr) return;
    callClient(app->sender, c->path, kCharacteristic1, on ? "StartNotify" : "StopNotify", {}, [](sd_bus_message*) {});
  }

  std::shared_ptr<VirtualAir> air_;
  std::string busAddress_;
  sd_bus* bus_ = nullptr;
  sd_event* event_ = nullptr;
  int wakeFd_ = -1;
  std::thread thread_;
  std::thread::id threadId_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  std::shared_ptr<Executor> executor_;
  std::shared_ptr<BleCentralManager> central_;
  std::map<std::string, Interfaces> objects_;
  std::map<std::string, Device> devices_;
  // Manufacturer data of other companies that peripherals advertise beside their own (by identifier).
  std::map<std::string, std::map<uint16_t, Bytes>> extraManufacturer_;
  std::vector<std::string> filterTexts_;  // the UUIDs of the last discovery filter, as they were written
};

BluezStandIn::BluezStandIn(std::shared_ptr<VirtualAir> air, std::string busAddress)
    : core_(std::make_shared<BluezStandInCore>(std::move(air), std::move(busAddress))) {
  core_->start();
}

BluezStandIn::~BluezStandIn() { core_->stop(); }

std::string BluezStandIn::addressOf(const std::string& identifier) {
  std::string hex;
  for (char c : identifier) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  while (hex.size() < 12) hex.insert(hex.begin(), '0');
  hex = hex.substr(hex.size() - 12);
  // A random static address: the two top bits of its first byte are set.
  static const char* kDigits = "0123456789ABCDEF";
  int first = std::stoi(hex.substr(0, 2), nullptr, 16) | 0xC0;
  std::string address;
  address.push_back(kDigits[first >> 4]);
  address.push_back(kDigits[first & 0xF]);
  for (size_t i = 2; i < 12; i += 2) {
    address.push_back(':');
    address.append(hex.substr(i, 2));
  }
  return address;
}

void BluezStandIn::sync() {
  core_->run([core = core_.get()] { core->refresh(); });
}

int BluezStandIn::callsInFlight() const { return core_->callsInFlight(); }

uint64_t BluezStandIn::activity() const { return core_->activity_.load(); }

void BluezStandIn::dropBus() {
  core_->run([core = core_.get()] {
    core->disconnectBus();
    for (auto& [id, d] : core->devices_) {
      if (d.phase != BluezStandInCore::Device::Phase::idle) core->central_->cancelPeripheralConnection(d.handle);
    }
  });
}

void BluezStandIn::restoreBus() {
  core_->run([core = core_.get()] { core->connectBus(); });
}

void BluezStandIn::failNext(const std::string& member, const std::string& name, const std::string& message) {
  core_->run([core = core_.get(), member, name, message] {
    if (name.empty()) {
      core->failures_.erase(member);
    } else {
      core->failures_[member] = {name, message.empty() ? name : message};
    }
  });
}

void BluezStandIn::addManufacturerData(const std::string& identifier, uint16_t company, Bytes data) {
  core_->run([core = core_.get(), identifier, company, data] { core->extraManufacturer_[identifier][company] = data; });
}

void BluezStandIn::setPowerState(const std::string& state) {
  core_->run([core = core_.get(), state] { core->setProps(kAdapterPath, kAdapter1, {{"PowerState", string(state)}}); });
}

void BluezStandIn::announceDiscovering(bool discovering) {
  core_->run([core = core_.get(), discovering] {
    core->setProps(kAdapterPath, kAdapter1, {{"Discovering", boolean(discovering)}}, {"Discovering"});
  });
}

void BluezStandIn::endNotifications(const std::string& identifier) {
  core_->run([core = core_.get(), identifier] {
    auto* d = core->deviceByIdentifier(identifier);
    if (d == nullptr) return;
    for (auto& [path, r] : d->characteristics) {
      if (!r.characteristic->isNotifying()) continue;
      d->handle->setNotifyValue(false, r.characteristic);
      core->setProps(path, kCharacteristic1, {{"Notifying", boolean(false)}});
    }
  });
}

void BluezStandIn::removeAdapter() {
  core_->run([core = core_.get()] { core->removeObject(kAdapterPath); });
}

std::vector<std::string> BluezStandIn::discoveryFilterUuids() {
  std::vector<std::string> texts;
  core_->run([core = core_.get(), &texts] { texts = core->filterTexts_; });
  return texts;
}

}  // namespace vanyx::testbed
