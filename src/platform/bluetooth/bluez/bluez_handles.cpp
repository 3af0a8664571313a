/*
 * Keeps what the owner may read at any time (state, name, MTU, services, flags, delegate) behind
 * one mutex per handle, and turns the owner's requests into calls on the client. The mutex is
 * released before a handle calls the client. The client writes results back through the setters,
 * so a getter shows the last delivered event, not a fresh query. A peripheral takes a strong
 * reference to the client only for the length of one request, while a central owns its client and
 * takes itself off it when destroyed.
 */
#include "platform/bluetooth/bluez/bluez_handles.h"

#include "platform/bluetooth/bluez/bluez_client.h"

namespace vanyx::bluez {
namespace {
// The longest value of a write with response: the longest attribute value (a long write).
constexpr size_t kBluezLongestWrite = 512;
// An ATT write spends one byte on the opcode and two on the attribute handle, so this much of the
// MTU carries no value.
constexpr size_t kBluezAttHeader = 3;
}  // namespace

BluezPeripheral::BluezPeripheral(std::weak_ptr<BluezClient> client, uint64_t central, std::string identifier,
                                 std::string path)
    : client_(std::move(client)), central_(central), identifier_(std::move(identifier)), path_(std::move(path)) {}

std::optional<std::string> BluezPeripheral::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}
BlePeripheralState BluezPeripheral::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
// Only a write without response depends on the connection: an MTU of 185 leaves 182 bytes, the
// initial 23 leaves 20. A write with response returns its fixed limit before the lock is taken.
size_t BluezPeripheral::maximumWriteValueLength(BleWriteType type) const {
  if (type == BleWriteType::withResponse) return kBluezLongestWrite;
  std::lock_guard lock(mutex_);
  return mtu_ - kBluezAttHeader;
}
bool BluezPeripheral::canSendWriteWithoutResponse() const {
  std::lock_guard lock(mutex_);
  return canSend_ && state_ == BlePeripheralState::connected;
}
std::vector<std::shared_ptr<BleService>> BluezPeripheral::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}
void BluezPeripheral::setDelegate(std::weak_ptr<BlePeripheralDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
// Turns the weak reference into a strong one under the lock, so the delegate can't die while the
// caller uses it. Null means that none is set or that its owner has let it go.
std::shared_ptr<BlePeripheralDelegate> BluezPeripheral::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void BluezPeripheral::setState(BlePeripheralState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}
void BluezPeripheral::setMtu(size_t mtu) {
  std::lock_guard lock(mutex_);
  // 23 is the smallest MTU that ATT allows on LE. The floor also keeps the unsigned subtraction in
  // maximumWriteValueLength from wrapping: 23 - 3 = 20, while an MTU of 0 would give a huge
  // length.
  mtu_ = mtu < 23 ? 23 : mtu;
}
void BluezPeripheral::setName(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}
void BluezPeripheral::setServices(std::vector<std::shared_ptr<BleService>> services) {
  std::lock_guard lock(mutex_);
  services_ = std::move(services);
}
void BluezPeripheral::setCanSend(bool canSend) {
  std::lock_guard lock(mutex_);
  canSend_ = canSend;
}

namespace {

// A GATT request of `kind` with the fields `fill` sets (the others keep their defaults).
template <typename Fill>
BluezClient::GattRequest gattRequest(BluezClient::GattKind kind, Fill&& fill) {
  // `fill` runs before this function returns, so the callers' lambdas can capture their arguments
  // by reference and move out of them.
  BluezClient::GattRequest request;
  request.kind = kind;
  fill(request);
  return request;
}

}  // namespace

void BluezPeripheral::discoverServices(std::optional<std::vector<BleUuid>> filter) {
  // shared_from_this() needs the handle to be owned by a shared_ptr already, so a peripheral must
  // not be built on the stack.
  if (auto client = client_.lock()) client->gatt(central_, shared_from_this(),
                gattRequest(BluezClient::GattKind::discoverServices, [&](auto& r) { r.filter = std::move(filter); }));
}
void BluezPeripheral::discoverCharacteristics(const std::shared_ptr<BleService>& service,
                                              std::optional<std::vector<BleUuid>> filter) {
  if (auto client = client_.lock()) client->gatt(central_, shared_from_this(),
                gattRequest(BluezClient::GattKind::discoverCharacteristics, [&](auto& r) {
                  r.service = service;
                  r.filter = std::move(filter);
                }));
}
void BluezPeripheral::readValue(const std::shared_ptr<BleCharacteristic>& characteristic) {
  if (auto client = client_.lock()) client->gatt(central_, shared_from_this(), gattRequest(BluezClient::GattKind::read, [&](auto& r) { r.characteristic = characteristic; }));
}
void BluezPeripheral::writeValue(const Bytes& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                                 BleWriteType type) {
  // The checks below call canSendWriteWithoutResponse() and maximumWriteValueLength(), and each
  // locks the mutex, which is not recursive. This method must therefore not hold it.
  if (type == BleWriteType::withoutResponse) {
    // Dropped here, as the platform does, when it cannot go out now.
    if (!characteristic || !canSendWriteWithoutResponse() ||
        value.size() > maximumWriteValueLength(BleWriteType::withoutResponse)) {
      return;
    }
    if (auto client = client_.lock()) client->writeWithoutResponse(central_, shared_from_this(), characteristic, value);
    return;
  }
  if (auto client = client_.lock()) client->gatt(central_, shared_from_this(),
                gattRequest(BluezClient::GattKind::write, [&](auto& r) {
                  r.characteristic = characteristic;
                  r.value = value;
                }));
}
void BluezPeripheral::setNotifyValue(bool on, const std::shared_ptr<BleCharacteristic>& characteristic) {
  if (auto client = client_.lock()) client->gatt(central_, shared_from_this(),
                gattRequest(BluezClient::GattKind::notify, [&](auto& r) {
                  r.characteristic = characteristic;
                  r.on = on;
                }));
}
void BluezPeripheral::readRSSI() { if (auto client = client_.lock()) client->gatt(central_, shared_from_this(), gattRequest(BluezClient::GattKind::rssi, [](auto&) {})); }

BluezCentral::BluezCentral(std::shared_ptr<BluezClient> client, std::weak_ptr<BleCentralManagerDelegate> delegate)
    : client_(std::move(client)), delegate_(std::move(delegate)) {}

// Passes the id given through setId(), or 0 if none was set. The client is still alive here
// because this object owns a reference to it.
BluezCentral::~BluezCentral() { client_->removeCentral(id_); }

BleManagerState BluezCentral::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
bool BluezCentral::isScanning() const {
  std::lock_guard lock(mutex_);
  return scanning_;
}
void BluezCentral::setDelegate(std::weak_ptr<BleCentralManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
std::shared_ptr<BleCentralManagerDelegate> BluezCentral::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void BluezCentral::setReportedState(BleManagerState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}
void BluezCentral::setScanning(bool scanning) {
  std::lock_guard lock(mutex_);
  scanning_ = scanning;
}

// Compares and sets under one lock. If scan 1 is followed by a stop, the counter is 2, and a late
// result for request 1 leaves the flag as the stop set it.
void BluezCentral::setScanningFor(uint64_t request, bool scanning) {
  std::lock_guard lock(mutex_);
  if (scanRequest_ == request) scanning_ = scanning;
}

void BluezCentral::scanForPeripherals(std::vector<BleUuid> services, BleScanOptions options) {
  uint64_t request;
  {
    // A scan needs the adapter on; the flag is set at once so that the owner reads its own request back.
    std::lock_guard lock(mutex_);
    if (state_ != BleManagerState::poweredOn) return;
    scanning_ = true;
    // Numbered under the same lock that sets the flag, so no other scan or stop can come between
    // the two. The number travels with the request for setScanningFor() to compare.
    request = ++scanRequest_;
  }
  client_->scan(id_, std::move(services), options.allowDuplicates, request);
}
void BluezCentral::stopScan() {
  {
    std::lock_guard lock(mutex_);
    scanning_ = false;
    // A stop counts too, so that the outcome of the scan it ends no longer matches.
    ++scanRequest_;
  }
  client_->stopScan(id_);
}
std::shared_ptr<BluezPeripheral> BluezCentral::ours(const std::shared_ptr<BlePeripheral>& peripheral) const {
  // The cast gives null for a null pointer or for a peripheral of another implementation. It
  // doesn't compare the peripheral's central with this one.
  auto handle = std::dynamic_pointer_cast<BluezPeripheral>(peripheral);
  return handle;
}
void BluezCentral::connect(const std::shared_ptr<BlePeripheral>& peripheral, BleConnectOptions) {
  auto handle = ours(peripheral);
  if (!handle) return;
  // Only a disconnected handle moves to connecting, so a repeated connect doesn't set a connected
  // one back. The request goes to the client in either case.
  if (handle->state() == BlePeripheralState::disconnected) handle->setState(BlePeripheralState::connecting);
  client_->connect(id_, handle);
}
void BluezCentral::cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) {
  auto handle = ours(peripheral);
  if (!handle) return;
  // The handle's state stays as it is here; it changes when setState() is called on it.
  client_->cancel(id_, handle);
}
std::vector<std::shared_ptr<BlePeripheral>> BluezCentral::retrieveConnectedPeripherals(
    const std::vector<BleUuid>& services) {
  return client_->retrieveConnected(id_, services);
}
std::vector<std::shared_ptr<BlePeripheral>> BluezCentral::retrievePeripherals(
    const std::vector<std::string>& identifiers) {
  return client_->retrieve(id_, identifiers);
}

}  // namespace vanyx::bluez
