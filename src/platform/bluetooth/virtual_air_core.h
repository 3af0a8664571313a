// The virtual air's state and rules, shared by the handles the phone and the simulated devices hold. One
// mutex guards all of it; nothing is called back while it is held except the traffic observers. Device
// handlers run on the air's queue, the phone's events on each manager's executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/ble_peripheral_manager.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx {

// Forward declarations are enough here, as this header holds these types only through shared and
// weak pointers. Code that calls into them includes virtual_handles.h.
class VirtualCentralManager;
class VirtualPeripheral;
class VirtualPeripheralManager;

// The ATT header a value travels with, and the longest attribute value the air carries.
inline constexpr size_t kVirtualAirAttHeader = 3;
// This limit does not depend on the MTU: a value of 512 bytes plus the 3-byte header needs an MTU
// of 515 to travel in one packet.
inline constexpr size_t kVirtualAirLongestAttributeValue = 512;

// Each state other than poweredOn counts as off, not just the one that says so.
inline bool virtualAirPowered(BleManagerState state) { return state == BleManagerState::poweredOn; }

inline VanyxError virtualAirNotConnected() {
  return makeBleError(kBleErrorNotConnected, "The peripheral is not connected.");
}

// An instance must be owned by a shared_ptr, because peripheralLocked calls shared_from_this,
// which throws without an owner. Timers and queued tasks hold the air weakly, so it can go away
// while some are still waiting.
class VirtualAirCore : public std::enable_shared_from_this<VirtualAirCore> {
 public:
  VirtualAirCore();
  ~VirtualAirCore();

  // ---- the phone's centrals (virtual_air_core.cpp, virtual_air_links.cpp) ----
  uint64_t addCentral(const std::shared_ptr<VirtualCentralManager>& handle, std::shared_ptr<Executor> executor,
                      const BleCentralManagerOptions& options);
  void removeCentral(uint64_t central);
  BleManagerState phoneState() const;
  void setPhoneState(BleManagerState state);
  void setPhoneMaximumMtu(size_t mtu);
  void startScan(uint64_t central, std::vector<BleUuid> filter, BleScanOptions options);
  void stopScan(uint64_t central);
  bool isScanning(uint64_t central) const;
  void connect(uint64_t central, const std::shared_ptr<VirtualPeripheral>& peripheral);
  void cancelConnection(uint64_t central, const std::shared_ptr<VirtualPeripheral>& peripheral);
  std::vector<std::shared_ptr<BlePeripheral>> retrieveConnected(uint64_t central, const std::vector<BleUuid>& services);
  std::vector<std::shared_ptr<BlePeripheral>> retrieve(uint64_t central, const std::vector<std::string>& identifiers);

  // GATT client requests of a phone central (virtual_air_links.cpp).
  enum class AttKind { discoverServices, discoverCharacteristics, read, write, setNotify };
  // One type serves all five kinds, and the kind decides which fields count: service for
  // discoverCharacteristics, characteristic for read, write and setNotify, filter for the two
  // discoveries, value for write, on for setNotify. A missing service or characteristic is
  // answered with an invalid-parameters error.
  struct AttRequest {
    AttKind kind = AttKind::read;
    std::shared_ptr<BleService> service;
    std::shared_ptr<BleCharacteristic> characteristic;
    // No filter and an empty one mean the same: everything is wanted.
    std::optional<std::vector<BleUuid>> filter;
    Bytes value;
    bool on = false;
  };
  // The outcome, good or bad, arrives through the peripheral's delegate on the central's executor.
  // A request from an unknown central gets no answer.
  void request(uint64_t central, const std::shared_ptr<VirtualPeripheral>& peripheral, AttRequest request);
  // The caller is not told when such a write is dropped. It shows only as a writeDropped event, so
  // ask canSendWriteWithoutResponse first.
  void writeWithoutResponse(uint64_t central, const std::shared_ptr<VirtualPeripheral>& peripheral,
                            const std::shared_ptr<BleCharacteristic>& characteristic, const Bytes& value);
  void readRssi(uint64_t central, const std::shared_ptr<VirtualPeripheral>& peripheral);
  bool canSendWriteWithoutResponse(uint64_t central, const std::string& device) const;
  // Takes effect only when op is the request now in flight on that link. A late or repeated answer
  // is ignored.
  void completeAtt(uint64_t link, uint64_t op, int64_t attResult, Bytes value);

  // ---- simulated peripherals ----
  std::string addDevice(const VirtualPeripheralConfig& config, std::weak_ptr<VirtualPeripheralHandler> handler);
  void removeDevice(const std::string& device);
  // Changes a device's settings under the lock.
  struct DeviceRecord;
  void updateDevice(const std::string& device, const std::function<void(DeviceRecord&)>& change);
  void setDeviceAdvertising(const std::string& device, bool on);
  void setDatabase(const std::string& device, std::vector<VirtualGattService> services);
  // Returns how many links the value went out on, which is 0 for an unknown device or
  // characteristic and when nobody is subscribed.
  size_t sendValue(const std::string& device, const BleUuid& service, const BleUuid& characteristic, const Bytes& value,
                   bool indication);
  void disconnectDevice(const std::string& device, uint64_t link, BleErrorCode reason);
  size_t linkCount(const std::string& device) const;
  std::vector<std::string> deviceIdentifiers() const;
  size_t linkMtu(const std::string& device, uint64_t link) const;
  void holdForRestoration(const std::string& restoreIdentifier, const std::string& device);

  // ---- the phone's peripheral managers and simulated centrals (virtual_air_server.cpp) ----
  uint64_t addPeripheralManager(const std::shared_ptr<VirtualPeripheralManager>& handle,
                                std::shared_ptr<Executor> executor);
  void removePeripheralManager(uint64_t manager);
  void setPhoneAdvertisingInterval(Duration interval);
  void startAdvertising(uint64_t manager, const BleAdvertisingPayload& payload);
  void stopAdvertising(uint64_t manager);
  bool isAdvertising(uint64_t manager) const;
  void addService(uint64_t manager, const BleMutableService& service);
  void removeService(uint64_t manager, const std::optional<BleUuid>& service);
  bool respond(uint64_t manager, uint64_t requestId, int64_t attResult, const Bytes& value);
  bool updateValue(uint64_t manager, const Bytes& value, const BleUuid& service, const BleUuid& characteristic,
                   const std::optional<std::vector<std::string>>& centrals);

  void addCentralDevice(const std::string& identifier);
  void removeCentralDevice(const std::string& identifier);
  void centralDeviceScan(const std::string& identifier, std::function<void(const BleAdvertisementData&, int)> onAdvert);
  bool centralDeviceConnect(const std::string& identifier, size_t mtu);
  void centralDeviceDisconnect(const std::string& identifier);
  bool centralDeviceConnected(const std::string& identifier) const;
  std::vector<VirtualCentralDevice::DiscoveredService> centralDeviceDiscover(const std::string& identifier) const;
  void centralDeviceRead(const std::string& identifier, const BleUuid& service, const BleUuid& characteristic,
                         std::function<void(int64_t, const Bytes&)> done);
  void centralDeviceWrite(const std::string& identifier, const BleUuid& service, const BleUuid& characteristic,
                          const Bytes& value, bool withResponse, std::function<void(int64_t)> done);
  int64_t centralDeviceSubscribe(const std::string& identifier, const BleUuid& service, const BleUuid& characteristic,
                                 bool on, std::function<void(const Bytes&)> onValue);

  // ---- traffic and waiting ----
  std::vector<AirEvent> traffic() const;
  void clearTraffic();
  uint64_t observe(std::function<void(const AirEvent&)> observer);
  void stopObserving(uint64_t id);
  void drain();
  // The counter is atomic, so this reads it without taking mutex_.
  uint64_t activity() const { return activity_.load(); }

  // How many traffic events the record keeps: the oldest go first, so a long-running air stays bounded.
  static constexpr size_t kTrafficLimit = 10000;
  // The shortest advertising interval Bluetooth allows.
  static constexpr Duration kMinimumAdvertisingInterval = std::chrono::milliseconds(20);

  // ---- state (guarded by mutex_) ----
  struct ServiceEntry {
    VirtualGattService definition;
    // Zero means no handle has been given: nextHandle_ starts at 1, and sendValue relies on 0 to
    // mean not found.
    uint32_t handle = 0;
    // Runs parallel to definition.characteristics: entry i is the handle of characteristic i. The
    // two must change together, since lookups find an index in one and use it in the other.
    std::vector<uint32_t> characteristicHandles;
  };
  struct DeviceRecord {
    std::string identifier;
    // The air does not keep a device alive. Once this expires, reads and writes to the device are
    // no longer answered, though its record stays until removeDevice.
    std::weak_ptr<VirtualPeripheralHandler> handler;
    std::string name;
    BleAdvertisementData advertisement;
    bool advertising = false;
    Duration interval{};
    TimerHandle advertTimer;
    int rssi = -60;
    Duration connectLatency{};
    Duration disconnectLatency{};
    size_t maximumMtu = 23;
    size_t credits = 4;
    // Zero or less returns a credit as soon as the device's handler has had the write. Otherwise a
    // timer returns it after this long.
    Duration creditReturnDelay{};
    // Lets retrieveConnected list the device although no link on the air is connected.
    bool heldBySystem = false;
    std::vector<ServiceEntry> database;
  };

 private:
  struct PendingAtt {
    // Ties an answer to its request, so that a reply to an earlier request cannot complete a later
    // one.
    uint64_t op = 0;
    AttRequest request;
  };
  // A link is in links_ before it is connected, so finding one is not enough: requests and writes
  // also check connected.
  struct Link {
    uint64_t id = 0;
    uint64_t central = 0;
    std::string device;
    bool connected = false;
    // The MTU each link starts from. After the 3-byte header it leaves 20 bytes for a value.
    size_t mtu = 23;
    size_t credits = 0;
    std::set<uint32_t> subscribed;  // characteristic handles
    std::deque<PendingAtt> queue;   // the head is on the air while inFlight
    // Set when a read or write goes to the device and cleared by completeAtt. While it is set,
    // pumpLocked starts nothing, which keeps the answers in order.
    bool inFlight = false;
    // Tasks copy this pointer, so the peripheral outlives the link for as long as a delivery is
    // waiting.
    std::shared_ptr<VirtualPeripheral> handle;
    TimerHandle connectTimer;
    TimerHandle disconnectTimer;  // the phone's disconnect request, completing after the device's latency
  };
  struct CentralRecord {
    uint64_t id = 0;
    std::weak_ptr<VirtualCentralManager> handle;
    std::shared_ptr<Executor> executor;
    bool scanning = false;
    std::vector<BleUuid> filter;
    bool allowDuplicates = false;
    // Holds the last advertisement reported for each device, not just the fact of a report,
    // because a changed one must get through.
    std::map<std::string, BleAdvertisementData> reported;  // per scan, for the duplicate rule
    // Strong references, so an owner that asks again for a device gets the same object for as long
    // as its central is registered.
    std::map<std::string, std::shared_ptr<VirtualPeripheral>> peripherals;
  };
  struct ServerRequest {
    uint64_t manager = 0;
    std::string central;
    bool isRead = true;
    std::function<void(int64_t, const Bytes&)> done;
  };
  struct ManagerRecord {
    uint64_t id = 0;
    std::weak_ptr<VirtualPeripheralManager> handle;
    std::shared_ptr<Executor> executor;
    bool advertising = false;
    BleAdvertisementData advertisement;
    TimerHandle advertTimer;
    std::vector<BleMutableService> services;
  };

  struct CentralDeviceRecord {
    struct Subscription {
      uint64_t manager = 0;
      BleUuid service;
      BleUuid characteristic;
      std::function<void(const Bytes&)> onValue;
    };
    std::string identifier;
    std::function<void(const BleAdvertisementData&, int)> onAdvert;
    bool connected = false;
    size_t mtu = 23;
    std::vector<Subscription> subscriptions;

    // This is the longest value that fits one packet: with an MTU of 185 it is 182, with the
    // default of 23 it is 20.
    BleCentralInfo info() const { return {identifier, mtu - 3}; }  // 3: the ATT header
  };

  // Helpers; each expects mutex_ held.
  void record(AirEvent event);
  void postToAir(Task task);
  // A task for the air's queue that calls the device's handler if the device still lives.
  static Task deviceHandlerTask(std::weak_ptr<VirtualPeripheralHandler> handler,
                                std::function<void(VirtualPeripheralHandler&)> call);
  void postTo(const std::shared_ptr<Executor>& executor, Task task);
  CentralRecord* centralLocked(uint64_t central);
  DeviceRecord* deviceLocked(const std::string& device);
  Link* linkLocked(uint64_t central, const std::string& device);
  Link* linkByIdLocked(uint64_t link);
  // Unlike the finders above, this creates the handle when there is none, so it does not return
  // null.
  std::shared_ptr<VirtualPeripheral> peripheralLocked(CentralRecord& central, const std::string& device);
  void armAdvertTimerLocked(DeviceRecord& device);
  void advertiseLocked(const std::string& device);
  // Brings the link up; the central's owner hears didConnect unless the link comes from restoration.
  void establishLocked(Link& link, bool tellOwner = true);
  void dropLinkLocked(uint64_t link, std::optional<VanyxError> error, bool deviceSide);
  void pumpLocked(Link& link);
  void answerLocked(Link& link, const PendingAtt& pending, int64_t attResult, Bytes value);
  void failPendingLocked(Link& link, const VanyxError& error);
  void deliverFailureLocked(CentralRecord& central, const std::shared_ptr<VirtualPeripheral>& peripheral,
                            const AttRequest& request, const VanyxError& error);
  void changeServicesLocked(DeviceRecord& device, std::vector<VirtualGattService> services);
  const ServiceEntry* serviceByHandleLocked(const DeviceRecord& device, uint32_t handle) const;
  // The two out parameters are written only when this returns true. They point into the device's
  // database and go stale when that changes.
  bool characteristicLocked(const DeviceRecord& device, uint32_t handle, const ServiceEntry** service,
                            const VirtualGattCharacteristic** characteristic) const;
  void stopPhoneAdvertisingLocked(ManagerRecord& manager);
  void armPhoneAdvertTimerLocked(uint64_t manager);
  void dropCentralDeviceLinkLocked(CentralDeviceRecord& central);
  void sendPhoneStateToManagersLocked();

  std::shared_ptr<DispatchQueue> queue_;
  std::atomic<uint64_t> activity_{0};
  // Mutable so that const readers can lock it. It is not recursive, so the helpers named Locked do
  // not take it, and code holding it must not call a public method that does.
  mutable std::mutex mutex_;
  BleManagerState phoneState_ = BleManagerState::poweredOn;
  size_t phoneMaximumMtu_ = 185;
  Duration phoneAdvertisingInterval_ = std::chrono::milliseconds(100);
  // Shared by centrals, links, requests and observers, so ids of one sort need not be consecutive.
  // Counting from 1 leaves 0, the default of the id fields, for no id.
  uint64_t nextId_ = 1;
  uint32_t nextHandle_ = 1;
  std::map<uint64_t, CentralRecord> centrals_;
  std::map<std::string, DeviceRecord> devices_;
  // An ordered map keeps references to its entries valid while others are added, which the Link
  // references passed between the helpers depend on.
  std::map<uint64_t, Link> links_;
  std::map<std::string, std::vector<std::string>> restoration_;  // restore identifier -> devices
  std::map<uint64_t, std::unique_ptr<ManagerRecord>> managers_;
  std::map<std::string, std::unique_ptr<CentralDeviceRecord>> centralDevices_;
  std::map<uint64_t, ServerRequest> serverRequests_;
  std::deque<AirEvent> traffic_;  // the newest kTrafficLimit events
  // Ordered by id, so observers are called in the order they registered.
  std::map<uint64_t, std::function<void(const AirEvent&)>> observers_;
};

}  // namespace vanyx
