#include "ble/platform/ble_characteristic.h"

#include <chrono>

#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_uuid_text.h"
#include "ble/platform/link_write_backlog.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/once.h"

namespace vanyx {

namespace {

std::string upperCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// ---- VanyxBLECharacteristic ----

VanyxBLECharacteristic::VanyxBLECharacteristic(std::shared_ptr<BleCharacteristic> characteristic)
    : cbCharacteristic_(std::move(characteristic)),
      cbService_(cbCharacteristic_->service()),
      uuidString_(vp_CoreBLE_UUID2String(cbCharacteristic_->uuid())) {}

std::shared_ptr<BlePeripheral> VanyxBLECharacteristic::platformPeripheral() const {
  return cbService_ ? cbService_->peripheral() : nullptr;
}

bool VanyxBLECharacteristic::writeData(const Bytes& data, VanyxBLEWriteCallback completion) {
  auto peripheral = platformPeripheral();
  if (!peripheral || peripheral->state() != BlePeripheralState::connected) {
    if (completion) completion(vanyxBLEWriteNotConnectedError());
    return false;
  }
  // Both kinds through the link's backlog: one without response that finds the link full is neither lost
  // nor waited for here, and none overtakes a write that waits before it.
  auto& backlog = VanyxBLELinkWriteBacklog::shared();
  if (!completion) return backlog.write(peripheral, cbCharacteristic_, data);
  auto refused = completion;
  if (backlog.write(peripheral, cbCharacteristic_, data,
                    VanyxBLELinkWriteBacklog::ResponseWrite{std::move(completion), writes_})) {
    return true;
  }
  refused(vanyxBLEWriteBacklogFullError());
  return false;
}

void VanyxBLECharacteristic::whenWritable(std::shared_ptr<Executor> queue, VanyxBLEWriteCallback ready) const {
  VanyxBLELinkWriteBacklog::shared().whenRoom(platformPeripheral(), std::move(queue), std::move(ready));
}

bool VanyxBLECharacteristic::writeByte(int8_t byte, VanyxBLEWriteCallback completion) {
  return writeData(Bytes{static_cast<uint8_t>(byte)}, std::move(completion));
}

void VanyxBLECharacteristic::readValueWithBlock(VanyxBLEDataCallback block) {
  auto peripheral = platformPeripheral();
  if (!peripheral) {
    if (block) block({}, makeCoreBLEError(kCoreBLEErrorNotConnected));
    return;
  }
  reads_.push(std::move(block));
  peripheral->readValue(cbCharacteristic_);
}

void VanyxBLECharacteristic::notifyValue(bool on, VanyxBLEDataCallback completion) {
  if (!completion) return;
  sendNotify(on, std::move(completion));
}

void VanyxBLECharacteristic::customNotifyValue(bool on, VanyxBLEDataCallback completion) {
  sendNotify(on, std::move(completion));
}

void VanyxBLECharacteristic::sendNotify(bool on, VanyxBLEDataCallback completion) {
  {
    std::lock_guard lock(mutex_);
    notifyCallback_ = std::move(completion);
  }
  // The request returns at once: the state report arrives on the main queue, and a caller there could not
  // see it during a wait anyway.
  if (auto peripheral = platformPeripheral()) peripheral->setNotifyValue(on, cbCharacteristic_);
}

void VanyxBLECharacteristic::handleReadValue(const Bytes& value, const std::optional<VanyxError>& error) {
  if (auto read = reads_.takeOldest(); read && *read) (*read)(value, error);
}

void VanyxBLECharacteristic::handleSetNotified(const Bytes& value, const std::optional<VanyxError>& error) {
  VanyxBLEDataCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = notifyCallback_;
  }
  if (callback) callback(value, error);
}

void VanyxBLECharacteristic::handleWrittenValueWithError(const std::optional<VanyxError>& error) {
  if (auto write = writes_->takeOldest(); write && *write) (*write)(error);
}

void VanyxBLECharacteristic::handleNotfiyStateUpdate(const std::optional<VanyxError>& error) {
  // A refused subscription would otherwise look like a device that never sends anything.
  if (error) handleSetNotified({}, error);
}

// ---- VanyxBLEService ----

VanyxBLEService::VanyxBLEService(std::shared_ptr<BleService> service)
    : cbService_(std::move(service)), uuidString_(vp_CoreBLE_UUID2String(cbService_->uuid())) {}

bool VanyxBLEService::isDeviceInfo() const { return upperCased(uuidString_) == "180A"; }
bool VanyxBLEService::isBatteryInfo() const { return upperCased(uuidString_) == "180F"; }
bool VanyxBLEService::isTimerInfo() const { return uuidString_ == "1805"; }

VanyxBLECharacteristicList VanyxBLEService::characteristics() const {
  std::lock_guard lock(mutex_);
  return characteristics_;
}

std::shared_ptr<VanyxBLECharacteristic> VanyxBLEService::retrieveCharacteristicByUUID(std::string_view uuid) const {
  std::lock_guard lock(mutex_);
  for (const auto& characteristic : characteristics_) {
    if (characteristic->UUIDString() == uuid) return characteristic;
  }
  return nullptr;
}

void VanyxBLEService::discoverCharacteristicsWithCompletion(VanyxBLECharacteristicsCallback completion) {
  discoverCharacteristicsWithUUIDs(std::nullopt, std::move(completion));
}

void VanyxBLEService::discoverCharacteristicsWithUUIDs(std::optional<std::vector<BleUuid>> uuids,
                                                       VanyxBLECharacteristicsCallback completion) {
  auto peripheral = cbService_->peripheral();
  if (!peripheral) {
    if (completion) completion({}, makeCoreBLEError(kCoreBLEErrorNotConnected));
    return;
  }
  discoveries_.push(std::move(completion));
  peripheral->discoverCharacteristics(cbService_, std::move(uuids));
}

void VanyxBLEService::discoverCharacteristics(std::chrono::milliseconds limit, VanyxBLECharacteristicsFound found) {
  // The answer and the limit race for one slot; neither holds a thread while the device takes its time.
  auto answer = std::make_shared<VanyxBLECharacteristicsFound>(std::move(found));
  const OnceSlot slot;
  slot.armTimeout(limit, mainQueue(), [answer] {
    if (*answer) (*answer)({});
  });
  discoverCharacteristicsWithCompletion([slot, answer](const VanyxBLECharacteristicList& characteristics, const auto&) {
    if (!slot.claim() || !*answer) return;
    // One that comes elsewhere (at once, on the caller's thread, for a service whose peripheral is gone)
    // moves to the main queue, where the limit would answer too.
    if (mainQueue()->isCurrent()) {
      (*answer)(characteristics);
    } else {
      mainQueue()->async([answer, characteristics] { (*answer)(characteristics); });
    }
  });
}

void VanyxBLEService::handleDiscoveredCharacteristics(
    const std::vector<std::shared_ptr<BleCharacteristic>>& characteristics, const std::optional<VanyxError>& error) {
  VanyxBLECharacteristicList rebuilt;
  for (const auto& characteristic : characteristics) {
    if (characteristic) rebuilt.push_back(std::make_shared<VanyxBLECharacteristic>(characteristic));
  }
  {
    std::lock_guard lock(mutex_);
    characteristics_ = rebuilt;
  }
  if (auto discovery = discoveries_.takeOldest(); discovery && *discovery) (*discovery)(rebuilt, error);
}

void VanyxBLEService::cancelCharacteristicOperations() {
  for (const auto& characteristic : characteristics()) {
    if (characteristic->properties() & kBlePropertyNotify) characteristic->notifyValue(false, nullptr);
  }
}

namespace {

// One service at a time, as the platform runs one request of a link at a time anyway.
struct DiscoveryInTurn : std::enable_shared_from_this<DiscoveryInTurn> {
  VanyxBLEServiceList services;
  std::chrono::milliseconds limit{};
  std::function<void(const std::vector<VanyxBLECharacteristicList>&)> done;
  std::vector<VanyxBLECharacteristicList> found;

  void next() {
    while (found.size() < services.size() && !services[found.size()]) found.emplace_back();
    if (found.size() == services.size()) {
      if (done) done(found);
      return;
    }
    services[found.size()]->discoverCharacteristics(
        limit, [self = shared_from_this()](const VanyxBLECharacteristicList& list) {
          self->found.push_back(list);
          self->next();
        });
  }
};

}  // namespace

void vanyxBLEDiscoverCharacteristicsInTurn(VanyxBLEServiceList services, std::chrono::milliseconds limit,
                                           std::function<void(const std::vector<VanyxBLECharacteristicList>&)> done) {
  auto turn = std::make_shared<DiscoveryInTurn>();
  turn->services = std::move(services);
  turn->limit = limit;
  turn->done = std::move(done);
  // Each discovery answers on the main queue; the walk starts there too, so that the last answer (or none
  // at all, for a list of no services) comes where the contract says.
  mainQueue()->async([turn] { turn->next(); });
}

}  // namespace vanyx
