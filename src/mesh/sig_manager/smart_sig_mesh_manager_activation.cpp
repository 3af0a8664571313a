// The manager's pairing completion: each paired node is registered in the cloud and counted in the run's
// tally, the app hears of every device, the run's last device takes over a proxy and gives the new nodes a
// short while to come online, the pairing front gets node addresses no node of the mesh holds, and nodes
// of special product types get their automatic group address.
#include <algorithm>

#include <fmt/format.h>

#include "ble/platform/advertise_request.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/platform/peripheral_advertising_manager.h"
#include "device/device_event_util.h"
#include "device/smart_device.h"
#include "foundation/dispatch.h"
#include "foundation/gcc12_copy_warnings.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sig_mesh_commander.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/node/sig_mesh_configator_state.h"
#include "mesh/sig_manager/sig_mesh_object_hooks.h"
#include "mesh/sig_manager/smart_mesh_group_protocols.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {

namespace {

constexpr auto kSigActivationOnlineWait = std::chrono::seconds(10);
constexpr auto kSigActivationOnlineTick = std::chrono::milliseconds(500);
constexpr auto kSigActivationGroupAnswerWait = std::chrono::seconds(2);
constexpr auto kSigActivationSubscribeWait = std::chrono::seconds(1);
constexpr int kSigActivationAddressAttempts = 5;
constexpr uint32_t kSigActivationVendorUnack = 0xCAD007;
constexpr std::string_view kSigActivationProxyDomain = "com.vanyx.proxy";

std::mutex& sigActivationHookMutex() {
  static NeverDestroyed<std::mutex> mutex;
  return *mutex;
}
std::function<void(const std::string&)>& sigActivationBeaconReset() {
  static NeverDestroyed<std::function<void(const std::string&)>> reset;
  return *reset;
}

uint64_t sigActivationHexNumber(std::string_view text) {
  uint64_t value = 0;
  int digits = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    if (++digits > 16) break;
    value = value << 4 | static_cast<uint64_t>(d);
  }
  return value;
}

// Runs at once on the main queue, else queued there.
void sigActivationOnMain(Task task) {
  if (mainQueue()->isCurrent()) task();
  else mainQueue()->async(std::move(task));
}

bool sigActivationRunPending(const std::map<std::string, std::string>& tally) {
  return std::any_of(tally.begin(), tally.end(), [](const auto& entry) { return entry.second.empty(); });
}

}  // namespace

void vanyxsdk_setSIGMeshBeaconResetHook(std::function<void(const std::string& mac)> reset) {
  std::lock_guard lock(sigActivationHookMutex());
  sigActivationBeaconReset() = std::move(reset);
}

// ---- Values of a registration -----------------------------------------------------------------------------

std::string VanyxSmartSIGMeshManager::registrationNodeId(const VanyxSmartSIGMeshDiscoverDeviceInfo& device,
                                                         const Bytes& unicast) {
  return device.nodeId.empty() ? vanyxsdk_hexString(unicast) : device.nodeId;
}

std::optional<std::string> VanyxSmartSIGMeshManager::registrationMeshCategory(
    const VanyxSmartSIGMeshDiscoverDeviceInfo& device) {
  if (device.activatorType == 2) return vanyxsdk_hexString(device.meshCategroy);
  uint64_t v = 0;
  if (!device.type.empty()) v = sigActivationHexNumber(device.type);
  else if (!device.meshCategroy.empty()) v = sigActivationHexNumber(vanyxsdk_hexString(device.meshCategroy));
  else return std::nullopt;
  // Low byte first, then the high byte without its two top bits.
  return fmt::format("{:02x}{:02x}", v & 0xFF, (v >> 8) & 0x3F);
}

std::string VanyxSmartSIGMeshManager::registrationLocalId(const VanyxSmartSIGMeshDiscoverDeviceInfo& device) {
  const Value& extend = device.extendInfo;
  const int64_t localId = extend.is_object() && extend.contains("localId") ? vanyxsdk_toInt(extend["localId"]) : 0;
  return localId > 0 ? fmt::format("{:04x}", localId) : std::string();
}

// ---- Registering a finished device ------------------------------------------------------------------------

void VanyxSmartSIGMeshManager::activatorDidFinishProxyedDevice(
    VanyxSmartSIGMeshActivator&, const VanyxSIGMeshDeviceInfoPtr& device, const std::string& devKey,
    const std::string& version, const std::string&, const std::string& companyId, const std::string& venderId,
    bool isFK, const Value& extra) {
  if (!device) return;
  if (runEndedBySession()) {
    // The device was reported failed when the session ended: it is not registered for the signed-out user.
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "device {} finished after the session ended: not registered", device->mac);
    return;
  }
  const std::string nodeId = registrationNodeId(*device, meshState_->unicastAddr());
  const std::string category = registrationMeshCategory(*device).value_or(std::string());
  const std::string localId = registrationLocalId(*device);
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();

  // A node recovered by quick pairing is known to the cloud already.
  const Value& extend = device->extendInfo;
  if (extend.is_object() && vanyxsdk_toBool(extend.value("kQuickRecoverSuccess", Value(false)))) {
    if (auto cached = getDeviceModelFromNodeId(nodeId)) {
      registrationFinished(device, nodeId, std::nullopt, cached->devId());
      return;
    }
  }
  auto mesh = sigMesh();
  if (!mesh) {
    registrationFailed(device, category, VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorParamsIllegal,
                                                                                       "no mesh to register in"));
    return;
  }
  vanyxSIGMeshObjects()->addSubDevice(
      *mesh, device->mac, devKey, nodeId, device->productId, version, device->mac, isFK, companyId, venderId, category, extra,
      localId,
      [weak, device, nodeId, devKey](const std::string& devId, const std::string&, bool remoteBind) {
        auto self = weak.lock();
        if (!self) return;
        self->doExSpecialHandlerWhenNodeActiveFinishIfNeedWithDevId(devId, device->type, remoteBind,
                                                                    device->extendInfo);
        // The new node and its device key enter the stack state; the device cache may not hold the new
        // record yet (it writes on its own queue), so the node is added from what the pairing gave.
        self->configSigMeshData();
        self->rememberNode(nodeId, devKey);
        self->registrationFinished(device, nodeId, std::nullopt, devId);
      },
      [weak, device, category](const VanyxError& error) {
        if (auto self = weak.lock()) self->registrationFailed(device, category, error);
      });
}

void VanyxSmartSIGMeshManager::rememberNode(const std::string& nodeId, const std::string& devKey) {
  const Bytes address = vanyxsdk_dataFromHexString(nodeId);
  const Bytes key = vanyxsdk_dataFromHexString(devKey);
  if (address.size() != 2 || key.size() != 16) return;
  auto entries = meshState_->provisionedNodes();
  if (std::none_of(entries.begin(), entries.end(), [&](const MeshNodeEntry& e) { return e.nodeUnicast == address; })) {
    entries.emplace_back(address, key);
    meshState_->setProvisionedNodes(std::move(entries));
  }
  auto addresses = nodeIds();
  if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
    addresses.push_back(address);
    setNodeIds(std::move(addresses));
  }
}

void VanyxSmartSIGMeshManager::registrationFailed(const VanyxSIGMeshDeviceInfoPtr& device,
                                                  const std::string& meshCategory, const VanyxError& error) {
  auto& events = VanyxSmartMeshEventManager::sharedInstance();
  if (auto record = events.fetchEventFromMac(device->mac)) {
    record->setStep("mesh_register");
    record->setIsSuccess(false);
    record->setErrorMsg(error.message);
    record->setErrorCode(error.code);
    events.logEventForMac(device->mac);
  }
  if (sigActivationHexNumber(meshCategory) & 0x02) {
    std::function<void(const std::string&)> reset;
    {
      std::lock_guard lock(sigActivationHookMutex());
      reset = sigActivationBeaconReset();
    }
    if (reset) reset(device->mac);
  }
  const Value& extend = device->extendInfo;
  if (device->activatorType == 2 && extend.is_object() && extend.contains("resetData") &&
      extend["resetData"].is_object()) {
    // The device is told to forget the pairing, so that it can be paired again.
    auto request = std::make_shared<VanyxBaseBLEPeripheralAdvertiseRequest>();
    const Value uuids = extend["resetData"].value("kCBAdvDataServiceUUIDs", Value::array());
    if (uuids.is_array())
      for (const auto& uuid : uuids)
        if (uuid.is_string()) request->serviceUUIDs.emplace_back(uuid.get<std::string>());
    request->identifier = "BeaconMesh";
    VanyxSmartPeripheralAdvertisingManager::sharedInstance().startAdvertise(request, 0, 0.5);
  }
  registrationFinished(device, registrationNodeId(*device, meshState_->unicastAddr()), error, std::nullopt);
}

void VanyxSmartSIGMeshManager::registrationFinished(const VanyxSIGMeshDeviceInfoPtr& device, const std::string& nodeId,
                                                    const std::optional<VanyxError>& error,
                                                    const std::optional<std::string>& devId) {
  {
    std::lock_guard lock(mutex_);
    // A registration answered after the session ended: the device was reported failed then.
    if (runEndedBySession_) return;
    reportedMacs_.insert(device->mac);
    if (devId) activeDeviceList_[device->mac] = nodeId;
    else activeDeviceList_.erase(device->mac);
  }
  if (devId) {
    auto& events = VanyxSmartMeshEventManager::sharedInstance();
    if (auto record = events.fetchEventFromMac(device->mac)) {
      for (const auto& cached : getCurrentSigMeshDeviceList())
        if (cached->devId() == *devId) record->setCapability(cached->capability());
      record->setPid(device->productId);
      record->setMac(device->mac);
      record->setFirmwareVersion(device->firmwareVersion);
      record->setEventVersion("1");
      record->setIsSuccess(true);
      events.logEventForMac(device->mac);
    }
    VanyxSmartBLEAPMMessageModel apm;
    apm.devId = *devId;
    apm.type = 1;
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMWithMessageModel(std::move(apm));
    VanyxSmartDeviceEventUtil::vanyxsdkRecordLocalConnectWithDevId(*devId);
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  sigActivationOnMain([weak, device, devId, error] {
    auto self = weak.lock();
    if (!self) return;
    const bool pending = sigActivationRunPending(self->activeDeviceList());
    if (device->activatorType == 2 || pending) {
      if (auto d = self->delegate()) d->sigMeshManagerDidActiveSubDevice(*self, *device, devId, error);
      return;
    }
    self->handleLastDeviceActiveResult(device, devId, error);
  });
}

void VanyxSmartSIGMeshManager::activatorDidFailedToActiveDevice(VanyxSmartSIGMeshActivator&,
                                                                const VanyxSIGMeshDeviceInfoPtr& device,
                                                                const VanyxError& given) {
  if (!device) return;
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "device failed to pair: node {} mac {} ({} {})", device->nodeId,
             device->mac, given.code, given.message);
  {
    std::lock_guard lock(mutex_);
    if (runEndedBySession_) return;  // reported when the session ended
    reportedMacs_.insert(device->mac);
  }
  if (device->activatorType == 0) setIsConnecting(false);
  // The front reports a time-out without an error of its own.
  const VanyxError error = given.code == 0 && given.message.empty()
                               ? VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorTimeout,
                                                                              "Mesh Activator Time out!")
                               : given;
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  if (device->activatorType == 2) {
    sigActivationOnMain([weak, device, error] {
      auto self = weak.lock();
      if (!self) return;
      if (auto d = self->delegate()) d->sigMeshManagerDidFailToActiveDevice(*self, *device, error);
    });
    return;
  }
  if (isActiving()) {
    auto& events = VanyxSmartMeshEventManager::sharedInstance();
    if (auto record = events.fetchEventFromMac(device->mac)) {
      record->setPid(device->productId);
      record->setErrorMsg(error.message);
      record->setErrorCode(error.code);
      record->setIsSuccess(false);
      record->setMac(device->mac);
      record->setFirmwareVersion(device->firmwareVersion);
      events.logEventForMac(device->mac);
    }
  }
  bool pending;
  {
    std::lock_guard lock(mutex_);
    activeDeviceList_.erase(device->mac);
    pending = sigActivationRunPending(activeDeviceList_);
  }
  sigActivationOnMain([weak, device, error, pending] {
    auto self = weak.lock();
    if (!self) return;
    if (pending) {
      if (auto d = self->delegate()) d->sigMeshManagerDidFailToActiveDevice(*self, *device, error);
      return;
    }
    self->handleLastDeviceActiveResult(device, std::nullopt, error);
  });
}

std::optional<std::vector<uint64_t>> VanyxSmartSIGMeshManager::listOfCustomModelIdOfActivator(
    VanyxSmartSIGMeshActivator&) {
  auto d = delegate();
  return d ? d->listOfCustomModelIdWithSigMeshManager(*this) : std::nullopt;
}

// ---- The end of a run -------------------------------------------------------------------------------------

void VanyxSmartSIGMeshManager::handleLastDeviceActiveResult(const VanyxSIGMeshDeviceInfoPtr& device,
                                                            const std::optional<std::string>& devId,
                                                            const std::optional<VanyxError>& error) {
  std::shared_ptr<VanyxSmartSIGMeshActivator> activator;
  {
    std::lock_guard lock(mutex_);
    activator = sigActivator_;
  }
  didFinishActiveWithLastProxyedNode(activator ? activator->activeNode() : nullptr);
  {
    std::lock_guard lock(mutex_);
    pendingLast_ = PendingLastReport{device, devId, error};
    runEndWaitList_.clear();
    for (const auto& [mac, nodeId] : activeDeviceList_) runEndWaitList_.push_back(nodeId);
    runEndStart_ = Clock::monotonicNow();
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  proxyTimers_.performRepeating("runEnd", kSigActivationOnlineTick, mainQueue(), [weak, device, devId, error] {
    auto self = weak.lock();
    if (!self) return;
    bool done = false, allOnline = false;
    // A node counts once it has been heard over the mesh (its stored flag, which its reports set): the
    // login-bound answer would ask the registered manager of the mesh, under this manager's own lock.
    std::vector<std::optional<std::string>> onlineNodeIds;
    for (const auto& cached : self->getCurrentSigMeshDeviceList()) {
      if (cached->storedIsMeshBleOnline() || isLowPowerNode(*cached))
        onlineNodeIds.push_back(VanyxSmartMeshUtils::sigMeshNodeId(cached->nodeId()));
    }
    {
      std::lock_guard lock(self->mutex_);
      if (Clock::monotonicNow() - self->runEndStart_ < kSigActivationOnlineWait) {
        auto& list = self->runEndWaitList_;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::string& id) {
                                    return std::find(onlineNodeIds.begin(), onlineNodeIds.end(),
                                                     VanyxSmartMeshUtils::sigMeshNodeId(id)) != onlineNodeIds.end();
                                  }),
                   list.end());
        done = allOnline = self->runEndWaitList_.empty();
      } else {
        done = true;
        allOnline = self->runEndWaitList_.empty();
      }
    }
    if (!done) return;
    self->proxyTimers_.cancel("runEnd");
    self->finishRun(device, devId, error, allOnline);
  });
}

void VanyxSmartSIGMeshManager::finishRun(const VanyxSIGMeshDeviceInfoPtr& device,
                                         const std::optional<std::string>& devId,
                                         const std::optional<VanyxError>& error, bool allOnline) {
  sendRunEndEvent(allOnline);
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  sigActivationOnMain([weak, device, devId, error] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // The session end, or a new run's start, reported this device and the run's end already.
      if (self->runEndedBySession_ || !self->pendingLast_ || self->pendingLast_->device != device) return;
      self->pendingLast_.reset();
      self->isActiving_ = false;
    }
    self->checkActivating();
    self->reportRunEnd(PendingLastReport{device, devId, error});
  });
}

void VanyxSmartSIGMeshManager::sendRunEndEvent(bool allOnline) {
  Value event{{"type", "sigmesh_config"},
              {"errorCode", "sigmesh_config_reconnect"},
              {"result", allOnline ? "success" : "failure"}};
  if (!allOnline) event["resultErrorCode"] = isLogin() ? "mesh_not_all_devices_online" : "mesh_connnect_failed";
  VanyxSmartMeshEventManager::abnormalEvent(event);
  if (!allOnline && isLogin()) getOfflineDevicesOnlineStatus();
}

void VanyxSmartSIGMeshManager::reportRunEnd(const std::optional<PendingLastReport>& last) {
  auto d = delegate();
  if (!d) return;
  d->didFinishToActiveDevList();
  d->didFinishToActiveDevList(*this);
  if (!last) return;
  if (last->devId) {
    d->sigMeshManagerDidActiveSubDevice(*this, *last->device, last->devId, last->error);
  } else {
    d->sigMeshManagerDidFailToActiveDevice(
        *this, *last->device,
        last->error.value_or(
            VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorTimeout, "Mesh Activator Time out!")));
  }
}

void VanyxSmartSIGMeshManager::endWaitingRun(PendingLastReport last) {
  bool allOnline;
  {
    std::lock_guard lock(mutex_);
    allOnline = runEndWaitList_.empty();
    isActiving_ = false;
  }
  proxyTimers_.cancel("runEnd");
  sendRunEndEvent(allOnline);
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  sigActivationOnMain([weak, last = std::move(last)] {
    if (auto self = weak.lock()) self->reportRunEnd(last);
  });
}

void VanyxSmartSIGMeshManager::didFinishActiveWithLastProxyedNode(const std::shared_ptr<ProvisionedMeshNode>& last) {
  meshState_->setStandardActiving(false);
  meshState_->setQuickActiving(false);
  std::shared_ptr<VanyxSmartSIGMeshActivator> activator;
  {
    std::lock_guard lock(mutex_);
    activator = sigActivator_;
  }
  // Without a usable node, a proxy is found by scanning.
  auto fallback = [this, &last] {
    setSigActivator(nullptr);
    if (last) last->nodeShouldDisconnect();
    setIsLogin(false);
    setIsConnecting(false);
    startSearch();
  };
  const auto tally = activeDeviceList();
  const auto info = last ? last->devInfo() : nullptr;
  // A node fresh from pairing knows its address through the device it was paired as.
  std::string lastId = last ? last->nodeId() : std::string();
  if (lastId.empty() && info) lastId = info->nodeId;
  const bool lastRegistered = last && info && !tally.empty() && tally.count(info->mac) > 0 && last->peripheral() &&
                              VanyxSmartMeshUtils::has1828Service(*last->peripheral()) && !lastId.empty();
  if (lastRegistered) {
    auto cached = getDeviceModelFromNodeId(lastId);
    if (cached && isLowPowerNode(*cached)) {
      fallback();
      return;
    }
    auto kept = activator ? activator->popProxyedNode() : nullptr;
    if (kept && kept != last) kept->nodeShouldDisconnect();
    switchNode(last);
    return;
  }
  auto kept = activator ? activator->popProxyedNode() : nullptr;
  if (kept && kept->isConnected()) {
    if (last && last != kept) last->nodeShouldDisconnect();
    switchNode(kept);
    return;
  }
  fallback();
}

void VanyxSmartSIGMeshManager::switchNode(const std::shared_ptr<ProvisionedMeshNode>& node) {
  if (!node) return;
  // The next pairing gets a fresh front.
  setSigActivator(nullptr);
  node->setMeshManager(weak_from_this());
  if (node->nodeId().empty() && node->devInfo()) node->setNodeId(node->devInfo()->nodeId);
  if (node->activatorType == 1) {
    node->closeQuickNotifiData();
    node->activatorType = 0;
  }
  node->startListenPeriphalNotifyData();
  node->isProxyed = true;
  node->setDelegate(std::static_pointer_cast<ProvisionedMeshNodeDelegate>(shared_from_this()));
  node->setReponseHandler(std::static_pointer_cast<ProvisionedMeshNodeResponseHandler>(shared_from_this()));
  setProxyNode(node);
  setIsLogin(true);
  setIsConnecting(false);
  const auto config = configModel();
  const uint64_t profile = config ? config->onlineProfile : 0;
  if (profile == 1) {
    getDevicesOnlineStatus();
  } else if (profile == 0) {
    for (const auto& device : getCurrentSigMeshDeviceList())
      if (!isLowPowerNode(*device)) VanyxMeshDeviceCacheService::updateMeshSubDevice(device, true);
  }
}

// ---- Node addresses for the pairing front -----------------------------------------------------------------

bool VanyxSmartSIGMeshManager::registCustomCodeForFetchNodeIdsNumber(int64_t count,
                                                                     VanyxSIGMeshNodeIdsBlock completion) {
  if (count < 1) {
    if (completion) completion({}, VanyxError("number is invalid", 0, ""));
    return true;
  }
  requestNodeAddresses(count, 1, std::make_shared<VanyxSIGMeshNodeIdsBlock>(std::move(completion)));
  return true;
}

void VanyxSmartSIGMeshManager::requestNodeAddresses(int64_t count, int attempt,
                                                    std::shared_ptr<VanyxSIGMeshNodeIdsBlock> completion) {
  auto finish = [completion](const std::vector<int64_t>& ids, const std::optional<VanyxError>& error) {
    if (*completion) (*completion)(ids, error);
  };
  auto mesh = sigMesh();
  if (!mesh) {
    finish({}, VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorParamsIllegal, "no mesh"));
    return;
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  auto answered = [weak, count, attempt, completion, finish](const std::vector<int64_t>& ids) {
    auto self = weak.lock();
    if (!self) return;
    const auto held = self->nodeIds();
    const bool clash = std::any_of(ids.begin(), ids.end(), [&](int64_t id) {
      const Bytes address{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)};
      return std::find(held.begin(), held.end(), address) != held.end();
    });
    if (!clash) {
      finish(ids, std::nullopt);
      return;
    }
    // A node of the mesh has one of them: asked again, a bounded number of times.
    if (attempt >= kSigActivationAddressAttempts) {
      finish({}, VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid,
                                                              "mesh device response invalid"));
      return;
    }
    self->requestNodeAddresses(count, attempt + 1, completion);
  };
  auto failed = [finish](const VanyxError& error) { finish({}, error); };
  if (count == 1) {
    vanyxSIGMeshObjects()->nodeAddress(
        *mesh,         [answered](uint32_t address) { answered({static_cast<int64_t>(address)}); }, failed);
    return;
  }
  vanyxSIGMeshObjects()->nodeAddresses(
      *mesh, count,
      [answered, failed](const Value& list) {
        std::vector<int64_t> ids;
        if (list.is_array())
          for (const auto& id : list)
            if (id.is_number_integer()) ids.push_back(id.get<int64_t>());
        if (!list.is_array() || ids.size() != list.size()) {
          failed(VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorResponseInvalid,
                                                              "mesh device response invalid"));
          return;
        }
        answered(ids);
      },
      failed);
}

// ---- The automatic group address of special nodes ---------------------------------------------------------

bool VanyxSmartSIGMeshManager::registCustomCodeWhenProxyedCompletionForSpecialNode(
    const std::shared_ptr<ProvisionedMeshNode>& node, const Bytes& productIdentifier, const std::string& productType,
    VanyxSIGMeshRegistCompletion completion) {
  auto done = [completion](const std::optional<VanyxError>& error) {
    if (completion) completion(error);
  };
  if (productType.size() != 4 || !node) {
    done(std::nullopt);
    return true;
  }
  const std::string tag = productType.substr(1, 2);
  const bool publish = (sigActivationHexNumber(vanyxsdk_hexString(productIdentifier)) & 0x400) != 0;
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "special node: type {} tag {} product {}", productType, tag,
             vanyxsdk_hexString(productIdentifier));
  if (tag != "05" && !publish) {
    done(std::nullopt);
    return true;
  }
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  vanyxSIGMeshObjects()->groupAddress(
      meshId(),
      [weak, node, tag, publish, done](uint32_t localId) {
        // The node's answers are handled on the main queue: its state and the wait are kept there.
        sigActivationOnMain([weak, node, tag, publish, done, localId] {
          auto self = weak.lock();
          if (!self) done(VanyxError(std::string(kSigActivationProxyDomain), 718, "get groupId fail"));
          else self->giveGroupAddress(node, tag, publish, localId, done);
        });
      },
      [done](const VanyxError&) { done(VanyxError(std::string(kSigActivationProxyDomain), 718, "get groupId fail")); });
  return true;
}

void VanyxSmartSIGMeshManager::giveGroupAddress(const std::shared_ptr<ProvisionedMeshNode>& node,
                                                const std::string& tag, bool publish, uint32_t localId,
                                                VanyxSIGMeshRegistCompletion done) {
  const uint32_t group = (localId + 0x4000) & 0xFFFF;
  const Bytes groupBytes{static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(group & 0xFF)};
  node->extendInfo = Value{{tag, vanyxsdk_hexString(groupBytes)}, {"localId", static_cast<int64_t>(localId)}};
  const Bytes destination = node->destinationAddress();
  std::weak_ptr<VanyxSmartSIGMeshManager> weak = weak_from_this();
  if (publish) {
    Bytes payload{0x86, 0x02};
    // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
    VANYX_GCC12_COPY_WARNINGS_OFF
    payload.insert(payload.end(), groupBytes.begin(), groupBytes.end());
    VANYX_GCC12_COPY_WARNINGS_ON
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "group address {} to node {}", vanyxsdk_hexString(payload),
               vanyxsdk_hexString(destination));
    // The node's answer comes on the main queue; until then, or 2 s on the SDK clock, nothing waits.
    const std::string nodeId = vanyxsdk_hexString(destination);
    // A second request for the node ends the first, unacknowledged, so each completes once.
    endGroupAddressWait(nodeId, false);
    {
      std::lock_guard lock(mutex_);
      groupAddressWaits_[nodeId] = GroupAddressWait{std::move(done), false};
    }
    proxyTimers_.perform("groupAddress:" + nodeId, kSigActivationGroupAnswerWait, mainQueue(), [weak, nodeId] {
      if (auto self = weak.lock()) self->endGroupAddressWait(nodeId, false);
    });
    node->createSessionWithDestinationAddress(
        destination, VanyxSIGMeshCommondModel::initWithOpCode(kSigActivationVendorUnack, payload, false));
    return;
  }
  node->subscriptionWithElementAddress(destination, node->deviceKey(), groupBytes, Bytes{0x10, 0x00}, true);
  // The subscription's answer is not read: the node counts as subscribed a second later.
  proxyTimers_.perform("groupSubscribe", kSigActivationSubscribeWait, mainQueue(), [done] { done(std::nullopt); });
}

void VanyxSmartSIGMeshManager::aNodeHandleAddGroupData(ProvisionedMeshNode& node, const Bytes& data) {
  const auto info = node.devInfo();
  if (!info || data.size() < 4) return;
  const std::string from = vanyxsdk_hexString(Bytes(data.begin(), data.begin() + 2));
  if (!VanyxSmartMeshUtils::sigMeshNodeId(info->nodeId) ||
      VanyxSmartMeshUtils::sigMeshNodeId(from) != VanyxSmartMeshUtils::sigMeshNodeId(info->nodeId))
    return;
  if (data[2] != 0x86 || data[3] != 0x01) return;
  const bool acknowledged = data.size() >= 5 && data[4] == 0x00;
  endGroupAddressWait(*VanyxSmartMeshUtils::sigMeshNodeId(from), acknowledged);
}

void VanyxSmartSIGMeshManager::endGroupAddressWait(const std::string& nodeId, bool acknowledged) {
  VanyxSIGMeshRegistCompletion completion;
  std::string key;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(groupAddressWaits_.begin(), groupAddressWaits_.end(), [&](const auto& entry) {
      return VanyxSmartMeshUtils::sigMeshNodeId(entry.first) == VanyxSmartMeshUtils::sigMeshNodeId(nodeId);
    });
    if (it == groupAddressWaits_.end()) return;
    it->second.acknowledged = it->second.acknowledged || acknowledged;
    acknowledged = it->second.acknowledged;
    completion = std::move(it->second.completion);
    key = "groupAddress:" + it->first;
    groupAddressWaits_.erase(it);
  }
  proxyTimers_.cancel(key);
  sigActivationOnMain([completion, acknowledged] {
    if (!completion) return;
    if (acknowledged) completion(std::nullopt);
    else completion(VanyxError(std::string(kSigActivationProxyDomain), 719, "send groupId fail"));
  });
}

size_t VanyxSmartSIGMeshManager::pendingGroupAddressWaits() const {
  std::lock_guard lock(mutex_);
  return groupAddressWaits_.size();
}

// ---- Group relations after registration -------------------------------------------------------------------

void VanyxSmartSIGMeshManager::doExSpecialHandlerWhenNodeActiveFinishIfNeedWithDevId(const std::string& devId,
                                                                                    const std::string& deviceType,
                                                                                    bool remoteBindPubAddress,
                                                                                    const Value& extendInfo) {
  if (!VanyxSmartDevice::deviceWithDeviceId(devId) || deviceType.size() < 4 || !extendInfo.is_object()) return;
  auto groups = groupImpl();
  const std::string mesh = meshId();
  if (deviceType.substr(1, 2) == "05") {
    const Value group = extendInfo.value("05", Value());
    if (group.is_string() && !group.get<std::string>().empty() && groups)
      groups->registerGroupRelation(devId, group.get<std::string>(), mesh, nullptr, nullptr);
  }
  const int64_t localId = extendInfo.contains("localId") ? vanyxsdk_toInt(extendInfo["localId"]) : 0;
  if (localId >= 1 && !remoteBindPubAddress) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "Sigmesh Add SubDevice RemoteBindPubAddress!");
    if (groups) groups->saveGroupRelation(devId, fmt::format("{:04x}", localId), mesh, nullptr, nullptr);
  }
}

// ---- Scene transfer tallies -------------------------------------------------------------------------------

std::vector<std::string> VanyxSmartSIGMeshManager::sceneNodeIds() const {
  std::lock_guard lock(mutex_);
  return sceneNodeIds_;
}
void VanyxSmartSIGMeshManager::setSceneNodeIds(std::vector<std::string> nodeIds) {
  std::lock_guard lock(mutex_);
  sceneNodeIds_ = std::move(nodeIds);
  succSceneNodeIds_.clear();
  failSceneNodeIds_.clear();
}
std::vector<std::string> VanyxSmartSIGMeshManager::succSceneNodeIds() const {
  std::lock_guard lock(mutex_);
  return succSceneNodeIds_;
}
std::vector<std::string> VanyxSmartSIGMeshManager::failSceneNodeIds() const {
  std::lock_guard lock(mutex_);
  return failSceneNodeIds_;
}

}  // namespace vanyx
