/*
 * Takes a mesh node through a firmware update: reaches the target, picks the secure or the plain
 * transfer by the services its peripheral lists, waits for the restart, finds the node again and
 * compares its version with the wanted one. The steps are chained by main-queue timers that do not
 * keep this object alive and whose handles sit in members under mutex_. The target's node id lives
 * in the manager: preparation sets it, the transfer reads it, and it is cleared before the version
 * is read or a failure is followed up, so later steps carry what they need as arguments.
 */
#include "mesh/sig_manager/ota/sig_mesh_manager_ota.h"

#include <algorithm>
#include <cmath>

#include "ble/extras/firmware/ota_common.h"
#include "ble/platform/ble_peripheral.h"
#include "cloud_api/smart_request.h"
#include "device/firmware_progress_notifications.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/ota/mesh_ota_packets.h"
#include "mesh/sig_manager/ota/mesh_ota_service.h"
#include "mesh/sig_manager/ota/mesh_security_ota_service.h"
#include "mesh/sig_manager/ota/provisioned_mesh_node_ota.h"
#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {
namespace {

constexpr std::string_view kOtaLog = kVanyxSmartBLEMeshKitLogModule;

// The caller's two blocks behind one once-slot; each runs on the main queue.
struct MeshOtaOutcome {
  std::mutex mutex;
  bool done = false;
  std::function<void()> success;
  std::function<void()> failure;

  // The first caller gets the block of its outcome and later callers get null, whichever outcome
  // they ask for: after a success, a time-out reporting failure finds done set. Both members are
  // emptied, so the captures of the block not chosen are released too. The block is returned and
  // not called here, which keeps the caller's code outside the lock.
  std::function<void()> take(bool succeeded) {
    std::lock_guard lock(mutex);
    if (done) return nullptr;
    done = true;
    auto block = succeeded ? std::move(success) : std::move(failure);
    success = nullptr;
    failure = nullptr;
    return block;
  }
};

std::pair<std::function<void()>, std::function<void()>> meshOtaOnce(std::function<void()> success,
                                                                    std::function<void()> failure) {
  // The outcome is shared, so all copies of the two returned functions, spread over many timers
  // and closures, still count as one.
  auto outcome = std::make_shared<MeshOtaOutcome>();
  outcome->success = std::move(success);
  outcome->failure = std::move(failure);
  auto finish = [outcome](bool succeeded) {
    auto block = outcome->take(succeeded);
    if (!block) return;
    // On the main thread the block runs inside the call that ended the update; from another thread
    // it is queued and runs after that call may have returned.
    if (isMainThread()) {
      block();
    } else {
      mainQueue()->async(std::move(block));
    }
  };
  return {[finish] { finish(true); }, [finish] { finish(false); }};
}

bool meshOtaOffersSecureService(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  if (!peripheral) return false;
  for (const auto& service : peripheral->services()) {
    if (!service) continue;
    std::string uuid = service->UUIDString();
    // Only the service's UUID is upper-cased, so the constant it is compared with has to be upper
    // case. A missing peripheral or an empty service list gives false and thereby selects the
    // plain transfer.
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    if (uuid == kVanyxMeshSecureOTAService) return true;
  }
  return false;
}

// Each step is posted twice: as the bare value, and together with the node id for observers that
// have to tell nodes apart.
void meshOtaPostProgress(const std::string& nodeId, const Value& progress) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgress, progress);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMeshUpgradeProgressInfo,
                                                      Value{{"nodeId", nodeId}, {"progress", progress}});
}

}  // namespace

VanyxSIGMeshManagerOTA::VanyxSIGMeshManagerOTA(std::weak_ptr<VanyxSmartSIGMeshManager> manager)
    : manager_(std::move(manager)) {}

VanyxSIGMeshManagerOTA::~VanyxSIGMeshManagerOTA() {
  std::lock_guard lock(mutex_);
  // The reconnect timer repeats until it is invalidated. The read time-out's block holds the
  // caller's failure and does not look at this object, so the cancel below is what stops it from
  // firing afterwards.
  if (otaReconnectTimer_) otaReconnectTimer_->invalidate();
  pending_.cancel();
  readTimeout_.cancel();
  lowPowerPoll_.cancel();
  followUp_.cancel();
}

// Milliseconds of the monotonic clock: fit for measuring spans, not a time of day.
int64_t VanyxSIGMeshManagerOTA::getCurrentTime() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::monotonicNow().time_since_epoch()).count();
}

void VanyxSIGMeshManagerOTA::setReceiveNodeIdentifySetMsg(bool v) {
  std::lock_guard lock(mutex_);
  receiveNodeIdentifySetMsg_ = v;
}
bool VanyxSIGMeshManagerOTA::receiveNodeIdentifySetMsg() const {
  std::lock_guard lock(mutex_);
  return receiveNodeIdentifySetMsg_;
}
bool VanyxSIGMeshManagerOTA::isLowPowerOTA() const {
  std::lock_guard lock(mutex_);
  return isLowPowerOTA_;
}

std::shared_ptr<VanyxMeshOTAService> VanyxSIGMeshManagerOTA::otaService() {
  std::lock_guard lock(mutex_);
  // Created at the first use and kept, so later plain transfers share it. The lock makes two
  // simultaneous first calls get the same service.
  if (!otaService_) otaService_ = VanyxMeshOTAService::create();
  return otaService_;
}

std::shared_ptr<VanyxMeshSecurityOTAService> VanyxSIGMeshManagerOTA::securityOTAService() const {
  std::lock_guard lock(mutex_);
  // Null until a secure transfer has been set up, then the service of the latest one, since each
  // secure run stores a new object.
  return securityOTAService_;
}

bool VanyxSIGMeshManagerOTA::isLowPowerProxyNodeOTA() const {
  auto manager = manager_.lock();
  if (!manager) return false;
  // The answer follows the target the manager names at this moment. Code that runs after the id is
  // cleared must use a flag taken earlier instead of asking again.
  auto model = manager->getDeviceModelFromNodeId(manager->otaTargetNodeId());
  return model && VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(model->pcc());
}

std::shared_ptr<ProvisionedMeshNode> VanyxSIGMeshManagerOTA::nodeConnection() const {
  auto manager = manager_.lock();
  if (!manager) return nullptr;
  // The connection is only looked up, not checked for being up: a non-null result may still refuse
  // writes.
  return isLowPowerProxyNodeOTA() ? manager->lowPowerProxyNode() : manager->proxyNode();
}

// A proxy target counts as back when the manager is logged in, a low-power one when its own link
// is connected. The kind is a parameter because the follow-up asks after the target id has been
// cleared.
bool VanyxSIGMeshManagerOTA::isBack(bool lowPower) const {
  auto manager = manager_.lock();
  if (!manager) return false;
  if (!lowPower) return manager->isLogin();
  auto node = manager->lowPowerProxyNode();
  return node && node->isConnected();
}

// ---- preparation ----

void VanyxSIGMeshManagerOTA::sendIdentitySet(const std::shared_ptr<ProvisionedMeshNode>& through, const Bytes& devKey,
                                             const std::string& nodeId) {
  // A missing connection is ignored, so the low-power poll can call this while no proxy node is
  // there.
  if (through) through->meshNodeIdentifySetWithDeviceKey(devKey, vanyxsdk_dataFromHexString(nodeId));
}

// Reaches the target in one of three ways. If it is the low-power node the manager already names,
// the identity message goes over its link, or that link is opened. If it is low-power and none is
// named, a connection is opened while the proxy repeats the identity message. In all other cases
// the proxy sends the message once, or a search starts when no proxy is connected.
void VanyxSIGMeshManagerOTA::prepareForOTAWithTargetNodeId(const std::string& nodeId) {
  // Preparation runs on the main queue, where the manager's Bluetooth answers arrive; the caller finds the
  // target named when this returns.
  if (!isMainThread()) {
    vanyxsdk_dispatch_sync_on_main_thread([weak = weak_from_this(), nodeId] {
      if (auto self = weak.lock()) self->prepareForOTAWithTargetNodeId(nodeId);
    });
    return;
  }
  auto manager = manager_.lock();
  if (!manager) return;
  // Reset before anything is sent; a flag left over from an earlier preparation would end the
  // low-power poll at its first tick.
  setReceiveNodeIdentifySetMsg(false);
  Bytes devKey;
  // The key is read right after this call, so the block has to run before it returns. If it does
  // not run, the key stays empty and the preparation is refused below, with the previous target id
  // untouched.
  manager->getDeviceModelFromNodeId(nodeId, [&devKey](const VanyxDeviceModelPtr& model) {
    devKey = vanyxsdk_dataFromHexString(model->devKey());
  });
  if (devKey.empty()) {
    if (auto answer = manager->isConnectOTAAddress()) answer(false);
    VANYX_LOGW(kOtaLog, "[ota] error: devicekey not found");
    return;
  }
  // Must come before isLowPowerProxyNodeOTA is asked below, because that looks up the target named
  // in the manager.
  manager->setOtaTargetNodeId(nodeId);
  const std::string lowPowerNodeId = manager->lowPowerNodeId();
  if (!lowPowerNodeId.empty() && VanyxSmartMeshUtils::sigMeshNodeId(lowPowerNodeId) == VanyxSmartMeshUtils::sigMeshNodeId(nodeId)) {
    auto lowPower = manager->lowPowerProxyNode();
    if (lowPower && lowPower->isConnected()) return sendIdentitySet(lowPower, devKey, nodeId);
    VANYX_LOGI(kOtaLog, "connect lowPower node for OTA");
    {
      // The scope ends before the manager is called, so none of its code runs while mutex_ is
      // held.
      std::lock_guard lock(mutex_);
      isLowPowerOTA_ = true;
    }
    manager->connectLowPowerNode(nodeId);
    return;
  }
  // With another low-power node already named, a low-power target does not enter here and goes on
  // to the proxy branch.
  if (isLowPowerProxyNodeOTA() && lowPowerNodeId.empty()) {
    {
      std::lock_guard lock(mutex_);
      isLowPowerOTA_ = true;
    }
    manager->connectLowPowerNode(nodeId);
    // One reading serves as both the fixed start and the first time of last sending; the ticks
    // carry the first unchanged and move the second.
    const MonoTime now = Clock::monotonicNow();
    pollLowPower(devKey, nodeId, now, now);
    return;
  }
  auto proxy = manager->proxyNode();
  if (proxy && proxy->isConnected()) {
    VANYX_LOGI(kOtaLog, "Proxy node is connected, will disconnect and connect the target {} device", nodeId);
    sendIdentitySet(proxy, devKey, nodeId);
  } else {
    VANYX_LOGI(kOtaLog, "Will connect the target {} device", nodeId);
    manager->startSearch();
  }
}

// The low-power node wakes briefly: for a second, every 50 ms the identity message goes out again through
// the proxy until the node's status has arrived.
void VanyxSIGMeshManagerOTA::pollLowPower(const Bytes& devKey, const std::string& nodeId, MonoTime started,
                                          MonoTime lastSend) {
  const MonoTime now = Clock::monotonicNow();
  if (receiveNodeIdentifySetMsg() || now - started >= secondsToDuration(kLowPowerPollSeconds)) return;
  MonoTime sent = lastSend;
  // The timer has the same period as this check. If the last send was at 100 ms and a tick came at
  // 149 ms, it would send nothing and keep 100 as the last time, so the next tick, at about 199
  // ms, sends.
  if (now - lastSend >= secondsToDuration(kLowPowerSendEverySeconds) || now == started) {
    if (auto manager = manager_.lock()) sendIdentitySet(manager->proxyNode(), devKey, nodeId);
    sent = now;
  }
  std::weak_ptr<VanyxSIGMeshManagerOTA> weak = weak_from_this();
  auto timer = mainQueue()->after(secondsToDuration(kLowPowerSendEverySeconds), [weak, devKey, nodeId, started, sent] {
    if (auto self = weak.lock()) self->pollLowPower(devKey, nodeId, started, sent);
  });
  std::lock_guard lock(mutex_);
  lowPowerPoll_ = std::move(timer);
}

// ---- the transfer ----

void VanyxSIGMeshManagerOTA::startSendOTAPack(const Bytes& data, const std::string& targetVersion,
                                              std::function<void()> success, std::function<void()> failure) {
  // Only the version is filled in; the sign used by the plain start command stays at the model's
  // default.
  auto firmware = std::make_shared<VanyxSmartFirmwareUpgradeModel>();
  firmware->setVersion(targetVersion);
  startSendOTAPack(data, firmware, std::move(success), std::move(failure));
}

void VanyxSIGMeshManagerOTA::startSendOTAPack(const Bytes& data, const VanyxFirmwareUpgradeModelPtr& firmware,
                                              std::function<void()> success, std::function<void()> failure) {
  // Wrapped before the first check, so every way out below, however late, reports through the same
  // guard.
  auto [once, fail] = meshOtaOnce(std::move(success), std::move(failure));
  auto node = nodeConnection();
  if (!node) {
    // Nothing connected to the target: there is no transfer to start.
    VANYX_LOGW(kOtaLog, "[ota] no connection to the target node");
    auto block = fail;
    if (isMainThread()) {
      block();
    } else {
      // The caller learns of it before this returns, as it would of a refused start.
      vanyxsdk_dispatch_sync_on_main_thread(block);
    }
    return;
  }
  // A missing model gives an empty version, and the comparison after the restart does not accept
  // that. Such an update can transfer the image but still ends in failure.
  const std::string targetVersion = firmware ? firmware->version() : "";
  if (meshOtaOffersSecureService(node->peripheral())) {
    runSecure(data, targetVersion, std::move(node), std::move(once), std::move(fail));
  } else {
    runPlain(data, firmware, targetVersion, std::move(node), std::move(once), std::move(fail));
  }
}

void VanyxSIGMeshManagerOTA::runSecure(const Bytes& data, const std::string& targetVersion,
                                       std::shared_ptr<ProvisionedMeshNode> node, std::function<void()> success,
                                       std::function<void()> failure) {
  auto manager = manager_.lock();
  if (!manager) return failure();
  std::string devKey;
  std::string pid;
  const std::string target = manager->otaTargetNodeId();
  manager->getDeviceModelFromNodeId(target, [&](const VanyxDeviceModelPtr& model) {
    devKey = model->devKey();
    pid = model->productId();
  });
  // The secure service needs both values, so without either the update fails here, before a
  // service is created or stored.
  if (devKey.empty() || pid.empty()) return failure();
  auto service = VanyxMeshSecurityOTAService::initWithPeripheral(node->peripheral(), node->agent(), devKey, pid, data);
  const bool lowPower = isLowPowerProxyNodeOTA();
  // Taken now because the id has to outlive the restart and is handed to afterTransfer; a proxy
  // target passes an empty one.
  const std::string lowPowerNodeId = lowPower ? manager->lowPowerNodeId() : "";
  {
    std::lock_guard lock(mutex_);
    // Stored before the start delay, so a disconnection during the wait already reaches this
    // service through peripheralDisconnected.
    securityOTAService_ = service;
  }
  std::weak_ptr<VanyxSIGMeshManagerOTA> weak = weak_from_this();
  auto timer = mainQueue()->after(secondsToDuration(kPlainStartDelaySeconds), [weak, service, target, targetVersion,
                                                                              lowPowerNodeId, success, failure] {
    auto self = weak.lock();
    if (!self) return;
    service->setOtaTargetNodeId(target);
    // Must precede the start: this looks up the write characteristic, and the start fails without
    // it.
    service->prepare();
    service->startOtaWithSuccess(
        [weak, targetVersion, lowPowerNodeId, success, failure] {
          if (auto s = weak.lock()) {
            VANYX_LOGI(kOtaLog, "[ota] send finish, wait 15s for device re-start");
            s->afterTransfer(targetVersion, lowPowerNodeId, success, failure);
          }
        },
        [weak, failure] {
          auto s = weak.lock();
          if (!s) return failure();
          // The service may report on a queue of its own; posting brings the disconnect and the
          // follow-up to the main queue. Should this object vanish in between, the failure is
          // still reported.
          mainQueue()->async([weak, failure] {
            auto s = weak.lock();
            if (!s) return failure();
            if (auto m = s->manager_.lock()) {
              // Disconnected ahead of the follow-up, whose first check is immediate and would take
              // a login still in place for the node having come back.
              if (auto proxy = m->proxyNode()) proxy->nodeShouldDisconnect();
            }
            s->handleOTAFailure(failure);
          });
        });
  });
  std::lock_guard lock(mutex_);
  pending_ = std::move(timer);
}

void VanyxSIGMeshManagerOTA::runPlain(const Bytes& data, const VanyxFirmwareUpgradeModelPtr& firmware,
                                      const std::string& targetVersion, std::shared_ptr<ProvisionedMeshNode> node,
                                      std::function<void()> success, std::function<void()> failure) {
  auto manager = manager_.lock();
  if (!manager) return failure();
  const bool lowPower = isLowPowerProxyNodeOTA();
  const std::string lowPowerNodeId = lowPower ? manager->lowPowerNodeId() : "";
  const std::string sign = firmware ? firmware->sign() : "";
  sendFilter();
  std::weak_ptr<VanyxSIGMeshManagerOTA> weak = weak_from_this();
  // Holds the node strongly, so the connection object lasts through both start delays. The blocks
  // given to the service below hold it weakly and do not prolong its life during the transfer.
  auto afterStart = [weak, data, node, lowPower, lowPowerNodeId, targetVersion, success, failure] {
    auto self = weak.lock();
    if (!self) return failure();
    auto service = self->otaService();
    auto peripheral = node->peripheral();
    std::weak_ptr<VanyxMeshOTAService> weakService = service;
    std::weak_ptr<VanyxBLEPeripheral> weakPeripheral = peripheral;
    if (peripheral) {
      // Paces the packets: when the platform can take more writes without response, the service is
      // told. Signals are passed on only if they come from this peripheral's current platform
      // object. Both ends of the transfer remove the block again.
      peripheral->setReadyToSendWriteWithoutResponseBlock(
          [weakService, weakPeripheral](const std::shared_ptr<BlePeripheral>& platform) {
            auto p = weakPeripheral.lock();
            auto s = weakService.lock();
            if (s && p && p->cbPeripheral() == platform) s->signalReadyToWrite();
          });
    }
    std::weak_ptr<ProvisionedMeshNode> weakNode = node;
    // A lost object reads as a lost connection, so the service gets false in both cases.
    auto connected = [weak, lowPower] {
      auto s = weak.lock();
      return s && s->isBack(lowPower);
    };
    auto write = [weakNode](const Bytes& packet) {
      // A packet refused means the link is down, which the service's connection check ends the update on.
      if (auto n = weakNode.lock(); n && !vanyxsdk_meshNodeWriteOTAData(*n, packet)) {
        VANYX_LOGW(kOtaLog, "firmware packet not sent: the node's link is down");
      }
    };
    auto manager = self->manager_.lock();
    // Read once for the whole transfer, so progress keeps its node id even if the manager's target
    // changes meanwhile.
    const std::string target = manager ? manager->otaTargetNodeId() : "";
    auto progress = [target](int64_t percent) { meshOtaPostProgress(target, Value(percent)); };
    service->executeWithOTAData(
        data, connected, write, progress,
        [weak, weakPeripheral, targetVersion, lowPowerNodeId, success, failure](int64_t index) {
          auto s = weak.lock();
          if (!s) return failure();
          VANYX_LOGI(kOtaLog, "end pack index : {}", index);
          // Sent at once on the queue the service reports on, ahead of the restart wait that is
          // posted below.
          s->sendOTAEndWithIndex(static_cast<uint32_t>(index));
          if (auto p = weakPeripheral.lock()) p->setReadyToSendWriteWithoutResponseBlock(nullptr);
          VANYX_LOGI(kOtaLog, "wait 15s for device re-start");
          mainQueue()->async([weak, targetVersion, lowPowerNodeId, success, failure] {
            if (auto s = weak.lock()) s->afterTransfer(targetVersion, lowPowerNodeId, success, failure);
          });
        },
        [weak, weakNode, weakPeripheral, failure](const VanyxError&) {
          auto s = weak.lock();
          // The link is dropped and the ready block removed even when this object is gone; only
          // the follow-up needs it.
          if (auto n = weakNode.lock()) n->nodeShouldDisconnect();
          if (auto p = weakPeripheral.lock()) p->setReadyToSendWriteWithoutResponseBlock(nullptr);
          if (!s) return failure();
          s->handleOTAFailure(failure);
        });
  };
  // 1 s for the filter, the read-version and start commands, 1 s more before the image.
  auto timer = mainQueue()->after(secondsToDuration(kPlainStartDelaySeconds / 2), [weak, sign, afterStart] {
    auto self = weak.lock();
    if (!self) return;
    self->sendReadFirmwareVersion();
    self->sendStartOTAWithSign(sign);
    auto next = mainQueue()->after(secondsToDuration(kPlainStartDelaySeconds / 2), afterStart);
    std::lock_guard lock(self->mutex_);
    // One member holds the handle of whichever step comes next. The first timer has already fired
    // when its own block replaces it, so nothing still waiting is lost.
    self->pending_ = std::move(next);
  });
  std::lock_guard lock(mutex_);
  pending_ = std::move(timer);
}

// The node restarts into the image: 15 s, then the search and the version check. A low-power target's
// node id is named again only after the wait: the restart drops its link, and that loss clears the
// manager's low-power node id, without which the search would not connect the node when it comes back.
void VanyxSIGMeshManagerOTA::afterTransfer(const std::string& targetVersion, const std::string& lowPowerNodeId,
                                           std::function<void()> success, std::function<void()> failure) {
  std::weak_ptr<VanyxSIGMeshManagerOTA> weak = weak_from_this();
  auto timer = mainQueue()->after(secondsToDuration(kRestartSeconds), [weak, targetVersion, lowPowerNodeId, success,
                                                                       failure] {
    auto self = weak.lock();
    if (!self) return failure();
    // For a proxy target the id is empty, which clears any low-power id the manager still holds
    // before the search starts.
    if (auto manager = self->manager_.lock()) manager->setLowPowerNodeId(lowPowerNodeId);
    VANYX_LOGI(kOtaLog, "[ota] will wait compare: {}", targetVersion);
    self->compareTargetVersion(targetVersion, success, failure);
  });
  std::lock_guard lock(mutex_);
  pending_ = std::move(timer);
}

// ---- after the transfer ----

void VanyxSIGMeshManagerOTA::compareTargetVersion(const std::string& targetVersion, std::function<void()> success,
                                                  std::function<void()> failure) {
  // Searches for the restarted node and polls until it is back, then has its version read after a
  // short delay. Two limits run from the same moment: the poll's budget ends the search, and the
  // read time-out ends search and version read together.
  auto manager = manager_.lock();
  if (!manager) return failure();
  const bool lowPower = isLowPowerProxyNodeOTA();
  const std::string nodeId = manager->otaTargetNodeId();
  VANYX_LOGI(kOtaLog, "[ota] begin search to compare: {}, node: {}, isLowPower: {}", targetVersion, nodeId, lowPower);
  manager->startSearch();
  // Shared by the poll, the version read and the read time-out. All of them touch it on the main
  // queue, so it needs no lock.
  struct Poll {
    double budget = kReconnectBudgetSeconds;
    double elapsed = 0;
    bool readDone = false;
  };
  auto poll = std::make_shared<Poll>();
  std::weak_ptr<VanyxSIGMeshManagerOTA> weak = weak_from_this();
  auto timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(
      kReconnectPollSeconds, true, mainQueue(), [weak, poll, lowPower, targetVersion, success, failure] {
        auto self = weak.lock();
        if (!self) return;
        auto manager = self->manager_.lock();
        // Time is counted in ticks and not read from a clock, so delayed ticks stretch the
        // reconnect time that is logged.
        poll->budget -= kReconnectPollSeconds;
        poll->elapsed += kReconnectPollSeconds;
        // The timer is moved out under the lock and invalidated after it is released. The member
        // is then empty, so stopping a second time does nothing.
        auto stopPoll = [self] {
          std::shared_ptr<VanyxSIGMeshGCDTimer> running;
          {
            std::lock_guard lock(self->mutex_);
            running = std::move(self->otaReconnectTimer_);
          }
          if (running) running->invalidate();
        };
        // Tested before the connection, so a node that returns just for the last tick is too late.
        // If the budget were 100 s and the interval 2 s, tick 49 would still look for the node and
        // tick 50 would give up.
        if (poll->budget <= 0) {
          VANYX_LOGW(kOtaLog, "[ota] reconnect timeout");
          stopPoll();
          return self->handleOTAFailure(failure);
        }
        const bool back = self->isBack(lowPower);
        VANYX_LOGD(kOtaLog, "[ota] reconnect: {}", back);
        if (back) {
          VANYX_LOGI(kOtaLog, "[ota] reconnect use: {:.0f}", poll->elapsed);
          // Recorded while the manager still names the target; the delayed block below clears that
          // id.
          if (manager) self->otaReconnectEventNodeId(manager->otaTargetNodeId(), poll->elapsed, "success", "");
          stopPoll();  // the node is back: no more polling while its version is read
          std::weak_ptr<VanyxSIGMeshManagerOTA> weakSelf = self;
          auto next = mainQueue()->after(secondsToDuration(kVersionReadDelaySeconds),
                                         [weakSelf, poll, lowPower, targetVersion, success, failure] {
                                           auto s = weakSelf.lock();
                                           if (!s) return failure();
                                           if (auto m = s->manager_.lock()) m->setOtaTargetNodeId("");
                                           s->compareVersion(targetVersion, lowPower, [poll] { poll->readDone = true; },
                                                             success, failure);
                                         });
          std::lock_guard lock(self->mutex_);
          self->pending_ = std::move(next);
          return;
        }
        // An exact comparison of doubles, so the poll interval has to add up without rounding and
        // land on multiples of 20. Steps of 1 s would retry at 20, 40 and 60 s; steps of 0.1 s
        // could miss them all.
        if (std::fmod(poll->elapsed, 20.0) == 0 && manager) {
          VANYX_LOGI(kOtaLog, "[ota] retry scan: {:.0f}, {}", poll->elapsed, manager->isScanning());
          if (!manager->isScanning()) manager->startSearch();
        }
      });
  // Gets the same budget as the poll but also covers the read, so a node that returns late leaves
  // less time for its version. Firing after a reported outcome does no harm, because the guard
  // lets only the first one through.
  auto readTimeout = mainQueue()->after(secondsToDuration(kReconnectBudgetSeconds), [poll, failure] {
    if (poll->readDone) return;
    VANYX_LOGW(kOtaLog, "[ota] read firmware timeout");
    failure();
  });
  std::lock_guard lock(mutex_);
  // The timer repeats, so replacing the handle alone could leave an earlier run polling beside
  // this one.
  if (otaReconnectTimer_) otaReconnectTimer_->invalidate();
  otaReconnectTimer_ = std::move(timer);
  readTimeout_ = std::move(readTimeout);
}

void VanyxSIGMeshManagerOTA::compareVersion(const std::string& targetVersion, bool isLowPower,
                                            std::function<void()> replayHandler, std::function<void()> success,
                                            std::function<void()> failure) {
  VANYX_LOGI(kOtaLog, "[ota] will read firmware version");
  // The target is no longer named (otaTargetNodeId is cleared by now): the flag picks the connection.
  auto manager = manager_.lock();
  auto node = !manager ? nullptr : isLowPower ? manager->lowPowerProxyNode() : manager->proxyNode();
  {
    std::shared_ptr<VanyxSIGMeshGCDTimer> running;
    {
      std::lock_guard lock(mutex_);
      // Normally empty by now, since the poll stops itself when the node is back.
      running = std::move(otaReconnectTimer_);
    }
    if (running) running->invalidate();
  }
  // This way out skips replayHandler, so the read time-out can still fire later; its second
  // failure is then swallowed by the guard.
  if (!node) return failure();
  std::weak_ptr<VanyxSIGMeshManagerOTA> weak = weak_from_this();
  vanyxsdk_meshNodeReadFirmwareVersion(*node, [weak, targetVersion, isLowPower, replayHandler, success, failure](
                                                  const std::string& version, const Bytes& extra) {
    // Copies everything, because version and extra are references that may be gone by the time a
    // posted run uses them.
    auto finish = [=] {
      // Called for a failed read as well: it marks that an answer came, not that it was good, and
      // so silences the read time-out.
      if (replayHandler) replayHandler();
      VANYX_LOGI(kOtaLog, "[ota] target v is {}, and new version is {}", targetVersion, version);
      auto self = weak.lock();
      auto manager = self ? self->manager_.lock() : nullptr;
      std::string connectedNodeId;
      if (manager) {
        if (isLowPower) {
          const std::string lowPowerNodeId = manager->lowPowerNodeId();
          connectedNodeId = lowPowerNodeId;
          auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(lowPowerNodeId);
          auto lowPowerNode = manager->lowPowerProxyNode();
          // When the cache already shows the device online, the low-power link is given up;
          // otherwise it is kept and the node is asked for its status.
          if (device && device->isOnline()) {
            if (lowPowerNode) lowPowerNode->nodeShouldDisconnect();
          } else if (lowPowerNode) {
            manager->onlineManager()->queryNodeStatus(lowPowerNode->nodeId());
          }
        } else if (auto proxy = manager->proxyNode()) {
          connectedNodeId = proxy->nodeId();
        }
        if (!connectedNodeId.empty()) {
          // Saved before the versions are compared, so the category is sent even when the update
          // then counts as failed.
          if (auto device = manager->getDeviceModelFromNodeId(connectedNodeId)) saveMeshCategoryMetas(device->devId(), extra);
        }
      }
      // A failed read arrives as an empty version; without the first test it would equal an empty
      // target and pass for success.
      if (!version.empty() && version == targetVersion) return success();
      failure();
    };
    if (isMainThread()) {
      finish();
    } else {
      mainQueue()->async(finish);
    }
  });
}

void VanyxSIGMeshManagerOTA::saveMeshCategoryMetas(const std::string& devId, const Bytes& extra) {
  const auto category = vanyxsdk_meshCategoryFromExtra(extra);
  if (!category || devId.empty()) return;
  const Value metas{{"meshCategory", category->meshCategory}, {"meshCategoryExt", category->meshCategoryExt}};
  auto request = std::make_shared<VanyxSmartRequest>();
  // The metas travel as JSON text inside the parameters, not as a nested object. The empty
  // handlers hold the request so that it lives as long as they do, and neither result affects the
  // update.
  request->requestWithApiName("vanyx.m.device.meta.save", Value{{"devId", devId}, {"metas", metas.dump()}}, "1.0",
                              [request](const Value&) {}, [request](const VanyxError&) {});
}

// ---- failure follow-up ----

void VanyxSIGMeshManagerOTA::handleOTAFailure(std::function<void()> failure) {
  if (!isMainThread()) {
    mainQueue()->async([weak = weak_from_this(), failure] {
      if (auto self = weak.lock()) {
        self->handleOTAFailure(failure);
      } else {
        // Without the object there is no follow-up, but the caller still gets its answer.
        failure();
      }
    });
    return;
  }
  auto manager = manager_.lock();
  if (!manager) return failure();
  // The id and the kind are both read before the target is cleared, since the follow-up can no
  // longer derive them. The caller's failure travels along and is called only when the follow-up
  // ends.
  const std::string nodeId = manager->otaTargetNodeId();
  const bool lowPower = isLowPowerProxyNodeOTA();
  manager->setOtaTargetNodeId("");
  manager->startSearch();
  followUpTick(nodeId, lowPower, 0, std::move(failure));
}

// Up to 10 s in 1 s steps until the node is back; the record says how long it took, or that it did not.
void VanyxSIGMeshManagerOTA::followUpTick(const std::string& nodeId, bool lowPower, double waited,
                                          std::function<void()> failure) {
  // Tested before the limit, so with 10 s there are eleven looks, at 0, 1 and so on up to 10, and
  // a node found at the last still counts as back. The recorded success concerns the reconnection
  // alone; the update has failed in either case.
  if (isBack(lowPower)) {
    otaReconnectEventNodeId(nodeId, waited, "success", "");
    return failure();
  }
  if (waited >= kFollowUpSeconds) {
    otaReconnectEventNodeId(nodeId, kFollowUpSeconds, "failure", "ota_reconnect_timeout");
    return failure();
  }
  std::weak_ptr<VanyxSIGMeshManagerOTA> weak = weak_from_this();
  auto timer = mainQueue()->after(std::chrono::seconds(1), [weak, nodeId, lowPower, waited, failure] {
    if (auto self = weak.lock()) {
      self->followUpTick(nodeId, lowPower, waited + 1, failure);
    } else {
      failure();
    }
  });
  std::lock_guard lock(mutex_);
  followUp_ = std::move(timer);
}

void VanyxSIGMeshManagerOTA::otaReconnectEventNodeId(const std::string& nodeId, double, const std::string& result,
                                                     const std::string& errorMsg) {
  // Success and failure share the same type and error code, so result is what tells them apart.
  // The product id is added only for a known device, the result's error code only when there is a
  // message.
  Value attributes{{"type", "ota_reconnect"}, {"errorCode", "sigmesh_ota_reconnect"}, {"result", result}};
  if (auto manager = manager_.lock()) {
    if (auto model = manager->getDeviceModelFromNodeId(nodeId)) attributes["pid"] = model->productId();
  }
  if (!errorMsg.empty()) attributes["resultErrorCode"] = errorMsg;
  VanyxSmartMeshEventManager::abnormalEvent(attributes);
}

void VanyxSIGMeshManagerOTA::peripheralDisconnected() {
  // Only the secure service is told of the loss; a plain transfer notices it through the
  // connection check it was given.
  if (auto service = securityOTAService()) service->setIsDisconnect(true);
}

// ---- the plain protocol's commands ----

void VanyxSIGMeshManagerOTA::sendFilter() {
  auto manager = manager_.lock();
  auto node = nodeConnection();
  // The filter messages are addressed to the target itself, so its id must still be set in the
  // manager.
  if (manager && node) vanyxsdk_meshNodeSendFilter(*node, vanyxsdk_dataFromHexString(manager->otaTargetNodeId()));
}

namespace {
// The update's commands are each followed by a bounded wait for the node's answer, which a command the link
// refused never gets.
void meshOtaWriteCommand(ProvisionedMeshNode& node, const Bytes& command, std::string_view what) {
  if (!vanyxsdk_meshNodeWriteOTAData(node, command)) VANYX_LOGW(kOtaLog, "{} not sent: the node's link is down", what);
}
}  // namespace

void VanyxSIGMeshManagerOTA::sendReadFirmwareVersion() {
  // No answer is read here; the version that decides the update is read after the restart by
  // compareVersion.
  if (auto node = nodeConnection()) meshOtaWriteCommand(*node, vanyxsdk_meshOTAReadVersionCommand(), "read version");
}

void VanyxSIGMeshManagerOTA::sendStartOTAWithSign(const std::string& sign) {
  VANYX_LOGI(kOtaLog, "ota sign is {}", sign);
  const Bytes command = vanyxsdk_meshOTAStartCommand(sign);
  // The sign is expected to follow the command's first two bytes. The slice is taken only when
  // there is a sign, so the command must then be at least that long.
  if (!sign.empty()) VANYX_LOGI(kOtaLog, "append sign data is {}", vanyxsdk_hexString(Bytes(command.begin() + 2, command.end())));
  VANYX_LOGI(kOtaLog, "send start ota data is {}", vanyxsdk_hexString(command));
  if (auto node = nodeConnection()) meshOtaWriteCommand(*node, command, "start");
}

void VanyxSIGMeshManagerOTA::sendOTAEndWithIndex(uint32_t index) {
  // The connection is looked up anew, so the end command depends on the target still being named
  // when the last packet is out.
  if (auto node = nodeConnection()) meshOtaWriteCommand(*node, vanyxsdk_meshOTAEndCommand(index), "end");
}

}  // namespace vanyx
