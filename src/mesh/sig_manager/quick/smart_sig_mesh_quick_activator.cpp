/*
 * Works through the waiting devices batch by batch. start() asks the delegate for addresses,
 * connectProxyNode links to the last device of the list, the connect report pairs addresses with
 * records, and a completion report calls start() again until the list is empty. Completed and
 * failed devices leave the list, which is what moves the run forward. The mutex guards the shared
 * fields and is released before the delegate or the node is called, because their callbacks lock
 * it again.
 */
#include "mesh/sig_manager/quick/smart_sig_mesh_quick_activator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ble/platform/agent.h"
#include "ble/platform/ble_peripheral.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"
#include "mesh/sig_manager/quick/quick_messages.h"
#include "mesh/sig_manager/quick/quick_record_marks.h"

namespace vanyx {
namespace {

constexpr std::string_view kQuickActivatorLog = kVanyxSmartBLEMeshKitLogModule;

// Runs the task at once when the caller is already on the main queue, so its effect is there on
// return; from another queue it is only posted.
void quickActivatorOnMain(Task task) {
  auto main = mainQueue();
  if (main->isCurrent()) return task();
  main->async(std::move(task));
}

// The pairing record's step name of a failure code.
std::string quickFailureStepName(const VanyxError& error) {
  switch (error.code) {
    case 801: return "quick_mesh_destribute_address";
    case 802: return "quick_mesh_destribute_address_timeout";
    case 803: return "quick_mesh_destribute_key";
    case 804: return "quick_mesh_destribute_key_timeout";
    case 805: return "query_local_address";
    case 806: return "query_local_address_timeout";
    case 807: return "ble_connect_timeout";
    case 808: return "ble_disconnect";
    // Any other code puts the error's own message into the pairing record as the step name.
    default: return error.message;
  }
}

}  // namespace

std::shared_ptr<VanyxSmartSIGMeshQuickActivator> VanyxSmartSIGMeshQuickActivator::create() {
  // The constructor is private, which rules out make_shared. The object must be owned by a
  // shared_ptr, since the callbacks rely on weak_from_this().
  return std::shared_ptr<VanyxSmartSIGMeshQuickActivator>(new VanyxSmartSIGMeshQuickActivator());
}

VanyxSmartSIGMeshQuickActivator::~VanyxSmartSIGMeshQuickActivator() = default;

// ---- accessors ----

void VanyxSmartSIGMeshQuickActivator::addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  // An empty list changes nothing, while any other list replaces the waiting devices instead of
  // adding to them.
  if (list.empty()) return;
  std::lock_guard lock(mutex_);
  unactiveDevList_.clear();
  for (const auto& device : list) {
    if (device) unactiveDevList_.push_back(device);
  }
}

void VanyxSmartSIGMeshQuickActivator::addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) {
  if (!device) return;
  std::lock_guard lock(mutex_);
  // The end of the list is where connectProxyNode looks for the device to link to, so a device
  // added during a run becomes the link's device of the next batch.
  unactiveDevList_.push_back(std::move(device));
}

std::vector<VanyxSIGMeshDeviceInfoPtr> VanyxSmartSIGMeshQuickActivator::devList() const {
  std::lock_guard lock(mutex_);
  return unactiveDevList_;
}

std::optional<int64_t> VanyxSmartSIGMeshQuickActivator::unactivedDevCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(unactiveDevList_.size());
}

std::shared_ptr<MeshStateManager> VanyxSmartSIGMeshQuickActivator::meshState() const {
  std::lock_guard lock(mutex_);
  return meshState_;
}
void VanyxSmartSIGMeshQuickActivator::setMeshState(std::shared_ptr<MeshStateManager> state) {
  std::lock_guard lock(mutex_);
  meshState_ = std::move(state);
}
bool VanyxSmartSIGMeshQuickActivator::isRunning() const {
  std::lock_guard lock(mutex_);
  return isRunning_;
}
void VanyxSmartSIGMeshQuickActivator::setIsRunning(bool running) {
  std::lock_guard lock(mutex_);
  isRunning_ = running;
}
std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> VanyxSmartSIGMeshQuickActivator::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}
void VanyxSmartSIGMeshQuickActivator::setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
std::shared_ptr<ProvisionedMeshNode> VanyxSmartSIGMeshQuickActivator::provisionedMeshNode() const {
  std::lock_guard lock(mutex_);
  return provisionedMeshNode_;
}
bool VanyxSmartSIGMeshQuickActivator::connectedDevActived() const {
  std::lock_guard lock(mutex_);
  return connectedDevActived_;
}
std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> VanyxSmartSIGMeshQuickActivator::currentDevice() const {
  std::lock_guard lock(mutex_);
  return currentDevice_;
}
int64_t VanyxSmartSIGMeshQuickActivator::connectCount() const {
  std::lock_guard lock(mutex_);
  return connectCount_;
}

std::shared_ptr<VanyxBLEAgent> VanyxSmartSIGMeshQuickActivator::agent() {
  std::lock_guard lock(mutex_);
  // Fetched on first use and then kept; while the hub has given none, the next call asks again.
  if (!agent_) agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(kVanyxSIGMeshAgentKey);
  return agent_;
}

// The insert tests and marks in one locked step, so of two reports of one device only the first
// gets true. Devices are told apart by record pointer, not by MAC.
bool VanyxSmartSIGMeshQuickActivator::takeReport(const VanyxSIGMeshDeviceInfoPtr& device) {
  std::lock_guard lock(mutex_);
  return reported_.insert(device).second;
}

void VanyxSmartSIGMeshQuickActivator::removeFromList(const VanyxSIGMeshDeviceInfoPtr& device) {
  std::lock_guard lock(mutex_);
  // Drops every entry that points to this record; a record that is not in the list changes
  // nothing.
  unactiveDevList_.erase(std::remove(unactiveDevList_.begin(), unactiveDevList_.end(), device), unactiveDevList_.end());
}

// ---- a run ----

void VanyxSmartSIGMeshQuickActivator::startActivator() {
  {
    // Starts the clock for the logged times and forgets the reports of an earlier run, so a device
    // that is added again can be reported again. isRunning() is already true when this call
    // returns, even if the first batch begins later on the main queue.
    std::lock_guard lock(mutex_);
    activatorTime_ = Clock::wallSecondsSince1970();
    isRunning_ = true;
    index_ = 0;
    reported_.clear();
  }
  VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]: startActivator");
  std::weak_ptr<VanyxSmartSIGMeshQuickActivator> weak = weak_from_this();
  quickActivatorOnMain([weak] {
    if (auto self = weak.lock()) self->start();
  });
}

// Runs at the start and again after each completion report, so an empty list is the normal end of
// a run and not an error.
void VanyxSmartSIGMeshQuickActivator::start() {
  auto state = meshState();
  const auto list = devList();
  if (list.empty()) {
    std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> current;
    std::shared_ptr<ProvisionedMeshNode> node;
    bool actived = false;
    int32_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // With currentDevice_ cleared, a later run makes a new node, because connectProxyNode reuses
      // a node only for the same record.
      current = std::exchange(currentDevice_, nullptr);
      node = provisionedMeshNode_;
      actived = connectedDevActived_;
      index = index_;
      isRunning_ = false;
    }
    VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]: finish quick activator self.index={}, self.unactiveDevList.count=0",
               index);
    // The link stays up only to a device provisioned here that now shows the Mesh Proxy service.
    if (current && current->peripheral &&
        !(actived && VanyxSmartMeshUtils::has1828Service(*current->peripheral))) {
      if (auto a = agent()) a->disconnectPeripheral(current->peripheral);
    }
    VANYX_LOGI(kQuickActivatorLog, "[Beacon Mesh]: Quick mesh has no more devices!");
    // Quick mode is off before the delegate hears of the finish, so whatever it starts from that
    // callback no longer finds the mode on.
    if (state) state->setQuickActiving(false);
    if (auto d = delegate()) d->activatorDidFinishAllDevice(*this, node);
    return;
  }
  if (state) state->setQuickActiving(true);
  fetchNodeIds();
}

void VanyxSmartSIGMeshQuickActivator::fetchNodeIds() {
  auto d = delegate();
  if (!d) return;
  std::weak_ptr<VanyxSmartSIGMeshQuickActivator> weak = weak_from_this();
  d->activatorRegistDeviceWithNodeIdsBlock(
      *this, [weak](const std::vector<int64_t>& nodeIds, const std::optional<VanyxError>& error) {
        // The answer may arrive on another queue, so its values are copied into a block for the
        // main queue. Both callbacks hold the activator weakly, and an answer that comes after its
        // end does nothing.
        quickActivatorOnMain([weak, nodeIds, error] {
          auto self = weak.lock();
          if (!self) return;
          if (error) {
            VANYX_LOGW(kQuickActivatorLog, "regist device nodeIds error! error = {}", error->message);
            // The records stay in the list and the run stays open until it is stopped.
            auto d = self->delegate();
            // devList() returns a copy, so the delegate may change the list from its callback.
            // takeReport comes after the test of the delegate, so a device is marked only when
            // somebody is told.
            for (const auto& device : self->devList()) {
              if (d && self->takeReport(device)) d->activatorDidFailToActivateDevice(*self, device, *error);
            }
            return;
          }
          double since = 0;
          {
            std::lock_guard lock(self->mutex_);
            self->nodeIds_ = nodeIds;
            // Counted from startActivator, so for a later batch it includes the time of the
            // batches before it.
            since = Clock::wallSecondsSince1970() - self->activatorTime_;
          }
          VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]: network get nodeids time = {}", since);
          self->destributeNodeIds();
        });
      });
}

// Only clears the old batch and opens the link. The addresses stay in nodeIds_ until
// nodeWithQuickConnectSuccess hands them out.
void VanyxSmartSIGMeshQuickActivator::destributeNodeIds() {
  bool inside = false;
  {
    std::lock_guard lock(mutex_);
    // The list may have been emptied while the addresses were awaited, for instance by
    // stopActivator.
    if (unactiveDevList_.empty()) {
      VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]:devList is empty");
      return;
    }
    // Cleared in place and not replaced, because the node is handed this same shared map before it
    // starts and nodeWithQuickConnectSuccess fills it later.
    macNodeIdRelationDict_->clear();
    inside = index_ >= 0 && static_cast<size_t>(index_) < unactiveDevList_.size();
  }
  if (inside) connectProxyNode();
}

// Addresses are given out from the front of the list while the link goes to the last record. With
// 20 devices and 8 addresses a time, the linked device is therefore served in the third and last
// batch, and the same node carries all three.
void VanyxSmartSIGMeshQuickActivator::connectProxyNode() {
  VanyxSIGMeshDeviceInfoPtr device;
  std::shared_ptr<ProvisionedMeshNode> node;
  std::shared_ptr<QuickBatchMap> batch;
  std::shared_ptr<MeshStateManager> state;
  {
    std::lock_guard lock(mutex_);
    if (unactiveDevList_.empty()) {
      isRunning_ = false;
      return;
    }
    device = unactiveDevList_.back();
    node = provisionedMeshNode_;
    batch = macNodeIdRelationDict_;
    state = meshState_;
  }
  VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]: start activator mac:{},nodeId:{}  {}", device->mac, device->nodeId,
             device->peripheral ? device->peripheral->UUIDString() : std::string());
  // The quick list holds only unprovisioned devices; any other waits for the stop.
  if (device->provisionType != 1) return;
  // currentDevice(), unactivedDevCount() and agent() each lock mutex_, which is not recursive. The
  // lock above must end before them, and the one below may only begin after them.
  const bool sameDevice = node && currentDevice() == device;
  if (!sameDevice) {
    const int64_t waiting = unactivedDevCount().value_or(0);
    // The node gets this object weakly while this object owns the node, so the two do not keep
    // each other alive.
    node = ProvisionedMeshNode::initWithQuickDevInfo(device, agent(), state, weak_from_this());
    node->setUnactivatedCount(waiting);
    node->activatorType = device->activatorType;
    std::lock_guard lock(mutex_);
    provisionedMeshNode_ = node;
    currentDevice_ = device;
  }
  // The batch map has to be handed over before start(), since the connect report that fills it can
  // only follow.
  node->setMacNodeIdRelation(batch);
  if (auto s = node->meshStateManager()) s->setQuickActiving(true);
  node->start();
}

// ---- the link's reports ----

void VanyxSmartSIGMeshQuickActivator::nodeWithQuickConnectSuccess() {
  auto current = currentDevice();
  VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]:connect node success mac:{}", current ? current->mac : std::string());
  std::lock_guard lock(mutex_);
  // Stops at the end of the shorter list: 8 addresses for 20 records make a batch of 8, and 8
  // addresses for 3 records a batch of 3. Records beyond that wait for the next batch.
  for (size_t i = 0; i < nodeIds_.size() && static_cast<size_t>(index_) + i < unactiveDevList_.size(); ++i) {
    const auto& record = unactiveDevList_[static_cast<size_t>(index_) + i];
    // A record without a MAC still uses up its address.
    if (!record || record->mac.empty()) continue;
    // Four lower-case hex digits, so address 300 becomes "012c". If two records have the same MAC,
    // the later one takes the entry in the batch map.
    record->nodeId = fmt::format("{:04x}", static_cast<uint16_t>(nodeIds_[i]));
    (*macNodeIdRelationDict_)[record->mac] = record;
    VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]: destributeNodeIds add mac:{} nodeId:{}", record->mac, record->nodeId);
  }
}

// One link attempt failed. Either another device is tried as the link, or, after as many failures
// as there are devices waiting, the rest of the list is failed and the run is brought to its end.
void VanyxSmartSIGMeshQuickActivator::nodeWithQuickSwitchConnectDeviceWithError(const VanyxError& error) {
  VanyxSIGMeshDeviceInfoPtr current;
  std::shared_ptr<ProvisionedMeshNode> node;
  bool allFailed = false;
  int64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = ++connectCount_;
    current = currentDevice_;
    node = provisionedMeshNode_;
    // The failed device goes to the front, so the next attempt is made to another last device.
    auto it = std::find(unactiveDevList_.begin(), unactiveDevList_.end(), current);
    if (it != unactiveDevList_.end()) std::rotate(unactiveDevList_.begin(), it, it + 1);
    // For a new object with the devices A, B and C, the link is tried to C, then B, then A, and
    // the third failure ends the attempts.
    allFailed = connectCount_ >= static_cast<int64_t>(unactiveDevList_.size());
  }
  if (allFailed) {
    VANYX_LOGW(kQuickActivatorLog, "[QUICK ACTIVATOR]: all connect fail");
    if (node) {
      if (auto s = node->meshStateManager()) s->setQuickActiving(false);
      node->finishWithError(error);
      if (auto a = agent()) a->disconnectPeripheral(node->peripheral());
    }
    // Each call takes its device out of the list, so the loop runs over the copy that devList()
    // returns.
    for (const auto& device : devList()) nodeWithQuickProvisionFailure(device, error);
    if (node) {
      node->quickNodeSuccess();
    } else {
      // Without a node the empty report goes straight on to start(), which finds the list emptied
      // by the loop above and finishes the run.
      nodeWithQuickProvisionCompleted({});
    }
    return;
  }
  VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]: connect count:{} {}", count, error.message);
  // The failed link is dropped first, because connectProxyNode replaces currentDevice_ with the
  // new last record.
  if (current && current->peripheral) {
    if (auto a = agent()) a->disconnectPeripheral(current->peripheral);
  }
  connectProxyNode();
}

// Keeps the address found in step 0 as a mark on the first record with this MAC. A MAC that is not
// waiting marks nothing, though the log line is written either way.
void VanyxSmartSIGMeshQuickActivator::configLocalAddress(const std::string& address, const std::string& mac) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& record : unactiveDevList_) {
      if (!record || record->mac != mac) continue;
      quickSetRecordMark(*record, kQuickLocalAddress, address);
      break;
    }
  }
  VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]:now config local address:{} with mac:{}", address, mac);
}

void VanyxSmartSIGMeshQuickActivator::nodeWithQuickProvisionFailure(const VanyxSIGMeshDeviceInfoPtr& device,
                                                                   const VanyxError& error) {
  if (!device) return;
  // A device is reported once per run: a later failure (a second step, the disconnect after a stop) or a
  // completion after a failure is not passed on.
  const bool first = takeReport(device);
  // Taken out even if it was reported before: a record that kept its place after a failed address
  // request would otherwise go on waiting.
  removeFromList(device);
  if (!first) {
    VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]: {} already reported, {} not passed on", device->mac, error.code);
    return;
  }
  auto& events = VanyxSmartMeshEventManager::sharedInstance();
  // A device without an open pairing record is still reported to the delegate, only nothing is
  // logged for it. The result and the step are set before the event is logged.
  if (auto record = events.fetchEventFromMac(device->mac)) {
    record->setIsSuccess(false);
    record->setStep(quickFailureStepName(error));
    events.logEventForMac(device->mac);
  }
  if (auto d = delegate()) d->activatorDidFailToActivateDevice(*this, device, error);
}

void VanyxSmartSIGMeshQuickActivator::nodeWithQuickProvisionCompleted(const std::vector<VanyxSIGMeshDeviceInfoPtr>& devices) {
  for (const auto& device : devices) {
    if (!device) continue;
    const double t = Clock::wallSecondsSince1970();
    const bool first = takeReport(device);
    removeFromList(device);
    if (!first) continue;
    auto d = delegate();
    if (!d) continue;
    double since = 0;
    {
      std::lock_guard lock(mutex_);
      since = Clock::wallSecondsSince1970() - activatorTime_;
    }
    VANYX_LOGI(kQuickActivatorLog, "[QUICK ACTIVATOR]:finish diff time: {}", since);
    auto nowMs = std::floor(Clock::wallSecondsSince1970() * 1000);
    // If the clock still shows the millisecond read at the top of the loop, one is added: 5000 at
    // both reads gives pairID_5001.
    if (nowMs == std::floor(t * 1000)) nowMs += 1;
    VanyxSmartMeshEventManager::sharedInstance().startPairEventWithDiscoveryDeviceMac(
        device->mac, std::string(kVanyxQuickPairEventType), fmt::format("pairID_{:.0f}", nowMs));
    const Value versionHex = quickRecordMark(*device, kQuickVersion);
    // A version mark that is missing or is no text goes in as an empty text.
    const std::string version = quickVersionFromHex(versionHex.is_string() ? versionHex.get<std::string>() : "");
    const Value isFK = quickRecordMark(*device, kQuickIsFK);
    // The mark may be a boolean or a number. A number counts as true when its whole part is not 0,
    // and any other kind, a missing mark included, is false.
    const bool fk = isFK.is_boolean() ? isFK.get<bool>() : (isFK.is_number() && isFK.get<int64_t>() != 0);
    const Value category = quickRecordMark(*device, kQuickMeshCategoryExt);
    Value extra = Value::object();
    // The key is present in any case, with an empty text when the record has no category.
    extra[std::string(kQuickMeshCategoryExt)] = category.is_null() ? Value("") : category;
    d->activatorDidCompleteDevice(*this, device, "", version, device->productId, "07d0", "07d0", fk, extra);
    auto current = currentDevice();
    // Compared by MAC and not by record. start() reads the flag at the finish to decide whether
    // the link may stay up.
    if (current && current->mac == device->mac) {
      std::lock_guard lock(mutex_);
      connectedDevActived_ = true;
    }
  }
  // Must follow the removals above, or the completed records would be put into the next batch. It
  // also runs for an empty report, which then only moves the run on.
  start();
}

void VanyxSmartSIGMeshQuickActivator::stopActivator() {
  VanyxSIGMeshDeviceInfoPtr current;
  std::vector<VanyxSIGMeshDeviceInfoPtr> waiting;
  std::shared_ptr<MeshStateManager> state;
  {
    std::lock_guard lock(mutex_);
    isRunning_ = false;
    current = std::exchange(currentDevice_, nullptr);
    // Emptied before the disconnect, so whatever the falling link sets off cannot begin another
    // batch with these records.
    waiting = std::exchange(unactiveDevList_, {});
    state = meshState_;
  }
  if (current && current->peripheral) {
    if (auto a = agent()) a->disconnectPeripheral(current->peripheral);
  }
  const VanyxError error = vanyxsdk_sigMeshPairingStoppedError();
  auto d = delegate();
  for (const auto& device : waiting) {
    // A device that was already reported in this run, such as one failed by the address request,
    // gets no second error from the stop.
    if (d && takeReport(device)) d->activatorDidFailToActivateDevice(*this, device, error);
  }
  if (state) state->setQuickActiving(false);
}

void vanyxsdk_registerSIGMeshQuickActivator() {
  // Reads the current set, changes one maker and writes the set back, so the makers already
  // installed for other activators are kept.
  auto factories = vanyxsdk_sigMeshActivatorFactories();
  factories.quickActivator = []() -> std::shared_ptr<VanyxSmartSIGMeshActivatorProtocol> {
    return VanyxSmartSIGMeshQuickActivator::create();
  };
  vanyxsdk_setSIGMeshActivatorFactories(std::move(factories));
}

}  // namespace vanyx
