// The manager's group membership: a device joins or leaves a group by subscribing or unsubscribing each
// of its elements (element i to group address + i) through the proxy, optionally with a remote-control
// binding in the cloud; when the node's subscription list is full, the manager recovers once: it reads the
// node's groups, asks the cloud which may go, keeps the blocks of groups owned by other devices of the
// mesh, deletes one group and retries. Each element is an asynchronous step bounded by 12 s, so the group
// queue never blocks; the delegate, the analytics record and the 3 s handle timer live on the main queue.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "mesh/sig_manager/smart_mesh_group_protocols.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

constexpr std::string_view kGroupSubscriptionDomain = "com.vanyx.modelsubscription";
constexpr Duration kGroupElementBound = std::chrono::seconds(12);
constexpr Duration kGroupHandleTimeout = std::chrono::milliseconds(3000);
constexpr uint32_t kGroupAddressFirst = 0xC000;
constexpr uint32_t kGroupAddressLast = 0xFEFF;  // above: the fixed group addresses
constexpr int64_t kGroupFullCode = 3;

VanyxError groupInputError(const std::string& message) {
  return VanyxError(std::string(kGroupSubscriptionDomain), -1, message);
}

void groupOnMain(Task task) {
  if (mainQueue()->isCurrent()) task();
  else mainQueue()->async(std::move(task));
}

Bytes groupAddressBytes(uint32_t value) {
  return vanyxsdk_dataFromHexString(fmt::format("{:04x}", value & 0xFFFF));
}

// The node id's value, none when it is not hex.
std::optional<uint32_t> groupNodeValue(const std::string& nodeId) {
  if (nodeId.empty() || nodeId.size() > 4 ||
      !std::all_of(nodeId.begin(), nodeId.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return static_cast<uint32_t>(std::stoul(nodeId, nullptr, 16));
}

uint32_t groupHexValue(const std::string& text) {
  const auto value = groupNodeValue(text);
  return value ? *value : 0;
}

// The group addresses of a list answer: the texts as they are, and of records the "localId" of those the
// cloud does not hold as valid.
std::vector<std::string> groupAddressesOfAnswer(const Value& answer) {
  std::vector<std::string> out;
  if (!answer.is_array()) return out;
  for (const auto& entry : answer) {
    if (entry.is_string()) {
      out.push_back(entry.get<std::string>());
    } else if (entry.is_object() && entry.contains("localId") && !vanyxsdk_toBool(entry.value("valid", Value()))) {
      out.push_back(vanyxsdk_toString(entry["localId"]));
    }
  }
  return out;
}

}  // namespace

// Element count of a device's product code: the switch family counts its elements, the others have one.
int64_t VanyxSmartSIGMeshManager::groupElementCount(const std::string& pcc) {
  if (pcc.size() < 4 || pcc[0] != '2') return 1;
  return pcc[1] >= '0' && pcc[1] <= '9' ? pcc[1] - '0' : 0;
}

std::shared_ptr<DispatchQueue> VanyxSmartSIGMeshManager::serialQueue() {
  std::lock_guard lock(mutex_);
  if (!serialQueue_) serialQueue_ = DispatchQueue::create("com.vanyx.sigmeshmanager.group.queue");
  return serialQueue_;
}

std::shared_ptr<VanyxSIGMeshModelSubscriptionManager> VanyxSmartSIGMeshManager::subscriptionManager() {
  std::lock_guard lock(mutex_);
  if (!subscriptionManager_) subscriptionManager_ = std::make_shared<VanyxSIGMeshModelSubscriptionManager>();
  return subscriptionManager_;
}

void VanyxSmartSIGMeshManager::addDeviceToGroupWithDevId(const std::string& devId, uint32_t groupAddress) {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  serialQueue()->async([weak, devId, groupAddress] {
    if (auto self = weak.lock()) self->handleDeviceToGroupPlain(devId, groupAddress, true);
  });
}

void VanyxSmartSIGMeshManager::deleteDeviceToGroupWithDevId(const std::string& devId, uint32_t groupAddress) {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  serialQueue()->async([weak, devId, groupAddress] {
    if (auto self = weak.lock()) self->handleDeviceToGroupPlain(devId, groupAddress, false);
  });
}

void VanyxSmartSIGMeshManager::handleDeviceToGroupWithDevId(const std::string& devId, uint32_t groupAddress, bool isAdd,
                                                            const std::string& mainDevId,
                                                            const std::string& categoryCode) {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  serialQueue()->async([weak, devId, groupAddress, isAdd, mainDevId, categoryCode] {
    if (auto self = weak.lock()) self->handleDeviceToGroupFull(devId, groupAddress, isAdd, mainDevId, categoryCode);
  });
}

// The checks both paths make, in order; the check that failed (1 to 4) and its error.
std::optional<std::pair<int, VanyxError>> VanyxSmartSIGMeshManager::validateGroupRequest(
    const VanyxDeviceModelPtr& device, uint32_t groupAddress) const {
  if (!device || device->devKey().empty()) return std::make_pair(1, groupInputError("invaild devId"));
  auto proxy = getSessionProxyNodeByNodeId(device->nodeId());
  if (!proxy || !proxy->isConnected())
    return std::make_pair(2, groupInputError("device is not connected in ble list!"));
  // Only the dynamic group range can be subscribed; the fixed addresses above it are refused too.
  if (groupAddress < kGroupAddressFirst || groupAddress > kGroupAddressLast)
    return std::make_pair(3, groupInputError(fmt::format("group address start from 0xC000, invaild group address {}",
                                                         groupAddress)));
  if (device->pcc().size() < 4) return std::make_pair(4, groupInputError("invaild device pcc " + device->pcc()));
  return std::nullopt;
}

// On the group queue: one request's elements at a time, since they share the one subscription manager; a
// request that comes while another's elements are at work waits for them (the queue itself stays free).
void VanyxSmartSIGMeshManager::runElementsToGroup(const VanyxDeviceModelPtr& device, uint32_t groupAddress, bool isAdd,
                                                  std::function<void(const std::optional<VanyxError>&)> done) {
  if (groupElementsBusy_) {
    pendingElementRuns_.push_back([this, device, groupAddress, isAdd, done = std::move(done)]() mutable {
      runElementsToGroup(device, groupAddress, isAdd, std::move(done));
    });
    return;
  }
  groupElementsBusy_ = true;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  handleElementsToGroup(device, groupAddress, isAdd, 0,
                        [weak, done = std::move(done)](const std::optional<VanyxError>& error) {
                          done(error);
                          auto self = weak.lock();
                          if (!self) return;
                          self->groupElementsBusy_ = false;
                          if (self->pendingElementRuns_.empty()) return;
                          auto next = std::move(self->pendingElementRuns_.front());
                          self->pendingElementRuns_.pop_front();
                          next();
                        });
}

// On the group queue: the elements of the device one after another, each an asynchronous step with its own
// 12 s bound; `done` runs on the group queue with the first error (none when every element succeeded).
void VanyxSmartSIGMeshManager::handleElementsToGroup(const VanyxDeviceModelPtr& device, uint32_t groupAddress,
                                                     bool isAdd, int64_t index,
                                                     std::function<void(const std::optional<VanyxError>&)> done) {
  const int64_t count = groupElementCount(device->pcc());
  const auto base = groupNodeValue(device->nodeId());
  if (index >= count || !base) {
    done(std::nullopt);
    return;
  }
  const uint32_t element = *base + static_cast<uint32_t>(index);
  const uint32_t group = groupAddress + static_cast<uint32_t>(index);
  std::vector<Bytes> models = meshState_->appModels(*device, element);
  auto proxy = getSessionProxyNodeByNodeId(device->nodeId());
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto queue = serialQueue();
  // The element's result: the subscription's completion or the bound, whichever comes first.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto finish = [weak, queue, once, device, groupAddress, isAdd, index, done](const std::optional<VanyxError>& error) {
    if (once->exchange(true)) return;
    queue->async([weak, device, groupAddress, isAdd, index, done, error] {
      auto self = weak.lock();
      if (!self) return;
      self->groupTimers_.cancel("element");
      if (error) {
        done(error);
        return;
      }
      self->handleElementsToGroup(device, groupAddress, isAdd, index + 1, done);
    });
  };
  groupTimers_.perform("element", kGroupElementBound, queue, [finish] {
    finish(VanyxError(std::string(kGroupSubscriptionDomain), -2, "modelsubscription timeout"));
  });
  subscriptionManager()->startConfigWithMeshNode(proxy, std::move(models), groupAddressBytes(element),
                                                 vanyxsdk_dataFromHexString(device->devKey()),
                                                 groupAddressBytes(group), isAdd, finish);
}

// On the group queue.
void VanyxSmartSIGMeshManager::handleDeviceToGroupPlain(const std::string& devId, uint32_t groupAddress, bool isAdd) {
  groupEventService()->setFreeDate(Clock::wallNow());
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const std::string nodeId = device ? device->nodeId() : std::string();
  if (auto failed = validateGroupRequest(device, groupAddress)) {
    didHandleGroupWithDeviceNodeId(nodeId, groupAddress, failed->second);
    return;
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  runElementsToGroup(device, groupAddress, isAdd,
                     [weak, device, nodeId, groupAddress](const std::optional<VanyxError>& error) {
                          auto self = weak.lock();
                          if (!self) return;
                          groupOnMain([weak, nodeId, groupAddress, error] {
                            auto s = weak.lock();
                            if (!s) return;
                            s->logGroupEvent(error);
                            if (auto d = s->delegate())
                              d->sigMeshManagerDidHandleGroupWithGroupAddress(*s, fmt::format("{:04x}", groupAddress),
                                                                              nodeId, error);
                          });
                          if (auto proxy = self->getSessionProxyNodeByNodeId(nodeId)) proxy->convertSleep();
                        });
}

// On the group queue.
void VanyxSmartSIGMeshManager::handleDeviceToGroupFull(const std::string& devId, uint32_t groupAddress, bool isAdd,
                                                       const std::string& mainDevId, const std::string& categoryCode) {
  groupEventService()->setFreeDate(Clock::wallNow());
  {
    std::lock_guard lock(mutex_);
    groupState_.mainDevId = mainDevId;
  }
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const std::string nodeId = device ? device->nodeId() : std::string();
  if (auto failed = validateGroupRequest(device, groupAddress)) {
    if (failed->first == 4) didHandleGroupWithDeviceNodeId(nodeId, groupAddress, failed->second);
    else newDidHandleGroupWithDeviceNodeId(nodeId, groupAddress, failed->second);
    return;
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  runElementsToGroup(device, groupAddress, isAdd,
                     [weak, device, devId, nodeId, groupAddress, isAdd, mainDevId,
                         categoryCode](const std::optional<VanyxError>& error) {
                          if (auto self = weak.lock())
                            self->decideGroupOutcome(device, devId, groupAddress, isAdd, mainDevId, categoryCode,
                                                     error);
                        });
}

// On the group queue: what follows a full path's elements.
void VanyxSmartSIGMeshManager::decideGroupOutcome(const VanyxDeviceModelPtr& device, const std::string& devId,
                                                  uint32_t groupAddress, bool isAdd, const std::string& mainDevId,
                                                  const std::string& categoryCode,
                                                  const std::optional<VanyxError>& error) {
  const std::string nodeId = device->nodeId();
  GroupRecovery state;
  {
    std::lock_guard lock(mutex_);
    state = groupState_;
  }
  const bool withMain = !mainDevId.empty();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  if (error && (error->code != kGroupFullCode || state.isDeleteFromGroup)) {
    // a. A failure that is not the group-full signal, or one of the deletion freeing room. The recovery's
    // node and group are named only while a recovery runs; otherwise they would be another request's (or
    // none), so the request's own are.
    const bool recovering = state.isDeleteFromGroup;
    const std::string reportedNode = recovering ? state.nodeId : nodeId;
    if (withMain) newDidHandleGroupWithDeviceNodeId(reportedNode, recovering ? state.groupAddress : groupAddress, error);
    else didHandleGroupWithDeviceNodeId(reportedNode, groupAddress, error);
  } else if (!error && state.isDeleteFromGroup) {
    // b. The deletion freed room: the requested add once more.
    {
      std::lock_guard lock(mutex_);
      groupState_.isDeleteFromGroup = false;
    }
    if (!withMain) {
      handleDeviceToGroupWithDevId(devId, state.groupAddress, true, "", "");
    } else {
      requestBindDevice(mainDevId, categoryCode, devId, false,
                        [weak, devId, state](const std::optional<VanyxError>& bindError) {
                          auto self = weak.lock();
                          if (!self) return;
                          if (bindError) {
                            self->newDidHandleGroupWithDeviceNodeId(state.nodeId, state.groupAddress, bindError);
                            return;
                          }
                          self->handleDeviceToGroupWithDevId(devId, state.groupAddress, true, state.mainDevId,
                                                             state.categoryCode);
                        });
    }
  } else if (!error) {
    // c. Done: reported, after the cloud binding when there is a main device.
    if (!withMain) {
      didHandleGroupWithDeviceNodeId(nodeId, groupAddress, std::nullopt);
    } else {
      requestBindDevice(mainDevId, categoryCode, devId, isAdd,
                        [weak, nodeId, groupAddress](const std::optional<VanyxError>& bindError) {
                          if (auto self = weak.lock())
                            self->newDidHandleGroupWithDeviceNodeId(nodeId, groupAddress, bindError);
                        });
    }
  } else {
    // d. The node's list is full: recover once per device until the next report.
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = preventGroupFullLoop_.insert(devId).second;
      if (first) {
        groupState_.isSigMeshHandleGroupFull = true;
        groupState_.groupAddress = groupAddress;
        groupState_.nodeId = nodeId;
        groupState_.mainDevId = mainDevId;
        groupState_.categoryCode = categoryCode;
      }
    }
    if (first) {
      startHandleTimer();
      queryGroupListWithDevid(devId);
    } else if (withMain) {
      newDidHandleGroupWithDeviceNodeId(nodeId, groupAddress, error);
    } else {
      didHandleGroupWithDeviceNodeId(nodeId, groupAddress, error);
    }
  }
  if (auto proxy = getSessionProxyNodeByNodeId(nodeId)) proxy->convertSleep();
}

void VanyxSmartSIGMeshManager::requestBindDevice(const std::string& mainDevId, const std::string& categoryCode,
                                                 const std::string& devId, bool isAdd,
                                                 std::function<void(const std::optional<VanyxError>&)> completion) {
  startHandleTimer();
  auto impl = groupImpl();
  if (!impl) return;  // the handle timer reports it
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  const std::string meshIdText = meshId();
  impl->getSIGMeshBindRelation(
      1, mainDevId, devId, categoryCode, isAdd ? 0 : 1, false, meshIdText,
      [weak, completion](const Value&) {
        if (auto self = weak.lock()) self->timerInvalidate();
        completion(std::nullopt);
      },
      [weak, completion](const VanyxError& error) {
        if (auto self = weak.lock()) self->timerInvalidate();
        completion(error);
      });
}

void VanyxSmartSIGMeshManager::startHandleTimer() {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  groupOnMain([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->handleTimer_.cancelAll();
    self->handleTimer_.perform("handle", kGroupHandleTimeout, [weak] {
      if (auto s = weak.lock()) s->handleTimeout();
    });
  });
}

void VanyxSmartSIGMeshManager::timerInvalidate() {
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  groupOnMain([weak] {
    if (auto self = weak.lock()) self->handleTimer_.cancelAll();
  });
}

void VanyxSmartSIGMeshManager::handleTimeout() {
  GroupRecovery state;
  {
    std::lock_guard lock(mutex_);
    state = groupState_;
  }
  newDidHandleGroupWithDeviceNodeId(state.nodeId, state.groupAddress, VanyxError("", kGroupFullCode, ""));
}

void VanyxSmartSIGMeshManager::markFailureDevId(int64_t code) {
  const int64_t reported = code == 3 ? 3 : code == 2 ? 2 : 4;
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "{}",
             reported == 3   ? "The group where the device is located is full"
             : reported == 2 ? "device remove the space and time"
                             : "device abnormal operation");
  GroupRecovery state;
  {
    std::lock_guard lock(mutex_);
    state = groupState_;
  }
  const VanyxError error("", reported, "");
  if (!state.mainDevId.empty()) newDidHandleGroupWithDeviceNodeId(state.nodeId, state.groupAddress, error);
  else didHandleGroupWithDeviceNodeId(state.nodeId, state.groupAddress, error);
}

void VanyxSmartSIGMeshManager::didHandleGroupWithDeviceNodeId(const std::string& nodeId, uint32_t groupAddress,
                                                              const std::optional<VanyxError>& error) {
  {
    std::lock_guard lock(mutex_);
    preventGroupFullLoop_.clear();
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  groupOnMain([weak, nodeId, groupAddress, error] {
    auto self = weak.lock();
    if (!self) return;
    self->logGroupEvent(error);
    if (auto d = self->delegate())
      d->sigMeshManagerDidHandleGroupWithGroupAddress(*self, fmt::format("{:04x}", groupAddress), nodeId, error);
  });
}

void VanyxSmartSIGMeshManager::newDidHandleGroupWithDeviceNodeId(const std::string& nodeId, uint32_t groupAddress,
                                                                 const std::optional<VanyxError>& error) {
  {
    std::lock_guard lock(mutex_);
    preventGroupFullLoop_.clear();
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  groupOnMain([weak, nodeId, groupAddress, error] {
    auto self = weak.lock();
    if (!self) return;
    self->logGroupEvent(error);
    if (auto d = self->delegate())
      d->newSigMeshManagerDidHandleGroupWithGroupAddress(*self, fmt::format("{:04x}", groupAddress), nodeId, error);
  });
}

void VanyxSmartSIGMeshManager::logGroupEvent(const std::optional<VanyxError>& error) {
  auto service = groupEventService();
  if (error) {
    service->setIsSuccess(false);
    service->setErrorMsg(error->message);
    service->setErrorCode(error->code);
  } else {
    service->setIsSuccess(true);
  }
  service->setEventVersion("1");
  service->setGroupType("meshLocal");
  service->logGroupEvent();
}

void VanyxSmartSIGMeshManager::queryGroupListWithDevid(const std::string& devId) {
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const auto element = device ? groupNodeValue(device->nodeId()) : std::nullopt;
  if (!device || !element) {
    const VanyxError error(std::string(kVanyxMeshNodeErrorDomain), 0, "Cannot find Device");
    std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
    groupOnMain([weak, error] {
      auto self = weak.lock();
      if (!self) return;
      if (auto d = self->delegate()) d->sigMeshManagerQueryGroupList(*self, {}, nullptr, error.message);
    });
    return;
  }
  subscriptionManager()->startConfigWithMeshNode(
      getSessionProxyNodeByNodeId(device->nodeId()), {Bytes{0x07, 0xD0, 0x00, 0x04}}, groupAddressBytes(*element),
      vanyxsdk_dataFromHexString(device->devKey()), Bytes{}, static_cast<int32_t>(0x802B),
      [](const std::optional<VanyxError>& error) {
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "group list asked: {}", error ? error->message : "sent");
      });
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedSubscriptionStatus(ProvisionedMeshNode&, const Bytes& element,
                                                                   const Bytes& subscription, const Bytes& model,
                                                                   const std::optional<VanyxError>& error) {
  subscriptionManager()->receivedSubscriptionStatusWithDestinationAddress(element, subscription, model, error);
}

void VanyxSmartSIGMeshManager::proxyNodeReceivedNodeSubsriptionGroupList(ProvisionedMeshNode&,
                                                                         const std::vector<std::string>& groups,
                                                                         const Bytes& source,
                                                                         const std::optional<VanyxError>& error) {
  auto device = getDeviceModelFromNodeId(vanyxsdk_hexString(source));
  bool recovering = false;
  {
    std::lock_guard lock(mutex_);
    recovering = std::exchange(groupState_.isSigMeshHandleGroupFull, false);
  }
  if (recovering) {
    // The recovery's road: an error that came with the list is not looked at here.
    if (device) sigMeshServiceGroupList(groups, device);
    return;
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  std::optional<std::string> description;
  if (error) description = error->message;
  groupOnMain([weak, groups, device, description] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->sigMeshManagerQueryGroupList(*self, groups, device, description);
  });
}

void VanyxSmartSIGMeshManager::sigMeshServiceGroupList(const std::vector<std::string>& groups,
                                                       const VanyxDeviceModelPtr& device) {
  auto impl = groupImpl();
  if (!impl) return;  // the handle timer reports it
  Value localIds = Value::array();
  for (const auto& g : groups) localIds.push_back(g);
  const uint64_t deviceType = device->deviceType();
  const int64_t type = deviceType == 12 ? 3 : deviceType == 6 ? 1 : 0;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  impl->compareSIGMeshGroup(
      device->devId(), localIds, type, meshId(),
      [weak, device](const Value& answer) {
        auto self = weak.lock();
        if (!self) return;
        self->timerInvalidate();
        const auto list = groupAddressesOfAnswer(answer);
        if (list.empty()) {
          self->endRecovery();
          return;
        }
        self->fliterGroupList(list, device);
      },
      [weak](const VanyxError&) {
        auto self = weak.lock();
        if (!self) return;
        self->timerInvalidate();
        self->endRecovery();
      });
}

void VanyxSmartSIGMeshManager::endRecovery() {
  {
    std::lock_guard lock(mutex_);
    groupState_.isDeleteFromGroup = false;
  }
  markFailureDevId(kGroupFullCode);
}

void VanyxSmartSIGMeshManager::fliterGroupList(const std::vector<std::string>& groups,
                                               const VanyxDeviceModelPtr& device) {
  // Devices that own groups of their own (type 12, product code 5??0): their blocks stay on the node.
  std::vector<std::string> owners;
  for (const auto& d : getCurrentSigMeshDeviceList()) {
    const std::string pcc = d ? d->pcc() : std::string();
    if (d && d->deviceType() == 12 && pcc.size() >= 4 && pcc[3] == '0' && pcc[0] == '5') owners.push_back(d->devId());
  }
  startHandleTimer();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  getGroupListWithDevList(
      owners, groups,
      [weak, device](const std::vector<std::string>& deletable) {
        auto self = weak.lock();
        if (!self) return;
        self->timerInvalidate();
        self->deleteGroupList(deletable, device);
      },
      [weak](const VanyxError&) {
        auto self = weak.lock();
        if (!self) return;
        self->timerInvalidate();
        self->endRecovery();
      });
}

void VanyxSmartSIGMeshManager::getGroupListWithDevList(const std::vector<std::string>& owners,
                                                       const std::vector<std::string>& groups,
                                                       std::function<void(const std::vector<std::string>&)> success,
                                                       VanyxFailureError failure) {
  auto impl = groupImpl();
  if (!impl) return;  // the handle timer reports it
  Value devIds = Value::array();
  for (const auto& id : owners) devIds.push_back(id);
  impl->getCanDeleteGroupList(
      devIds, meshId(),
      [groups, success](const Value& answer) {
        std::vector<std::string> kept;
        if (answer.is_object()) {
          for (const auto& [id, value] : answer.items()) {
            const Value base = value.is_object() ? value.value("local_group_id", Value()) : value;
            if (!base.is_string() || base.get<std::string>().empty()) continue;
            const uint32_t first = groupHexValue(base.get<std::string>());
            for (uint32_t i = 0; i < 8; ++i) kept.push_back(fmt::format("{:04x}", first + i));
          }
        }
        std::vector<std::string> deletable;
        for (const auto& g : groups)
          if (std::find(kept.begin(), kept.end(), g) == kept.end()) deletable.push_back(g);
        success(deletable);
      },
      std::move(failure));
}

void VanyxSmartSIGMeshManager::deleteGroupList(std::vector<std::string> groups, const VanyxDeviceModelPtr& device) {
  uint32_t adding = 0;
  {
    std::lock_guard lock(mutex_);
    groupState_.isDeleteFromGroup = true;
    adding = groupState_.groupAddress;
  }
  if (groups.empty() || (groups.size() == 1 && groupHexValue(groups[0]) == adding)) {
    timerInvalidate();
    endRecovery();
    return;
  }
  if (groupHexValue(groups[0]) == adding) groups.erase(groups.begin());
  sendDeleteGroupWithDeviceModel(device, groups);
}

void VanyxSmartSIGMeshManager::sendDeleteGroupWithDeviceModel(const VanyxDeviceModelPtr& device,
                                                              const std::vector<std::string>& groups) {
  startHandleTimer();
  const uint32_t group = groupHexValue(groups.front());
  GroupRecovery state;
  {
    std::lock_guard lock(mutex_);
    state = groupState_;
  }
  if (!state.mainDevId.empty())
    handleDeviceToGroupWithDevId(device->devId(), group, false, state.mainDevId, state.categoryCode);
  else
    deleteDeviceToGroupWithDevId(device->devId(), group);
}

void VanyxSmartSIGMeshManager::queryGroupMemberWithGroupAddress(uint32_t groupAddress) {
  sendVendorDataWithNodeId(fmt::format("{:04x}", groupAddress & 0xFFFF), Bytes{0x82, 0x00}, false, true);
}

std::vector<std::string> VanyxSmartSIGMeshManager::findAllDevicesByVendorIdArray(
    const std::vector<std::string>& codes) const {
  std::vector<std::string> out;
  auto hexDigit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  for (const auto& device : getCurrentSigMeshDeviceList()) {
    if (!device || device->deviceType() != 12) continue;
    const std::string pcc = device->pcc();
    for (const auto& code : codes) {
      if (pcc.size() < 4 || code.size() < 4) continue;
      if (pcc[2] != code[2] || pcc[3] != code[3] || pcc[0] != code[0]) continue;
      if ((hexDigit(pcc[1]) & hexDigit(code[1])) == 0) continue;
      if (device->gwType() == "v") continue;
      if (std::find(out.begin(), out.end(), device->devId()) == out.end()) out.push_back(device->devId());
    }
  }
  return out;
}

std::vector<std::string> VanyxSmartSIGMeshManager::getSIGMeshSubDeviceList() const {
  std::vector<std::string> out;
  for (const auto& device : getCurrentSigMeshDeviceList())
    if (device && device->deviceType() == 12) out.push_back(device->devId());
  return out;
}

}  // namespace vanyx
