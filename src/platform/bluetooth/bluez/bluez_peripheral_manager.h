// The BlueZ radio's peripheral manager: the host's own GATT server, an object tree this process exports and
// registers through GattManager1.RegisterApplication, and its advertisement, an LEAdvertisement1 object
// registered through LEAdvertisingManager1.RegisterAdvertisement. BlueZ calls the tree's methods for what
// remote centrals do; they reach the delegate as requests, answered through respond().
#pragma once

#include <systemd/sd-bus.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/executor.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx::bluez {

class BluezClient;

class BluezPeripheralManager : public BlePeripheralManager,
                               public std::enable_shared_from_this<BluezPeripheralManager> {
 public:
  BluezPeripheralManager(std::shared_ptr<BluezClient> client, std::weak_ptr<BlePeripheralManagerDelegate> delegate,
                         std::shared_ptr<Executor> executor, uint64_t id);
  ~BluezPeripheralManager() override;

  BleManagerState state() const override;
  bool isAdvertising() const override;
  void setDelegate(std::weak_ptr<BlePeripheralManagerDelegate> delegate) override;
  void startAdvertising(const BleAdvertisingPayload& payload) override;
  void stopAdvertising() override;
  void addService(const BleMutableService& service) override;
  void removeService(const BleUuid& serviceUuid) override;
  void removeAllServices() override;
  bool respond(uint64_t requestId, int64_t attResult, const Bytes& value) override;
  bool updateValue(const Bytes& value, const BleUuid& serviceUuid, const BleUuid& characteristicUuid,
                   const std::optional<std::vector<std::string>>& centralIdentifiers) override;

  std::shared_ptr<BlePeripheralManagerDelegate> delegate() const;
  void setReportedState(BleManagerState state);
  const std::shared_ptr<Executor>& executor() const { return executor_; }
  // Bus thread: BlueZ's calls on the exported objects, and the stack going or the power going off.
  int onMethod(sd_bus_message* message);
  void stackGone();

 private:
  struct Characteristic {
    BleMutableCharacteristic definition;
    std::string path;
    bool notifying = false;
    Bytes value;  // the last value sent, read by BlueZ from the Value property
  };
  struct Service {
    BleMutableService definition;
    std::string path;
    std::vector<Characteristic> characteristics;
  };
  struct Pending {
    sd_bus_message* call = nullptr;
    bool isRead = true;
  };

  // Bus thread.
  void exportTree(sd_bus* bus);
  void reregister(std::function<void(std::optional<VanyxError>)> done);
  void registrationCycle();
  Characteristic* characteristicAt(const std::string& path, Service** service = nullptr);
  int appendManagedObjects(sd_bus_message* reply);
  int appendProperties(sd_bus_message* reply, const std::string& path, const std::string& interface);
  void answerLater(sd_bus_message* call, BleAttRequest request, bool isRead);
  BleCentralInfo centralOf(sd_bus_message* call, size_t* offset);
  void tell(std::function<void(BlePeripheralManagerDelegate&, BlePeripheralManager&)> event);

  const std::shared_ptr<BluezClient> client_;
  const std::shared_ptr<Executor> executor_;
  const std::string root_;
  mutable std::mutex mutex_;
  std::weak_ptr<BlePeripheralManagerDelegate> delegate_;
  BleManagerState state_ = BleManagerState::unknown;
  bool advertising_ = false;
  std::vector<Service> services_;  // guarded by mutex_ (read by updateValue's check)
  std::map<uint64_t, Pending> pending_;
  uint64_t nextRequest_ = 1;

  // Bus thread only.
  sd_bus_slot* objects_ = nullptr;
  bool registered_ = false;
  bool registering_ = false;  // a cycle of unregistering and registering is on its way
  std::vector<std::function<void(std::optional<VanyxError>)>> waiting_;  // for the next cycle
  bool advertisementExported_ = false;
  uint64_t advertisingRound_ = 0;  // each start and stop begins a round; a registration answers for its own
  BleAdvertisingPayload payload_;
  BleCentralInfo lastCentral_{"", 20};
  int serviceCounter_ = 0;
};

}  // namespace vanyx::bluez
