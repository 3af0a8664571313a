#include "pairing/activators/router_service.h"

#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/value_convert.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "lan/socket_write_model.h"
#include "pairing/activators/broadband_activator.h"
#include "pairing/activators/router_answer.h"
#include "pairing/pairing_log.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

constexpr int32_t kRouterServiceTimeoutCode = 1512;
constexpr const char* kRouterServiceCheckKey = "searchPolling";
constexpr const char* kRouterServiceConnectKey = "connectToInactiveDevice";
// Broadcast types that may carry a router's discovery.
constexpr int32_t kRouterServiceBroadcastTypes[] = {0, 19, 35};

VanyxSmartSocketChannel& routerServiceChannel() { return VanyxSmartSocketChannel::sharedInstance(); }

// The router's last broadcast while it is not active, or null.
Value routerServiceInactiveEntry(const std::string& devId) {
  const Value all = routerServiceChannel().inactiveDevices();
  if (!all.is_object()) return Value();
  auto it = all.find(devId);
  return it != all.end() && it->is_object() ? *it : Value();
}

// The entry's "version" without a leading "v".
std::string routerServiceLanVersion(const Value& entry) {
  std::string version = entry.is_object() && entry.contains("version") ? vanyxsdk_toString(entry["version"]) : "";
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.erase(0, 1);
  return version;
}

VanyxError routerServiceTimeoutError() {
  return VanyxError(std::string(kVanyxErrorDomain), kRouterServiceTimeoutCode,
                    vanyxsdk_localizedStringForKey("timeout", ""));
}

}  // namespace

VanyxRouterService::VanyxRouterService() = default;

VanyxRouterService::~VanyxRouterService() { vanyxsdk_removeSessionEndAction(sessionEndToken_); }

bool VanyxRouterService::isTimeout() const {
  const double elapsed = std::chrono::duration<double>(Clock::monotonicNow() - startDate_).count();
  return elapsed > timeout_;
}

void VanyxRouterService::startDiscoverRouterWithActivator(const std::shared_ptr<VanyxSmartBroadbandActivator>& activator,
                                                          double timeout) {
  startDate_ = Clock::monotonicNow();
  timeout_ = timeout;
  activator_ = activator;
  isRunning_ = true;
  phaseOwed_ = true;
  joinSessionEnd();
  routerServiceChannel().addDelegate(shared_from_this());
  searchPolling();
}

void VanyxRouterService::joinSessionEnd() {
  if (sessionEndToken_ != 0) return;
  std::weak_ptr<VanyxRouterService> weak = weak_from_this();
  sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
    if (auto self = weak.lock()) self->endAtSessionEnd();
  });
}

void VanyxRouterService::connectToInactiveDevice(const std::string& devId) {
  if (isTimeout()) {
    VANYX_LOGE(kVanyxActivatorCoreKitModule, "VanyxRouterService: searchDevice timeout");
    timeoutReport();
    return;
  }
  if (!isRunning_) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxRouterService: searchDevice");
  routerDevId_ = devId;
  if (!routerServiceChannel().hasTcpClientWithDevId(devId)) {
    startTcpConnecting(devId);
    std::weak_ptr<VanyxRouterService> weak = weak_from_this();
    delayed_.perform(kRouterServiceConnectKey, secondsToDuration(kPollInterval), [weak, devId] {
      if (auto self = weak.lock()) self->connectToInactiveDevice(devId);
    });
    return;
  }
  queryDeviceBroadbandConnSetting(devId, nullptr, nullptr);
}

void VanyxRouterService::queryDeviceBroadbandConnSetting(const std::string& devId, VanyxSuccessDict success,
                                                         VanyxFailureError failure) {
  sendTcpRequestWithDevice(devId, kVanyxLanTypeRouterBroadband,
                           Value{{"reqType", std::string(kVanyxRouterReqTypeConnType)}}, std::nullopt,
                           std::move(success), std::move(failure));
}

void VanyxRouterService::setupConnectWithDevId(const std::string& devId, const Value& connectInfo, double timeout) {
  startDate_ = Clock::monotonicNow();
  timeout_ = timeout;
  routerDevId_ = devId;
  phaseOwed_ = true;
  joinSessionEnd();
  sendTcpRequestWithDevice(devId, kVanyxLanTypeRouterBroadband, connectInfo, std::nullopt, nullptr, nullptr);
  delayed_.cancel(kRouterServiceCheckKey);  // one check loop per phase
  searchPolling();
}

void VanyxRouterService::sendTcpRequestWithDevice(const std::string& devId, int32_t type, const Value& body,
                                                  const std::optional<Bytes>& localKeyData, VanyxSuccessDict success,
                                                  VanyxFailureError failure) {
  auto& channel = routerServiceChannel();
  if (channel.hasTcpClientWithDevId(devId)) {
    const Value entry = routerServiceInactiveEntry(devId);
    VanyxSmartSocketWriteModel request;
    request.gwId = devId;
    request.type = type;
    request.body = body;
    request.encrypt = entry.is_object() && entry.contains("encrypt") && vanyxsdk_toBool(entry["encrypt"]);
    request.lpv = routerServiceLanVersion(entry);
    if (localKeyData) {
      request.localKeyData = *localKeyData;
    } else if (auto device = VanyxSmartDevice::deviceWithDeviceId(devId)) {
      if (auto model = device->deviceModel()) request.localKey = model->localKey();
    }
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxRouterService : publish dp use tcp gwId : {} body : {}, type : {}",
               devId, lanJsonText(lanLoggableRequestBody(type, body)), type);
    channel.sendTcpWithRequest(std::move(request), std::move(success), std::move(failure));
    return;
  }
  if (!isRunning_ || isTimeout()) return;
  startTcpConnecting(devId);
  std::weak_ptr<VanyxRouterService> weak = weak_from_this();
  resends_.perform("sendTcpRequest", secondsToDuration(kPollInterval),
                   [weak, devId, type, body, localKeyData, success = std::move(success),
                    failure = std::move(failure)]() mutable {
                     if (auto self = weak.lock()) {
                       self->sendTcpRequestWithDevice(devId, type, body, localKeyData, std::move(success),
                                                      std::move(failure));
                     }
                   });
}

void VanyxRouterService::startTcpConnecting(const std::string& devId) {
  if (devId.empty()) return;
  const Value entry = routerServiceInactiveEntry(devId);
  if (!entry.is_object() || !entry.contains("ip")) return;
  const std::string ip = vanyxsdk_toString(entry["ip"]);
  if (ip.empty()) return;
  const Value devInfo{{"gwId", entry.contains("gwId") ? vanyxsdk_toString(entry["gwId"]) : devId},
                      {"localKey", ""},
                      {"lpv", routerServiceLanVersion(entry)},
                      {"encrypt", entry.contains("encrypt") && vanyxsdk_toBool(entry["encrypt"])}};
  openedClients_.insert(devId);
  routerServiceChannel().initTcpClientWithHost(ip, devInfo);
}

void VanyxRouterService::searchPolling() {
  if (isTimeout()) {
    timeoutReport();
    return;
  }
  std::weak_ptr<VanyxRouterService> weak = weak_from_this();
  delayed_.perform(kRouterServiceCheckKey, secondsToDuration(kPollInterval), [weak] {
    if (auto self = weak.lock()) self->searchPolling();
  });
}

void VanyxRouterService::timeoutReport() { reportUnanswered(routerServiceTimeoutError()); }

void VanyxRouterService::reportUnanswered(const VanyxError& error) {
  phaseOwed_ = false;
  auto owner = activator();
  auto delegate = owner ? owner->delegate() : nullptr;
  if (!delegate) return;
  if (isScaned_) {
    delegate->broadbandActivatorConfigConnectType(*owner, error);
  } else {
    delegate->broadbandActivatorSupportConnectTypes(*owner, Value(), error);
  }
}

void VanyxRouterService::endAtSessionEnd() {
  // Synchronous: sign-out answers after the run's last report.
  vanyxsdk_dispatch_sync_on_main_thread([this] {
    // A set-up started after a stop still checks its limit: it ends here too.
    if (!isRunning_ && !phaseOwed_) return;
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxRouterService : the user signed out");
    const bool owed = phaseOwed_;
    stopConfigRouter();
    if (owed) reportUnanswered(vanyxsdk_signedOutError());
  });
}

// The channel calls its delegates on its own queue; the service's state and its delegate live on the main
// queue, so each frame hops there first.
void VanyxRouterService::socketDidReceiveUdpData(VanyxSmartSocketChannel& /*channel*/,
                                                 const VanyxSmartSocketReadModel& model) {
  bool known = false;
  for (int32_t type : kRouterServiceBroadcastTypes) known = known || model.type == type;
  if (!known || !model.body.is_object()) return;
  std::weak_ptr<VanyxRouterService> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, body = model.body] {
    auto self = weak.lock();
    // A broadcast heard before a stop is not reported after it.
    if (!self || !self->isRunning_) return;
    const bool inactive =
        body.contains("active") && body["active"].is_number() && vanyxsdk_toInt(body["active"]) == 0;
    const bool hasToken = body.contains("token") && vanyxsdk_toBool(body["token"]);
    if (!inactive || !hasToken) return;
    VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxSmartActivator Find Router");
    self->isScaned_ = true;
    auto extend = body.find("extend");
    if (extend == body.end() || !extend->is_object()) return;
    auto gwType = extend->find("gwType");
    if (gwType == extend->end() || *gwType != "router") return;
    const std::string gwId = body.contains("gwId") ? vanyxsdk_toString(body["gwId"]) : "";
    if (routerServiceChannel().hasTcpClientWithDevId(gwId)) return;
    auto owner = self->activator();
    if (auto delegate = owner ? owner->delegate() : nullptr) delegate->broadbandActivatorDidFindDeviceInfo(*owner, body);
  });
}

void VanyxRouterService::socketDidReceiveTcpData(VanyxSmartSocketChannel& /*channel*/,
                                                 const VanyxSmartSocketReadModel& model, long /*tag*/,
                                                 const std::string& devId) {
  if (model.type != kVanyxLanTypeRouterBroadband) return;
  std::weak_ptr<VanyxRouterService> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, body = model.body, devId] {
    auto self = weak.lock();
    // Only the router this service talks to may end its phase: another device's frame is not its answer.
    if (!self || devId.empty() || devId != self->routerDevId_) return;
    self->handleAnswer(body);
  });
}

void VanyxRouterService::handleAnswer(const Value& body) {
  auto answer = vanyxsdk_routerAnswerFromBody(body);
  // An answer that arrived before a stop is not reported after it.
  if (!answer || !isRunning_) return;
  delayed_.cancelAll();
  phaseOwed_ = false;
  if (answer->error) {
    VANYX_LOGE(kVanyxActivatorCoreKitModule, " --- query broadbandConnType failure {}", answer->error->code);
  }
  auto owner = activator();
  auto delegate = owner ? owner->delegate() : nullptr;
  if (!delegate) return;
  if (answer->kind == VanyxRouterAnswer::Kind::ConnectTypes) {
    delegate->broadbandActivatorSupportConnectTypes(*owner, answer->success ? answer->connectTypes : Value(),
                                                    answer->error);
  } else {
    delegate->broadbandActivatorConfigConnectType(*owner, answer->error);
  }
}

void VanyxRouterService::stopConfigRouter() {
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxRouterService : stop ConfigWiFi");
  isRunning_ = false;
  phaseOwed_ = false;
  delayed_.cancelAll();
  resends_.cancelAll();
  routerServiceChannel().removeDelegate(shared_from_this());
  // Only the sessions opened here: the channel also holds the sessions of the user's paired devices.
  for (const auto& devId : openedClients_) routerServiceChannel().closeTcpClientWithDevId(devId);
  openedClients_.clear();
}

}  // namespace vanyx
