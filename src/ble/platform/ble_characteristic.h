// VanyxBLECharacteristic and VanyxBLEService: the wrapper layer's handles on a discovered characteristic and
// service, found by their UUID text form ("fd50"). The peripheral wrapper (ble/platform/ble_peripheral.h)
// routes the platform's answers to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/platform/pending_callbacks.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/executor.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx {

using VanyxBLEDataCallback = std::function<void(const Bytes& value, const std::optional<VanyxError>& error)>;
using VanyxBLEWriteCallback = std::function<void(const std::optional<VanyxError>& error)>;

class VanyxBLECharacteristic {
 public:
  explicit VanyxBLECharacteristic(std::shared_ptr<BleCharacteristic> characteristic);

  const std::shared_ptr<BleCharacteristic>& cbCharacteristic() const { return cbCharacteristic_; }
  const std::string& UUIDString() const { return uuidString_; }
  uint64_t properties() const { return cbCharacteristic_->properties(); }

  // With a callback: a write with response, answered once (the platform's error unchanged). Without one: a
  // write without response, never answered. Either kind goes through the link's backlog
  // (ble/platform/link_write_backlog.h): when the link is full, or earlier writes still wait for room, it
  // waits behind them, in the order asked, without holding the caller, since the platform drops a write
  // without response that comes while the link's buffer is full. When the peripheral is missing or not
  // connected, or the link drops while the write waits, the callback gets 1501 ("system_error"); when the
  // link's backlog is full, 403 in "CoreBLEErrorDomain", both at once. Returns whether the write was taken
  // (false: missing or not connected peripheral, or a full backlog): a write without response that was not
  // taken is lost unless its writer waits for room with whenWritable() and writes it again.
  [[nodiscard]] bool writeData(const Bytes& data, VanyxBLEWriteCallback completion);
  // `ready` runs once on `queue`: with no error as soon as a write would be taken again, with 1501 when the
  // link is not connected or drops first (ble/platform/link_write_backlog.h).
  void whenWritable(std::shared_ptr<Executor> queue, VanyxBLEWriteCallback ready) const;
  [[nodiscard]] bool writeByte(int8_t byte, VanyxBLEWriteCallback completion);
  // Reads the value; the callback gets the platform's answer to this read, once.
  void readValueWithBlock(VanyxBLEDataCallback block);
  // Switches notifications on or off and keeps `completion` for every later value update (and for an error
  // of the notification state). No callback: no effect at all.
  void notifyValue(bool on, VanyxBLEDataCallback completion);
  // The same, also without a callback: the request is sent and the stored callback cleared.
  void customNotifyValue(bool on, VanyxBLEDataCallback completion);

  // Routing targets of the peripheral wrapper.
  void handleReadValue(const Bytes& value, const std::optional<VanyxError>& error);
  void handleSetNotified(const Bytes& value, const std::optional<VanyxError>& error);
  void handleWrittenValueWithError(const std::optional<VanyxError>& error);
  void handleNotfiyStateUpdate(const std::optional<VanyxError>& error);

 private:
  std::shared_ptr<BlePeripheral> platformPeripheral() const;
  void sendNotify(bool on, VanyxBLEDataCallback completion);

  const std::shared_ptr<BleCharacteristic> cbCharacteristic_;
  const std::shared_ptr<BleService> cbService_;  // the characteristic's service at creation
  const std::string uuidString_;
  PendingCallbacks<VanyxBLEDataCallback> reads_;
  // Shared with the link's backlog, which hands a waiting write's callback over as the write goes out.
  const std::shared_ptr<PendingCallbacks<VanyxBLEWriteCallback>> writes_ =
      std::make_shared<PendingCallbacks<VanyxBLEWriteCallback>>();
  mutable std::mutex mutex_;
  VanyxBLEDataCallback notifyCallback_;
};

using VanyxBLECharacteristicList = std::vector<std::shared_ptr<VanyxBLECharacteristic>>;
using VanyxBLECharacteristicsCallback =
    std::function<void(const VanyxBLECharacteristicList& characteristics, const std::optional<VanyxError>& error)>;
using VanyxBLECharacteristicsFound = std::function<void(const VanyxBLECharacteristicList& characteristics)>;

class VanyxBLEService {
 public:
  explicit VanyxBLEService(std::shared_ptr<BleService> service);

  const std::shared_ptr<BleService>& cbService() const { return cbService_; }
  const std::string& UUIDString() const { return uuidString_; }
  bool isDeviceInfo() const;   // "180A"
  bool isBatteryInfo() const;  // "180F"
  bool isTimerInfo() const;    // "1805", compared as stored (lower case never matches a letter)

  // The characteristics of the last discovery (a copy).
  VanyxBLECharacteristicList characteristics() const;
  // The first characteristic whose UUID text equals `uuid` exactly, or none.
  std::shared_ptr<VanyxBLECharacteristic> retrieveCharacteristicByUUID(std::string_view uuid) const;

  // Discovers the service's characteristics; each request is answered once, oldest first, after the list
  // was rebuilt, with the platform's error when there is one.
  void discoverCharacteristicsWithCompletion(VanyxBLECharacteristicsCallback completion);
  void discoverCharacteristicsWithUUIDs(std::optional<std::vector<BleUuid>> uuids,
                                        VanyxBLECharacteristicsCallback completion);
  // Discovers the service's characteristics and answers once, on the main queue: with the characteristics
  // found, or with none when no answer came within `limit` (SDK clock); a late answer is not passed on. No
  // caller's thread waits meanwhile, so any number of devices may be in discovery at once.
  void discoverCharacteristics(std::chrono::milliseconds limit, VanyxBLECharacteristicsFound found);

  // Routing target of the peripheral wrapper.
  void handleDiscoveredCharacteristics(const std::vector<std::shared_ptr<BleCharacteristic>>& characteristics,
                                       const std::optional<VanyxError>& error);
  // Switching off without a callback has no effect, so this leaves every notification as it is.
  void cancelCharacteristicOperations();

 private:
  const std::shared_ptr<BleService> cbService_;
  const std::string uuidString_;
  mutable std::mutex mutex_;
  VanyxBLECharacteristicList characteristics_;
  PendingCallbacks<VanyxBLECharacteristicsCallback> discoveries_;
};

using VanyxBLEServiceList = std::vector<std::shared_ptr<VanyxBLEService>>;

// How long a discovery of a service's characteristics waits for the device, unless its caller says otherwise.
inline constexpr auto kVanyxBLECharacteristicsDiscoveryLimit = std::chrono::seconds(10);

// The characteristics of each of `services`, discovered one after another, each within `limit`: answers once,
// on the main queue, with one list per service in their order (empty for one that did not answer in time).
void vanyxBLEDiscoverCharacteristicsInTurn(VanyxBLEServiceList services, std::chrono::milliseconds limit,
                                           std::function<void(const std::vector<VanyxBLECharacteristicList>&)> done);

}  // namespace vanyx
