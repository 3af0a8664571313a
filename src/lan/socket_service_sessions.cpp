// The LAN device service's tables and sessions: discovery of broadcasting devices, opening a session to
// every cached one, the session's opening and end, and the heartbeat and liveness check that keep it.
#include <cmath>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "lan/socket_service.h"
#include "lan/socket_service_internal.h"
#include "lan/socket_write_model.h"

namespace vanyx {

namespace lan_service {

int64_t nowSeconds() { return static_cast<int64_t>(Clock::wallSecondsSince1970()); }
int64_t serverSeconds() { return static_cast<int64_t>(vanyxsdk_serverTimeIntervalSince1970()); }

std::shared_ptr<VanyxSmartDeviceModel> cachedDevice(const std::string& devId) {
  if (devId.empty()) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> allCachedDevices() {
  return VanyxCoreCacheService::sharedInstance().getAllDeviceList();
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> cachedSubDevicesOf(const std::string& gwId) {
  return VanyxCoreCacheService::sharedInstance().getSubDeviceListWithGatewayId(gwId);
}

bool isSubDevice(const VanyxSmartDeviceModel& model) { return !model.nodeId().empty() && !model.parentId().empty(); }

std::string linkNodeOf(const VanyxSmartDeviceModel& model) {
  auto communication = model.communication();
  std::string node = communication ? communication->communicationNode() : std::string();
  if (node.empty() || node == model.devId()) node = model.parentId();
  return node;
}

bool isBehindSession(const VanyxSmartDeviceModel& model, const std::string& sessionDevId) {
  if (sessionDevId.empty()) return false;
  if (model.parentId() == sessionDevId) return true;
  auto communication = model.communication();
  return communication && communication->communicationNode() == sessionDevId && model.devId() != sessionDevId;
}

std::string stringOf(const Value& dict, std::string_view key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : vanyxsdk_toString(*it);
}

}  // namespace lan_service

using namespace lan_service;

namespace {

constexpr const char* kHeartbeatCall = "heartbeat";
constexpr const char* kCheckCall = "checkTcpClient";
constexpr Duration kHeartbeatInterval = std::chrono::seconds(10);
constexpr Duration kCheckInterval = std::chrono::seconds(30);
// A session whose last answer is this many seconds old or older is closed by the check.
constexpr uint64_t kSessionLifetimeSeconds = 31;

// Posts the gateway-info and online updates of a device.
void postUpdates(const std::string& devId) {
  VanyxDeviceUtils::gatewayInfoUpdate(devId);
  VanyxDeviceUtils::deviceOnlineUpdate(devId);
}

// Gateways of kind 4 or 7 take the devices below them along when their session opens or ends.
bool isGatewayKindWithSubDevices(const VanyxSmartDeviceModel& model) {
  const uint64_t kind = model.deviceType();
  return kind == 4 || kind == 7;
}

}  // namespace

// ---- tables ---------------------------------------------------------------------------------------------

std::optional<std::string> VanyxSocketService::getLpvFromGwId(const std::string& devId) const {
  Value entry;
  {
    std::lock_guard lock(lock_);
    auto it = gwList_.find(devId);
    if (it == gwList_.end()) return std::nullopt;
    entry = *it;
  }
  std::string version = stringOf(entry, "version");
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.erase(0, 1);
  return version;
}

bool VanyxSocketService::hasTcp(const std::string& devId) const { return channel_->hasTcpClientWithDevId(devId); }

Value VanyxSocketService::gatewayList() const {
  std::lock_guard lock(lock_);
  return gatewayList_;
}

Value VanyxSocketService::gwList() const {
  std::lock_guard lock(lock_);
  return gwList_;
}

Value VanyxSocketService::lastTimeList() const {
  std::lock_guard lock(lock_);
  return lastTimeList_;
}

void VanyxSocketService::setLastTime(const std::string& devId, int64_t seconds) {
  std::lock_guard lock(lock_);
  lastTimeList_[devId] = seconds;
}

void VanyxSocketService::removeGateway(const std::string& devId) {
  if (devId.empty()) return;
  std::lock_guard lock(lock_);
  gatewayList_.erase(devId);
  gwList_.erase(devId);
  lastTimeList_.erase(devId);
}

// ---- discovery ------------------------------------------------------------------------------------------

void VanyxSocketService::socketDidReceiveUdpData(VanyxSmartSocketChannel&, const VanyxSmartSocketReadModel& model) {
  using namespace lan;
  if (model.type != kLanTypeDiscovery && model.type != kLanTypeEncryptedDiscovery &&
      model.type != kLanTypeDiscovery35) {
    return;
  }
  const Value& body = model.body;
  const std::string devId = stringOf(body, "gwId");
  if (devId.empty()) return;
  const int64_t active = body.contains("active") ? vanyxsdk_toInt(body["active"]) : 0;
  {
    std::lock_guard lock(lock_);
    if (!listening_) return;  // a datagram that was on its way when listening stopped
    gwList_[devId] = body;
  }

  if (active == 0 && body.contains("token") && vanyxsdk_toBool(body["token"])) {
    if (body.contains("extend") && stringOf(body["extend"], "gwType") == "router") return;
    if (body.contains("pro_ability") && (vanyxsdk_toInt(body["pro_ability"]) & 1) != 0) return;
    VanyxSDKNotification::vanyxsdk_postNotificationName(
        kNotificationFindGatewayDevice, Value{{"productId", stringOf(body, "productKey")}, {"gwId", devId}});
  }

  if (!cachedDevice(devId)) return;
  VANYX_LOGI(kServiceLogModule, "receiveBroadcast : {}, active : {}", body.dump(), active);
  if (active != 4 && active != 2) return;
  startTcpConnecting(body);
  {
    std::lock_guard lock(lock_);
    if (gatewayList_.contains(devId)) gatewayList_[devId] = body;
  }
  channel_->removeInactiveDevice(devId);
}

void VanyxSocketService::startTcpConnecting(const Value& body) {
  const std::string ip = stringOf(body, "ip");
  const std::string devId = stringOf(body, "gwId");
  if (ip.empty() || devId.empty()) return;
  const std::string lpv = getLpvFromGwId(devId).value_or("");
  bool encrypt = false;
  {
    std::lock_guard lock(lock_);
    auto it = gwList_.find(devId);
    if (it != gwList_.end() && it->contains("encrypt")) encrypt = vanyxsdk_toBool((*it)["encrypt"]);
  }
  auto model = cachedDevice(devId);
  // Missing texts go in as empty texts: the channel reads every entry as text.
  Value info{{"gwId", devId},
             {"localKey", model ? model->localKey() : std::string()},
             {"lpv", lpv},
             {"productKey", stringOf(body, "productKey")},
             {"encrypt", encrypt}};
  channel_->initTcpClientWithHost(ip, info);
}

// ---- sessions -------------------------------------------------------------------------------------------

void VanyxSocketService::socketDidTcpConnected(VanyxSmartSocketChannel&, const std::string& devId) {
  auto model = cachedDevice(devId);
  if (!model) return;
  if (auto& monitor = hooks().monitorUnstableLan) monitor(devId, true);
  {
    std::lock_guard lock(lock_);
    if (auto it = gwList_.find(devId); it != gwList_.end()) gatewayList_[devId] = *it;
    lastTimeList_[devId] = nowSeconds();
  }
  postUpdates(devId);
  if (isGatewayKindWithSubDevices(*model)) {
    for (auto& sub : cachedSubDevicesOf(devId)) postUpdates(sub->devId());
  }

  std::weak_ptr<VanyxSocketService> weak = weak_from_this();
  queryDevInfo(
      devId,
      [weak, devId](const Value& answer) {
        if (auto self = weak.lock()) self->report(devId, answer);
      },
      nullptr);
  if (auto& sync = hooks().syncLocationToDevice) sync(devId);
  const Value meta = model->meta();
  const bool direct = meta.is_object() && meta.contains("isSupportDirectlyDevice") &&
                      vanyxsdk_toBool(meta["isSupportDirectlyDevice"]);
  if (direct) {
    correctionTimeWithDevId(devId, nullptr, nullptr);
  }
  if (isMakersApp() && hooks().lanEvent) {
    hooks().lanEvent("lan_connected", Value{{"device_id", devId},
                                            {"mqtt_status", mqttConnectState()},
                                            {"cloudOnline", model->isCloudOnline()}});
  }
}

void VanyxSocketService::socketDidTcpDisconnect(VanyxSmartSocketChannel&, const std::string& devId,
                                                const std::optional<VanyxError>&) {
  if (auto& monitor = hooks().monitorUnstableLan) monitor(devId, false);
  removeGateway(devId);
  postUpdates(devId);
  auto model = cachedDevice(devId);
  if (!model || !isGatewayKindWithSubDevices(*model)) return;
  for (auto& sub : cachedSubDevicesOf(devId)) {
    sub->setIsLocalOnline(false);
    postUpdates(sub->devId());
  }
}

// ---- heartbeat and liveness -----------------------------------------------------------------------------

void VanyxSocketService::startHeartbeat() {
  const Value sessions = gatewayList();
  std::weak_ptr<VanyxSocketService> weak = weak_from_this();
  for (auto& [devId, body] : sessions.items()) {
    heartbeat(
        devId,
        [weak, devId = devId](const Value&) {
          if (auto self = weak.lock()) self->setLastTime(devId, nowSeconds());
        },
        nullptr);
  }
  delayed_.perform(kHeartbeatCall, kHeartbeatInterval, [weak] {
    if (auto self = weak.lock()) self->startHeartbeat();
  });
}

void VanyxSocketService::startCheckTcpClient() {
  const int64_t now = nowSeconds();
  const Value sessions = gatewayList();
  const Value lastTimes = lastTimeList();
  for (auto& [devId, body] : sessions.items()) {
    const int64_t last = lastTimes.contains(devId) ? vanyxsdk_toInt(lastTimes[devId]) : 0;
    // Read as unsigned, as a clock set back makes the difference huge rather than negative.
    if (static_cast<uint64_t>(now - last) >= kSessionLifetimeSeconds) {
      VANYX_LOGI(kServiceLogModule, "heartbeat lost, close tcp client: {}", devId);
      channel_->closeTcpClientWithDevId(devId);
    }
  }
  std::weak_ptr<VanyxSocketService> weak = weak_from_this();
  delayed_.perform(kCheckCall, kCheckInterval, [weak] {
    if (auto self = weak.lock()) self->startCheckTcpClient();
  });
}

}  // namespace vanyx
