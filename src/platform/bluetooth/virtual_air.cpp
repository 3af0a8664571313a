/*
 * Passes the calls of the virtual radio and its simulated devices on to one shared core, which
 * holds the state. A simulated peripheral or central is a thin handle made of the core pointer and
 * an identifier; its calls to the core name the device by that identifier, and destroying the
 * handle removes the device. The handles own a share of the core, so it outlives the radio object
 * while one of them exists. Phone managers are built around the same core and then attached to
 * their executor.
 */
#include "platform/bluetooth/virtual_air.h"

#include "foundation/random.h"
#include "platform/bluetooth/virtual_air_core.h"
#include "platform/bluetooth/virtual_handles.h"

namespace vanyx {

std::shared_ptr<VirtualAir> VirtualAir::create() {
  return std::shared_ptr<VirtualAir>(new VirtualAir(std::make_shared<VirtualAirCore>()));
}

VirtualAir::~VirtualAir() = default;

std::shared_ptr<BleCentralManager> VirtualAir::makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                                  std::shared_ptr<Executor> executor,
                                                                  BleCentralManagerOptions options) {
  auto manager = std::make_shared<VirtualCentralManager>(core_, std::move(delegate));
  // Attaching is a second step after construction, so the manager is already owned by a shared_ptr
  // when it gets its executor.
  manager->attach(std::move(executor), options);
  return manager;
}

std::shared_ptr<BlePeripheralManager> VirtualAir::makePeripheralManager(
    std::weak_ptr<BlePeripheralManagerDelegate> delegate, std::shared_ptr<Executor> executor) {
  auto manager = std::make_shared<VirtualPeripheralManager>(core_, std::move(delegate));
  manager->attach(std::move(executor));
  return manager;
}

void VirtualAir::setPhoneState(BleManagerState state) { core_->setPhoneState(state); }
BleManagerState VirtualAir::phoneState() const { return core_->phoneState(); }
void VirtualAir::setPhoneMaximumMtu(size_t mtu) { core_->setPhoneMaximumMtu(mtu); }
void VirtualAir::setPhoneAdvertisingInterval(Duration interval) { core_->setPhoneAdvertisingInterval(interval); }

std::shared_ptr<VirtualPeripheralDevice> VirtualAir::addPeripheral(VirtualPeripheralConfig config,
                                                                   std::weak_ptr<VirtualPeripheralHandler> handler) {
  // The identifier comes back from the core and is not read from the config, where it may be empty
  // and stand for a random one.
  std::string identifier = core_->addDevice(config, std::move(handler));
  return std::make_shared<VirtualPeripheralDevice>(core_, std::move(identifier));
}

std::shared_ptr<VirtualCentralDevice> VirtualAir::addCentral(std::string identifier) {
  if (identifier.empty()) {
    Bytes bytes = vanyxsdk_randomBytes(16);
    std::array<uint8_t, 16> raw{};
    // The copy is bounded only by its source, so it relies on the generator returning no more than
    // the 16 bytes that raw can hold.
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    identifier = BleUuid::from128(raw).uuidString();
  }
  // Registration comes first because the next line moves the identifier away.
  core_->addCentralDevice(identifier);
  return std::make_shared<VirtualCentralDevice>(core_, std::move(identifier));
}

void VirtualAir::holdForRestoration(const std::string& restoreIdentifier, const VirtualPeripheralDevice& device) {
  core_->holdForRestoration(restoreIdentifier, device.identifier());
}

std::vector<AirEvent> VirtualAir::traffic() const { return core_->traffic(); }
std::vector<std::string> VirtualAir::peripheralIdentifiers() const { return core_->deviceIdentifiers(); }
void VirtualAir::clearTraffic() { core_->clearTraffic(); }
uint64_t VirtualAir::observe(std::function<void(const AirEvent&)> observer) {
  return core_->observe(std::move(observer));
}
void VirtualAir::stopObserving(uint64_t id) { core_->stopObserving(id); }
void VirtualAir::drain() { core_->drain(); }
uint64_t VirtualAir::activity() const { return core_->activity(); }

// ---- VirtualPeripheralDevice ----

VirtualPeripheralDevice::VirtualPeripheralDevice(std::shared_ptr<VirtualAirCore> core, std::string identifier)
    : core_(std::move(core)), identifier_(std::move(identifier)) {}

// The handle's lifetime is the device's time on the air: dropping the last shared_ptr from
// addPeripheral takes the device off, so callers keep it for as long as they need the device.
VirtualPeripheralDevice::~VirtualPeripheralDevice() { core_->removeDevice(identifier_); }

void VirtualPeripheralDevice::setAdvertisement(BleAdvertisementData advertisement) {
  // The lambda captures the parameter by reference and moves from it, so it must run before
  // updateDevice returns and no more than once. The setters below also capture by reference and
  // need the same immediate call.
  core_->updateDevice(identifier_, [&](auto& d) { d.advertisement = std::move(advertisement); });
}
void VirtualPeripheralDevice::startAdvertising() { core_->setDeviceAdvertising(identifier_, true); }
void VirtualPeripheralDevice::stopAdvertising() { core_->setDeviceAdvertising(identifier_, false); }
void VirtualPeripheralDevice::setAdvertisingInterval(Duration interval) {
  // An interval shorter than the core's minimum is raised to that minimum; a longer one is stored
  // unchanged.
  core_->updateDevice(identifier_,
                      [&](auto& d) { d.interval = std::max(interval, VirtualAirCore::kMinimumAdvertisingInterval); });
}
void VirtualPeripheralDevice::setRssi(int rssi) {
  core_->updateDevice(identifier_, [&](auto& d) { d.rssi = rssi; });
}
void VirtualPeripheralDevice::setConnectLatency(Duration latency) {
  core_->updateDevice(identifier_, [&](auto& d) { d.connectLatency = latency; });
}
void VirtualPeripheralDevice::setDisconnectLatency(Duration latency) {
  core_->updateDevice(identifier_, [&](auto& d) { d.disconnectLatency = latency; });
}
void VirtualPeripheralDevice::setMaximumMtu(size_t mtu) {
  // 23 bytes is the smallest ATT MTU Bluetooth LE allows, so a request for 10 is stored as 23
  // while 185 stays 185. On a link at 23, a notification carries at most 20 bytes.
  core_->updateDevice(identifier_, [&](auto& d) { d.maximumMtu = std::max<size_t>(mtu, 23); });
}
void VirtualPeripheralDevice::setWriteWithoutResponseCredits(size_t credits) {
  core_->updateDevice(identifier_, [&](auto& d) { d.credits = credits; });
}
void VirtualPeripheralDevice::setCreditReturnDelay(Duration delay) {
  core_->updateDevice(identifier_, [&](auto& d) { d.creditReturnDelay = delay; });
}
void VirtualPeripheralDevice::setHeldBySystem(bool held) {
  core_->updateDevice(identifier_, [&](auto& d) { d.heldBySystem = held; });
}
void VirtualPeripheralDevice::setGattDatabase(std::vector<VirtualGattService> services) {
  // Replacing the database has its own core call, not a field update, because connected phone
  // centrals have to be told which services went away.
  core_->setDatabase(identifier_, std::move(services));
}
size_t VirtualPeripheralDevice::notify(const BleUuid& service, const BleUuid& characteristic, const Bytes& value) {
  // The last argument picks the kind: false sends a notification, true an indication.
  return core_->sendValue(identifier_, service, characteristic, value, false);
}
size_t VirtualPeripheralDevice::indicate(const BleUuid& service, const BleUuid& characteristic, const Bytes& value) {
  return core_->sendValue(identifier_, service, characteristic, value, true);
}
// Link 0 stands for all links of the device, so disconnectLink(0) with the same reason makes the
// same call as this.
void VirtualPeripheralDevice::disconnect(BleErrorCode reason) { core_->disconnectDevice(identifier_, 0, reason); }
void VirtualPeripheralDevice::disconnectLink(uint64_t link, BleErrorCode reason) {
  core_->disconnectDevice(identifier_, link, reason);
}
size_t VirtualPeripheralDevice::linkCount() const { return core_->linkCount(identifier_); }
size_t VirtualPeripheralDevice::linkMtu(uint64_t link) const { return core_->linkMtu(identifier_, link); }

// ---- VirtualCentralDevice ----

VirtualCentralDevice::VirtualCentralDevice(std::shared_ptr<VirtualAirCore> core, std::string identifier)
    : core_(std::move(core)), identifier_(std::move(identifier)) {}

VirtualCentralDevice::~VirtualCentralDevice() { core_->removeCentralDevice(identifier_); }

void VirtualCentralDevice::startScan(std::function<void(const BleAdvertisementData&, int)> onAdvert) {
  core_->centralDeviceScan(identifier_, std::move(onAdvert));
}
// An empty callback is what ends the scan, so startScan with an empty function stops one as well.
void VirtualCentralDevice::stopScan() { core_->centralDeviceScan(identifier_, nullptr); }
bool VirtualCentralDevice::connect(size_t mtu) { return core_->centralDeviceConnect(identifier_, mtu); }
void VirtualCentralDevice::disconnect() { core_->centralDeviceDisconnect(identifier_); }
bool VirtualCentralDevice::isConnected() const { return core_->centralDeviceConnected(identifier_); }
std::vector<VirtualCentralDevice::DiscoveredService> VirtualCentralDevice::discover() const {
  return core_->centralDeviceDiscover(identifier_);
}
void VirtualCentralDevice::read(const BleUuid& service, const BleUuid& characteristic,
                                std::function<void(int64_t, const Bytes&)> done) {
  core_->centralDeviceRead(identifier_, service, characteristic, std::move(done));
}
void VirtualCentralDevice::write(const BleUuid& service, const BleUuid& characteristic, const Bytes& value,
                                 std::function<void(int64_t)> done) {
  core_->centralDeviceWrite(identifier_, service, characteristic, value, true, std::move(done));
}
void VirtualCentralDevice::writeWithoutResponse(const BleUuid& service, const BleUuid& characteristic,
                                                const Bytes& value) {
  // No response is asked for and no callback is given, so the caller does not learn here whether
  // the value was taken.
  core_->centralDeviceWrite(identifier_, service, characteristic, value, false, nullptr);
}
int64_t VirtualCentralDevice::subscribe(const BleUuid& service, const BleUuid& characteristic, bool on,
                                        std::function<void(const Bytes&)> onValue) {
  // The result is returned directly, unlike read and write, which report through a callback. When
  // unsubscribing, onValue may stay empty.
  return core_->centralDeviceSubscribe(identifier_, service, characteristic, on, std::move(onValue));
}

}  // namespace vanyx
