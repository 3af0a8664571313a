/*
 * Gives a radio test two interchangeable BlueZ services behind one interface, picked by
 * BluezDouble::make. One runs in this process and turns calls into actions on simulated
 * peripherals; the other starts a Python process and steers it with D-Bus calls. Both start in
 * their constructors, so running() has to be checked before peers are added. addPeer returns the
 * identifier that later calls take, and each double maps it to its own handle, a peripheral or an
 * object path. Settling repeats rounds of work until the activity counters stand still.
 */
#include "testbed/bluez/bluez_double.h"

#include <systemd/sd-bus.h>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "platform/bluetooth/bluez/bluez_radio.h"
#include "platform/bluetooth/bluez/bluez_values.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/settle.h"
#include "testbed/ble/simulated_ble_peripheral.h"
#include "testbed/bluez/bluez_stand_in.h"
#include "testbed/dbus/private_bus.h"
#include "testbed/dbus/service_process.h"
#include "testbed/support/main_queue.h"

namespace vanyx::testbed {
namespace {

const BleUuid kDoubleService = BleUuid::from16(0xFD50);
const BleUuid kDoubleNotify = BleUuid::from16(0x2B10);
const BleUuid kDoubleWrite = BleUuid::from16(0x2B11);
const BleUuid kDoubleRead = BleUuid::from16(0x2B12);

// The project's stand-in: each peer is a simulated peripheral on a virtual air of the double's own, whose
// time is a manual clock (settle() lets one round of adverts go out).
class StandInDouble : public BluezDouble {
 public:
  StandInDouble() {
    if (!bus_.address().empty()) standIn_ = std::make_unique<BluezStandIn>(air_, bus_.address());
  }
  ~StandInDouble() override {
    peers_.clear();
    standIn_.reset();
  }

  bool running() const override { return standIn_ != nullptr; }
  const std::string& busAddress() const override { return bus_.address(); }

  // Builds the whole GATT table and the advert before advertising starts, so a discovery does not
  // meet a half-made peer.
  std::string addPeer(const BluezPeerSpec& spec) override {
    auto sim = SimulatedBlePeripheral::create(*air_);
    sim->addService(kDoubleService)
        .addCharacteristic(kDoubleService, kDoubleNotify, kBlePropertyNotify)
        .addCharacteristic(kDoubleService, kDoubleWrite, kBlePropertyWrite | kBlePropertyWriteWithoutResponse)
        .addCharacteristic(kDoubleService, kDoubleRead, kBlePropertyRead, Bytes{0x01, 0x02});
    sim->publish();
    BleAdvertisementData advert;
    advert.localName = spec.name;
    advert.serviceUuids = {kDoubleService};
    advert.isConnectable = true;
    // An advert carries one entry; the stand-in adds the others, as BlueZ keeps one per company.
    for (const auto& [company, data] : spec.manufacturer) {
      if (!advert.manufacturerData) {
        Bytes bytes{uint8_t(company & 0xFF), uint8_t(company >> 8)};
        bytes.insert(bytes.end(), data.begin(), data.end());
        advert.manufacturerData = bytes;
      } else {
        standIn_->addManufacturerData(sim->identifier(), company, data);
      }
    }
    sim->device().setAdvertisement(advert);
    sim->device().startAdvertising();
    // The radio knows a peer by its BlueZ address, not by the simulated identifier, so the key is
    // derived the same way: simulated identifier to address, address to radio identifier.
    std::string identifier =
        bluez::identifierFromAddress(BluezStandIn::addressOf(sim->identifier())).value_or("");
    peers_[identifier] = sim;
    return identifier;
  }

  void settle(BluezRadio& radio) override {
    // What was asked reaches the air first; then one round of adverts goes out, and what it sets off runs.
    idle(radio);
    clock_.advance(std::chrono::milliseconds(100));
    idle(radio);
  }

 private:
  void idle(BluezRadio& radio) {
    // Each round lets every hop run once; the bound keeps a peer that answers itself for ever from hanging.
    for (int round = 0; round < 200; ++round) {
      uint64_t before = air_->activity() + standIn_->activity() + radio.activity();
      settleAir(*air_);
      standIn_->sync();
      radio.flush();
      drainMainQueue();
      uint64_t after = air_->activity() + standIn_->activity() + radio.activity();
      // A still counter is not enough while a call waits for its reply. Calls the radio itself
      // holds cannot finish here, so they are allowed for: with two in flight and two held the
      // loop ends, with three in flight it goes on.
      if (after == before && standIn_->callsInFlight() <= radio.heldRequestCount()) return;
    }
  }

 public:
  void failNext(const std::string& member, const std::string& name, const std::string& text) override {
    standIn_->failNext(member, name, text);
  }
  void holdReplies(const std::string& member, bool hold) override { standIn_->holdReplies(member, hold); }
  void setAttError(const std::string& identifier, int code) override {
    // Code 0 clears the error, so the peer answers normally again.
    if (auto* sim = peer(identifier)) sim->setAttError(code == 0 ? std::nullopt : std::optional<int64_t>(code));
  }
  void notify(const std::string& identifier, const BleUuid& characteristic, const Bytes& value) override {
    if (auto* sim = peer(identifier)) sim->notify(kDoubleService, characteristic, value);
  }
  void endNotifications(const std::string& identifier) override {
    if (auto* sim = peer(identifier)) standIn_->endNotifications(sim->identifier());
  }
  void announceDiscovering(bool discovering) override { standIn_->announceDiscovering(discovering); }
  bool discovering() override { return standIn_->discovering(); }
  size_t calls(const std::string& member) override { return standIn_->calls(member); }
  // Calls idle rather than settle, so the clock moves by exactly `d`, without the extra 100 ms.
  // The first idle lets pending requests set their timers before time moves, the second runs what
  // came due.
  void passTime(BluezRadio& radio, std::chrono::milliseconds d) override {
    idle(radio);
    clock_.advance(d);
    idle(radio);
  }
  std::vector<std::string> writes(const std::string& identifier) override {
    std::vector<std::string> out;
    if (auto* sim = peer(identifier)) {
      for (const auto& value : sim->writes(kDoubleWrite)) out.push_back(vanyxsdk_hexString(value));
    }
    return out;
  }

 private:
  // Null for an unknown identifier, which the callers treat as nothing to do. The pointer is
  // borrowed; peers_ keeps the peripheral alive.
  SimulatedBlePeripheral* peer(const std::string& identifier) {
    auto it = peers_.find(identifier);
    return it == peers_.end() ? nullptr : it->second.get();
  }

  ManualClock clock_;
  std::shared_ptr<VirtualAir> air_ = VirtualAir::create();
  // Declared before standIn_, which connects to its address, and so destroyed after it.
  PrivateBus bus_;
  std::unique_ptr<BluezStandIn> standIn_;
  std::map<std::string, std::shared_ptr<SimulatedBlePeripheral>> peers_;
};

constexpr const char* kMockRoot = "/";
constexpr const char* kMockInterface = "org.bluez.Mock";
constexpr const char* kMockAdapter = "/org/bluez/hci0";  // the adapter AddLeAdapter makes

// python-dbusmock's bluez5 template with testbed/bluez/bluez_gatt_double.py's additions, in a process of its
// own. It answers every call at once (unless held), so the radio's flush (a ping of org.bluez) follows
// everything it sent before.
class DBusMockDouble : public BluezDouble {
 public:
  // Goes through three stages, bus, process and adapter, and stops at the first that fails. Only a
  // reply to AddLeAdapter sets ready_, so a process that runs without an adapter still counts as
  // not running.
  DBusMockDouble() {
    if (bus_.address().empty()) return;
    service_ = std::make_unique<ServiceProcess>(
        bus_.address(),
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                 std::string(VANYX_TESTBED_DIR) + "/bluez/bluez_gatt_double.py"},
        "org.bluez");
    if (!service_->running()) return;
    client_ = std::make_unique<BusClient>(bus_.address());
    if (auto* reply = client_->call("org.bluez", kMockRoot, kMockInterface, "AddLeAdapter", "")) {
      sd_bus_message_unref(reply);
      ready_ = true;
    }
  }
  // The client closes its connection before the service is stopped; the bus, a member declared
  // earlier, goes last.
  ~DBusMockDouble() override {
    client_.reset();
    if (service_) service_->stop();
  }

  bool running() const override { return ready_; }
  const std::string& busAddress() const override { return bus_.address(); }

  std::string addPeer(const BluezPeerSpec& spec) override {
    char address[18];
    // Numbers the peers in the last byte, so the first is C0:00:00:00:00:01. The mask keeps that
    // byte to two digits, which makes 17 characters and the terminator fill the buffer exactly.
    std::snprintf(address, sizeof address, "C0:00:00:00:00:%02X", unsigned(++peers_ & 0xFF));
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(client_->bus(), &m, "org.bluez", kMockRoot, kMockInterface, "AddPeer") < 0) {
      return "";
    }
    int r = sd_bus_message_append(m, "ss", address, spec.name.value_or("").c_str());
    // The manufacturer data travels as an array of dictionary entries, company number to bytes.
    // Once a step fails, `r` stays negative and the remaining steps and the call are skipped; an
    // empty map still sends an empty array.
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{qay}");
    for (const auto& [company, data] : spec.manufacturer) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "qay");
      if (r >= 0) r = sd_bus_message_append(m, "q", company);
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', data.data(), data.size());
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    std::string path;
    sd_bus_message* reply = nullptr;
    // The timeout is in microseconds, so this waits ten seconds at most.
    if (r >= 0 && sd_bus_call(client_->bus(), m, 10'000'000, nullptr, &reply) >= 0) {
      const char* text = nullptr;
      // `text` points into the reply, so it is copied to `path` before the reply is released.
      if (sd_bus_message_read(reply, "s", &text) > 0 && text != nullptr) path = text;
      sd_bus_message_unref(reply);
    }
    sd_bus_message_unref(m);
    std::string identifier = bluez::identifierFromAddress(address).value_or("");
    paths_[identifier] = path;
    return identifier;
  }

  // There is no air to drive here, so the radio's counter alone decides: a round of flush and main
  // queue that leaves it unchanged ends the loop, and 200 rounds are the limit.
  void settle(BluezRadio& radio) override {
    for (int round = 0; round < 200; ++round) {
      uint64_t before = radio.activity();
      radio.flush();
      drainMainQueue();
      if (radio.activity() == before) return;
    }
  }

  void failNext(const std::string& member, const std::string& name, const std::string& text) override {
    control("FailNext", "sss", member.c_str(), name.c_str(), text.c_str());
  }
  void holdReplies(const std::string& member, bool hold) override {
    // sd-bus reads a "b" argument as an int, hence the cast.
    control("HoldReplies", "sb", member.c_str(), int(hold));
  }
  void setAttError(const std::string& identifier, int code) override {
    control("SetAttError", "sy", paths_[identifier].c_str(), uint8_t(code));
  }
  void notify(const std::string& identifier, const BleUuid& characteristic, const Bytes& value) override {
    // Sends the UUID built from its full 128 bits and in lower case, so the text does not depend
    // on how the caller made it.
    std::string uuid = BleUuid::from128(characteristic.full128()).uuidString();
    for (auto& c : uuid) c = char(std::tolower(static_cast<unsigned char>(c)));
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(client_->bus(), &m, "org.bluez", kMockRoot, kMockInterface, "Notify") < 0) return;
    int r = sd_bus_message_append(m, "ss", paths_[identifier].c_str(), uuid.c_str());
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
    sd_bus_message* reply = nullptr;
    if (r >= 0 && sd_bus_call(client_->bus(), m, 10'000'000, nullptr, &reply) >= 0) sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
  }
  void endNotifications(const std::string& identifier) override {
    control("EndNotifications", "s", paths_[identifier].c_str());
  }
  void announceDiscovering(bool discovering) override { control("AnnounceDiscovering", "b", int(discovering)); }
  bool discovering() override {
    if (!client_) return false;
    sd_bus_message* reply = client_->call("org.bluez", kMockAdapter, "org.freedesktop.DBus.Properties", "Get", "ss",
                                          "org.bluez.Adapter1", "Discovering");
    if (reply == nullptr) return false;
    // sd-bus writes a boolean into an int, so a bool here would be too small. A missing or
    // unreadable reply counts as not discovering.
    int on = 0;
    if (sd_bus_message_read(reply, "v", "b", &on) < 0) on = 0;
    sd_bus_message_unref(reply);
    return on != 0;
  }
  size_t calls(const std::string& member) override {
    if (!client_) return 0;
    sd_bus_message* reply = client_->call("org.bluez", kMockRoot, kMockInterface, "Calls", "s", member.c_str());
    if (reply == nullptr) return 0;
    uint32_t count = 0;
    if (sd_bus_message_read(reply, "u", &count) < 0) count = 0;
    sd_bus_message_unref(reply);
    return count;
  }
  void passTime(BluezRadio& radio, std::chrono::milliseconds d) override {
    settle(radio);
    clock_.advance(d);
    settle(radio);
  }
  std::vector<std::string> writes(const std::string& identifier) override {
    std::vector<std::string> out;
    sd_bus_message* reply = client_->call("org.bluez", kMockRoot, kMockInterface, "Writes", "s", paths_[identifier].c_str());
    if (reply == nullptr) return out;
    // The reply is an array of (kind, bytes) structs. Entering a struct gives 0 at the end of the
    // array, which ends the loop.
    if (sd_bus_message_enter_container(reply, 'a', "(say)") > 0) {
      while (sd_bus_message_enter_container(reply, 'r', "say") > 0) {
        const char* kind = nullptr;
        const void* data = nullptr;
        size_t size = 0;
        // The kind is not used, but it must be read to get to the bytes behind it.
        sd_bus_message_read(reply, "s", &kind);
        sd_bus_message_read_array(reply, 'y', &data, &size);
        const auto* begin = static_cast<const uint8_t*>(data);
        // `data` belongs to the reply, so it is turned into hex before the release below. An empty
        // value gets its own branch, which avoids arithmetic on a pointer that may be null.
        out.push_back(vanyxsdk_hexString(size > 0 ? Bytes(begin, begin + size) : Bytes{}));
        sd_bus_message_exit_container(reply);
      }
    }
    sd_bus_message_unref(reply);
    return out;
  }

 private:
  // Sends one command to the mock and drops the reply. A refused command is not reported, so a
  // test sees it only through its effects.
  template <typename... Args>
  void control(const char* member, const char* types, Args... args) {
    if (!client_) return;
    if (auto* reply = client_->call("org.bluez", kMockRoot, kMockInterface, member, types, args...)) {
      sd_bus_message_unref(reply);
    }
  }

  ManualClock clock_;
  PrivateBus bus_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<BusClient> client_;
  bool ready_ = false;
  unsigned peers_ = 0;
  // Filled by addPeer, because the mock's methods name a device by object path while tests use the
  // radio's identifier.
  std::map<std::string, std::string> paths_;  // identifier -> device object path
};

}  // namespace

std::string bluezDoubleName(BluezDoubleKind kind) { return kind == BluezDoubleKind::dbusmock ? "DBusMock" : "StandIn"; }

std::unique_ptr<BluezDouble> BluezDouble::make(BluezDoubleKind kind) {
  if (kind == BluezDoubleKind::dbusmock) return std::make_unique<DBusMockDouble>();
  return std::make_unique<StandInDouble>();
}

}  // namespace vanyx::testbed
