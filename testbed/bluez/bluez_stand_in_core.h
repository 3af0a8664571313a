// The inside of the bluetoothd stand-in: one object that is both bluetoothd's side of the private bus and the
// delegate of the virtual central and peripheral managers it drives. Its work is spread over the files beside
// it by purpose: the bus (bluez_stand_in_bus.cpp), the adapter and discovery (bluez_stand_in_adapter.cpp), the
// devices and their links and GATT trees (bluez_stand_in_devices.cpp), the GATT requests of the SDK as a central
// (bluez_stand_in_gatt_client.cpp) and the host's own GATT server and advertisement
// (bluez_stand_in_host_server.cpp).
//
// Threads: everything but start(), stop(), post(), run() and callsInFlight() runs on the stand-in's thread.
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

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
#include <thread>
#include <utility>
#include <vector>

#include "foundation/executor.h"
#include "platform/bluetooth/ble_central_manager.h"
#include "platform/bluetooth/ble_peripheral.h"
#include "platform/bluetooth/ble_peripheral_manager.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/bluez/bluez_stand_in_values.h"

namespace vanyx::testbed {

class BluezStandInCore : public BleCentralManagerDelegate,
                         public BlePeripheralDelegate,
                         public BlePeripheralManagerDelegate,
                         public std::enable_shared_from_this<BluezStandInCore> {
 public:
  using Held = bluez_stand_in_detail::Held;
  using Props = bluez_stand_in_detail::Props;
  using Interfaces = bluez_stand_in_detail::Interfaces;

  BluezStandInCore(std::shared_ptr<VirtualAir> air, std::string address)
      : air_(std::move(air)), busAddress_(std::move(address)) {}

  struct Executor : vanyx::Executor {
    BluezStandInCore* core;
    explicit Executor(BluezStandInCore* c) : core(c) {}
    void async(Task task) override { core->post(std::move(task)); }
    bool isCurrent() const override { return std::this_thread::get_id() == core->threadId_; }
  };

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

  struct Filter {
    std::vector<BleUuid> uuids;
    bool duplicates = false;
  };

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

  // ---- the thread, the bus and the objects on it ----
  void start();
  void stop();
  void post(Task task);
  void run(std::function<void()> task);
  void runTasks();
  void connectBus();
  void disconnectBus();
  void emitAdded(const std::string& path);
  void removeObject(const std::string& path);
  void setProps(const std::string& path, const char* interface, const Props& values,
                const std::set<std::string>& always = {}, const std::vector<std::string>& invalidate = {});
  static int onMethod(sd_bus_message* m, void* userdata, sd_bus_error*);
  int method(sd_bus_message* m);
  int properties(sd_bus_message* m, const Interfaces& interfaces, const std::string& member);
  void callEnded();
  int callsInFlight();
  void callClient(const std::string& destination, const std::string& path, const char* interface, const char* member,
                  const std::function<int(sd_bus_message*)>& append, std::function<void(sd_bus_message*)> done);

  // ---- the adapter and discovery ----
  void exportAdapter();
  bool duplicates() const;
  void applyScan();
  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                 const BleAdvertisementData& advert, int rssi) override;
  void centralManagerDidUpdateState(BleCentralManager& manager) override;
  int adapterMethod(sd_bus_message* m, const std::string& member);

  // ---- devices, their links and GATT trees ----
  Device* deviceByIdentifier(const std::string& identifier);
  Device* deviceByPath(const std::string& path);
  void refresh();
  Device* exportDevice(const std::string& identifier);
  Device* deviceOf(const std::shared_ptr<BlePeripheral>& peripheral);
  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral) override;
  void peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                     const std::optional<VanyxError>& error) override;
  void peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>& peripheral,
                                            const std::shared_ptr<BleService>& service,
                                            const std::optional<VanyxError>& error) override;
  void resolved(Device& d);
  void exportService(Device& d, const std::shared_ptr<BleService>& s);
  void peripheralDidModifyServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                   const std::vector<std::shared_ptr<BleService>>& gone) override;
  void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                      const VanyxError& error) override;
  void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                   const std::optional<VanyxError>& error) override;
  int deviceMethod(sd_bus_message* m, const std::string& path, const std::string& member);

  // ---- the GATT requests of the SDK as a central ----
  CharRecord* recordOf(Device& d, const std::shared_ptr<BleCharacteristic>& c);
  void answerFailure(Device& d, Held held, const VanyxError& error);
  void peripheralDidReadValue(const std::shared_ptr<BlePeripheral>& peripheral,
                              const std::shared_ptr<BleCharacteristic>& c, const Bytes& value,
                              const std::optional<VanyxError>& error) override;
  void peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>& peripheral,
                               const std::shared_ptr<BleCharacteristic>& c,
                               const std::optional<VanyxError>& error) override;
  void peripheralDidUpdateNotificationState(const std::shared_ptr<BlePeripheral>& peripheral,
                                            const std::shared_ptr<BleCharacteristic>& c,
                                            const std::optional<VanyxError>& error) override;
  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                const std::shared_ptr<BleCharacteristic>& c, const Bytes& value) override;
  void peripheralIsReadyToSendWriteWithoutResponse(const std::shared_ptr<BlePeripheral>& peripheral) override;
  void sendCommands(Device& d);
  int characteristicMethod(sd_bus_message* m, const std::string& path, const std::string& member);

  // ---- the host's GATT server and advertisement (GattManager1, LEAdvertisingManager1) ----
  BlePeripheralManager& server();
  static int64_t attOf(sd_bus_message* reply, bool isRead);
  std::string devicePathOf(const std::string& central);
  int appendRequestOptions(sd_bus_message* m, const BleAttRequest& request, const char* type);
  const AppCharacteristic* appCharacteristic(const BleUuid& service, const BleUuid& uuid, const App** owner = nullptr);
  static bool readTree(sd_bus_message* m, App& app);
  void dropApp(const std::string& sender, const std::string& root);
  static int onAppSignal(sd_bus_message* m, void* userdata, sd_bus_error*);
  int serverMethod(sd_bus_message* m, const std::string& interface, const std::string& member);
  void advertise(sd_bus_message* reply);
  void peripheralManagerDidStartAdvertising(BlePeripheralManager&, const std::optional<VanyxError>& error) override;
  void peripheralManagerDidAddService(BlePeripheralManager&, const BleMutableService& service,
                                      const std::optional<VanyxError>& error) override;
  void peripheralManagerDidReceiveRead(BlePeripheralManager&, const BleAttRequest& request) override;
  void peripheralManagerDidReceiveWrite(BlePeripheralManager&, const std::vector<BleAttRequest>& requests) override;
  void peripheralManagerCentralDidSubscribe(BlePeripheralManager&, const BleCentralInfo& central,
                                            const BleUuid& service, const BleUuid& characteristic) override;
  void peripheralManagerCentralDidUnsubscribe(BlePeripheralManager&, const BleCentralInfo& central,
                                              const BleUuid& service, const BleUuid& characteristic) override;
  void subscription(const BleCentralInfo&, const BleUuid& service, const BleUuid& characteristic, bool on);

  std::atomic<uint64_t> activity_{0};
  // Calls to the SDK's exported objects whose reply has not been handled yet.
  std::mutex callsMutex_;
  int callsInFlight_ = 0;
  std::map<std::string, std::pair<std::string, std::string>> failures_;  // member -> error (stand-in thread)
  std::map<std::string, size_t> calls_;  // member -> calls got (stand-in thread)
  // Calls whose work and answer wait until the hold of their member ends (stand-in thread). While one is
  // held it is on its way, as a call bluetoothd has taken but not yet answered.
  struct HeldCall {
    std::string member;
    std::string sender;
    std::function<void()> carryOut;
  };
  std::set<std::string> holding_;
  std::deque<HeldCall> heldCalls_;
  void holdOrRun(const std::string& member, const std::string& sender, std::function<void()> carryOut);
  bool held(const std::string& member, const std::string& sender) const;
  void endHold(const std::string& member);
  std::set<std::string> sessions_;
  std::map<std::string, Filter> filters_;
  std::shared_ptr<BlePeripheralManager> server_;
  std::vector<std::unique_ptr<App>> apps_;
  std::map<std::string, size_t> addsLeft_;  // app root -> services not yet answered
  std::map<std::string, Held> registering_;
  std::map<std::string, bool> registerFailed_;
  Held advertising_;
  std::map<std::string, BleCentralInfo> centrals_;  // what the radio said of each simulated central
  bool advertisingRegistered_ = false;
  uint64_t advertisingRound_ = 0;  // each registration and unregistration begins a round
  uint64_t startedRound_ = 0;      // the round whose advertisement went to the radio last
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

}  // namespace vanyx::testbed
