// The host's own GATT server and advertisement: the applications and advertisement the SDK registers
// (GattManager1, LEAdvertisingManager1) go to the virtual peripheral manager, and the requests of the air's
// centrals come back to the SDK's exported objects.
#include "testbed/bluez/bluez_stand_in_core.h"

#include <algorithm>

#include "testbed/bluez/bluez_stand_in.h"

namespace vanyx::testbed {

using namespace bluez_stand_in_detail;

// The manager is made on first use and then kept. It is given this object weakly and calls back
// through the peripheralManager methods below.
BlePeripheralManager& BluezStandInCore::server() {
  if (!server_) server_ = air_->makePeripheralManager(weak_from_this(), executor_);
  return *server_;
}

// Turns the application's D-Bus reply into the ATT code for the central. A reply that is no error
// is success; an error name not listed ends as kBleAttUnlikelyError.
int64_t BluezStandInCore::attOf(sd_bus_message* reply, bool isRead) {
  if (!sd_bus_message_is_method_error(reply, nullptr)) return kBleAttSuccess;
  const sd_bus_error* e = sd_bus_message_get_error(reply);
  std::string name = e && e->name ? e->name : "";
  std::string text = e && e->message ? e->message : "";
  // ATT has separate codes for reading and writing where BlueZ has one name, hence isRead.
  if (name == "org.bluez.Error.NotPermitted") return isRead ? kBleAttReadNotPermitted : kBleAttWriteNotPermitted;
  if (name == "org.bluez.Error.NotAuthorized") return kBleAttInsufficientAuthorization;
  if (name == "org.bluez.Error.InvalidOffset") return kBleAttInvalidOffset;
  if (name == "org.bluez.Error.InvalidValueLength") return kBleAttInvalidAttributeValueLength;
  if (name == "org.bluez.Error.NotSupported") return kBleAttRequestNotSupported;
  // An application can name its own ATT code in the text of Failed: "0x80" has four characters,
  // the part after 0x is read as hex, and 128 is returned. Texts of another shape fall through to
  // the general error.
  if (name == "org.bluez.Error.Failed" && text.size() == 4 && text[0] == '0' && text[1] == 'x') {
    return std::stoi(text.substr(2), nullptr, 16);
  }
  return kBleAttUnlikelyError;
}

// Builds the same form of path that exportDevice() gives a device, so a central and a peripheral
// with one address share one path.
std::string BluezStandInCore::devicePathOf(const std::string& central) {
  std::string address = BluezStandIn::addressOf(central);
  std::replace(address.begin(), address.end(), ':', '_');
  return std::string(kAdapterPath) + "/dev_" + address;
}

// r carries the outcome along: after a failure the remaining steps are skipped and the negative
// code is returned to the caller.
int BluezStandInCore::appendRequestOptions(sd_bus_message* m, const BleAttRequest& request, const char* type) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  std::string device = devicePathOf(request.central.identifier);
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "device", "o", device.c_str());
  // The notification payload plus three bytes of ATT header: 182 gives an MTU of 185.
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "mtu", "q", uint16_t(request.central.maximumUpdateValueLength + 3));
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "offset", "q", uint16_t(request.offset));
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "link", "s", "LE");
  if (type != nullptr && r >= 0) r = sd_bus_message_append(m, "{sv}", "type", "s", type);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The first match in registration order wins. The result points into the App and is valid while
// that application is in apps_; owner is left as it was when nothing matches.
const BluezStandInCore::AppCharacteristic* BluezStandInCore::appCharacteristic(const BleUuid& service,
                                                                               const BleUuid& uuid, const App** owner) {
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
bool BluezStandInCore::readTree(sd_bus_message* m, App& app) {
  // One entry for each interface on each path, not for each path. The tree is first read flat,
  // because a characteristic may come in the message before the service it belongs to; the parents
  // are joined up below.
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
          // A value has to be consumed even when it is not wanted, or the exit below would not
          // stand at the end of the entry.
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
  // Sorted by path so that the services are added in an order that does not depend on the message.
  // The comparison is by text: service10 comes before service2.
  std::sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) { return a.path < b.path; });
  for (const auto& o : objects) {
    if (o.interface != kService1) continue;
    auto uuid = BleUuid::fromString(o.uuid);
    // A bad UUID in a service or in one of its characteristics fails the whole application, while
    // a descriptor with one is left out further down.
    if (!uuid) return false;
    BleMutableService service{*uuid, o.primary, {}};
    for (const auto& c : objects) {
      if (c.interface != kCharacteristic1 || c.parent != o.path) continue;
      auto cu = BleUuid::fromString(c.uuid);
      if (!cu) return false;
      BleMutableCharacteristic characteristic{*cu, 0, 0, std::nullopt, {}};
      for (const auto& f : c.flags) {
        // The comma operator puts both assignments under the one if: a flag sets the property the
        // central sees and the permission that lets the request through.
        if (f == "read") characteristic.properties |= kBlePropertyRead, characteristic.permissions |= kBlePermissionReadable;
        if (f == "write") characteristic.properties |= kBlePropertyWrite, characteristic.permissions |= kBlePermissionWriteable;
        if (f == "write-without-response") {
          characteristic.properties |= kBlePropertyWriteWithoutResponse;
          characteristic.permissions |= kBlePermissionWriteable;
        }
        // notify and indicate add no permission: a characteristic with notify alone can be
        // subscribed to but carries neither read nor write permission.
        if (f == "notify") characteristic.properties |= kBlePropertyNotify;
        if (f == "indicate") characteristic.properties |= kBlePropertyIndicate;
      }
      for (const auto& d : objects) {
        if (d.interface != "org.bluez.GattDescriptor1" || d.parent != c.path) continue;
        if (auto du = BleUuid::fromString(d.uuid)) characteristic.descriptors.push_back({*du, d.value});
      }
      service.characteristics.push_back(characteristic);
      // Kept beside the services to find the way back: appCharacteristic() maps a request's two
      // UUIDs to this object path.
      app.characteristics.push_back({c.path, *uuid, *cu});
    }
    app.services.push_back(std::move(service));
  }
  return true;
}

// Both sender and root must match, as two clients may use the same root path. An unknown pair does
// nothing, which lets RegisterApplication call this before each registration.
void BluezStandInCore::dropApp(const std::string& sender, const std::string& root) {
  for (auto it = apps_.begin(); it != apps_.end(); ++it) {
    if ((*it)->sender != sender || (*it)->root != root) continue;
    // The services leave the radio first, then the signal match goes, and the entry is erased last
    // since both steps read from it.
    for (const auto& s : (*it)->services) server().removeService(s.uuid);
    if ((*it)->match) sd_bus_slot_unref((*it)->match);
    apps_.erase(it);
    return;
  }
}

// A plain callback for sd-bus, so the object comes in through userdata. An application notifies by
// changing the Value property of its characteristic, and this turns that signal into an update for
// the subscribed centrals.
int BluezStandInCore::onAppSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* core = static_cast<BluezStandInCore*>(userdata);
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0 || std::string(interface) != kCharacteristic1) return 0;
  std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    // When Value does not hold a byte array the enter fails, and the entry is skipped like one
    // with another key.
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

int BluezStandInCore::serverMethod(sd_bus_message* m, const std::string& interface, const std::string& member) {
  std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
  const char* objectPath = nullptr;
  // The four methods handled here all start with an object path, so it is read once for them.
  if (sd_bus_message_read(m, "o", &objectPath) < 0 || objectPath == nullptr) {
    replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
    return 1;
  }
  std::string path = objectPath;
  if (interface == kGattManager1 && member == "RegisterApplication") {
    // Registering the same root again from the same sender replaces the earlier application
    // instead of failing, and its old services are off the radio before the new tree is read.
    dropApp(sender, path);
    if (auto earlier = registering_.find(path); earlier != registering_.end() && earlier->second.call) {
      replyError(earlier->second.call, "org.bluez.Error.InProgress", "Registered again before it was done");
    }
    // The call is held: the answer waits for the tree to be read and, when it has services, for
    // each of them to be added.
    registering_[path] = Held(m);
    callClient(sender, path, kObjectManagerInterface, "GetManagedObjects", {},
               [this, sender, path](sd_bus_message* reply) {
                 auto held = std::move(registering_[path]);
                 registering_.erase(path);
                 auto app = std::make_unique<App>();
                 app->sender = sender;
                 app->root = path;
                 // An unreadable tree drops the local App before anything was put in apps_ or on
                 // the radio, so there is nothing to undo.
                 if (sd_bus_message_is_method_error(reply, nullptr) || !readTree(reply, *app) || !held.call) {
                   if (held.call) replyError(held.call, "org.bluez.Error.Failed", "The application's tree is unreadable");
                   return;
                 }
                 // path_namespace takes in the root and all that lies below it, so one match
                 // covers all the characteristics of the application.
                 std::string rule = "type='signal',sender='" + sender +
                                    "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                                    "path_namespace='" + path + "'";
                 sd_bus_add_match(bus_, &app->match, rule.c_str(), &BluezStandInCore::onAppSignal, this);
                 // Counter and flag are set before the first addService(), as
                 // peripheralManagerDidAddService() uses both.
                 addsLeft_[path] = app->services.size();
                 registerFailed_[path] = false;
                 // Copied, because the next line moves app into apps_ and leaves the pointer null.
                 auto services = app->services;
                 apps_.push_back(std::move(app));
                 // No service means no add event, so the answer has to be given here.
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
    // Each registration and each unregistration starts a new round. If round 1 is still being read
    // when an unregistration makes it 2, the late reply compares 1 with 2 and is dropped.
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

void BluezStandInCore::advertise(sd_bus_message* reply) {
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
            // A UUID with a 16-bit form goes out in that form, which takes 2 bytes of an
            // advertisement in place of 16. One that cannot be parsed is left out.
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
            // Big-endian: the bytes 0x01 and 0x02 give 0x0102, or 258.
            beacon.major = uint16_t(b[18] << 8 | b[19]);
            beacon.minor = uint16_t(b[20] << 8 | b[21]);
            // A signed byte: 0xC5 is -59.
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
  // Notes which round this start serves, so peripheralManagerDidStartAdvertising() can tell a late
  // event for an older round from its own.
  startedRound_ = advertisingRound_;
  server().startAdvertising(payload);
}

void BluezStandInCore::peripheralManagerDidStartAdvertising(BlePeripheralManager&,
                                                            const std::optional<VanyxError>& error) {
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
  // Cleared so that a later UnregisterAdvertisement does not find it and reply a second time to an
  // answered call.
  advertising_.call = nullptr;
  advertising_ = Held();
  advertisingRegistered_ = true;
}

void BluezStandInCore::peripheralManagerDidAddService(BlePeripheralManager&, const BleMutableService& service,
                                                      const std::optional<VanyxError>& error) {
  for (const auto& app : apps_) {
    // The event names no application, so the owner is found by the service's UUID.
    bool ours = std::any_of(app->services.begin(), app->services.end(),
                            [&](const BleMutableService& s) { return s.uuid == service.uuid; });
    if (!ours) continue;
    if (error) registerFailed_[app->root] = true;
    // One answer for the whole application: with three services the first two events stop here. A
    // failure is remembered, so an error on the first still fails the call when the third arrives.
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

void BluezStandInCore::peripheralManagerDidReceiveRead(BlePeripheralManager&, const BleAttRequest& request) {
  const App* app = nullptr;
  const AppCharacteristic* c = appCharacteristic(request.serviceUuid, request.characteristicUuid, &app);
  if (c == nullptr) {
    server().respond(request.id, kBleAttAttributeNotFound);
    return;
  }
  uint64_t id = request.id;
  // Both callbacks capture copies, as request is a reference and the application's reply may come
  // after this method has returned.
  callClient(app->sender, c->path, kCharacteristic1, "ReadValue",
             [this, request](sd_bus_message* m) { return appendRequestOptions(m, request, nullptr); },
             [this, id](sd_bus_message* reply) {
               int64_t result = attOf(reply, true);
               Bytes value;
               if (result == kBleAttSuccess) {
                 const void* data = nullptr;
                 size_t size = 0;
                 // An empty array is a good read of no bytes, so value stays empty and the result
                 // stays success.
                 if (sd_bus_message_read_array(reply, 'y', &data, &size) >= 0 && size > 0) {
                   value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
                 }
               }
               server().respond(id, result, value);
             });
}

void BluezStandInCore::peripheralManagerDidReceiveWrite(BlePeripheralManager&,
                                                        const std::vector<BleAttRequest>& requests) {
  // Each request goes to its application by itself and is answered by its own id; an unknown
  // characteristic in one does not stop the rest.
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
                 // With needsResponse false the reply is dropped, errors included.
                 if (!command) server().respond(id, attOf(reply, false));
               });
  }
}

void BluezStandInCore::peripheralManagerCentralDidSubscribe(BlePeripheralManager&, const BleCentralInfo& central,
                                                            const BleUuid& service, const BleUuid& characteristic) {
  subscription(central, service, characteristic, true);
}
void BluezStandInCore::peripheralManagerCentralDidUnsubscribe(BlePeripheralManager&, const BleCentralInfo& central,
                                                              const BleUuid& service, const BleUuid& characteristic) {
  subscription(central, service, characteristic, false);
}
// Both directions end here. The call has no arguments, so the application is not told which
// central it was, and its reply is ignored.
void BluezStandInCore::subscription(const BleCentralInfo&, const BleUuid& service, const BleUuid& characteristic,
                                    bool on) {
  const App* app = nullptr;
  const AppCharacteristic* c = appCharacteristic(service, characteristic, &app);
  if (c == nullptr) return;
  callClient(app->sender, c->path, kCharacteristic1, on ? "StartNotify" : "StopNotify", {}, [](sd_bus_message*) {});
}

}  // namespace vanyx::testbed
