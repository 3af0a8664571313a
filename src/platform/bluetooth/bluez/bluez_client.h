// The BlueZ radio's state, kept on its bus thread: the owner of org.bluez, a copy of its object tree (from
// GetManagedObjects and the ObjectManager and Properties signals), the adapter, and each central manager's
// scan and links. The handles the owner holds (bluez_handles.h) pass every request here as a task.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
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
#include "foundation/error.h"
#include "foundation/executor.h"
#include "platform/bluetooth/ble_central_manager.h"
#include "platform/bluetooth/ble_peripheral_manager.h"
#include "platform/bluetooth/bluez/bluez_errors.h"
#include "platform/bluetooth/bluez/bluez_radio.h"
#include "platform/bluetooth/bluez/bluez_values.h"
#include "platform/dbus/dbus_connection.h"

namespace vanyx::bluez {

class BluezCentral;
class BluezPeripheral;
class BluezPeripheralManager;

class BluezClient : public std::enable_shared_from_this<BluezClient> {
 public:
  explicit BluezClient(BluezRadioOptions options);
  ~BluezClient();
  // Connects the bus thread; called once right after construction.
  void start();

  dbus::Connection& bus() { return *bus_; }
  void flush();
  // Counts requests, replies and signals handled (not the waiting of flush()).
  uint64_t activity() const { return work_.load(); }
  // The GATT requests of org.bluez that this client's servers hold for the app's answer.
  int64_t heldRequests() const { return heldRequests_.load(); }
  void requestsHeld(int64_t delta) { heldRequests_ += delta; }

  // ---- requests of the handles (any thread; they run on the bus thread) ----
  void addCentral(const std::shared_ptr<BluezCentral>& central, std::shared_ptr<Executor> executor);
  void removeCentral(uint64_t central);
  std::shared_ptr<BlePeripheralManager> makePeripheralManager(std::weak_ptr<BlePeripheralManagerDelegate> delegate,
                                                              std::shared_ptr<Executor> executor);
  // `request`: the handle's number of this scan (BluezCentral::setScanningFor).
  void scan(uint64_t central, std::vector<BleUuid> filter, bool allowDuplicates, uint64_t request);
  void stopScan(uint64_t central);
  void connect(uint64_t central, const std::shared_ptr<BluezPeripheral>& peripheral);
  void cancel(uint64_t central, const std::shared_ptr<BluezPeripheral>& peripheral);
  // Synchronous look-ups in the copy of the tree (any thread).
  std::vector<std::shared_ptr<BlePeripheral>> retrieve(uint64_t central, const std::vector<std::string>& identifiers);
  std::vector<std::shared_ptr<BlePeripheral>> retrieveConnected(uint64_t central, const std::vector<BleUuid>& services);

  enum class GattKind { discoverServices, discoverCharacteristics, read, write, notify, rssi };
  struct GattRequest {
    GattKind kind = GattKind::read;
    std::shared_ptr<BleService> service;
    std::shared_ptr<BleCharacteristic> characteristic;
    std::optional<std::vector<BleUuid>> filter;
    Bytes value;
    bool on = false;
  };
  void gatt(uint64_t central, const std::shared_ptr<BluezPeripheral>& peripheral, GattRequest request);
  void writeWithoutResponse(uint64_t central, const std::shared_ptr<BluezPeripheral>& peripheral,
                            const std::shared_ptr<BleCharacteristic>& characteristic, Bytes value);

  // ---- for the peripheral manager (bus thread only) ----
  sd_bus* connection() const { return sdbus_; }
  // True when `sender` is the unique name that owns org.bluez now.
  bool isStack(const std::string& sender) const { return !owner_.empty() && sender == owner_; }
  std::string adapterPath() const;
  std::optional<std::string> addressOfDevice(const std::string& path) const;
  using Reply = std::function<void(sd_bus_message*)>;
  // `reply` runs with the client held (it may be let go meanwhile and end only after the reply returns); it
  // does not run once the client is being destroyed.
  void call(const std::string& path, const char* interface, const char* member,
            const std::function<int(sd_bus_message*)>& append, Reply reply, uint64_t timeoutUs = 0);
  // Queues a request of the owner for the bus thread. The task runs with the client held, so nothing it
  // lets go of can end the client before it returns.
  void work(Task task);

 private:
  // A GATT request on its way; answers go to the owner in request order.
  struct PendingGatt {
    uint64_t id = 0;
    bool done = false;
    std::function<void()> deliver;                     // the answer's delegate call, once answered
    std::function<void(const VanyxError&)> failure;    // the delegate call of a failure of this request
    bool overtakes = false;  // sent beside a read: its answer goes to the owner without waiting for the read's
  };
  // What waits for a characteristic. bluetoothd may refuse a request of a characteristic with InProgress
  // while another is out (its documentation lists InProgress for reads, writes and notifications without
  // saying when), writes without response included, so they go one at a time; writes without response are
  // answered as soon as they are sent, so they wait behind a request, not behind each other. One exception
  // is tried: a write request next in line goes out beside a read that is out, since a read never answered
  // would otherwise hold it until the bus's 25 s time-out; when bluetoothd refuses it as busy, it waits
  // behind the read after all, and the owner never hears that refusal.
  struct CharacteristicQueue {
    enum class Kind { read, write, notify, command };  // command: a write without response
    struct Waiting {
      Kind kind = Kind::read;
      uint64_t op = 0;  // the request's PendingGatt (0 for a write without response)
      // Sends it; `ticket` names this sending in its answer (requestAnswered).
      std::function<void(uint64_t ticket)> send;
    };
    bool requestOut = false;
    Kind kindOut = Kind::read;  // of the request out
    uint64_t ticket = 0;        // the sending of the request out
    std::optional<Waiting> beside;  // the write request out beside the read out
    uint64_t besideTicket = 0;
    bool besideRefused = false;  // bluetoothd refused a write beside the read out: the next waits for it
    std::deque<Waiting> waiting;
  };
  struct Link {
    std::shared_ptr<BluezPeripheral> handle;
    enum class Phase { idle, connecting, connected } phase = Phase::idle;
    bool cancelling = false;
    uint64_t attempt = 0;
    std::optional<std::string> lastReason;
    std::map<std::string, std::shared_ptr<BleService>> services;               // by object path
    std::map<std::string, std::shared_ptr<BleCharacteristic>> characteristics;  // by object path
    std::map<uint32_t, std::string> paths;                                      // handle -> object path
    uint32_t nextHandle = 1;
    std::deque<PendingGatt> pending;
    uint64_t nextOp = 1;
    size_t commandsInFlight = 0;
    bool full = false;
    std::map<std::string, std::deque<Bytes>> readEchoes;  // values a read returned, whose Value change follows
    std::map<std::string, size_t> readsInFlight;
    std::map<std::string, CharacteristicQueue> queues;  // by characteristic object path
    // Counts the link's sessions: an answer of an earlier session leaves this one's queues alone.
    uint64_t session = 0;
  };
  struct CentralRecord {
    uint64_t id = 0;
    std::weak_ptr<BluezCentral> handle;
    std::shared_ptr<Executor> executor;
    // The state last handed to the handle (bus thread); the handle takes it on its executor, just before
    // its delegate hears of it, so a delegate reading state() reads the state it is told about.
    std::optional<BleManagerState> sentState;
    bool scanning = false;
    std::vector<BleUuid> filter;
    bool allowDuplicates = false;
    uint64_t scanRequest = 0;  // the handle's number of the scan asked for
    bool scanRefused = false;  // the owner heard its scan was refused; it is retried
    std::map<std::string, BleAdvertisementData> reported;  // device path -> last reported, this scan
    std::map<std::string, Link> links;                     // device path
  };

  // Bus-thread helpers.
  void onReady(sd_bus* bus);
  void ownerGained(const std::string& owner);
  void ownerLost();
  void loadObjects();
  bool fromBluez(sd_bus_message* message) const;
  void onInterfacesAdded(sd_bus_message* message);
  void onInterfacesRemoved(sd_bus_message* message);
  void onPropertiesChanged(sd_bus_message* message);
  void onDisconnectedSignal(sd_bus_message* message);
  void onNameOwnerChanged(sd_bus_message* message);
  void objectChanged(const std::string& path, const std::string& interface, const std::set<std::string>& changed);
  void deviceGone(const std::string& path);
  void serviceRemoved(const std::string& path);
  void chooseAdapter();
  BleManagerState currentState() const;
  void publishState();
  // Moves discovery toward what the scans ask for now; a start or stop on its way applies it when answered.
  void applyScan();
  void setDiscoveryFilter(const std::vector<std::string>& uuids, bool duplicates);
  void startDiscovery();
  void stopDiscovery();
  // Arms the retry of a stop bluetoothd refused as busy, each wait longer than the last up to a bound.
  void retryStopLater();
  void discoveryRefused(const std::string& name, const std::string& message);
  void discoveryStarted();
  // Sends Disconnect for a link of a central that is gone.
  void endLink(const std::string& devicePath, const Link& link);
  void reportDiscovery(const std::string& path, const std::set<std::string>& changed, bool added);
  void linkUp(CentralRecord& central, Link& link);
  void linkDown(CentralRecord& central, Link& link, std::optional<VanyxError> error);
  void failConnect(CentralRecord& central, Link& link, const VanyxError& error);
  void deviceStateChanged(const std::string& path);
  void valueChanged(const std::string& path);
  uint64_t enqueue(Link& link, std::function<void(const VanyxError&)> failure);
  void complete(CentralRecord& central, const std::string& device, uint64_t op, std::function<void()> deliver);
  void runGatt(CentralRecord& central, const std::string& device, Link& link, GattRequest request);
  // Queues `send` for the characteristic `path` of a link and sends what may go now.
  void submit(CentralRecord& central, Link& link, const std::string& path, CharacteristicQueue::Kind kind,
              uint64_t op, std::function<void(uint64_t ticket)> send);
  // The request of `path` sent as `ticket` was answered: the next of its queue may go.
  void requestAnswered(uint64_t central, const std::string& device, const std::string& path, uint64_t session,
                       uint64_t ticket);
  // True when the request sent as `ticket` was a write beside a read, which bluetoothd refused as busy: it
  // waits behind the read again.
  bool refusedBeside(uint64_t central, const std::string& device, const std::string& path, uint64_t session,
                     uint64_t ticket);
  void pump(uint64_t central, const std::string& device, const std::string& path, uint64_t session);
  Link* liveLink(uint64_t central, const std::string& device, uint64_t session);
  void notifyingChanged(const std::string& path);
  void readAnswered(uint64_t central, const std::string& device, uint64_t op, const std::string& path,
                    const std::shared_ptr<BleCharacteristic>& c, const std::shared_ptr<BluezPeripheral>& p,
                    const std::function<void(const VanyxError&)>& failure, uint64_t session, sd_bus_message* reply);
  CentralRecord* centralRecord(uint64_t id);
  Link& linkFor(CentralRecord& central, const std::shared_ptr<BluezPeripheral>& peripheral);
  std::string devicePath(const std::string& address) const;
  const PropertyMap* properties(const std::string& path, const char* interface) const;
  void post(CentralRecord& central, std::function<void()> task);

  const BluezRadioOptions options_;
  std::atomic<uint64_t> work_{0};
  std::atomic<int64_t> heldRequests_{0};
  std::shared_ptr<dbus::Connection> bus_;  // shared with the timers that post to it
  sd_bus* sdbus_ = nullptr;  // bus thread only

  // Guarded by mutex_: what synchronous look-ups need.
  mutable std::mutex mutex_;
  std::map<std::string, InterfaceMap> objects_;
  std::map<uint64_t, std::map<std::string, std::shared_ptr<BluezPeripheral>>> handles_;  // central -> path
  std::string adapter_;

  // Bus thread only.
  std::string owner_;
  bool loaded_ = false;  // the tree was loaded from the current owner (or there is none)
  // This client's discovery session of BlueZ. bluetoothd refuses a start while a stop is on its way and a
  // stop while a start is, so one is sent only once the other was answered.
  enum class Discovery { idle, starting, on, stopping };
  Discovery discovery_ = Discovery::idle;
  bool restartDiscovery_ = false;  // a new scan came while on: stop, then start again
  bool discoveryRefused_ = false;  // the last start or stop was refused; the next Discovering change retries
  // A stop refused with the session still on (bluetoothd busy with one of ours, the stop failed or not answered
  // in time): sent again on this timer, as the end of what blocked it shows as no Discovering change while
  // another client keeps the adapter discovering.
  TimerHandle stopRetry_;
  Duration stopRetryDelay_{};  // the wait before the next retry; zero: no stop refused since the last taken
  std::string discoveryFilterKey_;  // the filter last sent
  uint64_t nextTicket_ = 1;
  uint64_t ownerGeneration_ = 0;
  std::map<uint64_t, CentralRecord> centrals_;
  struct ServerRecord {
    std::weak_ptr<BluezPeripheralManager> handle;
    // The state last handed to the handle (bus thread); the handle takes it on its executor, just before
    // its delegate hears of it, so a delegate reading state() reads the state it is told about.
    std::optional<BleManagerState> sentState;
  };
  std::vector<ServerRecord> servers_;
  uint64_t nextCentral_ = 1;
};

}  // namespace vanyx::bluez
