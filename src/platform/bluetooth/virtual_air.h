// The virtual radio: one in-process "air" that the phone's managers and simulated devices share. The SDK
// runs on it as its Bluetooth backend; tests make their own air and put simulated peripherals and centrals
// on it. All timing (advertising intervals, connect latency, credit returns) runs on the SDK clock, so a
// manual clock drives it in tests.
//
// Threads: every call may be made from any thread. Device handlers run on the air's own serial queue; the
// phone's events run on each manager's executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/ble_radio.h"

namespace vanyx {

class VirtualAirCore;
class VirtualPeripheralDevice;
class VirtualCentralDevice;

// One entry of the air's traffic record.
struct AirEvent {
  enum class Kind {
    phoneAdvertisingStarted,  // a peripheral manager put `advertisement` on air
    phoneAdvertisingStopped,
    connectRequested,  // the phone asked `device` to connect
    connected,
    connectRefused,
    disconnected,  // `detail` says which side and why
    read,
    write,  // with response
    writeWithoutResponse,
    writeDropped,  // a write without response the link could not take
    notification,
    indication,
    subscribe,
    unsubscribe,
    servicesChanged,
    phoneStateChanged,
  };
  Kind kind;
  MonoTime time;
  std::string device;  // identifier of the simulated device (or the phone's server for its own events)
  std::string detail;  // characteristic UUID, reason or state
  Bytes value;
  BleAdvertisementData advertisement;  // for the phone's advertising events
  uint64_t advertiser = 0;             // which peripheral manager advertised
};

// A characteristic of a simulated peripheral's GATT database.
struct VirtualGattCharacteristic {
  BleUuid uuid;
  uint32_t properties = 0;
};

struct VirtualGattService {
  BleUuid uuid;
  bool isPrimary = true;
  std::vector<VirtualGattCharacteristic> characteristics;
  bool operator==(const VirtualGattService& other) const;
};

// A GATT request of the phone reaching a simulated peripheral.
struct VirtualGattRequest {
  uint64_t link = 0;  // the link it came over (one per phone central connected)
  BleUuid service;
  BleUuid characteristic;
  Bytes value;  // what a write carries
};

// The single answer to a request: call it once, now or later, from any thread; not calling it leaves the
// request unanswered (and the link's later requests waiting). Copies share the one answer.
class VirtualGattReply {
 public:
  VirtualGattReply() = default;
  // Success, with the value read (ignored for writes).
  void answer(Bytes value = {}) const { complete(kBleAttSuccess, std::move(value)); }
  void fail(int64_t attError) const { complete(attError, {}); }

  struct State;
  explicit VirtualGattReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  void complete(int64_t attResult, Bytes value) const;
  std::shared_ptr<State> state_;
};

// How a simulated peripheral answers the phone. Methods run on the air's queue.
class VirtualPeripheralHandler {
 public:
  enum class ConnectAnswer { accept, refuse, ignore };
  virtual ~VirtualPeripheralHandler() = default;
  virtual ConnectAnswer onConnectRequest(uint64_t /*link*/) { return ConnectAnswer::accept; }
  virtual void onConnected(uint64_t /*link*/) {}
  virtual void onDisconnected(uint64_t /*link*/) {}
  virtual void onRead(const VirtualGattRequest&, VirtualGattReply reply) { reply.fail(kBleAttReadNotPermitted); }
  virtual void onWrite(const VirtualGattRequest&, VirtualGattReply reply) { reply.fail(kBleAttWriteNotPermitted); }
  virtual void onWriteWithoutResponse(const VirtualGattRequest&) {}
  virtual void onSubscriptionChanged(uint64_t /*link*/, const BleUuid& /*service*/, const BleUuid& /*characteristic*/,
                                     bool /*on*/) {}
};

struct VirtualPeripheralConfig {
  std::string identifier = {};  // empty: a random UUID
  std::string name = {};        // the GAP device name; empty: the advertised local name
  int rssi = -60;
  Duration advertisingInterval = std::chrono::milliseconds(100);
  Duration connectLatency = Duration::zero();
  size_t maximumMtu = 23;
  size_t writeWithoutResponseCredits = 4;
  Duration creditReturnDelay = Duration::zero();  // after the device took a write without response
};

// The air. It is a BleRadio: the managers it makes are the phone.
class VirtualAir : public BleRadio {
 public:
  static std::shared_ptr<VirtualAir> create();
  ~VirtualAir() override;

  std::shared_ptr<BleCentralManager> makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                        std::shared_ptr<Executor> executor,
                                                        BleCentralManagerOptions options = {}) override;
  std::shared_ptr<BlePeripheralManager> makePeripheralManager(std::weak_ptr<BlePeripheralManagerDelegate> delegate,
                                                              std::shared_ptr<Executor> executor) override;
  std::string describe() const override { return "the in-process virtual radio (no adapter)"; }

  // The phone's adapter. Off and unauthorized drop every link, end scans and stop advertising.
  void setPhoneState(BleManagerState state);
  BleManagerState phoneState() const;
  // The phone's largest ATT MTU (the link takes the smaller of both sides'). Default 185.
  void setPhoneMaximumMtu(size_t mtu);
  // How often the phone's advertisement goes on air for simulated scanners. Default 100 ms.
  void setPhoneAdvertisingInterval(Duration interval);

  std::shared_ptr<VirtualPeripheralDevice> addPeripheral(VirtualPeripheralConfig config,
                                                         std::weak_ptr<VirtualPeripheralHandler> handler);
  std::shared_ptr<VirtualCentralDevice> addCentral(std::string identifier = {});
  // The identifiers of the simulated peripherals on the air now, in identifier order.
  std::vector<std::string> peripheralIdentifiers() const;

  // Hands `device` to the next central manager made with `restoreIdentifier`, connected when the device
  // still accepts connections.
  void holdForRestoration(const std::string& restoreIdentifier, const VirtualPeripheralDevice& device);

  // The traffic record (the newest 10,000 events), oldest first, and a live tap on it. The observer runs on the thread that made the
  // traffic, inside the air's lock: it must only record what it sees, never call the air. Answers an id for
  // stopObserving.
  std::vector<AirEvent> traffic() const;
  void clearTraffic();
  uint64_t observe(std::function<void(const AirEvent&)> observer);
  void stopObserving(uint64_t id);

  // Waits until the air's queue has run everything queued on it so far.
  void drain();
  // Counts every task the air has queued anywhere (its queue, the managers' executors); tests wait until
  // it stops moving.
  uint64_t activity() const;

  std::shared_ptr<VirtualAirCore> core() const { return core_; }

 private:
  explicit VirtualAir(std::shared_ptr<VirtualAirCore> core) : core_(std::move(core)) {}
  std::shared_ptr<VirtualAirCore> core_;
};

// A simulated peripheral on the air: its advertisement, GATT database and link behaviour.
class VirtualPeripheralDevice {
 public:
  VirtualPeripheralDevice(std::shared_ptr<VirtualAirCore> core, std::string identifier);
  // Leaves the air: links drop (peripheral disconnected) and adverts stop.
  ~VirtualPeripheralDevice();

  const std::string& identifier() const { return identifier_; }

  void setAdvertisement(BleAdvertisementData advertisement);
  void startAdvertising();
  void stopAdvertising();
  void setAdvertisingInterval(Duration interval);
  void setRssi(int rssi);
  void setConnectLatency(Duration latency);
  // How long the phone's disconnect request takes to end a link: the link and the peripheral stay connected
  // until then, as on a radio that completes the disconnection after the request (zero: at once).
  void setDisconnectLatency(Duration latency);
  void setMaximumMtu(size_t mtu);
  void setWriteWithoutResponseCredits(size_t credits);
  void setCreditReturnDelay(Duration delay);
  // Connected to the system by another app: retrieveConnectedPeripherals finds it.
  void setHeldBySystem(bool held);

  // The GATT database. Setting it while connected is a services change: the phone's centrals are told
  // which of their discovered services are gone.
  void setGattDatabase(std::vector<VirtualGattService> services);

  // Sends a value to every link subscribed to the characteristic; answers how many links took it (a link
  // takes a value of at most its MTU minus 3).
  size_t notify(const BleUuid& service, const BleUuid& characteristic, const Bytes& value);
  size_t indicate(const BleUuid& service, const BleUuid& characteristic, const Bytes& value);
  // Ends every link (or one) from the device's side; the phone sees `reason`.
  void disconnect(BleErrorCode reason = kBleErrorPeripheralDisconnected);
  void disconnectLink(uint64_t link, BleErrorCode reason = kBleErrorPeripheralDisconnected);

  size_t linkCount() const;
  // The MTU of a link, 0 when the link is gone.
  size_t linkMtu(uint64_t link) const;

 private:
  std::shared_ptr<VirtualAirCore> core_;
  std::string identifier_;
};

// A simulated central: scans for the phone's advertisements and uses the phone's GATT server. Callbacks
// run on the air's queue.
class VirtualCentralDevice {
 public:
  VirtualCentralDevice(std::shared_ptr<VirtualAirCore> core, std::string identifier);
  ~VirtualCentralDevice();

  const std::string& identifier() const { return identifier_; }

  // Hears every advertisement the phone puts on air, with the phone's signal strength.
  void startScan(std::function<void(const BleAdvertisementData&, int)> onAdvert);
  void stopScan();

  struct DiscoveredService {
    BleUuid uuid;
    std::vector<VirtualGattCharacteristic> characteristics;
  };
  // Connects to the phone's GATT server with this MTU; false when the phone is not powered on.
  bool connect(size_t mtu = 185);
  void disconnect();
  bool isConnected() const;
  std::vector<DiscoveredService> discover() const;
  // Answered with the ATT result and, for reads, the value.
  void read(const BleUuid& service, const BleUuid& characteristic, std::function<void(int64_t, const Bytes&)> done);
  void write(const BleUuid& service, const BleUuid& characteristic, const Bytes& value,
             std::function<void(int64_t)> done);
  void writeWithoutResponse(const BleUuid& service, const BleUuid& characteristic, const Bytes& value);
  // Subscribes (on) or unsubscribes; values arrive at `onValue`. Answers the ATT result at once.
  int64_t subscribe(const BleUuid& service, const BleUuid& characteristic, bool on,
                    std::function<void(const Bytes&)> onValue = {});

 private:
  std::shared_ptr<VirtualAirCore> core_;
  std::string identifier_;
};

}  // namespace vanyx
