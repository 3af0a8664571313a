#include "ble/extras/voice/smart_ble_audio_manager.h"

#include <atomic>

#include "ble/frame/data_manager.h"
#include "ble/frame/voice/voice_frame_decoder.h"
#include "ble/frame/voice/voice_frame_encoder.h"
#include "ble/session/status_service.h"
#include "ble/report/config_package_notify_handler.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

struct AudioManagerFrame {
  std::string uuid;
  Bytes data;
};

AudioManagerFrame audioManagerFrameOf(const Notification& n) {
  AudioManagerFrame frame;
  if (!n.object.is_object()) return frame;
  frame.uuid = n.object.value("uuid", "");
  const auto it = n.object.find("data");
  if (it == n.object.end()) return frame;
  if (it->is_binary()) {
    frame.data.assign(it->get_binary().begin(), it->get_binary().end());
  } else if (it->is_string()) {
    frame.data = vanyxsdk_dataFromHexString(it->get<std::string>());
  }
  return frame;
}

VanyxBLEDevicePtr audioManagerSession(const std::string& uuid) {
  if (uuid.empty()) return nullptr;
  return VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
}

}  // namespace

namespace {
std::atomic<bool> gAudioManagerMade{false};
}  // namespace

VanyxSmartBLEAudioManager& VanyxSmartBLEAudioManager::sharedInstance() {
  static NeverDestroyed<VanyxSmartBLEAudioManager> shared;
  gAudioManagerMade = true;
  return *shared;
}

bool VanyxSmartBLEAudioManager::exists() { return gAudioManagerMade.load(); }

VanyxSmartBLEAudioManager::VanyxSmartBLEAudioManager()
    : tokens_(VanyxBLEVoiceTokenRequests::create(true, "VanyxSmartBLEAudioManager")) {
  auto& center = NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(std::string(kNotificationBLEAudioVoiceControl),
                                          [this](const Notification& n) { voiceControlNotification(n); }));
  observers_.push_back(center.addObserver(std::string(kNotificationBLEAudioSendData),
                                          [this](const Notification& n) { voiceSendNotification(n); }));
  observers_.push_back(center.addObserver(std::string(kNotificationBLEAudioReportToken),
                                          [this](const Notification& n) { reportTokenNotification(n); }));
}

std::shared_ptr<VanyxSmartBLEAudioManagerDelegate> VanyxSmartBLEAudioManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxSmartBLEAudioManager::setDelegate(std::weak_ptr<VanyxSmartBLEAudioManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::optional<std::string> VanyxSmartBLEAudioManager::currentDialogId() const {
  std::lock_guard lock(mutex_);
  return currentDialogId_;
}

Bytes VanyxSmartBLEAudioManager::getBaseVoiceControlData(uint64_t kind) { return vanyxBLEVoiceControlHeader(kind); }

// ---- handlers ----

void VanyxSmartBLEAudioManager::voiceControlNotification(const Notification& notification) {
  const auto frame = audioManagerFrameOf(notification);
  const auto control = vanyxBLEDecodeVoiceControl(frame.data);
  auto delegate = this->delegate();
  switch (control.code) {
    case kVanyxBLEVoiceStart: {
      auto model = std::make_shared<VanyxSmartBLEAudioStartModel>();
      model->audioFormat = control.audioFormat;
      model->audioProfile = control.audioProfile;
      model->isSuppressEarcon = control.isSuppressEarcon;
      model->dialogId = control.dialogId.value_or("0");
      model->isPlayVoice = control.isPlayVoice;
      model->uuid = frame.uuid;
      {
        std::lock_guard lock(mutex_);
        currentDialogId_ = model->dialogId;
      }
      if (auto device = audioManagerSession(frame.uuid)) {
        const auto size = static_cast<uint64_t>(control.packetMaxSize);
        device->updateFields([size](VanyxBLEDeviceFields& f) { f.storedPacketMaxSize = size; });
      }
      if (delegate) delegate->audioStartSpeech(model);
      return;
    }
    case kVanyxBLEVoiceProvide: {
      auto model = std::make_shared<VanyxSmartBLEAudioProvideModel>();
      model->audioFormat = control.audioFormat;
      model->audioProfile = control.audioProfile;
      model->dialogId = control.dialogId.value_or("0");
      model->uuid = frame.uuid;
      if (delegate) delegate->audioProvideSpeech(model);
      return;
    }
    case kVanyxBLEVoiceEndpoint:
      VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager endpoint dialogId : {}",
                 control.dialogId.value_or("0"));
      return;
    case kVanyxBLEVoiceStop: {
      if (control.ackFlag != 0) return;
      const std::string dialogId = control.dialogId.value_or("0");
      VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager stop dialogId : {}, errorCode : {}, data : {}",
                 dialogId, control.errorCode, vanyxsdk_hexString(frame.data));
      // Acknowledged before the app hears of it, as the audio frames are.
      vanyxBLEVoiceSendControl(audioManagerSession(frame.uuid), kVanyxBLEVoiceControlType,
                               vanyxBLEVoiceStopAck(control.dialogIdBits.value_or(0)), "stop acknowledgement");
      if (delegate) delegate->audioStopSpeech(dialogId, frame.uuid, control.errorCode);
      return;
    }
    default:
      return;
  }
}

void VanyxSmartBLEAudioManager::voiceSendNotification(const Notification& notification) {
  const auto frame = audioManagerFrameOf(notification);
  const auto audio = vanyxBLEDecodeVoiceAudio(frame.data);
  if (audio.wantsAck) {
    vanyxBLEVoiceSendControl(audioManagerSession(frame.uuid), kVanyxBLEVoiceAudioType,
                             vanyxBLEVoiceAudioAck(frame.data), "audio acknowledgement");
  }
  if (frame.data.size() < 7) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager ==> data length wrong!!!");
    return;
  }
  if (!audio.audio) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager ==> audio shorter than its length");
    return;
  }
  if (auto delegate = this->delegate()) delegate->audioData(*audio.audio, frame.uuid, audio.audioFormat);
}

std::shared_ptr<VanyxBLEDataManager> VanyxSmartBLEAudioManager::dataManagerOf(const std::string& uuid) {
  std::lock_guard lock(mutex_);
  auto& slot = dataManagerDic_[uuid];
  if (!slot) slot = std::make_shared<VanyxBLEDataManager>();
  return slot;
}

void VanyxSmartBLEAudioManager::reportTokenNotification(const Notification& notification) {
  const auto frame = audioManagerFrameOf(notification);
  auto device = audioManagerSession(frame.uuid);
  if (!device) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager token report without a session dropped");
    return;
  }
  const std::string uuid = device->fields().uuid;
  auto tokens = tokens_;
  dataManagerOf(uuid)->handleNotifyData(
      frame.data, device, kVanyxBLEVoiceTokenReportType, [tokens, uuid](const std::optional<Bytes>& whole) {
        if (!whole) return;
        const auto report = vanyxBLEDecodeVoiceTokenReport(*whole);
        if (!report.token) return;
        tokens->tokenReported(uuid, *report.token);
      });
}

// ---- control ----

void VanyxSmartBLEAudioManager::publishAudioStartSpeech(int64_t ackState, const std::string& uuid,
                                                       const std::optional<std::string>& dialogId) {
  const auto current = currentDialogId();
  if (!dialogId || !current || *dialogId != *current) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "<VanyxSmartBLECoreKit> --- Alex --- DialogId is different");
    return;
  }
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "<VanyxSmartBLECoreKit> --- Alex --- DialogId is the same");
  std::string refusal;
  auto payload = vanyxBLEVoiceStartAck(dialogId, ackState, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "start acknowledgement refused: {}", refusal);
    return;
  }
  vanyxBLEVoiceSendControl(audioManagerSession(uuid), kVanyxBLEVoiceControlType, *payload, "publishAudioStartSpeech");
}

void VanyxSmartBLEAudioManager::publishAudioProvideSpeech(const std::string& uuid,
                                                         const std::optional<std::string>& dialogId) {
  vanyxBLEVoiceSendControl(audioManagerSession(uuid), kVanyxBLEVoiceControlType, vanyxBLEVoiceProvide(dialogId),
                           "publishAudioProvideSpeech");
}

void VanyxSmartBLEAudioManager::publishAudioSpeechState(int64_t state, const std::string& uuid) {
  std::string refusal;
  auto payload = vanyxBLEVoiceSpeechState(state, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "speech state refused: {}", refusal);
    return;
  }
  vanyxBLEVoiceSendControl(audioManagerSession(uuid), kVanyxBLEVoiceControlType, *payload, "publishAudioSpeechState");
}

void VanyxSmartBLEAudioManager::publishAudioEndpoint(const std::string& uuid, const std::optional<std::string>& dialogId) {
  vanyxBLEVoiceSendControl(audioManagerSession(uuid), kVanyxBLEVoiceControlType, vanyxBLEVoiceEndpoint(dialogId),
                           "publishAudioEndpoint");
}

void VanyxSmartBLEAudioManager::publishAudioStopSpeech(int64_t errorCode, const std::string& uuid,
                                                      const std::optional<std::string>& dialogId) {
  std::string refusal;
  auto payload = vanyxBLEVoiceStop(errorCode, dialogId, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "stop refused: {}", refusal);
    return;
  }
  vanyxBLEVoiceSendControl(audioManagerSession(uuid), kVanyxBLEVoiceControlType, *payload, "publishAudioStopSpeech");
}

void VanyxSmartBLEAudioManager::publishAudioResult(const VanyxBLEAudioResult& result, uint64_t type,
                                                   const std::string& uuid) {
  if (uuid.empty() || std::holds_alternative<std::monostate>(result)) return;
  std::string refusal;
  auto card = vanyxBLEVoiceResultCard(type, result, &refusal);
  if (!card) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "result card dropped: {}", refusal);
    return;
  }
  auto device = audioManagerSession(uuid);
  if (!device) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "result card not sent: no session");
    return;
  }
  const std::string hex = vanyxsdk_hexString(*card);
  vanyxBLEVoiceSendSegmented(
      device, kVanyxBLEVoiceResultType, *card,
      [hex] { VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager publishAudioResult : {}", hex); },
      [](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager publishAudioResult error : {}", error.message);
      });
}

void VanyxSmartBLEAudioManager::publishAudioMD5Token(const std::string& md5, const std::string& token,
                                                     const std::string& uuid) {
  std::string refusal;
  auto payload = vanyxBLEVoiceMD5Token(md5, token, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "MD5 token refused: {}", refusal);
    return;
  }
  auto device = audioManagerSession(uuid);
  if (!device) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "MD5 token not sent: no session");
    return;
  }
  vanyxBLEVoiceSendSegmented(
      device, kVanyxBLEVoiceMD5TokenType, *payload,
      [] { VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager MD5 token sent"); },
      [](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxSmartBLEAudioManager MD5 token error : {}", error.message);
      });
}

// ---- with a reply ----

void VanyxSmartBLEAudioManager::setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model,
                                                                 const std::string& uuid, VanyxSuccessHandler success,
                                                                 VanyxFailureError failure) {
  vanyxBLEVoiceSendAlarm(audioManagerSession(uuid), model, std::move(success), std::move(failure));
}

void VanyxSmartBLEAudioManager::getAudioVoiceAuthorizationToken(uint64_t type, const std::string& uuid,
                                                                VanyxBLEAudioTokenSuccess success,
                                                                VanyxFailureError failure) {
  tokens_->request(audioManagerSession(uuid), uuid, type, std::move(success), std::move(failure));
}

void VanyxSmartBLEAudioManager::publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content,
                                                      const std::string& uuid, VanyxSuccessHandler success,
                                                      VanyxFailureError failure) {
  vanyxBLEVoiceSendCommon(audioManagerSession(uuid), command, content, std::move(success), std::move(failure));
}

void VanyxSmartBLEAudioManager::clearAuthorizationToken(const std::string& uuid, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  publishAudioCommonCmd(kVanyxBLEVoiceCommonClearToken, std::nullopt, uuid, std::move(success), std::move(failure));
}

void VanyxSmartBLEAudioManager::setNotificationStatus(int64_t status, bool isPermanentVision, bool isPlayAudio,
                                                      const std::string& uuid, VanyxSuccessHandler success,
                                                      VanyxFailureError failure) {
  std::string refusal;
  auto content = vanyxBLEVoiceNotificationStatusContent(status, isPermanentVision, isPlayAudio, &refusal);
  if (!content) {
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(refusal));
    return;
  }
  publishAudioCommonCmd(kVanyxBLEVoiceCommonNotificationStatus, content, uuid, std::move(success), std::move(failure));
}

// ---- store ----

void VanyxSmartBLEAudioManager::addTokenWithUUID(const std::string& uuid, uint64_t type,
                                                 std::shared_ptr<VanyxBLEAudioVoiceTokenModel> token,
                                                 VanyxBLEAudioTokenSuccess success, VanyxFailureError failure) {
  tokens_->addToken(uuid, type, std::move(token), std::move(success), std::move(failure));
}

std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> VanyxSmartBLEAudioManager::getTokenWithUUID(const std::string& uuid) {
  return tokens_->takeToken(uuid);
}

void VanyxSmartBLEAudioManager::removeTokenWithUUID(const std::string& uuid) { tokens_->removeToken(uuid); }

size_t VanyxSmartBLEAudioManager::pendingTokenCount(const std::string& uuid) const { return tokens_->pendingCount(uuid); }

void VanyxSmartBLEAudioManager::resetForTesting() {
  tokens_->reset();
  std::lock_guard lock(mutex_);
  delegate_.reset();
  currentDialogId_.reset();
  dataManagerDic_.clear();
}

}  // namespace vanyx
