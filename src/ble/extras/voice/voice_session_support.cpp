#include "ble/extras/voice/voice_session_support.h"

#include <deque>
#include <map>
#include <mutex>

#include "ble/frame/ble_utils.h"
#include "ble/frame/voice/voice_frame_decoder.h"
#include "ble/frame/voice/voice_frame_encoder.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

std::shared_ptr<VanyxBLEConfigProtocol> voiceConfigOf(const VanyxBLEDevicePtr& device) {
  return device ? device->configManager() : nullptr;
}

// The session command of a reply-carrying frame; the reply reaches `onReply` on the main queue.
void voiceSendWithReply(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& payload, double timeout,
                        std::function<void(const Bytes&)> onReply, VanyxFailureError failure) {
  auto config = voiceConfigOf(device);
  if (!config) {
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(kVanyxBLEVoiceNoSession));
    return;
  }
  // By length only: an alarm clock carries the digest of the device's authorization token.
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "voice send type {}: {} bytes", type, payload.size());
  config->publishCommandWithDeviceInfo(device, type, payload, timeout, true, std::move(onReply),
                                       [failure](const VanyxError& error) { vanyxBLEVoiceFail(failure, error); });
}

// The rule of the alarm clock and common command replies.
void voiceResultReply(const VanyxBLEVoiceResultReply& reply, const VanyxSuccessHandler& success,
                      const VanyxFailureError& failure) {
  if (reply.succeeded()) {
    vanyxBLEVoiceSucceed(success);
  } else {
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(kVanyxBLEVoiceResponseFailed));
  }
}

// The segmented sends of each device, one at a time: sub-packets of two sends on one link would interleave
// and the device would put the cards together in the wrong order (or not at all).
struct VoiceSegmentedSend {
  VanyxBLEDevicePtr device;
  uint64_t type = 0;
  Bytes payload;
  VanyxSuccessHandler success;
  VanyxFailureError failure;
};

struct VoiceSegmentedQueues {
  std::mutex mutex;
  std::map<std::string, std::deque<VoiceSegmentedSend>> waiting;  // by device uuid; present while one is sent
};

VoiceSegmentedQueues& voiceSegmentedQueues() {
  static NeverDestroyed<VoiceSegmentedQueues> queues;
  return *queues;
}

void voiceStartSegmented(const std::string& key, VoiceSegmentedSend send);

// The send of `key` ended: the next one waiting for that device starts.
void voiceSegmentedEnded(const std::string& key) {
  auto& queues = voiceSegmentedQueues();
  std::optional<VoiceSegmentedSend> next;
  {
    std::lock_guard lock(queues.mutex);
    auto it = queues.waiting.find(key);
    if (it == queues.waiting.end()) return;
    if (it->second.empty()) {
      queues.waiting.erase(it);
      return;
    }
    next = std::move(it->second.front());
    it->second.pop_front();
  }
  voiceStartSegmented(key, std::move(*next));
}

void voiceStartSegmented(const std::string& key, VoiceSegmentedSend send) {
  const auto size = static_cast<int64_t>(send.device->fields().packetMaxSize());
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "voice segmented send type {}: {} bytes in packets of {}", send.type,
             send.payload.size(), size);
  auto ended = std::make_shared<std::once_flag>();
  auto end = [key, ended] { std::call_once(*ended, [&] { voiceSegmentedEnded(key); }); };
  VanyxBLEUtils::sendDeviceActiveInfo(
      send.device, send.payload, size, send.type,
      [end, success = std::move(send.success)] {
        end();
        if (success) success();
      },
      [end, failure = std::move(send.failure)](const VanyxError& error) {
        end();
        if (failure) failure(error);
      });
}

}  // namespace

void vanyxBLEVoiceResetSegmentedSends() {
  auto& queues = voiceSegmentedQueues();
  std::lock_guard lock(queues.mutex);
  queues.waiting.clear();
}

VanyxError vanyxBLEVoiceError(std::string_view message) {
  VanyxError error = vanyxsdk_errorWithErrorCode(-1, message);
  error.code = -1;
  return error;
}

VanyxBLEDevicePtr vanyxBLEVoiceSessionOfDevice(const std::string& devId) {
  if (devId.empty()) return nullptr;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model) return nullptr;
  return VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
}

void vanyxBLEVoiceSucceed(const VanyxSuccessHandler& success) {
  if (success) vanyxsdk_dispatch_async_on_main_thread(success);
}

void vanyxBLEVoiceFail(const VanyxFailureError& failure, const VanyxError& error) {
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
}

void vanyxBLEVoiceSendControl(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& payload,
                              std::string_view what) {
  auto config = voiceConfigOf(device);
  const std::string label(what);
  if (!config) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "voice {} not sent: no session", label);
    return;
  }
  config->publishCommandWithDeviceInfo(
      device, type, payload, 0, false,
      [label, payload](const Bytes&) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "voice {} data : {}", label, vanyxsdk_hexString(payload));
      },
      [label](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "voice {} error description : {}", label, error.message);
      });
}

void vanyxBLEVoiceSendSegmented(const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& payload,
                                VanyxSuccessHandler success, VanyxFailureError failure) {
  if (!voiceConfigOf(device)) {
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(kVanyxBLEVoiceNoSession));
    return;
  }
  const std::string key = device->uuid();
  VoiceSegmentedSend send{device, type, payload, std::move(success), std::move(failure)};
  {
    auto& queues = voiceSegmentedQueues();
    std::lock_guard lock(queues.mutex);
    auto [it, first] = queues.waiting.try_emplace(key);
    if (!first) {
      it->second.push_back(std::move(send));
      return;
    }
  }
  voiceStartSegmented(key, std::move(send));
}

void vanyxBLEVoiceSendAlarm(const VanyxBLEDevicePtr& device, const VanyxBLEAudioAlarmClockModel& model,
                            VanyxSuccessHandler success, VanyxFailureError failure) {
  std::string refusal;
  const auto payload = vanyxBLEVoiceAlarmClock(model, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "voice alarm clock refused: {}", refusal);
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(refusal));
    return;
  }
  voiceSendWithReply(
      device, kVanyxBLEVoiceAlarmType, *payload, kVanyxBLEVoiceReplyTimeout,
      [success, failure](const Bytes& reply) { voiceResultReply(vanyxBLEDecodeVoiceAlarmReply(reply), success, failure); },
      failure);
}

void vanyxBLEVoiceSendCommon(const VanyxBLEDevicePtr& device, int64_t command, const std::optional<Bytes>& content,
                             VanyxSuccessHandler success, VanyxFailureError failure) {
  std::string refusal;
  const auto payload = vanyxBLEVoiceCommonCommand(command, content, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "voice common command refused: {}", refusal);
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(refusal));
    return;
  }
  voiceSendWithReply(
      device, kVanyxBLEVoiceCommonType, *payload, kVanyxBLEVoiceReplyTimeout,
      [success, failure](const Bytes& reply) { voiceResultReply(vanyxBLEDecodeVoiceCommonReply(reply), success, failure); },
      failure);
}

// ---- token requests ----

struct VanyxBLEVoiceTokenRequests::Open {
  uint64_t id = 0;
  std::string key;
  uint64_t type = 0;
  VanyxBLEAudioTokenSuccess success;
  VanyxFailureError failure;
  std::shared_ptr<VanyxBLEAudioVoiceTokenModel> tokenModel;
  TimerHandle deadline;
};

std::shared_ptr<VanyxBLEVoiceTokenRequests> VanyxBLEVoiceTokenRequests::create(bool keyedByUuid, std::string logTag) {
  return std::shared_ptr<VanyxBLEVoiceTokenRequests>(new VanyxBLEVoiceTokenRequests(keyedByUuid, std::move(logTag)));
}

void VanyxBLEVoiceTokenRequests::request(const VanyxBLEDevicePtr& device, const std::string& key, uint64_t tokenType,
                                         VanyxBLEAudioTokenSuccess success, VanyxFailureError failure) {
  std::string refusal;
  const auto payload = vanyxBLEVoiceTokenRequest(tokenType, &refusal);
  if (!payload) {
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(refusal));
    return;
  }
  if (!voiceConfigOf(device)) {
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(kVanyxBLEVoiceNoSession));
    return;
  }
  auto open = std::make_shared<Open>();
  open->key = key;
  open->type = tokenType;
  open->success = std::move(success);
  open->failure = std::move(failure);
  {
    std::lock_guard lock(mutex_);
    open->id = ++nextId_;
    open_[open->id] = open;
  }
  // The deadline holds its owner (an entity the app let go still ends its requests).
  auto self = shared_from_this();
  auto deadline = mainQueue()->after(secondsToDuration(kVanyxBLEVoiceTokenTimeout), [self, open] {
    if (!self->end(open)) return;
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} token request of {} timed out", self->logTag_, open->key);
    vanyxBLEVoiceFail(open->failure, vanyxBLEVoiceError(kVanyxBLEVoiceTokenTimeOut));
  });
  {
    std::lock_guard lock(mutex_);
    if (open_.count(open->id)) {
      open->deadline = deadline;
    } else {
      deadline.cancel();
    }
  }
  auto config = voiceConfigOf(device);
  // The session drops the command a little after the deadline, so a late reply to it never completes a
  // later request of the same type.
  config->publishCommandWithDeviceInfo(
      device, kVanyxBLEVoiceTokenRequestType, *payload, kVanyxBLEVoiceTokenTimeout + 1, true,
      [self, open](const Bytes& reply) { self->onReply(open, reply); },
      [self, open](const VanyxError& error) {
        if (self->end(open)) vanyxBLEVoiceFail(open->failure, error);
      });
}

void VanyxBLEVoiceTokenRequests::onReply(const std::shared_ptr<Open>& open, const Bytes& reply) {
  const auto decoded = vanyxBLEDecodeVoiceTokenReply(reply);
  auto model = std::make_shared<VanyxBLEAudioVoiceTokenModel>();
  model->setType(open->type);
  model->setMd5Token(decoded.md5Token);
  open->tokenModel = model;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} token reply of {}: status {}", logTag_, open->key, decoded.status);
  switch (decoded.status) {
    case 0:
      if (open->type == 0) {
        if (end(open) && open->success) {
          vanyxsdk_dispatch_async_on_main_thread([success = open->success, model] { success(model); });
        }
      } else if (open->type == 1) {
        queue(open);
      }
      // Another requested type with status 0 has no outcome of its own: its deadline ends it.
      return;
    case 1:
      if (end(open)) vanyxBLEVoiceFail(open->failure, vanyxBLEVoiceError(kVanyxBLEVoiceNoToken));
      return;
    default:
      if (end(open)) vanyxBLEVoiceFail(open->failure, vanyxBLEVoiceError(kVanyxBLEVoiceResponseFailed));
      return;
  }
}

void VanyxBLEVoiceTokenRequests::queue(const std::shared_ptr<Open>& open) {
  auto entry = std::make_shared<VanyxBLEAudioAuthorizationTokenModel>();
  (keyedByUuid_ ? entry->uuid : entry->deviceId) = open->key;
  entry->type = open->type;
  entry->tokenModel = open->tokenModel;
  entry->successBlock = open->success;
  entry->failureBlock = open->failure;
  std::lock_guard lock(mutex_);
  if (!open_.count(open->id)) return;
  store_[open->key].push_back(Entry{open->id, entry});
}

bool VanyxBLEVoiceTokenRequests::end(const std::shared_ptr<Open>& open) {
  TimerHandle deadline;
  {
    std::lock_guard lock(mutex_);
    if (open_.erase(open->id) == 0) return false;
    if (auto it = store_.find(open->key); it != store_.end()) {
      std::erase_if(it->second, [&](const Entry& e) { return e.id == open->id; });
      if (it->second.empty()) store_.erase(it);
    }
    deadline = std::move(open->deadline);
  }
  deadline.cancel();
  return true;
}

void VanyxBLEVoiceTokenRequests::tokenReported(const std::string& key, const std::string& token) {
  auto entry = takeToken(key);
  if (!entry) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} token report of {} completes no request", logTag_, key);
    return;
  }
  if (!entry->tokenModel) entry->tokenModel = std::make_shared<VanyxBLEAudioVoiceTokenModel>();
  entry->tokenModel->setToken(token);
  if (entry->successBlock) {
    vanyxsdk_dispatch_async_on_main_thread([success = entry->successBlock, model = entry->tokenModel] { success(model); });
  }
}

void VanyxBLEVoiceTokenRequests::addToken(const std::string& key, uint64_t type,
                                          std::shared_ptr<VanyxBLEAudioVoiceTokenModel> tokenModel,
                                          VanyxBLEAudioTokenSuccess success, VanyxFailureError failure) {
  auto entry = std::make_shared<VanyxBLEAudioAuthorizationTokenModel>();
  (keyedByUuid_ ? entry->uuid : entry->deviceId) = key;
  entry->type = type;
  entry->tokenModel = std::move(tokenModel);
  entry->successBlock = std::move(success);
  entry->failureBlock = std::move(failure);
  std::lock_guard lock(mutex_);
  store_[key].push_back(Entry{0, std::move(entry)});
}

std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> VanyxBLEVoiceTokenRequests::takeToken(const std::string& key) {
  TimerHandle deadline;
  std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> model;
  {
    std::lock_guard lock(mutex_);
    auto it = store_.find(key);
    if (it == store_.end() || it->second.empty()) return nullptr;
    Entry entry = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) store_.erase(it);
    if (auto o = open_.find(entry.id); o != open_.end()) {
      deadline = std::move(o->second->deadline);
      open_.erase(o);
    }
    model = std::move(entry.model);
  }
  deadline.cancel();
  return model;
}

void VanyxBLEVoiceTokenRequests::removeToken(const std::string& key) { takeToken(key); }

size_t VanyxBLEVoiceTokenRequests::pendingCount(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = store_.find(key);
  return it == store_.end() ? 0 : it->second.size();
}

void VanyxBLEVoiceTokenRequests::reset() {
  std::map<uint64_t, std::shared_ptr<Open>> open;
  {
    std::lock_guard lock(mutex_);
    store_.clear();
    open.swap(open_);
  }
  for (auto& [id, o] : open) o->deadline.cancel();
}

}  // namespace vanyx
