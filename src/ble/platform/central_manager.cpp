// The main part of the central manager and its connections: connect, disconnect, their time-outs and the
// platform's connection events.
#include "ble/platform/central_manager.h"

#include <algorithm>
#include <utility>

#include "ble/platform/ble_core_error.h"
#include "ble/platform/bluetooth_util.h"
#include "ble/platform/link_write_backlog.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/system/host_app.h"

namespace vanyx {

namespace {

// Turns connect and disconnect requests into platform calls and timers, and brings every outcome
// back to three handlers: connected, disconnected and failed to connect. The handlers are reached
// from the platform through the bridge, and also from expired timers and refused requests. Each
// one looks up the wrapper in the discovered list, updates the connecting and connected lists,
// then posts to the session delegates on the main queue. An entry in the connecting list is what
// keeps a delayed connect alive: once it is erased, the attempt stops before the platform is
// asked. Each lock covers only the list work, so platform calls and delegate calls run without it.
constexpr std::string_view kCentralRestoreIdentifier = "myCentralManagerIdentifier";
constexpr auto kConnectableWaitSlice = std::chrono::seconds(1);
constexpr auto kConnectableWaitLimit = std::chrono::seconds(3);

// One timer set serves all peripherals, so the prefix keeps the timers of one identifier apart.
// For "A1", a disconnect cancels "connect/A1" and "wait/A1" without touching "disconnect/A1".
std::string connectTimerKey(const std::string& identifier) { return "connect/" + identifier; }
std::string disconnectTimerKey(const std::string& identifier) { return "disconnect/" + identifier; }
std::string connectWaitKey(const std::string& identifier) { return "wait/" + identifier; }

// The caller holds delegatesMutex_. A null delegate is ignored, and one already in the list is not
// added twice, so it hears each event once.
template <typename Delegate>
void addWeakDelegate(std::vector<std::weak_ptr<Delegate>>& list, const std::shared_ptr<Delegate>& delegate) {
  if (!delegate) return;
  // Expired entries are dropped on each add, so released agents don't make the list grow.
  std::erase_if(list, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : list) {
    if (weak.lock() == delegate) return;
  }
  list.push_back(delegate);
}

// Takes a raw pointer so that a delegate can be removed even from its own destructor, where no
// shared pointer can be had. Its weak entry has expired by then and goes through the first test.
// The caller holds delegatesMutex_.
template <typename Delegate>
void removeWeakDelegate(std::vector<std::weak_ptr<Delegate>>& list, const Delegate* delegate) {
  std::erase_if(list, [delegate](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == delegate;
  });
}

}  // namespace

// Receives the platform central's events (on the main queue) and hands them to the manager while it lives.
// The platform may report its first state (and restored peripherals) before the manager is attached; those
// two are kept and replayed on attachment, on the main queue.
class VanyxBLECentralManager::PlatformBridge : public BleCentralManagerDelegate {
 public:
  // Owner, flag and missed events change hands under one lock, so an early event is either noted
  // before this point or finds the owner after it. It can't fall between the two.
  void attach(const std::shared_ptr<VanyxBLECentralManager>& owner) {
    bool stateMissed;
    std::optional<BleRestoredState> restoreMissed;
    {
      std::lock_guard lock(mutex_);
      owner_ = owner;
      attachedOnce_ = true;
      stateMissed = std::exchange(stateMissed_, false);
      restoreMissed = std::move(restoreMissed_);
      // Moving out of an optional leaves it engaged, so it needs the reset to read as empty.
      restoreMissed_.reset();
    }
    if (!stateMissed && !restoreMissed) return;
    // The replay holds the manager weakly, so a manager released before the main queue gets here
    // is not kept alive by it.
    mainQueue()->async([weak = std::weak_ptr(owner), stateMissed, restoreMissed] {
      auto self = weak.lock();
      if (!self) return;
      // Restored peripherals go first because a powered-on state may start a scan, and starting a
      // scan is what consumes them. In the other order that scan would find nothing to restore.
      if (restoreMissed) self->centralManagerWillRestoreState(*restoreMissed);
      if (stateMissed) self->centralManagerDidUpdateState();
    });
  }
  void centralManagerDidUpdateState(BleCentralManager&) override {
    if (auto owner = ownerOrNote([this] { stateMissed_ = true; })) owner->centralManagerDidUpdateState();
  }
  void centralManagerWillRestoreState(BleCentralManager&, const BleRestoredState& state) override {
    // Only the latest restored state is kept while no manager is attached.
    if (auto owner = ownerOrNote([&] { restoreMissed_ = state; })) owner->centralManagerWillRestoreState(state);
  }
  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                 const BleAdvertisementData& advertisement, int rssi) override {
    // The empty note means that discovery and connection events arriving before attachment are
    // dropped, not replayed.
    if (auto owner = ownerOrNote([] {})) owner->centralManagerDidDiscover(peripheral, advertisement, rssi);
  }
  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral) override {
    if (auto owner = ownerOrNote([] {})) owner->centralManagerDidConnect(peripheral);
  }
  void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                      const VanyxError& error) override {
    if (auto owner = ownerOrNote([] {})) owner->centralManagerDidFailToConnect(peripheral, error);
  }
  // A disconnect that the manager raises itself, such as a time-out, calls the manager's handler
  // directly and does not pass through here, so it does not tell the write backlog.
  void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                   const std::optional<VanyxError>& error) override {
    // The platform's own report of the link's end, whoever owns the peripheral now.
    if (peripheral) VanyxBLELinkWriteBacklog::shared().linkDropped(peripheral);
    if (auto owner = ownerOrNote([] {})) owner->centralManagerDidDisconnect(peripheral, error);
  }

 private:
  // Returns a strong pointer, which keeps the manager alive for the length of the event call. The
  // note runs under the lock, but the event itself is delivered after the lock is released.
  template <typename Note>
  std::shared_ptr<VanyxBLECentralManager> ownerOrNote(Note note) {
    std::lock_guard lock(mutex_);
    auto owner = owner_.lock();
    // After the first attachment a missing owner means the manager is gone, so there is nobody to
    // replay to and nothing is noted.
    if (!owner && !attachedOnce_) note();
    return owner;
  }

  std::mutex mutex_;
  std::weak_ptr<VanyxBLECentralManager> owner_;
  // Tells "not attached yet" from "attached and since released"; the weak owner alone reads as
  // null in both cases.
  bool attachedOnce_ = false;
  bool stateMissed_ = false;
  std::optional<BleRestoredState> restoreMissed_;
};

// Timers fire on the main queue, the same queue as platform events, so time-outs and events reach
// the handlers one after another.
VanyxBLECentralManager::VanyxBLECentralManager(std::string agentKey)
    : agentKey_(std::move(agentKey)), timers_(mainQueue()) {}

// Blocks posted to the delegates hold the manager strongly, so this runs only after they are done.
// Stopping the scan keeps the radio from scanning on for a manager that no longer exists.
VanyxBLECentralManager::~VanyxBLECentralManager() {
  if (cbManager_) cbManager_->stopScan();
}

// The order matters. The bridge must exist before the platform central that reports to it, and
// attachment comes last because the handlers read cbManager_, which has to be set before any event
// gets through.
std::shared_ptr<VanyxBLECentralManager> VanyxBLECentralManager::initWithAgentKey(std::string agentKey) {
  // The constructor is private, so make_shared can't reach it. The manager must be owned by a
  // shared pointer from the start, since attachment and the timers take weak pointers to it.
  std::shared_ptr<VanyxBLECentralManager> manager(new VanyxBLECentralManager(std::move(agentKey)));
  BleCentralManagerOptions options;
  // Both conditions are needed: other agent keys never ask for restoration, nor does this key in a
  // host without the background mode.
  if (manager->agentKey_ == Vanyx_BLE_AGENT_SIGEL_BLE && vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central")) {
    options.restoreIdentifier = std::string(kCentralRestoreIdentifier);
  }
  manager->bridge_ = std::make_shared<PlatformBridge>();
  auto radio = installedBleRadio();
  // The one line that tells a host which Bluetooth this manager listens on; its state changes follow.
  VANYX_LOGI(kVanyxBluetoothLogModule, "central manager \"{}\" starts on {}", manager->agentKey_, radio->describe());
  manager->cbManager_ = radio->makeCentralManager(manager->bridge_, mainQueue(), options);
  manager->bridge_->attach(manager);
  return manager;
}

// Compares by number, so poweredOn (5) and anything above it count as on, while off (4) and
// unauthorized (3) do not. The state handler uses the same test.
bool VanyxBLECentralManager::isPoweredOn() const {
  return static_cast<int>(cbManager_->state()) >= static_cast<int>(BleManagerState::poweredOn);
}

// Matches by identifier, not by object, so a new platform object for a known device finds the same
// wrapper. Returns null for a null peripheral or one not in the discovered list; the connection
// handlers then log and tell no delegate.
std::shared_ptr<VanyxBLEPeripheral> VanyxBLECentralManager::findPeripheral(
    const std::shared_ptr<BlePeripheral>& peripheral) const {
  if (!peripheral) return nullptr;
  std::lock_guard lock(discoveredMutex_);
  auto it = discoveredList_.find(peripheral->identifier());
  return it == discoveredList_.end() ? nullptr : it->second;
}

bool VanyxBLECentralManager::shouldAutoDiscoveryWhenCenteralPoweredOn() const {
  std::lock_guard lock(scanMutex_);
  return shouldAutoDiscovery_;
}

// Takes effect at the next power-on event. Setting it while the radio is already on starts no
// scan.
void VanyxBLECentralManager::setShouldAutoDiscoveryWhenCenteralPoweredOn(bool on) {
  std::lock_guard lock(scanMutex_);
  shouldAutoDiscovery_ = on;
}

void VanyxBLECentralManager::addConnectionDelegate(
    const std::shared_ptr<VanyxBLECentralManagerSessionDelegate>& delegate) {
  std::lock_guard lock(delegatesMutex_);
  addWeakDelegate(connectionDelegates_, delegate);
}

void VanyxBLECentralManager::removeConnectionDelegate(const VanyxBLECentralManagerSessionDelegate* delegate) {
  std::lock_guard lock(delegatesMutex_);
  removeWeakDelegate(connectionDelegates_, delegate);
}

void VanyxBLECentralManager::addDiscoveryDelegate(
    const std::shared_ptr<VanyxBLECentralManagerDiscoveryDelegate>& delegate) {
  std::lock_guard lock(delegatesMutex_);
  addWeakDelegate(discoveryDelegates_, delegate);
}

void VanyxBLECentralManager::removeDiscoveryDelegate(const VanyxBLECentralManagerDiscoveryDelegate* delegate) {
  std::lock_guard lock(delegatesMutex_);
  removeWeakDelegate(discoveryDelegates_, delegate);
}

// Hands out strong pointers so that callers can run the delegates after the lock is released. A
// delegate may then add or remove itself during the call without locking the same mutex twice.
std::vector<std::shared_ptr<VanyxBLECentralManagerDiscoveryDelegate>> VanyxBLECentralManager::discoveryDelegates() {
  std::vector<std::shared_ptr<VanyxBLECentralManagerDiscoveryDelegate>> snapshot;
  std::lock_guard lock(delegatesMutex_);
  for (const auto& weak : discoveryDelegates_) {
    if (auto delegate = weak.lock()) snapshot.push_back(std::move(delegate));
  }
  return snapshot;
}

// The audience is fixed when the event is posted: a delegate added afterwards does not hear it,
// and one released before the block runs is skipped. A delegate removed in between still hears it
// if it is alive.
void VanyxBLECentralManager::postToSessionDelegates(SessionCall call) {
  std::vector<std::weak_ptr<VanyxBLECentralManagerSessionDelegate>> snapshot;
  {
    std::lock_guard lock(delegatesMutex_);
    snapshot = connectionDelegates_;
  }
  // The calls passed in capture the manager as a raw pointer; self is what keeps that pointer
  // valid until the block has run.
  mainQueue()->async([self = shared_from_this(), snapshot = std::move(snapshot), call = std::move(call)] {
    for (const auto& weak : snapshot) {
      if (auto delegate = weak.lock()) call(*delegate);
    }
  });
}

void VanyxBLECentralManager::postToDiscoveryDelegates(DiscoveryCall call) {
  std::vector<std::weak_ptr<VanyxBLECentralManagerDiscoveryDelegate>> snapshot;
  {
    std::lock_guard lock(delegatesMutex_);
    snapshot = discoveryDelegates_;
  }
  mainQueue()->async([self = shared_from_this(), snapshot = std::move(snapshot), call = std::move(call)] {
    for (const auto& weak : snapshot) {
      if (auto delegate = weak.lock()) call(*delegate);
    }
  });
}

// ---- connect and disconnect ----

void VanyxBLECentralManager::connectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, double timeout) {
  BleConnectOptions options;
  options.enableTransportBridging = true;
  connectPeripheral(peripheral, options, timeout);
}

// Checks run from cheapest to most specific: a platform peripheral, an identifier, power, then an
// existing link. Only after these does the attempt enter the connecting list, get its timer and go
// to the platform, at once or after the settling wait.
void VanyxBLECentralManager::connectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                               std::optional<BleConnectOptions> options, double timeout) {
  auto platform = peripheral ? peripheral->cbPeripheral() : nullptr;
  if (!platform) {
    VANYX_LOGI(kVanyxBluetoothLogModule, "Connect target peripheral is nil");
    // With no peripheral the handler has no wrapper to find, so this ends in the log and no
    // session delegate is called.
    centralManagerDidFailToConnect(nullptr, makeCoreBLEError(kCoreBLEErrorConnectTargetMissing));
    return;
  }
  const std::string identifier = peripheral->UUIDString();
  // The identifier is the key of the session lists and timers, so an attempt without one can't be
  // tracked and ends here.
  if (identifier.empty()) {
    VANYX_LOGI(kVanyxBluetoothLogModule, "Peripheral UUIDString is illegal");
    return;
  }
  if (!isPoweredOn()) {
    VANYX_LOGI(kVanyxBluetoothLogModule, "-> {} -> {} -> {}", identifier, "connect", "Bluetooth is not powered on!");
    centralManagerDidFailToConnect(platform, makeCoreBLEError(kCoreBLEErrorPoweredOff));
    return;
  }
  // A peripheral brought back by restoration carries this flag as true; an explicit connect ends
  // that condition.
  peripheral->setIsWillRestoreState(false);
  peripheral->setIsSupportConnectKeep(false);
  auto advertisement = peripheral->advertisingData();
  // Kept by identifier so that a later restoration can look it up. A restored peripheral without a
  // stored advertisement is not announced.
  if (advertisement) VanyxBluetoothUtil::storeAdvertisingData(*advertisement, identifier);

  if (platform->state() == BlePeripheralState::connected) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "Peripheral connected");
    // An existing link is reported as a fresh connect, with no list entry or timer made first. It
    // is posted, so the caller returns before the handler runs.
    mainQueue()->async([self = shared_from_this(), platform] { self->centralManagerDidConnect(platform); });
    return;
  }
  {
    std::lock_guard lock(pAddLock_);
    // Must come before the wait or the platform connect, because startPlatformConnect gives up
    // when this entry is missing.
    connectingList_[identifier] = peripheral;
  }
  // A repeated request drops the earlier time-out even if it sets none itself; otherwise the old
  // timer would fail the new attempt.
  timers_.cancel(connectTimerKey(identifier));
  if (timeout > 0) {
    std::weak_ptr<VanyxBLECentralManager> weak = weak_from_this();
    // The time-out runs from here and so includes the settling wait: with 10 s and a full 3 s
    // wait, about 7 s are left for the platform. With 2 s and a peripheral that does not settle,
    // it fires during the wait, the handler erases the list entry, and the next slice finds
    // nothing to connect.
    timers_.perform(connectTimerKey(identifier), secondsToDuration(timeout), [weak, platform] {
      if (auto self = weak.lock()) {
        self->centralManagerDidFailToConnect(platform, makeCoreBLEError(kCoreBLEErrorConnectTimeout));
      }
    });
  }
  VANYX_LOGD(kVanyxBluetoothLogModule, "Waiting for connect if the central was connecting other device - {}",
             identifier);
  // A missing advertisement or a missing flag counts as not connectable. Such a peripheral waits
  // at least one slice, even if it already reads disconnected.
  if (!advertisement || !advertisement->isConnectable.value_or(false)) {
    waitForConnectableState(peripheral, std::move(options), Clock::monotonicNow());
    return;
  }
  startPlatformConnect(peripheral, options);
}

// A peripheral not known to be connectable gets time to settle before the platform is asked: slices of
// 1 s on the main queue's timers (never blocking it) until it reads disconnected, at most 3 s.
void VanyxBLECentralManager::waitForConnectableState(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                     std::optional<BleConnectOptions> options, MonoTime waitStart) {
  std::weak_ptr<VanyxBLECentralManager> weak = weak_from_this();
  timers_.perform(connectWaitKey(peripheral->UUIDString()), kConnectableWaitSlice,
                  [weak, peripheral, options = std::move(options), waitStart] {
                    auto self = weak.lock();
                    if (!self) return;
                    VANYX_LOGD(kVanyxBluetoothLogModule, "Waiting state change...");
                    auto platform = peripheral->cbPeripheral();
                    // A lost platform object also ends the wait; startPlatformConnect then has
                    // nothing to connect and makes no call.
                    bool settled = !platform || platform->state() == BlePeripheralState::disconnected;
                    // If the state never settles, the checks fall at about 1, 2 and 3 s. The third
                    // reaches the limit and asks the platform anyway.
                    if (settled || Clock::monotonicNow() - waitStart >= kConnectableWaitLimit) {
                      self->startPlatformConnect(peripheral, options);
                    } else {
                      // The first start time is passed on; a new one for each slice would mean the
                      // limit is never reached.
                      self->waitForConnectableState(peripheral, options, waitStart);
                    }
                  });
}

// The last gate before the platform. A disconnect, a failure or a time-out during the wait has
// erased the connecting entry, and the attempt then ends quietly because that event made its own
// report.
void VanyxBLECentralManager::startPlatformConnect(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                  const std::optional<BleConnectOptions>& options) {
  const std::string identifier = peripheral->UUIDString();
  bool stillConnecting;
  {
    std::lock_guard lock(pAddLock_);
    stillConnecting = connectingList_.count(identifier) > 0;
  }
  if (!stillConnecting) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "A disconnection was initiated while waiting {}", identifier);
    return;
  }
  VANYX_LOGD(kVanyxBluetoothLogModule, "Central start connect {}", identifier);
  // Absent options fall back to the platform defaults; transport bridging is asked for only by the
  // overload without options.
  if (auto platform = peripheral->cbPeripheral()) cbManager_->connect(platform, options.value_or(BleConnectOptions{}));
}

// Ends a pending connect as well as a live link. The connected entry stays until the disconnect
// handler runs, so connectedPeripherals can still list the peripheral right after this returns.
void VanyxBLECentralManager::disconnectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                  double timeout) {
  auto platform = peripheral ? peripheral->cbPeripheral() : nullptr;
  if (!platform) {
    VANYX_LOGI(kVanyxBluetoothLogModule, "-> {} -> {} -> {}", "", "disconnect", "Disconnect peripheral is nil!");
    return;
  }
  const std::string identifier = peripheral->UUIDString();
  if (!isPoweredOn()) {
    VANYX_LOGI(kVanyxBluetoothLogModule, "-> {} -> {} -> {}", identifier, "disconnect", "Bluetooth is not powered on!");
    // With the radio off the platform is not asked; the peripheral is reported as disconnected
    // without an error.
    centralManagerDidDisconnect(platform, std::nullopt);
    return;
  }
  // Left running, these could report a connect time-out, or go on with a connect, after the caller
  // has given up on it.
  timers_.cancel(connectTimerKey(identifier));
  timers_.cancel(connectWaitKey(identifier));
  {
    // A connect still waiting to become connectable sees this and never reaches the platform.
    std::lock_guard lock(pAddLock_);
    connectingList_.erase(identifier);
  }
  if (platform->state() == BlePeripheralState::disconnected) {
    // "Disconnected" is the platform's word that no link or connect of ours is pending.
    mainQueue()->async(
        [self = shared_from_this(), platform] { self->centralManagerDidDisconnect(platform, std::nullopt); });
    return;
  }
  cbManager_->cancelPeripheralConnection(platform);
  timers_.cancel(disconnectTimerKey(identifier));
  if (timeout > 0) {
    std::weak_ptr<VanyxBLECentralManager> weak = weak_from_this();
    // If the platform has not reported the end in time, the handler runs with a time-out error and
    // the lists are cleared as for a real disconnect. A time-out of 0 or below arms nothing and
    // relies on the platform's report.
    timers_.perform(disconnectTimerKey(identifier), secondsToDuration(timeout), [weak, platform] {
      if (auto self = weak.lock()) {
        self->centralManagerDidDisconnect(platform, makeCoreBLEError(kCoreBLEErrorDisconnectTimeout));
      }
    });
  }
}

// Works on copies, since disconnectPeripheral takes the same lock and changes the connecting list.
// The connected list is read second, so a peripheral that finishes connecting during the first
// loop is still caught. The -1 arms no timers.
void VanyxBLECentralManager::disconnectAllPeripherals() {
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> connecting = connectingPeripherals();
  for (const auto& peripheral : connecting) disconnectPeripheral(peripheral, -1);
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> connected = connectedPeripherals();
  for (const auto& peripheral : connected) disconnectPeripheral(peripheral, -1);
}

// Needed from outside for the mesh key, whose connect time-out keeps running after the platform
// reports the link.
void VanyxBLECentralManager::cancelConnectionTimer(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  if (peripheral) timers_.cancel(connectTimerKey(peripheral->UUIDString()));
}

// Leaves the connecting list in both cases, so a marked peripheral is in the connected list or in
// neither.
void VanyxBLECentralManager::markPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, bool isConnected) {
  if (!peripheral || !peripheral->cbPeripheral()) return;
  const std::string identifier = peripheral->UUIDString();
  std::lock_guard lock(pAddLock_);
  connectingList_.erase(identifier);
  if (isConnected) {
    connectedList_[identifier] = peripheral;
  } else {
    connectedList_.erase(identifier);
  }
}

// Returns a copy ordered by identifier, which the caller may walk without the lock.
std::vector<std::shared_ptr<VanyxBLEPeripheral>> VanyxBLECentralManager::connectingPeripherals() const {
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> out;
  std::lock_guard lock(pAddLock_);
  for (const auto& [identifier, peripheral] : connectingList_) out.push_back(peripheral);
  return out;
}

std::vector<std::shared_ptr<VanyxBLEPeripheral>> VanyxBLECentralManager::connectedPeripherals() const {
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> out;
  std::lock_guard lock(pAddLock_);
  for (const auto& [identifier, peripheral] : connectedList_) out.push_back(peripheral);
  return out;
}

// Both lists change under one lock, so no reader sees the peripheral gone from one and still in
// the other.
void VanyxBLECentralManager::removeFromSessionLists(const std::string& identifier) {
  std::lock_guard lock(pAddLock_);
  connectingList_.erase(identifier);
  connectedList_.erase(identifier);
}

// ---- connection events ----

namespace {

void logUnlistedPeripheral(const std::shared_ptr<BlePeripheral>& peripheral) {
  std::string identifier = peripheral ? peripheral->identifier() : "";
  VANYX_LOGI(kVanyxBluetoothLogModule, "-> {} -> {} -> A invaild peripheral: {}, not found periperal in list, Please check.",
             identifier, "disconnect", identifier);
}

std::string peripheralNameOf(const std::shared_ptr<BlePeripheral>& peripheral) {
  return peripheral ? peripheral->name().value_or("") : "";
}

}  // namespace

void VanyxBLECentralManager::centralManagerDidConnect(const std::shared_ptr<BlePeripheral>& peripheral) {
  VANYX_LOGI(kVanyxBluetoothLogModule, "Pripheral connected : <{} : {}>", peripheralNameOf(peripheral),
             peripheral ? peripheral->identifier() : "");
  auto wrapper = findPeripheral(peripheral);
  if (!wrapper) {
    logUnlistedPeripheral(peripheral);
    return;
  }
  // The lists change before the event is posted, so a delegate asking for connected peripherals
  // can find this one.
  markPeripheral(wrapper, true);
  // Under the mesh key the platform link alone does not end the attempt: the timer goes on and
  // fails the connect unless cancelConnectionTimer is called in time.
  if (agentKey_ != Vanyx_BLE_AGENT_SIG_MESH) cancelConnectionTimer(wrapper);
  postToSessionDelegates([this, wrapper](VanyxBLECentralManagerSessionDelegate& delegate) {
    delegate.centralManagerDidConnectPeripheral(*this, wrapper);
  });
}

// Reached from the platform, from a disconnect time-out, and from requests made with the radio off
// or the peripheral already disconnected. The last two carry no error.
void VanyxBLECentralManager::centralManagerDidDisconnect(const std::shared_ptr<BlePeripheral>& peripheral,
                                                         const std::optional<VanyxError>& error) {
  VANYX_LOGI(kVanyxBluetoothLogModule, "central disconnected from peripheral: <{} : {}>, error : {}",
             peripheralNameOf(peripheral), peripheral ? peripheral->identifier() : "",
             error ? std::to_string(error->code) : "none");
  auto wrapper = findPeripheral(peripheral);
  if (!wrapper) {
    logUnlistedPeripheral(peripheral);
    return;
  }
  removeFromSessionLists(wrapper->UUIDString());
  // When the platform reports first, this stops the time-out from reporting the same disconnect
  // again.
  timers_.cancel(disconnectTimerKey(wrapper->UUIDString()));
  postToSessionDelegates([this, wrapper, error](VanyxBLECentralManagerSessionDelegate& delegate) {
    delegate.centralManagerDidDisconnectPeripheral(*this, wrapper, error);
  });
}

void VanyxBLECentralManager::centralManagerDidFailToConnect(const std::shared_ptr<BlePeripheral>& peripheral,
                                                            const VanyxError& error) {
  // Withdraws the platform's own attempt, which could otherwise still connect after the failure
  // has been reported.
  if (peripheral) cbManager_->cancelPeripheralConnection(peripheral);
  VANYX_LOGI(kVanyxBluetoothLogModule, "central did fail to connect to peripheral: <{} : {},{}>",
             peripheralNameOf(peripheral), peripheral ? peripheral->identifier() : "", error.code);
  auto wrapper = findPeripheral(peripheral);
  if (!wrapper) {
    logUnlistedPeripheral(peripheral);
    return;
  }
  // Besides tidying the lists, this stops an attempt still waiting for its next slice.
  removeFromSessionLists(wrapper->UUIDString());
  // A failure reported by the platform comes before the time-out, which would otherwise report a
  // second one.
  cancelConnectionTimer(wrapper);
  postToSessionDelegates([this, wrapper, error](VanyxBLECentralManagerSessionDelegate& delegate) {
    delegate.centralManagerDidFailToConnectPeripheral(*this, wrapper, error);
  });
}

}  // namespace vanyx
