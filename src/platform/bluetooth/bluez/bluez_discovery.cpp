// Discovery: the scans of every central manager merged into this client's one discovery session of
// BlueZ (its filter, its start and stop one at a time as bluetoothd takes them, a refused start retried), and
// the devices it hears reported to the scans that look for them.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <string_view>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_client.h"
#include "platform/bluetooth/bluez/bluez_client_detail.h"
#include "platform/bluetooth/bluez/bluez_errors.h"
#include "platform/bluetooth/bluez/bluez_handles.h"

namespace vanyx::bluez {
using namespace client_detail;
namespace {

// A stop bluetoothd refused while the session stayed on is sent again after this wait, doubled at each refusal
// up to the bound: what blocked it is over within moments, and a stop that keeps being refused costs a call now
// and then only.
constexpr Duration kFirstStopRetry = std::chrono::milliseconds(500);
constexpr Duration kLongestStopRetry = std::chrono::seconds(30);

// True when a refused StopDiscovery leaves this client's session with bluetoothd: it was busy with a start or
// stop of ours (InProgress), the controller failed the stop (Failed, unless bluetoothd holds no session of
// ours), or the answer did not come in time (a bus time-out: the stop may still be carried out). The session
// is then still on, however the stop was answered. Any other refusal (NotReady: the adapter is off, which ends
// every session) leaves nothing on.
bool stopLeftSessionOn(const std::string& name, const std::string& message) {
  if (name == "org.bluez.Error.InProgress") return true;
  if (name == "org.bluez.Error.Failed") return message != "No discovery started";
  const VanyxError read = errorFromDBus(name, message, false, false);
  const VanyxError timedOut = requestTimedOutError();
  return read.domain == timedOut.domain && read.code == timedOut.code;
}

bool advertMatchesScan(const BleAdvertisementData& advert, const std::vector<BleUuid>& filter) {
  if (filter.empty()) return true;
  return std::any_of(filter.begin(), filter.end(), [&](const BleUuid& u) { return advert.advertisesService(u); });
}

}  // namespace

void BluezClient::scan(uint64_t id, std::vector<BleUuid> filter, bool allowDuplicates, uint64_t request) {
  work([this, id, filter = std::move(filter), allowDuplicates, request] {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    if (currentState() != BleManagerState::poweredOn) {
      central->scanning = false;
      if (auto h = central->handle.lock()) h->setScanning(false);
      return;
    }
    central->scanning = true;
    central->scanRequest = request;
    central->scanRefused = false;
    central->filter = filter;
    central->allowDuplicates = allowDuplicates;
    central->reported.clear();
    // A new scan reports every peripheral again: the discovery session starts over so that BlueZ does too.
    if (discovery_ == Discovery::starting || discovery_ == Discovery::on) restartDiscovery_ = true;
    applyScan();
  });
}

void BluezClient::stopScan(uint64_t id) {
  work([this, id] {
    if (CentralRecord* central = centralRecord(id)) {
      central->scanning = false;
      central->scanRefused = false;
    }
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
      // The 128-bit form in lower case, as BlueZ writes UUIDs itself.
      std::string text = BleUuid::from128(u.full128()).uuidString();
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      uuids.insert(text);
    }
  }
  if (currentState() != BleManagerState::poweredOn) wanted = false;
  // BlueZ merges the filters of all its clients, so each scan still checks what it is told.
  if (everything) uuids.clear();
  std::string key = (duplicates ? "d" : "-");
  for (const auto& u : uuids) key += "," + u;
  std::vector<std::string> list(uuids.begin(), uuids.end());

  switch (discovery_) {
    case Discovery::starting:
    case Discovery::stopping:
      return;  // its answer applies what is asked for by then
    case Discovery::on:
      if (!wanted || restartDiscovery_) {
        stopDiscovery();
      } else if (key != discoveryFilterKey_) {
        discoveryFilterKey_ = key;
        setDiscoveryFilter(list, duplicates);
      }
      return;
    case Discovery::idle:
      restartDiscovery_ = false;
      if (!wanted) return;
      discoveryFilterKey_ = key;
      setDiscoveryFilter(list, duplicates);
      startDiscovery();
      return;
  }
}

void BluezClient::setDiscoveryFilter(const std::vector<std::string>& list, bool duplicates) {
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

void BluezClient::startDiscovery() {
  discovery_ = Discovery::starting;
  discoveryRefused_ = false;
  call(adapter_, kAdapterInterface, "StartDiscovery", {}, [this, generation = ownerGeneration_](sd_bus_message* reply) {
    if (generation != ownerGeneration_) return;
    if (auto error = errorOfReply(reply)) {
      discovery_ = Discovery::idle;
      discoveryRefused(error->first, error->second);
      return;  // tried again at the adapter's next change, not at once
    }
    discovery_ = Discovery::on;
    discoveryStarted();
    applyScan();  // a stop or a new scan asked for while it started
  });
}

void BluezClient::stopDiscovery() {
  discovery_ = Discovery::stopping;
  call(adapter_, kAdapterInterface, "StopDiscovery", {}, [this, generation = ownerGeneration_](sd_bus_message* reply) {
    if (generation != ownerGeneration_) return;
    auto error = errorOfReply(reply);
    if (error && stopLeftSessionOn(error->first, error->second)) {
      // Ours is still on. It is stopped (or started over) at the adapter's next Discovering change, the next
      // scan asked for, or the retry, whichever comes first: while another client keeps the adapter
      // discovering, bluetoothd signals no change at all.
      discovery_ = Discovery::on;
      discoveryRefused_ = true;
      retryStopLater();
      return;
    }
    // Stopped, or not running any more ("No discovery started", the adapter not ready): either way it is off.
    discovery_ = Discovery::idle;
    stopRetry_.cancel();
    stopRetryDelay_ = {};
    applyScan();  // a scan asked for while it stopped starts now
  });
}

void BluezClient::retryStopLater() {
  stopRetryDelay_ =
      stopRetryDelay_ == Duration::zero() ? kFirstStopRetry : std::min(2 * stopRetryDelay_, kLongestStopRetry);
  stopRetry_.cancel();
  auto retry = [weak = weak_from_this(), generation = ownerGeneration_] {
    auto self = weak.lock();
    if (!self || generation != self->ownerGeneration_) return;
    ++self->work_;
    if (self->discovery_ != Discovery::on || !self->discoveryRefused_) {
      self->stopRetryDelay_ = {};  // ended meanwhile (power, a Discovering change): nothing is owed
      return;
    }
    // A scan wanted again meanwhile keeps the session, and applyScan leaves it on.
    self->applyScan();
  };
  stopRetry_ = TimerService::shared().schedule(bus_, stopRetryDelay_, std::move(retry));
}

// bluetoothd refuses StartDiscovery while the adapter is not ready (NotReady), while a start or stop of
// discovery is still on its way (InProgress), or when the controller fails it: each scanning owner hears it
// once, and the scan is started again at the adapter's next change of state.
void BluezClient::discoveryRefused(const std::string& name, const std::string& message) {
  discoveryRefused_ = true;
  discoveryFilterKey_.clear();
  auto error = makeBleError(kBleErrorUnknown, "BlueZ refused to start discovery (" + name + ": " + message + ").");
  std::vector<std::shared_ptr<BluezCentral>> told;  // ended after the loop, not inside it
  for (auto& [id, central] : centrals_) {
    if (!central.scanning || central.scanRefused) continue;  // told already
    auto handle = central.handle.lock();
    if (!handle) continue;
    central.scanRefused = true;
    handle->setScanningFor(central.scanRequest, false);
    post(central, [weak = central.handle, error] {
      if (auto c = weak.lock()) {
        if (auto d = c->delegate()) d->centralManagerDidFailToScan(*c, error);
      }
    });
    told.push_back(std::move(handle));
  }
}

void BluezClient::discoveryStarted() {
  std::vector<std::shared_ptr<BluezCentral>> told;  // ended after the loop, not inside it
  for (auto& [id, central] : centrals_) {
    if (!central.scanning || !central.scanRefused) continue;
    central.scanRefused = false;
    if (auto handle = central.handle.lock()) {
      handle->setScanningFor(central.scanRequest, true);
      told.push_back(std::move(handle));
    }
  }
}

void BluezClient::reportDiscovery(const std::string& path, const std::set<std::string>& changed, bool added) {
  // A constant array, never destroyed: the bus thread may still hear signals while the process exits.
  static constexpr std::array<std::string_view, 7> kAdvertFields = {"RSSI", "ManufacturerData", "ServiceData",
                                                                    "UUIDs", "Name", "Alias", "TxPower"};
  if (discovery_ == Discovery::idle) return;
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
    if (!central.scanning || !advertMatchesScan(advert, central.filter)) continue;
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

}  // namespace vanyx::bluez
