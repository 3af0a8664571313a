// The agent hub and the agent's scanning, delegate fan-out, reads, writes and notifications.
#include "ble/platform/agent.h"

#include <algorithm>

#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_uuid_text.h"
#include "foundation/log.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_config.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx {

// ---- hub ----

VanyxBLEAgentHub& VanyxBLEAgentHub::hub() {
  static NeverDestroyed<VanyxBLEAgentHub> instance;
  return *instance;
}

std::shared_ptr<VanyxBLEAgent> VanyxBLEAgentHub::getAgentWithAgentKey(std::string_view agentKey) {
  if (agentKey.empty()) return nullptr;
  std::shared_ptr<VanyxBLECentralManager> central;
  {
    // Lookup and creation share one lock, so two first callers with the same key can not each
    // create a central; the second waits and finds the entry of the first.
    std::lock_guard lock(mutex_);
    // The map's transparent comparator lets the string_view be looked up directly; a std::string
    // is built when the key is missing.
    auto it = centrals_.find(agentKey);
    if (it == centrals_.end()) {
      it = centrals_.emplace(std::string(agentKey), VanyxBLECentralManager::initWithAgentKey(std::string(agentKey)))
               .first;
    }
    central = it->second;
  }
  // 0x01 | 0x10 is 0x11, which equals neither single role, so initWithType() registers the agent
  // for both. This runs on the copied pointer after the lock is released.
  return VanyxBLEAgent::initWithType(VanyxBLEAgent::kRoleDiscovery | VanyxBLEAgent::kRoleSession, central);
}

std::vector<std::string> VanyxBLEAgentHub::getServiceUUIDsWithAgentKey(std::string_view) { return {"FD50", "A201"}; }

// Agents already handed out hold their own shared pointer to their central, so they keep it after
// the map is emptied.
void VanyxBLEAgentHub::resetForTesting() {
  std::lock_guard lock(mutex_);
  centrals_.clear();
}

// ---- agent ----

VanyxBLEAgent::VanyxBLEAgent(int32_t role, std::shared_ptr<VanyxBLECentralManager> central)
    : role_(role), central_(std::move(central)) {
  // The observers added in initWithType() report changes from then on, so the starting value has
  // to be read here.
  isBackground_ = AppLifecycle::shared().applicationState() == UIApplicationStateBackground;
}

// Registration happens here and not in the constructor: the observers and the central need a
// pointer to an agent that already has a shared owner. The constructor is private, hence the plain
// new in place of make_shared.
std::shared_ptr<VanyxBLEAgent> VanyxBLEAgent::initWithType(int32_t role,
                                                           std::shared_ptr<VanyxBLECentralManager> central) {
  std::shared_ptr<VanyxBLEAgent> agent(new VanyxBLEAgent(role, std::move(central)));
  std::weak_ptr<VanyxBLEAgent> weak = agent;
  // Builds one handler per target value. It captures the agent weakly, so a registered observer
  // does not keep a released agent alive.
  auto setBackground = [weak](bool background) {
    return [weak, background](const Notification&) {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex_);
        self->isBackground_ = background;
      }
    };
  };
  auto& center = NotificationCenter::defaultCenter();
  agent->backgroundObserver_ =
      center.addObserver(std::string(UIApplicationDidEnterBackgroundNotification), setBackground(true));
  agent->foregroundObserver_ =
      center.addObserver(std::string(UIApplicationWillEnterForegroundNotification), setBackground(false));
  // Each test excludes the other single role: 0x01 gives discovery without session, 0x10 session
  // without discovery, and 0x11 passes both.
  bool discovery = role != kRoleSession;
  bool session = role != kRoleDiscovery;
  if (discovery) {
    agent->central_->setShouldAutoDiscoveryWhenCenteralPoweredOn(true);
    agent->central_->addDiscoveryDelegate(agent);
  }
  if (session) agent->central_->addConnectionDelegate(agent);
  return agent;
}

// Removal goes by raw pointer because weak pointers to this agent have already expired when the
// destructor runs.
VanyxBLEAgent::~VanyxBLEAgent() {
  central_->removeDiscoveryDelegate(this);
  central_->removeConnectionDelegate(this);
}

bool VanyxBLEAgent::isBackground() const {
  std::lock_guard lock(mutex_);
  return isBackground_;
}

// True means refused. The role is tested as bits: 0x11 & 0x10 is non-zero and goes through, 0x01 &
// 0x10 is zero and is refused. role_ is const, so no lock is needed.
bool VanyxBLEAgent::refusesRole(int32_t needed) const {
  if (role_ & needed) return false;
  if (needed == kRoleDiscovery) {
    VANYX_LOGD(kVanyxBluetoothLogModule, "Agent role is {} not support dicovery", role_);
  } else {
    VANYX_LOGD(kVanyxBluetoothLogModule, "Agent role is {} not support session", role_);
  }
  return true;
}

void VanyxBLEAgent::addDelegate(const std::shared_ptr<VanyxBLEAgentDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard lock(mutex_);
  // Expired entries are swept at each registration, so released delegates that never removed
  // themselves do not pile up.
  std::erase_if(delegates_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : delegates_) {
    if (weak.lock() == delegate) return;
  }
  delegates_.push_back(delegate);
}

void VanyxBLEAgent::removeDelegate(const VanyxBLEAgentDelegate* delegate) {
  std::lock_guard lock(mutex_);
  // A delegate that removes itself from its own destructor can no longer be locked; its entry then
  // goes through the expired branch, not the pointer comparison.
  std::erase_if(delegates_, [delegate](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == delegate;
  });
}

// Strong references are collected under the lock and called after it is released. A delegate may
// therefore add or remove delegates from inside a callback, stays alive for the round, and still
// gets the current event if it is removed midway.
std::vector<std::shared_ptr<VanyxBLEAgentDelegate>> VanyxBLEAgent::delegateSnapshot() const {
  std::vector<std::shared_ptr<VanyxBLEAgentDelegate>> out;
  std::lock_guard lock(mutex_);
  for (const auto& weak : delegates_) {
    if (auto delegate = weak.lock()) out.push_back(std::move(delegate));
  }
  return out;
}

// ---- scanning ----

void VanyxBLEAgent::discoverServiceUUID(std::optional<std::vector<std::string>> serviceUUIDs,
                                        std::optional<BleScanOptions> options, VanyxBLEScanFilter filter,
                                        VanyxBLEPeripheralCallback completion) {
  // An agent without the discovery role returns here without calling the completion.
  if (refusesRole(kRoleDiscovery)) return;
  std::optional<std::vector<BleUuid>> uuids;
  // A missing list and an empty one both leave uuids unset, so the scan is requested without a
  // service restriction. Texts that do not parse are dropped one by one.
  if (serviceUUIDs && !serviceUUIDs->empty()) {
    uuids.emplace();
    for (const auto& text : *serviceUUIDs) {
      if (auto uuid = BleUuid::fromString(text)) uuids->push_back(*uuid);
    }
  }
  {
    // The whole request is replaced under one lock, so a discovery event can not pair the new
    // callback with the previous filter.
    std::lock_guard lock(mutex_);
    scanFilter_ = std::move(filter);
    discoverCallback_ = std::move(completion);
    scanUUIDs_ = std::move(uuids);
    scanOptions_ = options;
    scanerRunning_ = true;
  }
  startScan();
}

// Repeats the last stored request, and does nothing before the first discoverServiceUUID() or
// after stopDiscovering(). The parameters are copied out so that the central is called without the
// lock, which scanFilter() and the discovery event take as well.
void VanyxBLEAgent::startScan() {
  constexpr double kAgentScanLimitSeconds = 600;
  std::optional<std::vector<BleUuid>> uuids;
  std::optional<BleScanOptions> options;
  {
    std::lock_guard lock(mutex_);
    if (!scanerRunning_) return;
    uuids = scanUUIDs_;
    options = scanOptions_;
  }
  // While several devices are paired at once the request is only kept.
  if (VanyxSDKConfig::sharedInstance().isMultiPairing()) return;
  central_->scanForPeripheralsWithServices(std::move(uuids), options, kAgentScanLimitSeconds);
}

void VanyxBLEAgent::stopDiscovering() {
  {
    std::lock_guard lock(mutex_);
    // The stored filter, callback and UUIDs stay in place; the cleared flag is what makes a later
    // startScan() return early.
    scanerRunning_ = false;
  }
  central_->stopScan();
}

VanyxBLEScanFilter VanyxBLEAgent::scanFilter() const {
  std::lock_guard lock(mutex_);
  return scanFilter_;
}

void VanyxBLEAgent::centralManagerDidDiscoverPeripheral(VanyxBLECentralManager&,
                                                        const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                        const BleAdvertisementData& advertisement, int rssi) {
  VanyxBLEPeripheralCallback callback;
  VanyxBLEScanFilter filter;
  {
    std::lock_guard lock(mutex_);
    callback = discoverCallback_;
    filter = scanFilter_;
  }
  if (!callback) return;
  // The order matters: without a filter everything is reported, and a peripheral for which
  // isConnectedNotOpenApp() holds is reported without asking the filter. The callback runs outside
  // the lock, so it may call stopDiscovering() itself.
  if (!filter || peripheral->isConnectedNotOpenApp() || filter(advertisement, rssi)) callback(peripheral, std::nullopt);
}

// ---- state and service changes ----

void VanyxBLEAgent::centralManagerDidUpdateState(VanyxBLECentralManager&, bool poweredOn) {
  for (const auto& delegate : delegateSnapshot()) delegate->onCentralDidUpdateState(poweredOn);
}

void VanyxBLEAgent::centralManagerDidUpdateCentralState(VanyxBLECentralManager&, int state) {
  for (const auto& delegate : delegateSnapshot()) delegate->onBLECentralDidUpdateState(state);
}

void VanyxBLEAgent::centralManagerDidModifyPeripheral(VanyxBLECentralManager&,
                                                      const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                      const std::vector<std::shared_ptr<BleService>>& invalidated) {
  for (const auto& delegate : delegateSnapshot()) delegate->onModifyPeripheral(peripheral, invalidated);
}

// ---- read, write, notify ----

std::shared_ptr<VanyxBLECharacteristic> VanyxBLEAgent::targetCharacteristic(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral, std::string_view serviceUUID,
    std::string_view charactUUID) const {
  // Starts no discovery: it searches the services and characteristics the peripheral already
  // lists, so a target that was not discovered yet counts as absent.
  if (!peripheral || !peripheral->isConnected()) return nullptr;
  auto service = BleUuid::fromString(lowerCasedUuidText(serviceUUID));
  auto characteristic = BleUuid::fromString(lowerCasedUuidText(charactUUID));
  if (!service || !characteristic) return nullptr;
  for (const auto& s : peripheral->services()) {
    // UUIDs are compared as parsed values, not as text. When several services carry the same UUID,
    // a miss in one moves on to the next.
    if (!(s->cbService()->uuid() == *service)) continue;
    for (const auto& c : s->characteristics()) {
      if (c->cbCharacteristic()->uuid() == *characteristic) return c;
    }
  }
  return nullptr;
}

bool VanyxBLEAgent::writeData(const Bytes& data, const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                              std::string_view charactUUID, std::string_view serviceUUID,
                              VanyxBLEWriteCallback completion) {
  // An agent without the session role can not write however long its writer waits: refused as a link
  // that is not there.
  auto target = refusesRole(kRoleSession) ? nullptr : targetCharacteristic(peripheral, serviceUUID, charactUUID);
  if (!target) {
    if (completion) completion(makeCoreBLEError(kCoreBLEErrorNotConnected));
    return false;
  }
  // The missing callback is passed on as null on purpose: wrapping it in the lambda below would
  // make this look like a write that wants an answer.
  if (!completion) return target->writeData(data, nullptr);
  // The characteristic's own error is replaced by the agent's write error, so callers see one code
  // whatever the cause.
  return target->writeData(data, [completion = std::move(completion)](const std::optional<VanyxError>& error) {
    completion(error ? std::optional<VanyxError>(makeCoreBLEError(kCoreBLEErrorWriteFailed)) : std::nullopt);
  });
}

void VanyxBLEAgent::whenWritable(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, std::string_view charactUUID,
                                 std::string_view serviceUUID, std::shared_ptr<Executor> queue,
                                 VanyxBLEWriteCallback ready) {
  // Without a callback or a queue there is nobody to answer, so the call does nothing.
  if (!ready || !queue) return;
  // A write that can not be taken however long its writer waits is answered at once, never as room.
  auto target = refusesRole(kRoleSession) ? nullptr : targetCharacteristic(peripheral, serviceUUID, charactUUID);
  if (!target) {
    // The refusal goes through the queue too, so the callback is not run directly from this call.
    queue->async([ready = std::move(ready)] { ready(makeCoreBLEError(kCoreBLEErrorNotConnected)); });
    return;
  }
  target->whenWritable(std::move(queue), [ready = std::move(ready)](const std::optional<VanyxError>& error) {
    ready(error ? std::optional<VanyxError>(makeCoreBLEError(kCoreBLEErrorNotConnected)) : std::nullopt);
  });
}

void VanyxBLEAgent::readDataFromPeriphreral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                            std::string_view charactUUID, std::string_view serviceUUID,
                                            VanyxBLEDataCallback completion) {
  // A missing session role ends the call without an answer, unlike writeData(), which reports it
  // to its callback.
  if (refusesRole(kRoleSession)) return;
  auto target = targetCharacteristic(peripheral, serviceUUID, charactUUID);
  if (!target) {
    if (completion) completion({}, makeCoreBLEError(kCoreBLEErrorNotConnected));
    return;
  }
  // The read is issued even when no completion was given; the check waits until the value arrives.
  // On an error the value is withheld and an empty one is passed.
  target->readValueWithBlock([completion = std::move(completion)](const Bytes& value,
                                                                  const std::optional<VanyxError>& error) {
    if (!completion) return;
    if (error) {
      completion({}, makeCoreBLEError(kCoreBLEErrorReadFailed));
    } else {
      completion(value, std::nullopt);
    }
  });
}

void VanyxBLEAgent::notifyData(bool on, const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                               std::string_view charactUUID, std::string_view serviceUUID,
                               VanyxBLEDataCallback completion) {
  subscribe(on, false, peripheral, charactUUID, serviceUUID, std::move(completion));
}

void VanyxBLEAgent::customNotifyData(bool on, const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                     std::string_view charactUUID, std::string_view serviceUUID,
                                     VanyxBLEDataCallback completion) {
  subscribe(on, true, peripheral, charactUUID, serviceUUID, std::move(completion));
}

// Shared body of notifyData() and customNotifyData(); `custom` picks the characteristic's method,
// and switching off takes the same path as switching on. The callback stays inside the handler
// because it may be called for many updates.
void VanyxBLEAgent::subscribe(bool on, bool custom, const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                              std::string_view charactUUID, std::string_view serviceUUID,
                              VanyxBLEDataCallback completion) {
  if (refusesRole(kRoleSession)) return;
  auto target = targetCharacteristic(peripheral, serviceUUID, charactUUID);
  if (!target) {
    if (completion) completion({}, makeCoreBLEError(kCoreBLEErrorNotifyFailed));
    return;
  }
  // Every value update of the subscription: (value, none), or (value, 405) when it carries an error.
  auto answer = [completion = std::move(completion)](const Bytes& value, const std::optional<VanyxError>& error) {
    if (!completion) return;
    completion(value, error ? std::optional<VanyxError>(makeCoreBLEError(kCoreBLEErrorNotifyFailed)) : std::nullopt);
  };
  if (custom) {
    target->customNotifyValue(on, std::move(answer));
  } else {
    target->notifyValue(on, std::move(answer));
  }
}

}  // namespace vanyx
