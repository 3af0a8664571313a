// The adapter (org.bluez.Adapter1): its power, and discovery, whose sessions of the bus's clients are merged
// into one scan of the virtual central as bluetoothd merges them.
#include "testbed/bluez/bluez_stand_in_core.h"

#include <memory>
#include <set>
#include <vector>

namespace vanyx::testbed {

using namespace bluez_stand_in_detail;

// Called from connectBus() once central_ exists, and only if objects_ has no adapter yet. The
// properties are stored before emitAdded(), which reads them back from objects_ to build the
// signal.
void BluezStandInCore::exportAdapter() {
  bool powered = central_ && central_->state() == BleManagerState::poweredOn;
  objects_[kAdapterPath][kAdapter1] = {
      {"Address", string("00:1A:7D:DA:71:13")}, {"AddressType", string("public")},
      {"Name", string("vanyx-stand-in")},      {"Alias", string("vanyx-stand-in")},
      {"Powered", boolean(powered)},           {"PowerState", string(powered ? "on" : "off")},
      {"Discoverable", boolean(false)},
      {"Pairable", boolean(false)},            {"Discovering", boolean(false)},
      {"UUIDs", strings({})},                  {"Roles", strings({"central", "peripheral"})},
  };
  // An interface without properties still needs its empty entry: method() refuses calls to an
  // interface that the object's map lacks, and GetManagedObjects lists what the map holds.
  objects_[kAdapterPath][kGattManager1] = {};
  objects_[kAdapterPath][kAdvertisingManager1] = {{"SupportedIncludes", strings({"local-name"})}};
  emitAdded(kAdapterPath);
}

// One session that asked for duplicates is enough for all. A filter whose client has no session
// doesn't count, and a session without a filter asks for none.
bool BluezStandInCore::duplicates() const {
  for (const auto& s : sessions_) {
    auto f = filters_.find(s);
    if (f != filters_.end() && f->second.duplicates) return true;
  }
  return false;
}

void BluezStandInCore::applyScan() {
  // Called after each change to sessions_ or to the filter of a running session; it rebuilds the
  // scan from scratch, so it keeps no state of its own.
  if (sessions_.empty() || central_->state() != BleManagerState::poweredOn) {
    central_->stopScan();
    return;
  }
  std::vector<BleUuid> merged;
  bool everything = false;
  for (const auto& s : sessions_) {
    auto f = filters_.find(s);
    // A client with no filter, or with one that names no UUIDs, wants every device. If A asks for
    // 180D and B has no filter, merged first holds 180D and is then emptied, so the scan is
    // unfiltered and A's wish doesn't narrow what B sees.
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

void BluezStandInCore::centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                                 const BleAdvertisementData& advert, int rssi) {
  // An advert that still arrives after the last session ended must not export a device or bring
  // back a dropped RSSI.
  if (sessions_.empty()) return;
  Device* d = deviceOf(peripheral);
  if (d == nullptr) d = exportDevice(peripheral->identifier());
  if (d == nullptr) return;
  Props values = {{"RSSI", int16(rssi)}};
  std::vector<std::string> uuids;
  for (const auto& u : advert.serviceUuids) uuids.push_back(bluezUuid(u));
  // Written for each advert, even with an empty list, so UUIDs reflects the latest advert. Name,
  // Alias and TxPower are written only when the advert carries them and otherwise keep their
  // earlier value.
  values["UUIDs"] = strings(uuids);
  if (advert.localName) {
    values["Name"] = string(*advert.localName);
    values["Alias"] = string(*advert.localName);
  }
  // setProps() signals only changed values. With duplicates on, an advert that repeats RSSI -60
  // must still reach the clients, so its name goes into this set.
  std::set<std::string> always;
  if (duplicates()) always = {"RSSI"};
  auto extra = extraManufacturer_.find(peripheral->identifier());
  // The first two bytes are the company identifier, so shorter data has no key to be filed under
  // and is passed over.
  if ((advert.manufacturerData && advert.manufacturerData->size() >= 2) || extra != extraManufacturer_.end()) {
    Prop p = propOf(Prop::Type::manufacturer);
    if (extra != extraManufacturer_.end()) p.manufacturer = extra->second;
    if (advert.manufacturerData && advert.manufacturerData->size() >= 2) {
      const Bytes& m = *advert.manufacturerData;
      // The identifier is little-endian: 34 12 AA becomes key 0x1234 with value AA. It is written
      // after the extra entries, so the peripheral's own data wins when both use the same key.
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
  // All values go through one call, so an advert causes at most one PropertiesChanged signal.
  setProps(d->path, kDevice1, values, always);
}

void BluezStandInCore::centralManagerDidUpdateState(BleCentralManager& manager) {
  bool powered = manager.state() == BleManagerState::poweredOn;
  // Losing power ends every session, and power coming back starts none: clients must call
  // StartDiscovery again. filters_ is kept, so a client's filter applies to its next session.
  if (!powered && !sessions_.empty()) {
    sessions_.clear();
    setProps(kAdapterPath, kAdapter1, {{"Discovering", boolean(false)}});
  }
  setProps(kAdapterPath, kAdapter1, {{"Powered", boolean(powered)}, {"PowerState", string(powered ? "on" : "off")}});
}

int BluezStandInCore::adapterMethod(sd_bus_message* m, const std::string& member) {
  // The sender's bus name is the key for sessions_, filters_ and held calls.
  std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
  bool powered = central_->state() == BleManagerState::poweredOn;
  if (member == "SetDiscoveryFilter") {
    // Starts empty, so each call replaces the client's whole filter; an empty dictionary resets
    // it.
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
          // Keeps the texts as the client wrote them, including those that don't parse as a UUID
          // and so never enter the filter.
          filterTexts_.clear();
          while (sd_bus_message_read(m, "s", &u) > 0) {
            filterTexts_.push_back(u);
            if (auto uuid = BleUuid::fromString(u)) filter.uuids.push_back(*uuid);
          }
          sd_bus_message_exit_container(m);
          sd_bus_message_exit_container(m);
        } else if (k == "DuplicateData") {
          // sd-bus stores a D-Bus boolean in an int; a C++ bool would be too small for the write.
          int on = 0;
          sd_bus_message_read(m, "v", "b", &on);
          filter.duplicates = on != 0;
        } else {
          // The value of an unknown key has to be consumed, as sd-bus refuses to leave a container
          // that still has unread content.
          sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    }
    filters_[sender] = filter;
    // A running session gets the new filter at once; otherwise it waits in filters_ for
    // StartDiscovery.
    if (sessions_.count(sender)) applyScan();
    sd_bus_reply_method_return(m, "");
    return 1;
  }
  // bluetoothd takes one start or stop of a client's discovery at a time: the other is refused while one is on
  // its way.
  if (member == "StartDiscovery") {
    if (!powered) {
      replyError(m, "org.bluez.Error.NotReady", "Resource Not Ready");
      return 1;
    }
    if (sessions_.count(sender) || held("StartDiscovery", sender) || held("StopDiscovery", sender)) {
      replyError(m, "org.bluez.Error.InProgress", "Operation already in progress");
      return 1;
    }
    // The reply may be sent long after this method has returned, so the message is kept in a Held.
    // The shared_ptr lets the lambda be copied, which std::function requires.
    auto call = std::make_shared<Held>(m);
    holdOrRun(member, sender, [this, sender, call] {
      // The session goes in first because applyScan() reads sessions_. For a second client
      // Discovering is already true, so setProps() sends no signal.
      sessions_.insert(sender);
      applyScan();
      setProps(kAdapterPath, kAdapter1, {{"Discovering", boolean(true)}});
      sd_bus_reply_method_return(call->call, "");
    });
    return 1;
  }
  if (member == "StopDiscovery") {
    // Checked before the session, so a stop that follows a held start gets InProgress and not "No
    // discovery started".
    if (held("StartDiscovery", sender) || held("StopDiscovery", sender)) {
      replyError(m, "org.bluez.Error.InProgress", "Operation already in progress");
      return 1;
    }
    if (!sessions_.count(sender)) {
      replyError(m, "org.bluez.Error.Failed", "No discovery started");
      return 1;
    }
    auto call = std::make_shared<Held>(m);
    holdOrRun(member, sender, [this, sender, call] {
      // Checked again because the session may have gone while the call was held: a power loss
      // clears sessions_.
      if (!sessions_.erase(sender)) {
        replyError(call->call, "org.bluez.Error.Failed", "No discovery started");
        return;
      }
      // If other sessions remain, this narrows the scan to their filters and Discovering stays
      // true.
      applyScan();
      if (sessions_.empty()) {
        setProps(kAdapterPath, kAdapter1, {{"Discovering", boolean(false)}});
        // What discovery heard goes stale with it: the signal strength of every device is dropped.
        for (auto& [id, d] : devices_) setProps(d.path, kDevice1, {}, {}, {"RSSI"});
      }
      sd_bus_reply_method_return(call->call, "");
    });
    return 1;
  }
  if (member == "GetDiscoveryFilters") {
    return sd_bus_reply_method_return(m, "as", 3, "UUIDs", "Transport", "DuplicateData") < 0 ? -EIO : 1;
  }
  replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  return 1;
}

}  // namespace vanyx::testbed
