/*
 * Works through a queue of mesh devices on the main queue, one device at a time from provisioning
 * to the final report. The device in work stays at the front of the queue until
 * handleProxyedNodeAndDoNext pops it, and that method either starts the next device or ends the
 * run. Node callbacks hop to the main queue and are matched against the state of the current
 * device, so late ones from a finished or stopped device drop out. One mutex guards the shared
 * fields; it is not recursive, so it is released before calls to nodes, the agent, the delegate or
 * this class's own locking methods.
 */
#include "mesh/sig_manager/node/smart_sig_mesh_standard_activator.h"

#include <fmt/format.h>

#include <mutex>

#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/mesh_log_event_service.h"

namespace vanyx {
namespace {

constexpr std::string_view kStdLog = kVanyxSmartBLEMeshKitLogModule;
// Time left between sending a node reset and the failure handling that disconnects the node.
constexpr auto kStdResetDelay = std::chrono::milliseconds(200);
// How long the provisioning link may take to go down before the node's own connection starts anyway.
constexpr double kStdLinkDownSeconds = 2.0;

// Runs `task` on the main queue: at once when already there.
void stdOnMain(Task task) {
  // The task may run before this call returns, and the tasks given here take mutex_ themselves, so
  // a caller must not hold that lock.
  auto main = mainQueue();
  if (main->isCurrent()) {
    task();
  } else {
    main->async(std::move(task));
  }
}

// Looks at the second and third characters of a four-character type: "1053" gives "05" and is
// special, "0510" gives "51" and is not. The length test comes first and also keeps substr in
// range.
bool stdIsSpecialType(const std::string& type) { return type.size() == 4 && type.substr(1, 2) == "05"; }

}  // namespace

// The constructor is private, so make_shared cannot reach it. Shared ownership is required because
// the callbacks rely on shared_from_this and weak_from_this.
std::shared_ptr<VanyxSmartSIGMeshStandardActivator> VanyxSmartSIGMeshStandardActivator::create() {
  return std::shared_ptr<VanyxSmartSIGMeshStandardActivator>(new VanyxSmartSIGMeshStandardActivator());
}

VanyxSmartSIGMeshStandardActivator::~VanyxSmartSIGMeshStandardActivator() = default;

// ---- properties ----

void VanyxSmartSIGMeshStandardActivator::addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  // An empty list leaves the queue as it was; any other list replaces it, whereas addDeviceInfo
  // appends.
  if (list.empty()) return;
  std::lock_guard lock(mutex_);
  unactiveDevList_.assign(list.begin(), list.end());
}

void VanyxSmartSIGMeshStandardActivator::addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) {
  if (!device) return;
  std::lock_guard lock(mutex_);
  unactiveDevList_.push_back(std::move(device));
}

std::vector<VanyxSIGMeshDeviceInfoPtr> VanyxSmartSIGMeshStandardActivator::devList() const {
  std::lock_guard lock(mutex_);
  // A snapshot taken under the lock. During a run it still includes the device being worked on,
  // which leaves the queue only when it is done.
  return {unactiveDevList_.begin(), unactiveDevList_.end()};
}

std::shared_ptr<MeshStateManager> VanyxSmartSIGMeshStandardActivator::meshState() const {
  std::lock_guard lock(mutex_);
  return meshState_;
}
void VanyxSmartSIGMeshStandardActivator::setMeshState(std::shared_ptr<MeshStateManager> state) {
  std::lock_guard lock(mutex_);
  meshState_ = std::move(state);
}
bool VanyxSmartSIGMeshStandardActivator::isRunning() const {
  std::lock_guard lock(mutex_);
  return isRunning_;
}
void VanyxSmartSIGMeshStandardActivator::setIsRunning(bool running) {
  std::lock_guard lock(mutex_);
  isRunning_ = running;
}
std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> VanyxSmartSIGMeshStandardActivator::delegate() const {
  std::lock_guard lock(mutex_);
  // Returns a strong reference, or null once the delegate is gone. Callers keep it for the length
  // of their call and use it without the lock, so the delegate may call back into this object.
  return delegate_.lock();
}
void VanyxSmartSIGMeshStandardActivator::setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshStandardActivator::provisionedMeshNode() const {
  std::lock_guard lock(mutex_);
  return provisionedMeshNode_;
}

std::shared_ptr<VanyxBLEAgent> VanyxSmartSIGMeshStandardActivator::agent() {
  std::lock_guard lock(mutex_);
  // Fetched on first use and then kept; a null result is asked for again on the next call. This
  // takes mutex_, so it must not be called with the lock held.
  if (!agent_) agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
  return agent_;
}

// ---- run ----

void VanyxSmartSIGMeshStandardActivator::startActivator() {
  VanyxSIGMeshDeviceInfoPtr stale;
  {
    std::lock_guard lock(mutex_);
    isRunning_ = true;
    // A device still recorded here means the earlier run never reached handleProxyedNodeAndDoNext
    // or stopActivator, both of which clear it.
    stale = currentDevice_;
  }
  if (!stale) {
    stdOnMain([self = shared_from_this()] { self->start(); });
    return;
  }
  // The previous run left a device behind: release its link before the next one starts.
  std::weak_ptr<VanyxSmartSIGMeshStandardActivator> weak = weak_from_this();
  agent()->disconnectPeripheral(
      stale->peripheral,
      [weak](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&) {
        auto self = weak.lock();
        if (!self) return;
        {
          // Dropping the old nodes before the new start makes their late callbacks fail the
          // identity checks, so they cannot be taken for results of the new run.
          std::lock_guard lock(self->mutex_);
          self->unprovisionMeshNode_.reset();
          self->provisionedMeshNode_.reset();
        }
        stdOnMain([self] { self->start(); });
      },
      5);
}

void VanyxSmartSIGMeshStandardActivator::start() {
  auto state = meshState();
  if (state) {
    state->setQuickActiving(false);
    state->setStandardActiving(true);
  }
  VanyxSIGMeshDeviceInfoPtr device;
  {
    std::lock_guard lock(mutex_);
    // Nothing is queued: both running marks are taken back and no finish report is sent.
    if (unactiveDevList_.empty()) {
      isRunning_ = false;
      if (state) state->setStandardActiving(false);
      return;
    }
    // The device is only read here, not removed; handleProxyedNodeAndDoNext pops it when it is
    // done.
    device = unactiveDevList_.front();
    // Cleared until a node is really created, so that defineEventStepWithError records nothing for
    // a device that never began provisioning.
    freeDate_.reset();
  }
  VANYX_LOGI(kStdLog, "[STANDARD ACTIVATOR]: start activator mac:{},nodeId:{}", device ? device->mac : "",
             device ? device->nodeId : "");
  // A null entry or one of another provision type is passed over. The call leads back into
  // start(), but each round pops one entry, so the recursion ends with the queue.
  if (!device || device->provisionType != 1) {
    handleProxyedNodeAndDoNext(nullptr, false);
    return;
  }
  auto a = agent();
  std::shared_ptr<UnprovisionedMeshNode> node =
      UnprovisionedMeshNode::initWithBLEDevInfo(device, a, state, weak_from_this());
  node->activatorType = device->activatorType;
  {
    // The node must be recorded before it is started: its callbacks are accepted only if they come
    // from unprovisionMeshNode_, and an early one would otherwise be discarded.
    std::lock_guard lock(mutex_);
    freeDate_ = Clock::wallNow();
    currentDevice_ = device;
    unprovisionMeshNode_ = node;
  }
  node->start();
}

// ---- provisioning ----

bool VanyxSmartSIGMeshStandardActivator::registCustomCodeForFetchNodeIdWithCompletion(
    std::function<void(uint32_t address, const std::optional<VanyxError>& error)> completion) {
  VANYX_LOGI(kStdLog, "Start alloc node id");
  auto d = delegate();
  // False tells the caller that there is no delegate to ask, in which case the completion is never
  // called.
  if (!d) return false;
  d->activatorRegistDeviceWithNodeIdsBlock(
      *this, [completion = std::move(completion)](const std::vector<int64_t>& ids, const std::optional<VanyxError>& error) {
        // Only the first id is used, and address 1 stands in when the list is empty. The error is
        // passed along unchanged, so the completion has to look at it before using the address.
        const uint32_t address = ids.empty() ? 1 : static_cast<uint32_t>(ids.front());
        completion(address, error);
      });
  return true;
}

void VanyxSmartSIGMeshStandardActivator::nodeProvisioningCompleted(UnprovisionedMeshNode& node) {
  // The strong reference keeps the node alive across the hop to the main queue, where the
  // reference parameter could no longer be relied on.
  auto unprovisioned = node.shared_from_this();
  stdOnMain([weak = weak_from_this(), unprovisioned] {
    auto self = weak.lock();
    if (!self) return;
    VanyxSIGMeshDeviceInfoPtr device;
    {
      std::lock_guard lock(self->mutex_);
      if (self->unprovisionMeshNode_ != unprovisioned) return;  // stopped meanwhile
      device = self->currentDevice_;
    }
    if (!device) return;
    device->firmwareVersion = unprovisioned->firmwareVersion();
    // Provisioning hands its results over here: the configuration node gets the device key just
    // calculated and reports back to this activator as its delegate.
    auto provisioned = ProvisionedMeshNode::initWithDevInfo(unprovisioned->devInfo(), unprovisioned->calculatedDeviceKey(),
                                                            self->agent(), self->meshState(), self);
    {
      // Recorded before either path below uses the node, since the delayed start and
      // configurationFailed both compare against this field.
      std::lock_guard lock(self->mutex_);
      self->provisionedMeshNode_ = provisioned;
    }
    const auto& peripheral = device->peripheral;
    // With the proxy service already visible, the existing link is kept and no disconnect or
    // reconnect takes place.
    if (peripheral && VanyxSmartMeshUtils::has1828Service(*peripheral)) {
      self->reuseLinkForProxy(provisioned);
      return;
    }
    // The fresh connection starts once the provisioning link is down: a connect asked for while the old
    // link still stands finds the peripheral connected, and the old link's late disconnection then ends
    // the new one (a radio whose disconnection completes later than the request, as BlueZ's does). A
    // disconnection that is never reported starts it after the bound.
    auto once = std::make_shared<std::once_flag>();
    // Both the disconnection callback and the timer call this, and the flag lets just the first
    // one through. If the link drops after 0.3 s, the node starts then and the timer at 2 s does
    // nothing.
    auto begin = [weak, provisioned, once] {
      stdOnMain([weak, provisioned, once] {
        std::call_once(*once, [&] {
          auto activator = weak.lock();
          if (!activator) return;
          {
            std::lock_guard lock(activator->mutex_);
            if (activator->provisionedMeshNode_ != provisioned) return;  // stopped meanwhile
          }
          provisioned->start();
        });
      });
    };
    // With no link to take down, or no agent to do it, there is nothing to wait for.
    if (!peripheral || !peripheral->isConnected() || !self->agent()) {
      begin();
      return;
    }
    self->agent()->disconnectPeripheral(
        peripheral, [begin](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&) { begin(); },
        kStdLinkDownSeconds);
    mainQueue()->after(secondsToDuration(kStdLinkDownSeconds), begin);
  });
}

// The open link already shows the proxy service: configure over it. A rediscovery that no longer finds
// 1828 falls back to a fresh connection, which the node's own 31 s guard bounds.
void VanyxSmartSIGMeshStandardActivator::reuseLinkForProxy(const std::shared_ptr<ProvisionedMeshNode>& node) {
  auto peripheral = node->peripheral();
  // Held weakly during discovery, so a node released by a stop is not kept alive by a pending
  // callback, which then simply returns.
  std::weak_ptr<ProvisionedMeshNode> weakNode = node;
  peripheral->discoverServices(std::vector<BleUuid>{BleUuid::from16(0x1828)},
                               [weakNode](const VanyxBLEServiceList& services, const std::optional<VanyxError>&) {
                                 auto node = weakNode.lock();
                                 if (!node) return;
                                 std::shared_ptr<VanyxBLEService> proxy;
                                 for (const auto& s : services)
                                   if (s && s->UUIDString() == "1828") {
                                     proxy = s;
                                     break;
                                   }
                                 stdOnMain([node, proxy] {
                                   if (!proxy) {
                                     VANYX_LOGW(kStdLog, "[STANDARD ACTIVATOR]: 1828 not found again, connecting anew");
                                     node->start();
                                     return;
                                   }
                                   proxy->discoverCharacteristicsWithCompletion(
                                       [weak = std::weak_ptr<ProvisionedMeshNode>(node)](
                                           const VanyxBLECharacteristicList&, const std::optional<VanyxError>&) {
                                         // Runs whether or not the characteristic discovery
                                         // reported an error; neither the list nor the error is
                                         // looked at here.
                                         stdOnMain([weak] {
                                           if (auto n = weak.lock()) n->prepareNotifyAndDelayWriteForProxy();
                                         });
                                       });
                                 });
                               });
}

void VanyxSmartSIGMeshStandardActivator::nodeProvisioningFailed(UnprovisionedMeshNode& node, const VanyxError& error) {
  auto unprovisioned = node.shared_from_this();
  stdOnMain([weak = weak_from_this(), unprovisioned, error] {
    auto self = weak.lock();
    if (!self) return;
    VanyxSIGMeshDeviceInfoPtr device;
    {
      std::lock_guard lock(self->mutex_);
      if (self->unprovisionMeshNode_ != unprovisioned) return;  // stopped meanwhile: reported there
      device = self->currentDevice_;
    }
    // Copied before the report so that the delegate sees the firmware version on the failed device
    // too.
    if (device) device->firmwareVersion = unprovisioned->firmwareVersion();
    unprovisioned->nodeShouldDisconnect();
    // Must come before handleProxyedNodeAndDoNext, which clears the current device whose MAC
    // address the event is looked up by.
    self->defineEventStepWithError(error);
    if (auto d = self->delegate()) d->activatorDidFailToActivateDevice(*self, device, error);
    self->handleProxyedNodeAndDoNext(nullptr, false);
  });
}

// ---- configuration ----

void VanyxSmartSIGMeshStandardActivator::nodeProvisionedConfigCompleted(
    ProvisionedMeshNode& node, const std::shared_ptr<CompositionStatusMessage>& composition) {
  auto provisioned = node.shared_from_this();
  stdOnMain([weak = weak_from_this(), provisioned, composition] {
    auto self = weak.lock();
    if (!self) return;
    VanyxSIGMeshDeviceInfoPtr device;
    {
      std::lock_guard lock(self->mutex_);
      device = self->currentDevice_;
    }
    const auto peripheral = provisioned->peripheral();
    // Accepts a completion only if it comes from the current device's peripheral. After a stop
    // there is no current device, so a late completion ends here as well.
    if (!device || !device->peripheral || !peripheral || peripheral->UUIDString() != device->peripheral->UUIDString()) {
      VANYX_LOGW(kStdLog, "Provisioned a invaild peripheral {}", peripheral ? peripheral->UUIDString() : "");
      return;
    }
    const bool special = stdIsSpecialType(device->type);
    auto d = self->delegate();
    if (!d) {
      // Without a delegate there is no registration step to wait for, so the device counts as
      // configured at once.
      self->provisionedSuccess(provisioned, composition, special);
      return;
    }
    const Bytes productIdentifier = composition ? composition->productIdentifier : Bytes{};
    // Asked for every device, special or not; the type is passed along, and success is handled
    // only after the delegate answers.
    d->registCustomCodeWhenProxyedCompletionForSpecialNode(
        provisioned, productIdentifier, device->type,
        [weak, provisioned, composition, special, device](const std::optional<VanyxError>& error) {
          auto self = weak.lock();
          if (!self) return;
          if (!error) {
            stdOnMain([self, provisioned, composition, special] {
              self->provisionedSuccess(provisioned, composition, special);
            });
            return;
          }
          // A special device that could not be registered is reset so that it can be paired again.
          provisioned->sendNodeResetToDestinationAddress(vanyxsdk_dataFromHexString(device->nodeId),
                                                         provisioned->deviceKey());
          // configurationFailed disconnects the node, so it waits 200 ms to let the reset go out
          // over the link first.
          mainQueue()->after(kStdResetDelay, [weak, provisioned, error = *error] {
            if (auto self = weak.lock()) self->configurationFailed(provisioned, error);
          });
        });
  });
}

void VanyxSmartSIGMeshStandardActivator::provisionedSuccess(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                            const std::shared_ptr<CompositionStatusMessage>& composition,
                                                            bool isSpecial) {
  auto d = delegate();
  VanyxSIGMeshDeviceInfoPtr device;
  {
    std::lock_guard lock(mutex_);
    device = currentDevice_;
  }
  // Without a delegate, composition or device no completion report can be built, but the device
  // still counts as a success and its node may be kept as proxy.
  if (!d || !composition || !device) {
    handleProxyedNodeAndDoNext(node, true, isSpecial);
    return;
  }
  const std::string version = versionText(composition->productVersion);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::wallNow().time_since_epoch()).count();
  VanyxSmartMeshEventManager::sharedInstance().startPairEventWithDiscoveryDeviceMac(
      device->mac, std::string(kVanyxMeshEventTypeSIGMesh), fmt::format("pairID_{}", millis));
  // Extra info read from the node replaces the device's own only when it is a non-empty object.
  if (node->extendInfo.is_object() && !node->extendInfo.empty()) device->extendInfo = node->extendInfo;
  // Light Lightness Server on the first element marks a vendor-01 light.
  std::string venderId = "02";
  if (!composition->elements.empty()) {
    // Only the first element is searched; the model on a later element leaves the value at "02".
    for (const auto& model : composition->elements.front().allSigAndVendorModels())
      if (model == Bytes{0x13, 0x00}) venderId = "01";
  }
  const Bytes& pid = composition->productIdentifier;
  const Value extra{{"meshCategoryExt", meshCategoryExt(pid)}};
  d->activatorDidCompleteDevice(*this, device, vanyxsdk_hexString(node->deviceKey()), version,
                                vanyxsdk_hexString(pid), vanyxsdk_hexString(composition->companyIdentifier), venderId,
                                isFK(pid), extra);
  // Follows the report because it clears the current device and may start the next one or send the
  // finish report, which has to come after this device's own.
  handleProxyedNodeAndDoNext(node, true, isSpecial);
}

void VanyxSmartSIGMeshStandardActivator::nodeProvisionedConfigFailed(ProvisionedMeshNode& node, const VanyxError& error) {
  auto provisioned = node.shared_from_this();
  stdOnMain([weak = weak_from_this(), provisioned, error] {
    if (auto self = weak.lock()) self->configurationFailed(provisioned, error);
  });
}

void VanyxSmartSIGMeshStandardActivator::configurationFailed(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                             const VanyxError& error) {
  VanyxSIGMeshDeviceInfoPtr device;
  {
    // This check also makes a repeated failure harmless: the first one clears both fields through
    // handleProxyedNodeAndDoNext, so the second returns here.
    std::lock_guard lock(mutex_);
    // A node of a device already reported, or of a stopped run, is not reported again.
    if (provisionedMeshNode_ != node || !currentDevice_) return;
    device = currentDevice_;
  }
  node->nodeShouldDisconnect();
  defineEventStepWithError(error);
  if (auto d = delegate()) d->activatorDidFailToActivateDevice(*this, device, error);
  handleProxyedNodeAndDoNext(node, false);
}

void VanyxSmartSIGMeshStandardActivator::nodeProvisionedConfigGroup(ProvisionedMeshNode& node, const Bytes& data) {
  // Forwarded on the calling thread without a hop, as is the model list query below, which has to
  // return its answer directly.
  if (auto d = delegate()) d->aNodeHandleAddGroupData(node, data);
}

std::optional<std::vector<uint64_t>> VanyxSmartSIGMeshStandardActivator::listOfCustomModelIdOfproxyNode(
    ProvisionedMeshNode&) {
  auto d = delegate();
  return d ? d->listOfCustomModelIdOfActivator(*this) : std::nullopt;
}

// ---- next device ----

void VanyxSmartSIGMeshStandardActivator::handleProxyedNodeAndDoNext(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                                    bool isSussess, bool isSpecialNode) {
  VANYX_LOGI(kStdLog, "[STANDARD ACTIVATOR]:Proxy a device completion, Do next if need");
  bool remaining;
  {
    std::lock_guard lock(mutex_);
    // The queue may already be empty here, and pop_front on an empty deque is undefined.
    if (!unactiveDevList_.empty()) unactiveDevList_.pop_front();
    remaining = !unactiveDevList_.empty();
    // The device is done: its nodes' late callbacks no longer count.
    currentDevice_.reset();
    unprovisionMeshNode_.reset();
    provisionedMeshNode_.reset();
  }
  // Only a successful, non-special node may serve as proxy; a special one is disconnected even
  // after success.
  const bool keep = isSussess && node && !isSpecialNode;
  if (remaining) {
    if (keep) {
      pushProxyedNodeToList(node);
    } else if (node) {
      node->nodeShouldDisconnect();
    }
    start();
    return;
  }
  VANYX_LOGI(kStdLog, "[STANDARD ACTIVATOR]:Finish active... ");
  std::shared_ptr<ProvisionedMeshNode> last;
  if (keep) {
    // The newest success wins. With devices A and B both configured, A was kept while B was in
    // work; now A is disconnected and B is handed over.
    if (auto previous = popProxyedNodeFromList()) previous->nodeShouldDisconnect();
    last = node;
  } else {
    if (node) node->nodeShouldDisconnect();
    // When the last device fails or is special, the node kept earlier is handed over instead: A
    // configured and B failed gives A. It is null if none was kept.
    last = popProxyedNodeFromList();
  }
  // Both marks are cleared before the finish report, so a delegate that starts a new run from that
  // callback does not have its running state overwritten.
  if (auto state = meshState()) state->setStandardActiving(false);
  setIsRunning(false);
  if (auto d = delegate()) d->activatorDidFinishAllDevice(*this, last);
}

// ---- proxy hand-over ----

void VanyxSmartSIGMeshStandardActivator::pushProxyedNodeToList(const std::shared_ptr<ProvisionedMeshNode>& node) {
  // The earlier proxy is released first, even when the new node then turns out to be null or
  // disconnected, in which case none is kept.
  if (auto previous = popProxyedNodeFromList()) previous->nodeShouldDisconnect();
  if (!node || !node->isConnected()) return;
  // Detached so that the idle proxy no longer reports to this activator while the next device is
  // in work.
  node->setDelegate({});
  node->setReponseHandler({});
  node->isProxyed = true;
  node->stopListenPeriphalNotifyData();
  VANYX_LOGI(kStdLog, "push Proxyed Node To List {}", node->peripheral() ? node->peripheral()->UUIDString() : "");
  // Locked only now because popProxyedNodeFromList above takes the same mutex.
  std::lock_guard lock(mutex_);
  proxyedList_.push_back(node);
}

std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshStandardActivator::popProxyedNodeFromList() {
  std::lock_guard lock(mutex_);
  if (proxyedList_.empty()) return nullptr;
  auto node = proxyedList_.back();
  // Clears the whole list, which together with the pop before each push keeps it at one entry at
  // most.
  proxyedList_.clear();
  return node;
}

// ---- stop ----

void VanyxSmartSIGMeshStandardActivator::stopActivator() {
  VanyxSIGMeshDeviceInfoPtr current;
  std::shared_ptr<UnprovisionedMeshNode> unprovisioned;
  std::shared_ptr<ProvisionedMeshNode> provisioned;
  std::deque<VanyxSIGMeshDeviceInfoPtr> queue;
  std::shared_ptr<MeshStateManager> state;
  {
    // Everything is taken out in one locked step, so a node callback that arrives later no longer
    // finds its node or device. The kept proxy in proxyedList_ is left alone.
    std::lock_guard lock(mutex_);
    isRunning_ = false;
    state = meshState_;
    current = std::exchange(currentDevice_, nullptr);
    unprovisioned = std::exchange(unprovisionMeshNode_, nullptr);
    provisioned = std::exchange(provisionedMeshNode_, nullptr);
    queue = std::exchange(unactiveDevList_, {});
  }
  if (state) state->setStandardActiving(false);
  // The calls from here on work on the local copies without the lock, since agent() and delegate()
  // take it themselves.
  if (current) agent()->disconnectPeripheral(current->peripheral);
  if (unprovisioned) unprovisioned->nodeShouldDisconnect();
  if (provisioned) provisioned->nodeShouldDisconnect();
  auto d = delegate();
  if (!d) return;
  const VanyxError error = vanyxsdk_sigMeshPairingStoppedError();
  // The device in work is still at the front of this queue, so it gets its failure here and needs
  // no separate report.
  for (const auto& device : queue) d->activatorDidFailToActivateDevice(*this, device, error);
}

// ---- analytics ----

void VanyxSmartSIGMeshStandardActivator::defineEventStepWithError(const VanyxError& error) {
  VANYX_LOGI(kStdLog, "standard active error: {} {}", error.code, error.message);
  VanyxSIGMeshDeviceInfoPtr device;
  {
    std::lock_guard lock(mutex_);
    // No start time means no provisioning was begun for this device, so there is no attempt to
    // record the error against.
    if (!freeDate_) return;
    device = currentDevice_;
  }
  if (!device) return;
  auto event = VanyxSmartMeshEventManager::sharedInstance().fetchEventFromMac(device->mac);
  if (!event) return;
  event->setErrorMsg(error.message);
  event->setErrorCode(error.code);
  // A code without a step falls back to the message: 606 records "mesh_send_public_key", while 712
  // records the error's own text.
  event->setStep(stepOfErrorCode(error.code).value_or(error.message));
}

std::optional<std::string> VanyxSmartSIGMeshStandardActivator::stepOfErrorCode(int64_t code) {
  // The 6xx codes belong to provisioning and the 7xx codes to configuration. Codes sharing a step
  // stand together, and 613 to 617 and 713 to 717 name the disconnection during a step.
  switch (code) {
    case 601: case 701: return "ble_connect";
    case 602: case 603: return "mesh_invite";
    case 604: return "mesh_node_id_get";
    case 605: case 606: return "mesh_send_public_key";
    case 607: case 608: return "mesh_confirm_provision";
    case 609: case 610: return "mesh_random_confirm";
    case 611: case 612: return "mesh_send_data_provision";
    case 613: return "mesh_invite_disconnect";
    case 614: return "mesh_send_public_key_disconnect";
    case 615: return "mesh_confirm_provision_disconnect";
    case 616: return "mesh_random_confirm_disconnect";
    case 617: return "mesh_send_data_provision_disconnect";
    case 702: case 703: return "mesh_config_composition_data";
    case 704: case 705: return "mesh_add_appkey";
    case 706: case 707: return "mesh_network_transmit";
    case 708: case 709: return "mesh_publication_model";
    case 710: case 711: return "mesh_bind_model";
    case 713: return "mesh_config_composition_data_disconnect";
    case 714: return "mesh_add_appkey_disconnect";
    case 715: return "mesh_network_transmit_disconnect";
    case 716: return "mesh_publication_model_disconnect";
    case 717: return "mesh_bind_model_disconnect";
    default: return std::nullopt;
  }
}

// ---- report texts ----

std::string VanyxSmartSIGMeshStandardActivator::versionText(const Bytes& productVersion) {
  if (productVersion.size() != 2) return "1.0";
  // The bytes are character codes with the major part last: 0x33, 0x31 gives "1.3". Without the
  // casts fmt would print their numeric values.
  return fmt::format("{}.{}", static_cast<char>(productVersion[1]), static_cast<char>(productVersion[0]));
}

std::string VanyxSmartSIGMeshStandardActivator::meshCategoryExt(const Bytes& productIdentifier) {
  const std::string hex = vanyxsdk_hexString(productIdentifier);
  // Fewer than four digits cannot be swapped and are returned as they are. Otherwise "1234"
  // becomes "3412", and digits after the fourth are dropped.
  if (hex.size() < 4) return hex;
  return hex.substr(2, 2) + hex.substr(0, 2);
}

bool VanyxSmartSIGMeshStandardActivator::isFK(const Bytes& productIdentifier) {
  // The first byte 0x13 gives true and 0x12 gives false; an empty identifier gives false without
  // being indexed.
  return !productIdentifier.empty() && (productIdentifier[0] & 0x01) != 0;
}

}  // namespace vanyx
