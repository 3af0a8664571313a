#include "mqtt/relay/qel_net_channel.h"

#include <algorithm>

#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/gcd_timer.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "device_model/cache/device_utils.h"
#include "mqtt/relay/cloud_net_service.h"

namespace vanyx {

namespace {

constexpr size_t kQelNetAnsweredMemory = 256;
constexpr int64_t kQelNetResultRefused = 1;

VanyxError qelNetError(int64_t code, std::string message) {
  return VanyxError(std::string(kVanyxErrorDomain), code, std::move(message));
}

bool isMissingSender(const std::optional<std::string>& from) { return !from || from->empty() || *from == "null"; }

// Runs `task` on the main queue: at once when already there.
void onQelNetMain(Task task) {
  if (mainQueue()->isCurrent()) {
    task();
  } else {
    mainQueue()->async(std::move(task));
  }
}

Value qelNetItems(const VanyxQelNetMessageModel& message) {
  return message.data && message.data->is_array() ? *message.data : Value::array();
}

}  // namespace

// One command through the relay: one request per phone, one completion for all of them.
struct VanyxSmartQelNetChannel::RelayPublishOperation {
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  size_t outstanding = 0;
  bool done = false;

  void requestSucceeded() {
    if (done) return;
    done = true;
    if (success) success();
  }
  void requestFailed(const VanyxError& error) {
    if (done) return;
    if (outstanding > 0) --outstanding;
    if (outstanding > 0) return;
    done = true;
    if (failure) failure(error);
  }
};

VanyxSmartQelNetChannel& VanyxSmartQelNetChannel::sharedInstance() {
  static NeverDestroyed<VanyxSmartQelNetChannel> instance;
  return *instance;
}

VanyxSmartQelNetChannel::VanyxSmartQelNetChannel()
    : manager_([] { VanyxSmartQelNetChannel::sharedInstance().sendMasterHeartBeat(); }) {}

std::optional<VanyxSmartQelNetConfig> VanyxSmartQelNetChannel::config() const { return config_; }

void VanyxSmartQelNetChannel::setMqttChannelForTesting(VanyxSmartMQTTChannel* channel) { mqttChannel_ = channel; }

void VanyxSmartQelNetChannel::setupWithConfig(const VanyxSmartQelNetConfig& config) {
  // A new home or key must not be announced on the previous home's topic or under its key.
  if (config_ && cloudService_ && !(*config_ == config)) closeCloudService();
  config_ = config;
}

void VanyxSmartQelNetChannel::registerCloud() {
  if (!config_) return;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] Qel Net Cloud Service Start:{}", config_->clientId);
  if (!assembler_ || assembler_->clientId() != config_->clientId) {
    // The replay windows survive a restart of the app: a frame recorded before it stays refused after it.
    assembler_ = std::make_unique<VanyxAssemblyMessageHelper>(config_->clientId, true);
  }
  if (!cloudService_) cloudService_ = VanyxCloudNetService::create(*config_, mqttChannel_);
  cloudService_->setDataRecvSuccessBlock([](const std::optional<VanyxQelNetMessageModel>& message) {
    auto& channel = VanyxSmartQelNetChannel::sharedInstance();
    channel.isCloud_ = true;
    channel.handlerReceiveResponse(message);
  });
  if (!timer_) {
    timer_ = VanyxGCDTimer::scheduledTimerWithTimeInterval(kCheckInterval, true, mainQueue(), [] {
      VanyxSmartQelNetChannel::sharedInstance().timeoutChecker();
    });
  }
  isCloud_ = true;
  synchronousOnlineStatus();
}

bool VanyxSmartQelNetChannel::hasQelCloudOnlineWithDevId(const std::string& devId) const {
  return manager_.containWithDevId(devId, true);
}

void VanyxSmartQelNetChannel::addDelegate(const std::shared_ptr<VanyxSmartQelNetChannelDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard<std::mutex> guard(delegateLock_);
  for (const auto& held : delegates_) {
    if (held.lock() == delegate) return;
  }
  delegates_.push_back(delegate);
}

void VanyxSmartQelNetChannel::removeDelegate(const VanyxSmartQelNetChannelDelegate* delegate) {
  std::lock_guard<std::mutex> guard(delegateLock_);
  std::erase_if(delegates_, [&](const auto& held) {
    auto strong = held.lock();
    return !strong || strong.get() == delegate;
  });
}

std::vector<std::shared_ptr<VanyxSmartQelNetChannelDelegate>> VanyxSmartQelNetChannel::delegates() {
  std::lock_guard<std::mutex> guard(delegateLock_);
  std::vector<std::shared_ptr<VanyxSmartQelNetChannelDelegate>> live;
  for (const auto& held : delegates_) {
    if (auto strong = held.lock()) live.push_back(std::move(strong));
  }
  return live;
}

// --- Sending -------------------------------------------------------------------------------------------

void VanyxSmartQelNetChannel::sendMessage(const VanyxQelNetMessagePtr& message) {
  if (!config_ || isMissingSender(message->from) || !cloudService_) return;
  VANYX_LOGI(kVanyxSmartKitLogModule,
             "[qel] pub protocol : {}, type: {}, target : {}, from : {}, message : {}, ext : {}, index : {}, "
             "isCloud : {}, my: {}",
             message->protocol, message->type.value_or(""), message->target.value_or(""), *message->from,
             message->data.value_or(nullptr).dump(), message->ext.value_or(nullptr).dump(), message->seq,
             isCloud_ ? 1 : 0, config_->clientId);
  if (message->target != kVanyxQelNetTargetAll && !isCloud_) return;  // the local path does no work
  const bool tracked =
      message->protocol == kVanyxQelNetProtocolReSync || message->protocol == kVanyxQelNetProtocolSendDps;
  const int64_t seq = message->seq;
  VanyxSuccessHandler confirmed;
  if (tracked) {
    confirmed = [seq] {
      auto& channel = VanyxSmartQelNetChannel::sharedInstance();
      auto it = channel.messageMap_.find(seq);
      if (it != channel.messageMap_.end()) ++it->second.count;
    };
  } else {
    confirmed = message->successBlock;
  }
  VanyxFailureError failed = [seq, tracked, failure = message->failureErrorBlock](const VanyxError& error) {
    if (!tracked) {
      if (failure) failure(error);
      return;
    }
    auto& channel = VanyxSmartQelNetChannel::sharedInstance();
    auto it = channel.messageMap_.find(seq);
    if (it == channel.messageMap_.end()) return;
    auto operation = it->second.operation;
    channel.messageMap_.erase(it);
    if (operation) operation->requestFailed(error);
  };
  cloudService_->publishGeneralMessage(message, std::move(confirmed), std::move(failed));
}

void VanyxSmartQelNetChannel::trackRequest(const VanyxQelNetMessagePtr& message,
                                           std::shared_ptr<RelayPublishOperation> operation) {
  messageMap_[message->seq] = PendingRequest{message, 0, std::move(operation)};
}

void VanyxSmartQelNetChannel::publishMessageWithDeviceId(const std::string& devId, const Value& data, bool isCloud,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  onQelNetMain([this, devId, data, isCloud, success = std::move(success), failure = std::move(failure)] {
    isCloud_ = isCloud;
    auto nodes = manager_.getNodeListWithDevId(devId, true);
    if (!config_ || !cloudService_ || !assembler_ || !isCloud || nodes.empty()) {
      if (failure) failure(qelNetError(1501, "no relay route to the device"));
      return;
    }
    auto operation = std::make_shared<RelayPublishOperation>();
    operation->success = success;
    operation->failure = failure;
    operation->outstanding = nodes.size();
    for (const auto& node : nodes) {
      auto message = assembler_->buildPublishMsgWithDps(data, node);
      trackRequest(message, operation);
      sendMessage(message);
    }
  });
}

void VanyxSmartQelNetChannel::reportMessageWithDeviceId(const std::string& /*devId*/, const Value& data,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  onQelNetMain([this, data, success = std::move(success), failure = std::move(failure)] {
    if (!assembler_) return;
    auto message = assembler_->buildReportWithDps(data);
    message->successBlock = success;
    message->failureErrorBlock = failure;
    sendMessage(message);
  });
}

void VanyxSmartQelNetChannel::sendMasterHeartBeat() {
  onQelNetMain([this] {
    if (assembler_) sendMessage(assembler_->buildMasterHeartBeart());
  });
}

void VanyxSmartQelNetChannel::replyResponse(const VanyxQelNetMessageModel& request, int64_t result) {
  sendMessage(assembler_->buildResponseWithMsg(request, *request.from, result));
}

// --- Announcements -------------------------------------------------------------------------------------

void VanyxSmartQelNetChannel::announce(const std::function<VanyxQelNetMessagePtr(const Value&)>& build) {
  if (!assembler_) return;
  for (const auto& delegate : delegates()) {
    auto entries = delegate->requireDirectlyConnectedDevice();
    if (!entries) continue;
    Value list = entries->is_array() ? *entries : Value::array();
    sendMessage(build(list));
    // This phone sends heartbeats exactly while it reaches a relay device directly. An entry that says a
    // device was lost does not count: counting it kept the heartbeat going after the last link dropped.
    const auto reached = std::count_if(list.begin(), list.end(), [](const Value& entry) {
      return entry.is_object() && vanyxsdk_toBool(entry.value("online", Value(false)));
    });
    VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] try start timer: {}", list.size());
    if (reached > 0) {
      manager_.startMasterBeatTimer();
    } else {
      manager_.stopMasterBeatTimer();
    }
  }
}

void VanyxSmartQelNetChannel::synchronousOnlineStatusWithTarget(const std::string& target) {
  announce([this, target](const Value& list) {
    return assembler_->buildMoblieOnlineStatusWithType(kVanyxQelNetTypeClearAndAdd, list, true, target);
  });
}

void VanyxSmartQelNetChannel::synchronousOnlineStatus() {
  onQelNetMain([this] { synchronousOnlineStatusWithTarget(std::string(kVanyxQelNetTargetAll)); });
}

void VanyxSmartQelNetChannel::synchronousDeviceOnlineStatus() {
  onQelNetMain([this] {
    announce([this](const Value& list) {
      return assembler_->buildMoblieOnlineStatusWithType(kVanyxQelNetTypeAdd, list, false);
    });
  });
}

void VanyxSmartQelNetChannel::syncDeviceStatusWithRespone(const VanyxQelNetMessageModel& request) {
  announce([this, &request](const Value& list) {
    auto message = assembler_->buildSyncOnlineWithDeviceInfo(list, *request.from);
    trackRequest(message, nullptr);
    return message;
  });
}

// --- Receiving -----------------------------------------------------------------------------------------

void VanyxSmartQelNetChannel::handlerReceiveResponse(const std::optional<VanyxQelNetMessageModel>& message) {
  if (!message || !config_ || config_->clientId.empty() || !assembler_ || isMissingSender(message->from)) return;
  const std::string& from = *message->from;
  const std::string target = message->target.value_or("");
  if (from == config_->clientId || (target != kVanyxQelNetTargetAll && target != config_->clientId)) {
    VANYX_LOGD(kVanyxSmartKitLogModule, "[qel] drop message");
    return;
  }
  VANYX_LOGI(kVanyxSmartKitLogModule,
             "[qel] rev protocol : {} type: {} target : {} from : {}, message : {}, ext : {}, index : {}, "
             "isCloud : {}, my: {}",
             message->protocol, message->type.value_or(""), target, from, message->data.value_or(nullptr).dump(),
             message->ext.value_or(nullptr).dump(), message->seq, isCloud_ ? 1 : 0, config_->clientId);
  // Restart against replay: a phone that numbers afresh names a new, newer session inside the sealed body,
  // and each session has its own window that no frame clears (not an announcement, not going silent or
  // offline, not our own re-registration or restart). A replayed frame is refused by the window of the
  // session it was recorded in, or as older than the sessions kept, whatever was replayed before it; a
  // restarted phone is heard at once under its new session. Only a phone on an older version, which never
  // named a session, still restarts its numbering with a full announcement: nothing but the home's key can
  // tell its restart from a replay. Once a phone named a session, a frame naming none is refused.
  const std::string session = message->session.value_or("");
  const bool restarts = session.empty() && message->protocol == kVanyxQelNetProtocolOnlineStatus &&
                        (message->type == kVanyxQelNetTypeClearAndAdd || message->type == kVanyxQelNetTypeClear);
  if (restarts) {
    assembler_->seqHelper().resetFrom(from);
    std::erase_if(answeredOrder_, [&](const AnsweredKey& key) {
      if (std::get<0>(key) != from || !std::get<1>(key).empty()) return false;
      answered_.erase(key);
      return true;
    });
  }
  if (!assembler_->seqHelper().updateSeqFrom(from, message->seq, session)) {
    // A resent request is answered again as its first copy was, and not carried out again.
    auto answered = answered_.find({from, session, message->seq});
    if (answered != answered_.end()) replyResponse(*message, answered->second);
    VANYX_LOGD(kVanyxSmartKitLogModule, "[qel] drop repeated message: {} {}", from, message->seq);
    return;
  }
  handleFresh(*message);
}

void VanyxSmartQelNetChannel::handleFresh(const VanyxQelNetMessageModel& message) {
  const std::string from = *message.from;
  const int64_t protocol = message.protocol;
  const std::string type = message.type.value_or("");
  int64_t result = 0;
  if (protocol == kVanyxQelNetProtocolOnlineStatus && type == kVanyxQelNetTypeClearAndAdd) {
    makePhoneTargetOffline(from, kVanyxQelNetTypeClearAndAdd);
    updateManagerWithResponse(message);
    Value ext = message.ext.value_or(Value::object());
    if (ext.is_object() && vanyxsdk_toBool(ext.value("need_rsp", Value(false)))) syncDeviceStatusWithRespone(message);
  } else if (protocol == kVanyxQelNetProtocolOnlineStatus && type == kVanyxQelNetTypeAdd) {
    updateManagerWithResponse(message);
  } else if (protocol == kVanyxQelNetProtocolOnlineStatus && type == kVanyxQelNetTypeClear) {
    makePhoneTargetOffline(from, kVanyxQelNetTypeClear);
    return;  // a phone that left is not heard
  } else if (protocol == kVanyxQelNetProtocolReportDps && type == kVanyxQelNetTypeReportDps) {
    if (!handleReport(message)) return;
  } else if (protocol == kVanyxQelNetProtocolHeartbeat) {
    if (manager_.getDevIdWithNodeId(from, true).empty()) {
      VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] no node dev list, need sync: {}", from);
      synchronousOnlineStatusWithTarget(from);
    }
  } else if (protocol == kVanyxQelNetProtocolResponse && type == kVanyxQelNetTypeResponse) {
    handleResponse(message);
  } else if (protocol == kVanyxQelNetProtocolReSync) {
    if (type == kVanyxQelNetTypeReSync) {
      updateManagerWithResponse(message);
      for (const auto& delegate : delegates()) {
        for (const auto& item : qelNetItems(message)) delegate->syncDevicStatusWithData(item);
      }
    }
  } else if (protocol == kVanyxQelNetProtocolSendDps) {
    if (type == kVanyxQelNetTypeSendDps) result = handleCommand(message);
  }
  if (protocol == kVanyxQelNetProtocolReSync || protocol == kVanyxQelNetProtocolSendDps) {
    const AnsweredKey key{from, message.session.value_or(""), message.seq};
    if (answered_.insert_or_assign(key, result).second) answeredOrder_.push_back(key);
    if (answeredOrder_.size() > kQelNetAnsweredMemory) {
      answered_.erase(answeredOrder_.front());
      answeredOrder_.erase(answeredOrder_.begin());
    }
    replyResponse(message, result);
  }
  manager_.addLastUpdateDateWithNodeId(from);
}

bool VanyxSmartQelNetChannel::handleReport(const VanyxQelNetMessageModel& message) {
  auto live = delegates();
  for (const auto& item : qelNetItems(message)) {
    std::string devId = item.is_object() ? vanyxsdk_toString(item.value("devId", Value())) : std::string();
    if (devId.empty()) return false;  // the whole message is refused
    bool known = std::any_of(live.begin(), live.end(), [&](const auto& d) { return d->isQelNetDevice(devId); });
    if (!known) continue;  // a device this home does not relay changes nothing
    manager_.addDevice(devId, *message.from, true);
    VanyxDeviceUtils::gatewayInfoUpdate(devId);
    VanyxDeviceUtils::deviceOnlineUpdate(devId);
    for (const auto& delegate : live) delegate->entryDidReceiveReportData(*this, item);
  }
  return true;
}

int64_t VanyxSmartQelNetChannel::handleCommand(const VanyxQelNetMessageModel& message) {
  auto items = qelNetItems(message);
  if (items.empty()) return kQelNetResultRefused;
  bool allCarriedOut = true;
  for (const auto& item : items) {
    bool carriedOut = false;
    for (const auto& delegate : delegates()) carriedOut = delegate->entryDidReceivePublishData(*this, item) || carriedOut;
    allCarriedOut = allCarriedOut && carriedOut;
  }
  return allCarriedOut ? 0 : kQelNetResultRefused;
}

void VanyxSmartQelNetChannel::handleResponse(const VanyxQelNetMessageModel& message) {
  Value ext = message.ext.value_or(Value::object());
  if (!ext.is_object() || vanyxsdk_toString(ext.value("from", Value())) != config_->clientId) return;
  auto it = messageMap_.find(vanyxsdk_toInt(ext.value("seq", Value())));
  // Only the phone a request was addressed to may answer it.
  if (it == messageMap_.end() || it->second.request->target != message.from) return;
  auto operation = it->second.operation;
  messageMap_.erase(it);
  if (!operation) return;
  if (vanyxsdk_toInt(ext.value("result", Value())) == 0) {
    operation->requestSucceeded();
  } else {
    operation->requestFailed(qelNetError(1501, "relay command refused"));
  }
}

void VanyxSmartQelNetChannel::updateManagerWithResponse(const VanyxQelNetMessageModel& message) {
  auto live = delegates();
  for (const auto& item : qelNetItems(message)) {
    if (!item.is_object()) continue;
    std::string devId = vanyxsdk_toString(item.value("devId", Value()));
    if (devId.empty()) continue;
    bool known = std::any_of(live.begin(), live.end(), [&](const auto& d) { return d->isQelNetDevice(devId); });
    if (!known) continue;
    if (vanyxsdk_toBool(item.value("online", Value(false)))) {
      manager_.addDevice(devId, *message.from, true);
    } else {
      manager_.removeNodeWithDevId(devId, true);
    }
    for (const auto& delegate : live) delegate->syncDevicStatusWithData(item);
  }
}

void VanyxSmartQelNetChannel::makePhoneTargetOffline(const std::string& nodeId, std::string_view tag) {
  auto devices = manager_.getDevIdWithNodeId(nodeId, true);
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] make nodeId: {} {} offline. [{}], my: {}", nodeId, devices.size(), tag,
             config_ ? config_->clientId : std::string());
  manager_.removeNodeId(nodeId, true);
  manager_.removeUpdateLastDateWithNodeId(nodeId);
  for (const auto& delegate : delegates()) delegate->updateOnlineWithDevice(devices);
}

// --- Time-outs and closing -----------------------------------------------------------------------------

void VanyxSmartQelNetChannel::timeoutChecker() {
  auto snapshot = messageMap_;
  for (auto& [seq, pending] : snapshot) {
    if (!messageMap_.count(seq)) continue;
    const auto& request = *pending.request;
    if (pending.count > 1) {
      VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] drop no resend protocol:{}, type:{}, seq:{}", request.protocol,
                 request.type.value_or(""), seq);
      messageMap_.erase(seq);
      if (assembler_) sendMessage(assembler_->buildTimeoutMessageWithTarget(request.target.value_or("")));
      if (pending.operation) pending.operation->requestFailed(qelNetError(1512, "timeout"));
    } else {
      VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] resend protocol:{}, type:{}, seq:{}", request.protocol,
                 request.type.value_or(""), seq);
      sendMessage(pending.request);
    }
  }
  for (const auto& nodeId : manager_.checkMasterPhoneTimeOut()) makePhoneTargetOffline(nodeId, "beat_timeout");
}

void VanyxSmartQelNetChannel::failPending(const VanyxError& error) {
  auto pending = std::move(messageMap_);
  messageMap_.clear();
  for (auto& [seq, entry] : pending) {
    if (entry.operation) entry.operation->requestFailed(error);
  }
}

void VanyxSmartQelNetChannel::closeCloudService() {
  onQelNetMain([this] { closeCloudSide(); });
}

void VanyxSmartQelNetChannel::closeCloudSide() {
  if (!config_ || !cloudService_) return;
  manager_.stopMasterBeatTimer();
  if (assembler_) {
    cloudService_->publishGeneralMessage(
        assembler_->buildMoblieOnlineStatusWithType(kVanyxQelNetTypeClear, Value::array(), false), nullptr, nullptr);
  }
  cloudService_->close();
  cloudService_.reset();
  std::string clientId = config_->clientId;
  config_.reset();
  auto devices = manager_.getAllDevicesWithisCloud(true);
  for (const auto& delegate : delegates()) delegate->updateOnlineWithDevice(devices);
  if (assembler_) assembler_->resetSeq();  // own numbering only: what others sent stays refused
  manager_.removeAllDevicesWihtIsCloud(true);
  manager_.removeAllUpdateLastDate();
  // Their numbers would collide with the renumbered messages of the next registration.
  failPending(qelNetError(1501, "relay closed"));
  if (timer_) {
    timer_->invalidate();
    timer_.reset();
  }
  VANYX_LOGI(kVanyxSmartKitLogModule, "[qel] Qel Net Cloud Service Did Close: {}", clientId);
}

size_t VanyxSmartQelNetChannel::pendingCountForTesting() const { return messageMap_.size(); }

void VanyxSmartQelNetChannel::resetForTesting() {
  closeCloudSide();
  failPending(qelNetError(1501, "relay closed"));
  config_.reset();
  assembler_.reset();
  manager_.stopMasterBeatTimer();
  manager_.removeAllDevicesWihtIsCloud(true);
  manager_.removeAllDevicesWihtIsCloud(false);
  isCloud_ = false;
  mqttChannel_ = nullptr;
  std::lock_guard<std::mutex> guard(delegateLock_);
  delegates_.clear();
}

}  // namespace vanyx
