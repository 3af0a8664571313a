/*
 * Turns calls on three kinds of handle into calls on one shared core, and serves some getters from
 * values cached in the handle. Requests go down with the id of the central or manager, while
 * results come back through setters such as linkUp, setServices and setReportedState, which change
 * only the cached fields. Each object guards its cached fields with its own mutex and does not
 * hold it while calling the core, so the core can call back into the same handle without deadlock.
 * A manager must be owned by a shared_ptr and attached before use, because its id stays 0 until
 * then.
 */
#include "platform/bluetooth/virtual_handles.h"

#include "platform/bluetooth/virtual_air_core.h"

namespace vanyx {

// ---- VirtualPeripheral ----

VirtualPeripheral::VirtualPeripheral(std::shared_ptr<VirtualAirCore> core, uint64_t central, std::string identifier)
    : core_(std::move(core)), central_(central), identifier_(std::move(identifier)) {}

std::optional<std::string> VirtualPeripheral::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

BlePeripheralState VirtualPeripheral::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The two write types have different limits. With response the answer is fixed at 512, whatever
// the link. Without response the value must fit one packet: the initial MTU of 23 gives 20 bytes,
// and a link that came up with 185 gives 182.
size_t VirtualPeripheral::maximumWriteValueLength(BleWriteType type) const {
  // A write with response may be a long write: the ATT limit of an attribute value.
  constexpr size_t kLongestAttributeValue = 512;
  constexpr size_t kAttHeader = 3;
  if (type == BleWriteType::withResponse) return kLongestAttributeValue;
  // Only this branch reads mtu_, which linkUp may change from another thread. linkDown does not
  // reset it, so after a disconnect the last link's size is still reported.
  std::lock_guard lock(mutex_);
  return mtu_ - kAttHeader;
}

// Needs no lock: the three members it reads are const from construction on.
bool VirtualPeripheral::canSendWriteWithoutResponse() const {
  return core_->canSendWriteWithoutResponse(central_, identifier_);
}

// Returns a copy of the list, so the caller can iterate while setServices replaces it. The service
// objects themselves are shared, not copied.
std::vector<std::shared_ptr<BleService>> VirtualPeripheral::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

void VirtualPeripheral::setDelegate(std::weak_ptr<BlePeripheralDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VirtualPeripheral::discoverServices(std::optional<std::vector<BleUuid>> filter) {
  VirtualAirCore::AttRequest request;
  request.kind = VirtualAirCore::AttKind::discoverServices;
  request.filter = std::move(filter);
  // shared_from_this needs a shared_ptr that already owns the handle; on a stack object it throws
  // std::bad_weak_ptr. The same holds for the other requests that pass the handle along.
  core_->request(central_, shared_from_this(), std::move(request));
}

void VirtualPeripheral::discoverCharacteristics(const std::shared_ptr<BleService>& service,
                                                std::optional<std::vector<BleUuid>> filter) {
  VirtualAirCore::AttRequest request;
  request.kind = VirtualAirCore::AttKind::discoverCharacteristics;
  request.service = service;
  request.filter = std::move(filter);
  core_->request(central_, shared_from_this(), std::move(request));
}

void VirtualPeripheral::readValue(const std::shared_ptr<BleCharacteristic>& characteristic) {
  VirtualAirCore::AttRequest request;
  request.kind = VirtualAirCore::AttKind::read;
  request.characteristic = characteristic;
  core_->request(central_, shared_from_this(), std::move(request));
}

void VirtualPeripheral::writeValue(const Bytes& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                                   BleWriteType type) {
  // A write without response leaves here through its own core call and never becomes an
  // AttRequest; any other type is sent as a request of kind write.
  if (type == BleWriteType::withoutResponse) {
    core_->writeWithoutResponse(central_, shared_from_this(), characteristic, value);
    return;
  }
  VirtualAirCore::AttRequest request;
  request.kind = VirtualAirCore::AttKind::write;
  request.characteristic = characteristic;
  request.value = value;
  core_->request(central_, shared_from_this(), std::move(request));
}

void VirtualPeripheral::setNotifyValue(bool on, const std::shared_ptr<BleCharacteristic>& characteristic) {
  VirtualAirCore::AttRequest request;
  request.kind = VirtualAirCore::AttKind::setNotify;
  request.characteristic = characteristic;
  request.on = on;
  core_->request(central_, shared_from_this(), std::move(request));
}

void VirtualPeripheral::readRSSI() { core_->readRssi(central_, shared_from_this()); }

// Hands out a strong pointer, or null once the delegate is gone. The lock ends on return, so the
// caller runs the delegate outside it and the delegate may call state() or setDelegate(), which
// take this non-recursive mutex.
std::shared_ptr<BlePeripheralDelegate> VirtualPeripheral::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VirtualPeripheral::beginLink(uint64_t link) {
  std::lock_guard lock(mutex_);
  link_ = link;
  // Clears the mark left by an earlier link that was cancelled; otherwise linkUp would refuse the
  // new link too.
  linkEnding_ = false;
  state_ = BlePeripheralState::connecting;
}

void VirtualPeripheral::endingLink(uint64_t link) {
  std::lock_guard lock(mutex_);
  if (link != link_) return;
  linkEnding_ = true;
  state_ = BlePeripheralState::disconnecting;
}

void VirtualPeripheral::linkUp(uint64_t link, size_t mtu) {
  std::lock_guard lock(mutex_);
  // With link 7 cancelled and link 8 begun, linkUp(7) fails the first test. With 7 cancelled and
  // nothing newer, it fails the second, and the state stays disconnecting until linkDown(7).
  if (link != link_ || linkEnding_) return;
  mtu_ = mtu;
  state_ = BlePeripheralState::connected;
}

void VirtualPeripheral::linkDown(uint64_t link) {
  std::lock_guard lock(mutex_);
  // Does not look at linkEnding_, so a cancelled link and one that dropped by itself both end as
  // disconnected. Name, MTU and services are kept.
  if (link == link_) state_ = BlePeripheralState::disconnected;
}

void VirtualPeripheral::setName(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

void VirtualPeripheral::setServices(std::vector<std::shared_ptr<BleService>> services) {
  std::lock_guard lock(mutex_);
  // Replaces the whole list. A service missing from the new one lives on while someone holds it,
  // but the lookups by handle no longer find it.
  services_ = std::move(services);
}

std::shared_ptr<BleService> VirtualPeripheral::serviceByHandle(uint32_t handle) const {
  std::lock_guard lock(mutex_);
  for (const auto& service : services_) {
    if (service->handle() == handle) return service;
  }
  return nullptr;
}

std::shared_ptr<BleCharacteristic> VirtualPeripheral::characteristicByHandle(uint32_t handle) const {
  std::lock_guard lock(mutex_);
  for (const auto& service : services_) {
    // Searches only the characteristics that the listed services currently hold, so one not yet
    // discovered yields null.
    for (const auto& characteristic : service->characteristics()) {
      if (characteristic->handle() == handle) return characteristic;
    }
  }
  return nullptr;
}

// ---- VirtualCentralManager ----

VirtualCentralManager::VirtualCentralManager(std::shared_ptr<VirtualAirCore> core,
                                             std::weak_ptr<BleCentralManagerDelegate> delegate)
    : core_(std::move(core)), delegate_(std::move(delegate)) {}

VirtualCentralManager::~VirtualCentralManager() {
  // An id of 0 means attach never ran and there is nothing to remove. Only the id can be passed,
  // since shared_from_this no longer works during destruction.
  if (id_ != 0) core_->removeCentral(id_);
}

void VirtualCentralManager::attach(std::shared_ptr<Executor> executor, const BleCentralManagerOptions& options) {
  // Cannot move into the constructor, where no shared_ptr owns the object yet. id_ is written
  // without the mutex, so attach must finish before other threads use the manager.
  id_ = core_->addCentral(shared_from_this(), std::move(executor), options);
}

BleManagerState VirtualCentralManager::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool VirtualCentralManager::isScanning() const { return core_->isScanning(id_); }

void VirtualCentralManager::setDelegate(std::weak_ptr<BleCentralManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VirtualCentralManager::scanForPeripherals(std::vector<BleUuid> services, BleScanOptions options) {
  core_->startScan(id_, std::move(services), options);
}

void VirtualCentralManager::stopScan() { core_->stopScan(id_); }

std::shared_ptr<VirtualPeripheral> VirtualCentralManager::ours(const std::shared_ptr<BlePeripheral>& peripheral) const {
  // A handle of another backend or of another manager is not this manager's to connect.
  auto handle = std::dynamic_pointer_cast<VirtualPeripheral>(peripheral);
  // The cast also gives null for a null pointer. A handle made by central 3 and passed to manager
  // 5 comes back as null, and connect and cancel then do nothing.
  return handle && handle->centralId() == id_ ? handle : nullptr;
}

// The connect options are ignored.
void VirtualCentralManager::connect(const std::shared_ptr<BlePeripheral>& peripheral, BleConnectOptions) {
  if (auto handle = ours(peripheral)) core_->connect(id_, handle);
}

void VirtualCentralManager::cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) {
  if (auto handle = ours(peripheral)) core_->cancelConnection(id_, handle);
}

std::vector<std::shared_ptr<BlePeripheral>> VirtualCentralManager::retrieveConnectedPeripherals(
    const std::vector<BleUuid>& services) {
  return core_->retrieveConnected(id_, services);
}

std::vector<std::shared_ptr<BlePeripheral>> VirtualCentralManager::retrievePeripherals(
    const std::vector<std::string>& identifiers) {
  return core_->retrieve(id_, identifiers);
}

std::shared_ptr<BleCentralManagerDelegate> VirtualCentralManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

// Only stores the value for state(); it does not call the delegate.
void VirtualCentralManager::setReportedState(BleManagerState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

// ---- VirtualPeripheralManager ----

VirtualPeripheralManager::VirtualPeripheralManager(std::shared_ptr<VirtualAirCore> core,
                                                   std::weak_ptr<BlePeripheralManagerDelegate> delegate)
    : core_(std::move(core)), delegate_(std::move(delegate)) {}

VirtualPeripheralManager::~VirtualPeripheralManager() {
  if (id_ != 0) core_->removePeripheralManager(id_);
}

void VirtualPeripheralManager::attach(std::shared_ptr<Executor> executor) {
  id_ = core_->addPeripheralManager(shared_from_this(), std::move(executor));
}

BleManagerState VirtualPeripheralManager::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool VirtualPeripheralManager::isAdvertising() const { return core_->isAdvertising(id_); }

void VirtualPeripheralManager::setDelegate(std::weak_ptr<BlePeripheralManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void VirtualPeripheralManager::startAdvertising(const BleAdvertisingPayload& payload) {
  core_->startAdvertising(id_, payload);
}

void VirtualPeripheralManager::stopAdvertising() { core_->stopAdvertising(id_); }

void VirtualPeripheralManager::addService(const BleMutableService& service) { core_->addService(id_, service); }

void VirtualPeripheralManager::removeService(const BleUuid& serviceUuid) { core_->removeService(id_, serviceUuid); }

// Shares the core call with removeService; nullopt in place of a UUID stands for all services.
void VirtualPeripheralManager::removeAllServices() { core_->removeService(id_, std::nullopt); }

bool VirtualPeripheralManager::respond(uint64_t requestId, int64_t attResult, const Bytes& value) {
  return core_->respond(id_, requestId, attResult, value);
}

bool VirtualPeripheralManager::updateValue(const Bytes& value, const BleUuid& serviceUuid,
                                           const BleUuid& characteristicUuid,
                                           const std::optional<std::vector<std::string>>& centralIdentifiers) {
  // The optional list is forwarded as it is, so an absent list and an empty one stay distinct for
  // the core.
  return core_->updateValue(id_, value, serviceUuid, characteristicUuid, centralIdentifiers);
}

std::shared_ptr<BlePeripheralManagerDelegate> VirtualPeripheralManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VirtualPeripheralManager::setReportedState(BleManagerState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

}  // namespace vanyx
