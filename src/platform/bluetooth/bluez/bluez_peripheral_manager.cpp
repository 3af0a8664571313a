/*
 * Publishes a GATT server and an advertisement to BlueZ over D-Bus and carries the traffic between
 * BlueZ and the app's delegate. The owner's calls check and change the shared state under the
 * mutex, then queue the bus work on the client; registration makes BlueZ read the object tree back
 * through onMethod. Reads and writes that need the app are parked in pending_ until respond()
 * answers them, and delegate events leave through the executor. The registration flags, the
 * advertising round, the payload and the last central are used without the mutex from queued work
 * and bus callbacks, so new code should touch them only there.
 */
#include "platform/bluetooth/bluez/bluez_peripheral_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_client.h"
#include "platform/bluetooth/bluez/bluez_values.h"

namespace vanyx::bluez {
namespace {

constexpr const char* kGattService = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
constexpr const char* kGattDescriptor = "org.bluez.GattDescriptor1";
constexpr const char* kAdvertisement = "org.bluez.LEAdvertisement1";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Goes through the 128-bit form, so a short UUID and its full equivalent yield the same text.
std::string lowerUuid(const BleUuid& uuid) {
  std::string text = BleUuid::from128(uuid.full128()).uuidString();
  // The cast matters: std::tolower is undefined for a negative char value.
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Each bit is tested by itself, so a characteristic can carry several flags, such as read, notify
// and encrypt-read together. The encryption flags come from the permissions, the others from the
// properties.
std::vector<std::string> flagsFor(const BleMutableCharacteristic& c) {
  std::vector<std::string> flags;
  if (c.properties & kBlePropertyBroadcast) flags.push_back("broadcast");
  if (c.properties & kBlePropertyRead) flags.push_back("read");
  if (c.properties & kBlePropertyWriteWithoutResponse) flags.push_back("write-without-response");
  if (c.properties & kBlePropertyWrite) flags.push_back("write");
  if (c.properties & kBlePropertyNotify) flags.push_back("notify");
  if (c.properties & kBlePropertyIndicate) flags.push_back("indicate");
  if (c.permissions & kBlePermissionReadEncryptionRequired) flags.push_back("encrypt-read");
  if (c.permissions & kBlePermissionWriteEncryptionRequired) flags.push_back("encrypt-write");
  return flags;
}

// The D-Bus error a GATT server answers BlueZ with for an ATT result.
std::pair<std::string, std::string> errorForAtt(int64_t code) {
  switch (code) {
    case kBleAttReadNotPermitted:
    case kBleAttWriteNotPermitted:
      return {"org.bluez.Error.NotPermitted", "Not permitted"};
    case kBleAttInsufficientAuthorization:
      return {"org.bluez.Error.NotAuthorized", "Not authorized"};
    case kBleAttInvalidOffset:
      return {"org.bluez.Error.InvalidOffset", "Invalid offset"};
    case kBleAttInvalidAttributeValueLength:
      return {"org.bluez.Error.InvalidValueLength", "Invalid value length"};
    case kBleAttRequestNotSupported:
      return {"org.bluez.Error.NotSupported", "Not supported"};
    default: {
      // Codes without a D-Bus error of their own travel as hex text of the low byte: 14 becomes
      // "0x0e". Four characters and the terminator fit the buffer.
      char text[8];
      std::snprintf(text, sizeof text, "0x%02x", unsigned(code & 0xFF));
      return {"org.bluez.Error.Failed", text};
    }
  }
}

// Writes a variant holding a string array. Here and in the other append helpers, r keeps the first
// negative result and every later step is skipped, so the caller needs to check only the final
// value.
int appendStrings(sd_bus_message* m, const std::vector<std::string>& list) {
  int r = sd_bus_message_open_container(m, 'v', "as");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  for (const auto& s : list) {
    if (r >= 0) r = sd_bus_message_append(m, "s", s.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Writes a variant holding a byte array. An empty value still produces a valid, empty array.
int appendBytes(sd_bus_message* m, const Bytes& value) {
  int r = sd_bus_message_open_container(m, 'v', "ay");
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

void replyError(sd_bus_message* call, const std::string& name, const std::string& text) {
  // The error only borrows both pointers, so name and text must outlive the reply call. The
  // reference to `call` stays with the caller.
  sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(name.c_str(), text.c_str());
  sd_bus_reply_method_error(call, &error);
}

VanyxError refused(std::string message) { return makeBleError(kBleErrorInvalidParameters, std::move(message)); }

// User data of the bus slot. Being weak, it lets the manager be destroyed while the slot still
// exists.
struct WeakManager {
  std::weak_ptr<BluezPeripheralManager> manager;
};

}  // namespace

// The id keeps the object paths of several managers apart: id 3 gives "/com/vanyx/ble/server3",
// and every service, characteristic and advertisement path starts with it.
BluezPeripheralManager::BluezPeripheralManager(std::shared_ptr<BluezClient> client,
                                               std::weak_ptr<BlePeripheralManagerDelegate> delegate,
                                               std::shared_ptr<Executor> executor, uint64_t id)
    : client_(std::move(client)),
      executor_(std::move(executor)),
      root_("/com/vanyx/ble/server" + std::to_string(id)),
      delegate_(std::move(delegate)) {}

BluezPeripheralManager::~BluezPeripheralManager() {
  // What BlueZ holds of this manager goes with it; the slots' user data is a weak handle, so a call on its
  // way meanwhile finds nobody.
  client_->work([client = client_.get(), root = root_, objects = objects_, registered = registered_,
                 advertised = advertisementExported_] {
    // This runs when the manager may already be gone, so the closure works on copies of the
    // members and must not capture `this`.
    std::string adapter = client->adapterPath();
    if (registered) {
      client->call(adapter, "org.bluez.GattManager1", "UnregisterApplication",
                   [root](sd_bus_message* m) { return sd_bus_message_append(m, "o", root.c_str()); },
                   [](sd_bus_message*) {});
    }
    if (advertised) {
      std::string path = root + "/advertisement";
      client->call(adapter, "org.bluez.LEAdvertisingManager1", "UnregisterAdvertisement",
                   [path](sd_bus_message* m) { return sd_bus_message_append(m, "o", path.c_str()); },
                   [](sd_bus_message*) {});
    }
    // Releasing the slot also runs its destroy callback, which deletes the WeakManager.
    if (objects) sd_bus_slot_unref(objects);
  });
  // Gives up the references that answerLater() took. These calls get no reply from here.
  for (auto& [id, pending] : pending_) sd_bus_message_unref(pending.call);
  // The cast comes before the minus sign because size() is unsigned: with two pending requests
  // this must pass -2, not a wrapped value.
  client_->requestsHeld(-int64_t(pending_.size()));
}

BleManagerState BluezPeripheralManager::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
bool BluezPeripheralManager::isAdvertising() const {
  std::lock_guard lock(mutex_);
  return advertising_;
}
void BluezPeripheralManager::setDelegate(std::weak_ptr<BlePeripheralManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
std::shared_ptr<BlePeripheralManagerDelegate> BluezPeripheralManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void BluezPeripheralManager::setReportedState(BleManagerState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
  // Any state other than powered on ends advertising, so a later startAdvertising() isn't refused
  // as already advertising.
  if (state != BleManagerState::poweredOn) advertising_ = false;
}

// The closure keeps the manager alive until the event has run. The delegate is looked up at that
// moment, so one set in the meantime receives the event, and with none the event is dropped. The
// mutex is free again before the delegate is called, so the delegate may call back into the
// manager.
void BluezPeripheralManager::tell(std::function<void(BlePeripheralManagerDelegate&, BlePeripheralManager&)> event) {
  executor_->async([self = shared_from_this(), event = std::move(event)] {
    if (auto d = self->delegate()) event(*d, *self);
  });
}

void BluezPeripheralManager::exportTree(sd_bus* bus) {
  // Safe to repeat: once the slot exists nothing happens, and without a connection the next caller
  // tries again.
  if (objects_ != nullptr || bus == nullptr) return;
  auto* holder = new WeakManager{weak_from_this()};
  // A fallback handler receives calls for the root and every path below it, so services can come
  // and go without adding or removing bus objects. onMethod sorts the calls by path.
  int r = sd_bus_add_fallback(
      bus, &objects_, root_.c_str(),
      [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        // The strong reference holds the manager for the whole call. Returning 0 when it is gone
        // tells sd-bus that the call was not handled here.
        auto manager = static_cast<WeakManager*>(userdata)->manager.lock();
        return manager ? manager->onMethod(m) : 0;
      },
      holder);
  if (r < 0) {
    // Without a slot no destroy callback will ever run, so the holder has to be freed here.
    delete holder;
    objects_ = nullptr;
    return;
  }
  // From here the slot owns the holder and deletes it when the slot itself is freed.
  sd_bus_slot_set_destroy_callback(objects_, [](void* p) { delete static_cast<WeakManager*>(p); });
}

// ---- advertising ----

void BluezPeripheralManager::startAdvertising(const BleAdvertisingPayload& payload) {
  std::optional<VanyxError> error;
  {
    // Testing and setting the flag under one lock means that of two simultaneous starts only one
    // goes on; the other is told that advertising is already on.
    std::lock_guard lock(mutex_);
    if (state_ != BleManagerState::poweredOn) {
      error = makeBleError(kBleErrorUnknown, "Bluetooth is not powered on.");
    } else if (advertising_) {
      error = makeBleError(kBleErrorAlreadyAdvertising, "The peripheral manager is already advertising.");
    } else {
      advertising_ = true;
    }
  }
  if (error) {
    tell([error](auto& d, auto& m) { d.peripheralManagerDidStartAdvertising(m, error); });
    return;
  }
  client_->work([self = shared_from_this(), payload] {
    // The payload and the exported tree must be in place before the registration, because BlueZ
    // answers it by reading the advertisement's properties back through onMethod.
    self->payload_ = payload;
    self->exportTree(self->client_->connection());
    // Set before BlueZ has answered, so that a stop queued in the meantime still sends the
    // unregister call.
    self->advertisementExported_ = true;
    // Each start and each stop takes a new number. Start, stop, start gives 1, 2, 3: the answer to
    // the first start carries 1, finds 3 and is recognised as outdated.
    const uint64_t round = ++self->advertisingRound_;
    std::string path = self->root_ + "/advertisement";
    self->client_->call(
        self->client_->adapterPath(), "org.bluez.LEAdvertisingManager1", "RegisterAdvertisement",
        [path](sd_bus_message* m) {
          int r = sd_bus_message_append(m, "o", path.c_str());
          // A count of 0 appends an empty options dictionary, which the method's signature
          // requires.
          if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
          return r;
        },
        [self, round](sd_bus_message* reply) {
          // A stop (and maybe a new start) came before BlueZ answered: BlueZ fails a registration that is
          // unregistered before it completes. That start was taken and then ended by its own stop, so it is
          // answered as started, and its answer leaves the state of the advertisement after it alone.
          if (round != self->advertisingRound_) {
            self->tell([](auto& d, auto& m) { d.peripheralManagerDidStartAdvertising(m, std::nullopt); });
            return;
          }
          std::optional<VanyxError> error;
          // A null reply is handled as a lost connection, so the delegate gets an answer in that
          // case too.
          if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr)) {
            const sd_bus_error* e = reply ? sd_bus_message_get_error(reply) : nullptr;
            error = errorFromDBus(e && e->name ? e->name : "org.freedesktop.DBus.Error.Disconnected",
                                  e && e->message ? e->message : "", false, false);
            // Nothing is registered after a failure. Clearing this keeps a later stop from
            // unregistering it, and clearing advertising_ below lets the owner start again.
            self->advertisementExported_ = false;
            std::lock_guard lock(self->mutex_);
            self->advertising_ = false;
          }
          self->tell([error](auto& d, auto& m) { d.peripheralManagerDidStartAdvertising(m, error); });
        });
  });
}

void BluezPeripheralManager::stopAdvertising() {
  {
    std::lock_guard lock(mutex_);
    advertising_ = false;
  }
  client_->work([self = shared_from_this()] {
    // Raised even when nothing is exported, so that the answer of any earlier start counts as
    // outdated.
    ++self->advertisingRound_;
    // Makes a repeated stop harmless: only the first one after a start sends the unregister call,
    // whose reply is ignored.
    if (!self->advertisementExported_) return;
    self->advertisementExported_ = false;
    std::string path = self->root_ + "/advertisement";
    self->client_->call(self->client_->adapterPath(), "org.bluez.LEAdvertisingManager1", "UnregisterAdvertisement",
                        [path](sd_bus_message* m) { return sd_bus_message_append(m, "o", path.c_str()); },
                        [](sd_bus_message*) {});
  });
}

// ---- the GATT server ----

void BluezPeripheralManager::addService(const BleMutableService& service) {
  std::optional<VanyxError> error;
  if (state() != BleManagerState::poweredOn) error = makeBleError(kBleErrorUnknown, "Bluetooth is not powered on.");
  for (const auto& c : service.characteristics) {
    bool changing = c.properties & (kBlePropertyWrite | kBlePropertyWriteWithoutResponse | kBlePropertyNotify |
                                    kBlePropertyIndicate);
    // A fixed value is served by onMethod without asking the app, so it can't be combined with a
    // way to change it. Read-only with a value passes; read and notify with a value is refused.
    if (c.value && (changing || (c.permissions & kBlePermissionWriteable))) {
      error = refused("A fixed value is allowed only on a characteristic that is neither written nor notified.");
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : services_) {
      if (!error && s.definition.uuid == service.uuid) error = refused("A service of that UUID is already published.");
    }
    if (!error) {
      // The counter never goes back, so a path isn't used twice: after /service1 is removed the
      // next service is /service2. Characteristics are numbered from 1 within their service.
      Service added{service, root_ + "/service" + std::to_string(++serviceCounter_), {}};
      int index = 0;
      for (const auto& c : service.characteristics) {
        added.characteristics.push_back({c, added.path + "/char" + std::to_string(++index), false, c.value.value_or(Bytes{})});
      }
      services_.push_back(std::move(added));
    }
  }
  if (error) {
    tell([service, error](auto& d, auto& m) { d.peripheralManagerDidAddService(m, service, error); });
    return;
  }
  client_->work([self = shared_from_this(), service] {
    self->exportTree(self->client_->connection());
    self->reregister([self, service](std::optional<VanyxError> error) {
      if (error) {
        std::lock_guard lock(self->mutex_);
        auto& list = self->services_;
        // Erases by UUID rather than by position, because other services may have been added or
        // removed while the registration was on its way.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Service& s) { return s.definition.uuid == service.uuid; }),
                   list.end());
      }
      self->tell([service, error](auto& d, auto& m) { d.peripheralManagerDidAddService(m, service, error); });
    });
  });
}

void BluezPeripheralManager::removeService(const BleUuid& serviceUuid) {
  {
    std::lock_guard lock(mutex_);
    auto before = services_.size();
    services_.erase(std::remove_if(services_.begin(), services_.end(),
                                   [&](const Service& s) { return s.definition.uuid == serviceUuid; }),
                    services_.end());
    // An unknown UUID changes nothing, so BlueZ isn't bothered with a new registration.
    if (before == services_.size()) return;
  }
  // The empty callback means that the owner isn't told how the new registration went.
  client_->work([self = shared_from_this()] { self->reregister([](std::optional<VanyxError>) {}); });
}

void BluezPeripheralManager::removeAllServices() {
  {
    std::lock_guard lock(mutex_);
    if (services_.empty()) return;
    services_.clear();
  }
  client_->work([self = shared_from_this()] { self->reregister([](std::optional<VanyxError>) {}); });
}

// BlueZ reads an application's tree when it is registered, so a changed tree is registered again. Changes
// made while a cycle is on its way are registered by the next one, so two registrations never cross.
void BluezPeripheralManager::reregister(std::function<void(std::optional<VanyxError>)> done) {
  // Several changes during one cycle share the next: if three callbacks are waiting when it
  // starts, a single registration answers all three.
  waiting_.push_back(std::move(done));
  if (!registering_) registrationCycle();
}

// One cycle takes over the waiting callbacks, unregisters the old tree if there is one, registers
// the current tree and reports the outcome. `registering_` stays true from start to finish, and
// reregister() relies on that to keep a second cycle from starting.
void BluezPeripheralManager::registrationCycle() {
  registering_ = true;
  // `finish` is copied into several callbacks; the shared pointer lets all copies refer to one
  // list instead of duplicating it.
  auto dones = std::make_shared<std::vector<std::function<void(std::optional<VanyxError>)>>>(std::move(waiting_));
  waiting_.clear();
  std::string adapter = client_->adapterPath();
  std::string root = root_;
  auto self = shared_from_this();
  // Every path of the cycle must end here exactly once, since this clears registering_ and picks
  // up the changes that arrived in the meantime. All callbacks of the batch receive the same
  // result.
  auto finish = [self, dones](std::optional<VanyxError> error) {
    self->registering_ = false;
    for (auto& done : *dones) done(error);
    if (!self->waiting_.empty()) self->registrationCycle();
  };
  auto registerNow = [self, adapter, root, finish] {
    bool empty;
    {
      std::lock_guard lock(self->mutex_);
      empty = self->services_.empty();
    }
    // With no services left there is nothing to register. Removing the last one thus ends with the
    // unregister call and counts as success.
    if (empty) {
      finish(std::nullopt);
      return;
    }
    self->client_->call(
        adapter, "org.bluez.GattManager1", "RegisterApplication",
        [root](sd_bus_message* m) {
          int r = sd_bus_message_append(m, "o", root.c_str());
          if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
          return r;
        },
        [self, finish](sd_bus_message* reply) {
          if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr)) {
            const sd_bus_error* e = reply ? sd_bus_message_get_error(reply) : nullptr;
            finish(errorFromDBus(e && e->name ? e->name : "org.freedesktop.DBus.Error.Disconnected",
                                 e && e->message ? e->message : "", false, false));
            return;
          }
          // Set only after BlueZ has confirmed, so it tells the next cycle and the destructor
          // whether there is something to unregister.
          self->registered_ = true;
          finish(std::nullopt);
        });
  };
  if (!registered_) {
    registerNow();
    return;
  }
  registered_ = false;
  // The new registration waits for this answer but ignores its content, so a failed unregister
  // doesn't stop the cycle.
  client_->call(adapter, "org.bluez.GattManager1", "UnregisterApplication",
                [root](sd_bus_message* m) { return sd_bus_message_append(m, "o", root.c_str()); },
                [registerNow](sd_bus_message*) { registerNow(); });
}

// Takes no lock: the caller must hold mutex_ and may use the returned pointers only while holding
// it, because adding or removing a service can move or destroy the elements. `service` is optional
// and is left untouched when nothing matches.
BluezPeripheralManager::Characteristic* BluezPeripheralManager::characteristicAt(const std::string& path,
                                                                                Service** service) {
  for (auto& s : services_) {
    for (auto& c : s.characteristics) {
      if (c.path == path) {
        if (service) *service = &s;
        return &c;
      }
    }
  }
  return nullptr;
}

// Writes the property dictionary of one object. It reads services_ without locking because
// appendManagedObjects() calls it with mutex_ already held, so every caller must hold it. A path
// or interface that matches nothing yields an empty dictionary, not an error.
int BluezPeripheralManager::appendProperties(sd_bus_message* m, const std::string& path, const std::string& interface) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  // Writes one name and value pair. `value` must append a complete variant and return the sd-bus
  // result; it isn't called once an earlier step has failed.
  auto entry = [&](const char* name, auto&& value) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", name);
    if (r >= 0) r = value();
    if (r >= 0) r = sd_bus_message_close_container(m);
  };
  if (interface == kAdvertisement) {
    BleAdvertisementData data = payload_.toAdvertisementData();
    entry("Type", [&] { return sd_bus_message_append(m, "v", "s", payload_.beacon ? "broadcast" : "peripheral"); });
    std::vector<std::string> uuids;
    for (const auto& u : data.serviceUuids) uuids.push_back(lowerUuid(u));
    if (!uuids.empty()) entry("ServiceUUIDs", [&] { return appendStrings(m, uuids); });
    // The first two bytes are the company identifier, low byte first: 34 12 05 (hex) gives the key
    // 0x1234 and the one-byte payload 05. With fewer than two bytes there is no identifier, so the
    // property is left out.
    if (data.manufacturerData && data.manufacturerData->size() >= 2) {
      const Bytes& md = *data.manufacturerData;
      uint16_t company = uint16_t(md[0] | (md[1] << 8));
      Bytes rest(md.begin() + 2, md.end());
      entry("ManufacturerData", [&] {
        // BlueZ expects a dictionary from company identifier to a variant of bytes, itself wrapped
        // in a variant; the three closes below match the three opens.
        int e = sd_bus_message_open_container(m, 'v', "a{qv}");
        if (e >= 0) e = sd_bus_message_open_container(m, 'a', "{qv}");
        if (e >= 0) e = sd_bus_message_open_container(m, 'e', "qv");
        if (e >= 0) e = sd_bus_message_append(m, "q", company);
        if (e >= 0) e = appendBytes(m, rest);
        if (e >= 0) e = sd_bus_message_close_container(m);
        if (e >= 0) e = sd_bus_message_close_container(m);
        if (e >= 0) e = sd_bus_message_close_container(m);
        return e;
      });
    }
    if (data.localName) entry("LocalName", [&] { return sd_bus_message_append(m, "v", "s", data.localName->c_str()); });
  } else {
    for (const auto& s : services_) {
      if (interface == kGattService && s.path == path) {
        entry("UUID", [&] { return sd_bus_message_append(m, "v", "s", lowerUuid(s.definition.uuid).c_str()); });
        entry("Primary", [&] { return sd_bus_message_append(m, "v", "b", s.definition.isPrimary ? 1 : 0); });
      }
      for (const auto& c : s.characteristics) {
        if (interface == kGattCharacteristic && c.path == path) {
          entry("UUID", [&] { return sd_bus_message_append(m, "v", "s", lowerUuid(c.definition.uuid).c_str()); });
          entry("Service", [&] { return sd_bus_message_append(m, "v", "o", s.path.c_str()); });
          entry("Flags", [&] { return appendStrings(m, flagsFor(c.definition)); });
          entry("Value", [&] { return appendBytes(m, c.value); });
          entry("Notifying", [&] { return sd_bus_message_append(m, "v", "b", c.notifying ? 1 : 0); });
        }
        for (size_t k = 0; k < c.definition.descriptors.size(); ++k) {
          const auto& d = c.definition.descriptors[k];
          // Descriptors store no path; it is built from their position, so the first one is
          // /desc1. appendManagedObjects() and the descriptor read in onMethod use the same
          // formula, and all three must change together.
          if (interface == kGattDescriptor && c.path + "/desc" + std::to_string(k + 1) == path) {
            entry("UUID", [&] { return sd_bus_message_append(m, "v", "s", lowerUuid(d.uuid).c_str()); });
            entry("Characteristic", [&] { return sd_bus_message_append(m, "v", "o", c.path.c_str()); });
            entry("Flags", [&] { return appendStrings(m, {"read"}); });
            entry("Value", [&] { return appendBytes(m, d.value); });
          }
        }
      }
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Builds the answer from which BlueZ learns the whole application. Each object is listed with one
// interface, and the advertisement isn't part of the list.
int BluezPeripheralManager::appendManagedObjects(sd_bus_message* m) {
  int r = sd_bus_message_open_container(m, 'a', "{oa{sa{sv}}}");
  auto object = [&](const std::string& path, const char* interface) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
    if (r >= 0) r = sd_bus_message_append(m, "o", path.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", interface);
    if (r >= 0) r = appendProperties(m, path, interface);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  };
  // Held over the whole walk, so the reply shows one consistent tree even if the owner is changing
  // services.
  std::lock_guard lock(mutex_);
  for (const auto& s : services_) {
    object(s.path, kGattService);
    for (const auto& c : s.characteristics) {
      object(c.path, kGattCharacteristic);
      for (size_t k = 0; k < c.definition.descriptors.size(); ++k) {
        object(c.path + "/desc" + std::to_string(k + 1), kGattDescriptor);
      }
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Reads the options dictionary at the message's current position, so any arguments before it must
// already be consumed. It starts from the last known central and overwrites only what the options
// supply, then remembers the result for StartNotify, StopNotify and updateValue().
BleCentralInfo BluezPeripheralManager::centralOf(sd_bus_message* call, size_t* offset) {
  BleCentralInfo central = lastCentral_;
  DBusValue options;
  if (readValue(call, options) && options.kind == DBusValue::Kind::dict) {
    if (const DBusValue* device = options.find("device")) {
      if (auto path = device->asString()) {
        if (auto address = client_->addressOfDevice(*path)) {
          central.identifier = identifierFromAddress(*address).value_or(central.identifier);
        }
      }
    }
    if (const DBusValue* mtu = options.find("mtu")) {
      // Notifications lose the same three header bytes as writes: an MTU of 185 allows 182. Values
      // outside 23 to 517 are ignored and the earlier length stays.
      if (auto n = mtu->asInteger(); n && *n >= 23 && *n <= 517) central.maximumUpdateValueLength = size_t(*n) - 3;
    }
    if (const DBusValue* at = options.find("offset")) {
      // A missing or negative offset leaves the caller's value unchanged.
      if (auto n = at->asInteger(); n && *n >= 0 && offset) *offset = size_t(*n);
    }
  }
  lastCentral_ = central;
  return central;
}

// Parks a call until the app responds. The entry must be in pending_ before the delegate is told,
// because the delegate may call respond() straight away with this id.
void BluezPeripheralManager::answerLater(sd_bus_message* call, BleAttRequest request, bool isRead) {
  {
    std::lock_guard lock(mutex_);
    request.id = nextRequest_++;
    // The extra reference keeps the message alive after onMethod returns. It is released by
    // respond(), stackGone() or the destructor, whichever takes the entry.
    pending_[request.id] = {sd_bus_message_ref(call), isRead};
  }
  client_->requestsHeld(1);
  if (isRead) {
    tell([request](auto& d, auto& m) { d.peripheralManagerDidReceiveRead(m, request); });
  } else {
    tell([request](auto& d, auto& m) { d.peripheralManagerDidReceiveWrite(m, {request}); });
  }
}

// Serves every call below the root. Returning 1 tells sd-bus that the message is dealt with, 0
// lets it look further, and a negative errno makes it send the error reply.
int BluezPeripheralManager::onMethod(sd_bus_message* m) {
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
  std::string interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
  std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
  // Only the stack may drive the server: calls from any other peer are refused.
  const char* sender = sd_bus_message_get_sender(m);
  if (!client_->isStack(sender ? sender : "")) {
    replyError(m, "org.freedesktop.DBus.Error.AccessDenied", "Only org.bluez may use this object");
    return 1;
  }
  if (interface == "org.freedesktop.DBus.ObjectManager" && member == "GetManagedObjects" && path == root_) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    // Sending takes its own reference where it needs one, so the reply is released below whether
    // or not it was sent.
    if (appendManagedObjects(reply) >= 0) sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return 1;
  }
  if (interface == kPropertiesInterface && (member == "GetAll" || member == "Get")) {
    const char* asked = nullptr;
    if (sd_bus_message_read(m, "s", &asked) < 0 || asked == nullptr) return -EINVAL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    int r;
    {
      std::lock_guard lock(mutex_);
      r = appendProperties(reply, path, asked);
    }
    if (r >= 0) sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return 1;
  }
  // BlueZ has dropped the advertisement by itself. Clearing both flags allows a new start and
  // keeps a later stop from unregistering what is already gone. The delegate isn't told.
  if (interface == kAdvertisement && member == "Release") {
    {
      std::lock_guard lock(mutex_);
      advertising_ = false;
    }
    advertisementExported_ = false;
    sd_bus_reply_method_return(m, "");
    return 1;
  }
  if (interface == kGattDescriptor && member == "ReadValue") {
    // Stays locked until the reply is built, because `v` refers directly into services_.
    std::lock_guard lock(mutex_);
    for (const auto& s : services_) {
      for (const auto& c : s.characteristics) {
        for (size_t k = 0; k < c.definition.descriptors.size(); ++k) {
          if (c.path + "/desc" + std::to_string(k + 1) != path) continue;
          const Bytes& v = c.definition.descriptors[k].value;
          sd_bus_message* reply = nullptr;
          if (sd_bus_message_new_method_return(m, &reply) >= 0 &&
              sd_bus_message_append_array(reply, 'y', v.data(), v.size()) >= 0) {
            sd_bus_send(nullptr, reply, nullptr);
          }
          // If creating the reply failed, the pointer is still null, which sd_bus_message_unref
          // accepts.
          sd_bus_message_unref(reply);
          return 1;
        }
      }
    }
    replyError(m, "org.bluez.Error.Failed", "No such descriptor");
    return 1;
  }
  // The other interfaces have been dealt with above, so from here on only characteristic methods
  // are accepted.
  if (interface != kGattCharacteristic) {
    replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
    return 1;
  }
  BleAttRequest request;
  std::optional<Bytes> fixed;
  bool found = false;
  bool notifying = false;
  {
    // Copies what the rest needs and lets go of the lock: answerLater() locks the same mutex, so
    // holding it further would deadlock.
    std::lock_guard lock(mutex_);
    Service* service = nullptr;
    if (Characteristic* c = characteristicAt(path, &service)) {
      found = true;
      request.serviceUuid = service->definition.uuid;
      request.characteristicUuid = c->definition.uuid;
      fixed = c->definition.value;
      notifying = c->notifying;
    }
  }
  if (!found) {
    replyError(m, "org.bluez.Error.Failed", "No such characteristic");
    return 1;
  }
  if (member == "ReadValue") {
    request.central = centralOf(m, &request.offset);
    if (fixed) {
      // The range test comes first because an iterator past the end would be undefined. With a
      // five-byte value, offset 2 returns three bytes, offset 5 returns an empty value, and offset
      // 6 gets the error below.
      Bytes v = request.offset <= fixed->size() ? Bytes(fixed->begin() + long(request.offset), fixed->end()) : Bytes{};
      if (request.offset > fixed->size()) {
        replyError(m, "org.bluez.Error.InvalidOffset", "Invalid offset");
        return 1;
      }
      sd_bus_message* reply = nullptr;
      if (sd_bus_message_new_method_return(m, &reply) >= 0 &&
          sd_bus_message_append_array(reply, 'y', v.data(), v.size()) >= 0) {
        sd_bus_send(nullptr, reply, nullptr);
      }
      sd_bus_message_unref(reply);
      return 1;
    }
    answerLater(m, request, true);
    return 1;
  }
  if (member == "WriteValue") {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) {
      replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
      return 1;
    }
    // Copies the bytes, because `data` points into the message and the request outlives this call.
    request.value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // The options tell a write without response ("command") from a request; peek before they are read.
    bool command = false;
    {
      // Goes back to the start of the message and steps over the value, which puts the options
      // next. The same is done again after the peek so that centralOf() can read them a second
      // time.
      sd_bus_message_rewind(m, 1);
      sd_bus_message_skip(m, "ay");
      DBusValue options;
      if (readValue(m, options)) {
        // Without a "type" entry the write counts as one that needs an answer.
        if (const DBusValue* type = options.find("type")) command = type->asString() == "command";
      }
      sd_bus_message_rewind(m, 1);
      sd_bus_message_skip(m, "ay");
    }
    request.central = centralOf(m, &request.offset);
    if (command) {
      // A write without response: BlueZ has already told the central nothing, and the app has no answer to give.
      request.needsResponse = false;
      // Answered at once and never put into pending_, so the app has nothing to respond to.
      sd_bus_reply_method_return(m, "");
      tell([request](auto& d, auto& mgr) { d.peripheralManagerDidReceiveWrite(mgr, {request}); });
      return 1;
    }
    answerLater(m, request, false);
    return 1;
  }
  if (member == "StartNotify" || member == "StopNotify") {
    bool on = member == "StartNotify";
    {
      std::lock_guard lock(mutex_);
      // Looked up again because the lock was released in between, and the service may have been
      // removed meanwhile.
      if (Characteristic* c = characteristicAt(path)) c->notifying = on;
    }
    sd_bus_reply_method_return(m, "");
    // Compares with the value copied earlier, so a repeated StartNotify is acknowledged but raises
    // no second subscribe event.
    if (on != notifying) {
      // BlueZ does not say which central subscribed: it is the one whose request came last (BlueZ notifies
      // every subscriber alike).
      BleCentralInfo central = lastCentral_;
      BleUuid service = request.serviceUuid;
      BleUuid characteristic = request.characteristicUuid;
      tell([on, central, service, characteristic](auto& d, auto& mgr) {
        if (on) {
          d.peripheralManagerCentralDidSubscribe(mgr, central, service, characteristic);
        } else {
          d.peripheralManagerCentralDidUnsubscribe(mgr, central, service, characteristic);
        }
      });
    }
    return 1;
  }
  replyError(m, "org.bluez.Error.NotSupported", "Not supported");
  return 1;
}

// Taking the entry out under the lock ensures that each request is answered only once: a second
// call with the same id returns false, as does one after stackGone(). True means that the answer
// is queued, not that it has arrived.
bool BluezPeripheralManager::respond(uint64_t requestId, int64_t attResult, const Bytes& value) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(requestId);
    if (it == pending_.end()) return false;
    pending = it->second;
    pending_.erase(it);
  }
  client_->requestsHeld(-1);
  // The reference held by the pending entry passes to this closure, which releases it after
  // replying. `value` is used only for a successful read.
  client_->work([call = pending.call, isRead = pending.isRead, attResult, value] {
    if (attResult != kBleAttSuccess) {
      auto [name, text] = errorForAtt(attResult);
      replyError(call, name, text);
    } else if (isRead) {
      sd_bus_message* reply = nullptr;
      if (sd_bus_message_new_method_return(call, &reply) >= 0 &&
          sd_bus_message_append_array(reply, 'y', value.data(), value.size()) >= 0) {
        sd_bus_send(nullptr, reply, nullptr);
      }
      sd_bus_message_unref(reply);
    } else {
      sd_bus_reply_method_return(call, "");
    }
    sd_bus_message_unref(call);
  });
  return true;
}

// Returns false when Bluetooth is off or the characteristic isn't published. True means only that
// the update is queued; the closure may still drop it for lack of a matching subscriber.
bool BluezPeripheralManager::updateValue(const Bytes& value, const BleUuid& serviceUuid,
                                         const BleUuid& characteristicUuid,
                                         const std::optional<std::vector<std::string>>& centralIdentifiers) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (state_ != BleManagerState::poweredOn) return false;
    for (auto& s : services_) {
      if (!(s.definition.uuid == serviceUuid)) continue;
      for (auto& c : s.characteristics) {
        if (c.definition.uuid == characteristicUuid) path = c.path;
      }
    }
  }
  if (path.empty()) return false;
  client_->work([self = shared_from_this(), path, value, centralIdentifiers] {
    // BlueZ sends a changed value to every subscriber; a value meant for others than the subscriber this
    // manager knows of is not sent.
    if (centralIdentifiers && std::find(centralIdentifiers->begin(), centralIdentifiers->end(),
                                        self->lastCentral_.identifier) == centralIdentifiers->end()) {
      return;
    }
    {
      std::lock_guard lock(self->mutex_);
      // Found by path once more, since the service may have been removed before this work ran; a
      // pointer kept from the first lookup could dangle.
      Characteristic* c = self->characteristicAt(path);
      // Without a subscriber the value isn't stored either, so the "Value" property keeps its
      // earlier content.
      if (c == nullptr || !c->notifying) return;
      c->value = value;
    }
    sd_bus* bus = self->client_->connection();
    if (bus == nullptr) return;
    sd_bus_message* m = nullptr;
    // BlueZ turns a change of the "Value" property into a notification or indication. The signal
    // carries the interface name, the changed properties and the names of invalidated ones.
    if (sd_bus_message_new_signal(bus, &m, path.c_str(), kPropertiesInterface, "PropertiesChanged") < 0) return;
    int r = sd_bus_message_append(m, "s", kGattCharacteristic);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "Value");
    if (r >= 0) r = appendBytes(m, value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    // No property is invalidated, but the empty array is part of the signal's signature and must
    // be present.
    if (r >= 0) r = sd_bus_message_append(m, "as", 0);
    if (r >= 0) sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
  });
  return true;
}

void BluezPeripheralManager::stackGone() {
  // A new owner of org.bluez knows nothing of this manager: the tree is registered again on the next change.
  registered_ = false;
  advertisementExported_ = false;
  std::map<uint64_t, Pending> pending;
  {
    std::lock_guard lock(mutex_);
    // Emptied under the lock, so a respond() arriving at the same time either takes its entry
    // first or finds none. The calls are dropped without a reply, as the process that made them is
    // gone.
    pending.swap(pending_);
    advertising_ = false;
    for (auto& s : services_) {
      // Subscriptions end with the old stack, and no unsubscribe event is raised for them.
      // updateValue() sends nothing until StartNotify comes again.
      for (auto& c : s.characteristics) c.notifying = false;
    }
  }
  for (auto& [id, p] : pending) sd_bus_message_unref(p.call);
  client_->requestsHeld(-int64_t(pending.size()));
}

}  // namespace vanyx::bluez
