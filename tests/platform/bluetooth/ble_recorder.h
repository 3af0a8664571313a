// Records every event a central manager, its peripherals or a peripheral manager delivers, as short
// readable lines ("connect", "read 0102", "write ATT3"), so tests assert on what the owner observed.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/hex.h"
#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/ble_central_manager.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx::bletest {

// Turns delegate callbacks into text lines kept in one vector, in the order they arrive, and sets
// aside the objects a line cannot carry: the last peripheral, the adverts, the requests and the
// last disconnect's message. A test acts, lets the radio settle, then compares the result of
// take() with the full list of lines it expects, so an unexpected event fails it too. take()
// empties the lines alone; the objects set aside outlive it. Callbacks may come from another
// thread than the test's, so one mutex guards all of this state.
inline std::string outcome(const std::optional<VanyxError>& error) {
  if (!error) return "ok";
  // The prefix keeps the two number spaces apart: code 3 of the ATT domain reads "ATT3", code 3 of
  // any other domain "E3". Tests compare these texts literally.
  return (error->domain == kBleAttErrorDomain ? "ATT" : "E") + std::to_string(error->code);
}

// One object takes all three delegate roles, so events of a central, its peripherals and a server
// land in one list and their relative order can be asserted.
class Recorder : public BleCentralManagerDelegate,
                 public BlePeripheralDelegate,
                 public BlePeripheralManagerDelegate,
                 public std::enable_shared_from_this<Recorder> {
 public:
  // Everything recorded since the last take(), oldest first.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(events_);
    // A moved-from vector is valid but its content is unspecified; clearing it makes sure the next
    // take() starts from nothing.
    events_.clear();
    return out;
  }
  // Matches whole lines and removes nothing: "read 01" does not count a "read 0102", and lines
  // already taken are no longer seen.
  size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), line));
  }
  // Null until a peripheral was discovered or restored; take() does not reset it.
  std::shared_ptr<BlePeripheral> lastDiscovered() const {
    std::lock_guard lock(mutex_);
    return discovered_;
  }
  // The text of the last disconnect's error ("" for none).
  std::string disconnectMessage() const {
    std::lock_guard lock(mutex_);
    return disconnectMessage_;
  }
  // The last advertisement data reported of the peripheral `identifier` (empty when none was).
  BleAdvertisementData advertOf(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = adverts_.find(identifier);
    return it == adverts_.end() ? BleAdvertisementData{} : it->second;
  }
  // A copy of all read and write requests since construction, oldest first; take() does not
  // shorten it, so a test with several steps must index past the earlier ones.
  std::vector<BleAttRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // BleCentralManagerDelegate
  void centralManagerDidUpdateState(BleCentralManager& m) override { add("state " + std::to_string(int(m.state()))); }
  void centralManagerWillRestoreState(BleCentralManager&, const BleRestoredState& restored) override {
    add("restore " + std::to_string(restored.peripherals.size()));
    // Locked only after add() has returned: add() takes the same mutex, which is not recursive, so
    // holding it across that call would deadlock. The callbacks below that store an object keep
    // this order.
    std::lock_guard lock(mutex_);
    // With several restored peripherals only the first is kept; an empty restore leaves the
    // earlier handle in place.
    if (!restored.peripherals.empty()) discovered_ = restored.peripherals.front();
  }
  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& p,
                                 const BleAdvertisementData& advert, int rssi) override {
    // A peer without a name is written with a question mark, as in "discover ? -60".
    add("discover " + advert.localName.value_or("?") + " " + std::to_string(rssi));
    std::lock_guard lock(mutex_);
    discovered_ = p;
    // A later advert of the same identifier replaces the earlier one as a whole; fields are not
    // merged.
    adverts_[p->identifier()] = advert;
  }
  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) override { add("connect"); }
  void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                      const VanyxError& error) override {
    // The error is not optional in this callback, so the line never reads "fail ok".
    add("fail " + outcome(error));
  }
  void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                   const std::optional<VanyxError>& error) override {
    add("disconnect " + outcome(error));
    std::lock_guard lock(mutex_);
    // A disconnect without an error also wipes the message of an earlier one, so the text belongs
    // to the latest disconnect.
    disconnectMessage_ = error ? error->message : "";
  }
  void centralManagerDidFailToScan(BleCentralManager&, const VanyxError& error) override {
    add("scan failed " + outcome(error));
  }

  // BlePeripheralDelegate
  void peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>& p,
                                     const std::optional<VanyxError>& e) override {
    // The count is what the peripheral holds at the time of the callback, and it is printed after
    // an error as well.
    add("services " + outcome(e) + " " + std::to_string(p->services().size()));
  }
  void peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleService>& s,
                                            const std::optional<VanyxError>& e) override {
    // The service may be null, which counts as 0 characteristics.
    add("characteristics " + outcome(e) + " " + std::to_string(s ? s->characteristics().size() : 0));
  }
  void peripheralDidReadValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                              const Bytes& value, const std::optional<VanyxError>& e) override {
    // An error takes the place of the value: "read ATT2" when refused, "read 0102" when answered.
    // Bytes that come along with an error are not shown.
    add("read " + (e ? outcome(e) : vanyxsdk_hexString(value)));
  }
  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                                const Bytes& value) override {
    add("value " + vanyxsdk_hexString(value));
  }
  void peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>&, const std::shared_ptr<BleCharacteristic>&,
                               const std::optional<VanyxError>& e) override {
    add("write " + outcome(e));
  }
  void peripheralDidUpdateNotificationState(const std::shared_ptr<BlePeripheral>&,
                                            const std::shared_ptr<BleCharacteristic>& c,
                                            const std::optional<VanyxError>& e) override {
    // The last word is the state the characteristic holds now, not the one asked for: a refused
    // start reads "notify E3 off". A null characteristic reads as off.
    add("notify " + outcome(e) + (c && c->isNotifying() ? " on" : " off"));
  }
  void peripheralDidReadRSSI(const std::shared_ptr<BlePeripheral>&, int rssi,
                             const std::optional<VanyxError>& e) override {
    add("rssi " + (e ? outcome(e) : std::to_string(rssi)));
  }
  void peripheralIsReadyToSendWriteWithoutResponse(const std::shared_ptr<BlePeripheral>&) override { add("ready"); }
  void peripheralDidModifyServices(const std::shared_ptr<BlePeripheral>&,
                                   const std::vector<std::shared_ptr<BleService>>& gone) override {
    // The UUIDs follow in the order delivered; an empty list gives the bare word "modify".
    std::string line = "modify";
    for (const auto& s : gone) line += " " + s->uuid().uuidString();
    add(line);
  }

  // BlePeripheralManagerDelegate
  void peripheralManagerDidUpdateState(BlePeripheralManager& m) override {
    add("server state " + std::to_string(int(m.state())));
  }
  void peripheralManagerDidStartAdvertising(BlePeripheralManager&, const std::optional<VanyxError>& e) override {
    add("advertising " + outcome(e));
  }
  void peripheralManagerDidAddService(BlePeripheralManager&, const BleMutableService& s,
                                      const std::optional<VanyxError>& e) override {
    add("added " + s.uuid.uuidString() + " " + outcome(e));
  }
  void peripheralManagerDidReceiveRead(BlePeripheralManager&, const BleAttRequest& r) override {
    add("read request " + r.characteristicUuid.uuidString());
    std::lock_guard lock(mutex_);
    requests_.push_back(r);
  }
  void peripheralManagerDidReceiveWrite(BlePeripheralManager&, const std::vector<BleAttRequest>& rs) override {
    for (const auto& r : rs) {
      // One batch gives a line per request, so two writes delivered together read like two single
      // ones.
      add("write request " + r.characteristicUuid.uuidString() + " " + vanyxsdk_hexString(r.value));
      // The lock ends with each pass of the loop, which lets add() take the mutex again for the
      // next request.
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
    }
  }
  void peripheralManagerCentralDidSubscribe(BlePeripheralManager&, const BleCentralInfo& c, const BleUuid&,
                                            const BleUuid& ch) override {
    // The number is the central's maximumUpdateValueLength as it was when it subscribed.
    add("subscribed " + ch.uuidString() + " " + std::to_string(c.maximumUpdateValueLength));
  }
  void peripheralManagerCentralDidUnsubscribe(BlePeripheralManager&, const BleCentralInfo&, const BleUuid&,
                                              const BleUuid& ch) override {
    add("unsubscribed " + ch.uuidString());
  }

 private:
  void add(std::string line) {
    // Callers have built the text before this point, so the lock covers just the append.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
  }

  // Mutable because the const readers lock it as well.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::shared_ptr<BlePeripheral> discovered_;
  std::vector<BleAttRequest> requests_;
  std::map<std::string, BleAdvertisementData> adverts_;
  std::string disconnectMessage_;
};

}  // namespace vanyx::bletest
