#include "ble/extras/voice/smart_voice_entities.h"

#include "ble/extras/voice/smart_ble_manager_alexa_voice.h"
#include "ble/frame/voice/voice_frame_encoder.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"

namespace vanyx {

namespace {

void entityNotSupported(const VanyxFailureError& failure, std::string_view what) {
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "chatgpt entity: {} not supported", what);
  vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(kVanyxBLEVoiceNotSupported));
}

}  // namespace

// ---- base ----

const std::shared_ptr<VanyxBLEVoiceTokenRequests>& VanyxSmartVoiceBase::resultDic() {
  std::lock_guard lock(mutex_);
  if (!resultDic_) resultDic_ = VanyxBLEVoiceTokenRequests::create(false, "VanyxSmartVoiceAlexa");
  return resultDic_;
}

void VanyxSmartVoiceBase::publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content,
                                                const std::string& devId, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  vanyxBLEVoiceSendCommon(vanyxBLEVoiceSessionOfDevice(devId), command, content, std::move(success), std::move(failure));
}

Bytes VanyxSmartVoiceBase::getBaseVoiceControlData(uint64_t kind, uint64_t version) {
  return vanyxBLEVoiceControlHeader(kind, static_cast<uint8_t>(version));
}

std::optional<Bytes> VanyxSmartVoiceBase::AudioResultData(const VanyxSmartBLEVoiceSpeakResultModel& model) {
  return vanyxBLEVoiceResultContent(model.type, model.result);
}

void VanyxSmartVoiceBase::addTokenWithDeviceId(const std::string& devId, uint64_t type,
                                               std::shared_ptr<VanyxBLEAudioVoiceTokenModel> token,
                                               VanyxBLEAudioTokenSuccess success, VanyxFailureError failure) {
  resultDic()->addToken(devId, type, std::move(token), std::move(success), std::move(failure));
}

std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> VanyxSmartVoiceBase::getTokenWithDeviceId(const std::string& devId) {
  return resultDic()->takeToken(devId);
}

void VanyxSmartVoiceBase::sendStartAck(const VanyxSmartBLEVoiceSpeakAckModel& model, uint64_t controlType,
                                       std::string_view family) {
  if (!vanyxBLEVoiceIsCurrentDialog(model.dialogId, family)) return;
  std::string refusal;
  auto payload = vanyxBLEVoiceStartAck(model.dialogId, static_cast<int64_t>(std::min<uint64_t>(model.voiceAckState, 1u << 16)),
                                       &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "start acknowledgement refused: {}", refusal);
    return;
  }
  vanyxBLEVoiceSendControl(vanyxBLEVoiceSessionOfDevice(model.deviceId), controlType, *payload, "publishAudioStartSpeech");
}

void VanyxSmartVoiceBase::sendControl(const VanyxSmartBLEVoiceModel& model, uint64_t kind, std::optional<int64_t> value,
                                      uint64_t controlType, std::string_view what) {
  std::string refusal;
  std::optional<Bytes> payload;
  switch (kind) {
    case kVanyxBLEVoiceKindProvide: payload = vanyxBLEVoiceProvide(model.dialogId); break;
    case kVanyxBLEVoiceKindEndpoint: payload = vanyxBLEVoiceEndpoint(model.dialogId); break;
    case kVanyxBLEVoiceKindSpeechState: payload = vanyxBLEVoiceSpeechState(value.value_or(0), &refusal); break;
    case kVanyxBLEVoiceKindStop: payload = vanyxBLEVoiceStop(value.value_or(0), model.dialogId, &refusal); break;
    default: break;
  }
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{} refused: {}", what, refusal);
    return;
  }
  vanyxBLEVoiceSendControl(vanyxBLEVoiceSessionOfDevice(model.deviceId), controlType, *payload, what);
}

void VanyxSmartVoiceBase::sendResult(const std::shared_ptr<VanyxSmartBLEVoiceSpeakResultModel>& model,
                                     uint64_t resultType) {
  if (!model) return;
  std::string refusal;
  auto card = vanyxBLEVoiceResultCard(model->type, model->result, &refusal);
  if (!card) {
    // A result of another class than its type is dropped without a call; a value that does not fit fails.
    const bool mismatch = (model->type == kVanyxBLEVoiceResultText && !std::holds_alternative<std::string>(model->result)) ||
                          (model->type == kVanyxBLEVoiceResultWeather &&
                           !std::holds_alternative<std::shared_ptr<VanyxBLEAudioWeatherModel>>(model->result));
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "result card not sent: {}", refusal);
    if (!mismatch) vanyxBLEVoiceFail(model->failure, vanyxBLEVoiceError(refusal));
    return;
  }
  // The sending holds the model until its outcome, as the app may let it go at once.
  vanyxBLEVoiceSendSegmented(
      vanyxBLEVoiceSessionOfDevice(model->deviceId), resultType, *card,
      [model] {
        if (model->success) model->success();
      },
      [model](const VanyxError& error) {
        if (model->failure) model->failure(error);
      });
}

// ---- first family ----

void VanyxSmartVoiceAlexa::publishAudioStartSpeech(const std::shared_ptr<VanyxSmartBLEVoiceSpeakAckModel>& model) {
  if (model) sendStartAck(*model, kVanyxBLEVoiceControlType, "Alex");
}

void VanyxSmartVoiceAlexa::publishAudioProvideSpeech(const std::shared_ptr<VanyxSmartBLEVoiceModel>& model) {
  if (model) sendControl(*model, kVanyxBLEVoiceKindProvide, std::nullopt, kVanyxBLEVoiceControlType, "publishAudioProvideSpeech");
}

void VanyxSmartVoiceAlexa::publishAudioSpeechState(const std::shared_ptr<VanyxSmartBLEVoiceSpeakStateModel>& model) {
  if (model) {
    sendControl(*model, kVanyxBLEVoiceKindSpeechState, static_cast<int64_t>(std::min<uint64_t>(model->audioState, 1u << 16)),
                kVanyxBLEVoiceControlType, "publishAudioSpeechState");
  }
}

void VanyxSmartVoiceAlexa::publishAudioEndpoint(const std::shared_ptr<VanyxSmartBLEVoiceModel>& model) {
  if (model) sendControl(*model, kVanyxBLEVoiceKindEndpoint, std::nullopt, kVanyxBLEVoiceControlType, "publishAudioEndpoint");
}

void VanyxSmartVoiceAlexa::publishAudioResult(const std::shared_ptr<VanyxSmartBLEVoiceSpeakResultModel>& model) {
  sendResult(model, kVanyxBLEVoiceResultType);
}

void VanyxSmartVoiceAlexa::publishAudioStopSpeech(const std::shared_ptr<VanyxSmartBLEVoiceStopModel>& model) {
  if (model) {
    sendControl(*model, kVanyxBLEVoiceKindStop, static_cast<int64_t>(std::min<uint64_t>(model->errorCode, 1u << 16)),
                kVanyxBLEVoiceControlType, "publishAudioStopSpeech");
  }
}

void VanyxSmartVoiceAlexa::setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model,
                                                            const std::string& devId, VanyxSuccessHandler success,
                                                            VanyxFailureError failure) {
  vanyxBLEVoiceSendAlarm(vanyxBLEVoiceSessionOfDevice(devId), model, std::move(success), std::move(failure));
}

void VanyxSmartVoiceAlexa::getAudioVoiceAuthorizationToken(uint64_t type, const std::string& devId,
                                                           VanyxBLEAudioTokenSuccess success, VanyxFailureError failure) {
  resultDic()->request(vanyxBLEVoiceSessionOfDevice(devId), devId, type, std::move(success), std::move(failure));
}

void VanyxSmartVoiceAlexa::publishAudioMD5Token(const std::string& md5, const std::string& token,
                                                const std::string& devId, VanyxSuccessHandler success,
                                                VanyxFailureError failure) {
  std::string refusal;
  auto payload = vanyxBLEVoiceMD5Token(md5, token, &refusal);
  if (!payload) {
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(refusal));
    return;
  }
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "entity MD5 token of {}: token {}", devId, vanyxsdk_redactSecret(token));
  vanyxBLEVoiceSendSegmented(vanyxBLEVoiceSessionOfDevice(devId), kVanyxBLEVoiceMD5TokenType, *payload,
                             std::move(success), std::move(failure));
}

void VanyxSmartVoiceAlexa::clearAuthorizationToken(const std::string& devId, VanyxSuccessHandler success,
                                                   VanyxFailureError failure) {
  publishAudioCommonCmd(kVanyxBLEVoiceCommonClearToken, std::nullopt, devId, std::move(success), std::move(failure));
}

void VanyxSmartVoiceAlexa::setNotificationStatus(int64_t status, bool isPermanentVision, bool isPlayAudio,
                                                 const std::string& devId, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  std::string refusal;
  auto content = vanyxBLEVoiceNotificationStatusContent(status, isPermanentVision, isPlayAudio, &refusal);
  if (!content) {
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(refusal));
    return;
  }
  publishAudioCommonCmd(kVanyxBLEVoiceCommonNotificationStatus, content, devId, std::move(success), std::move(failure));
}

void VanyxSmartVoiceAlexa::sendAlexaSuccessWithDeviceId(const std::string& devId, const std::string& token) {
  resultDic()->tokenReported(devId, token);
}

// ---- second family ----

void VanyxSmartVoiceChatGpt::publishAudioStartSpeech(const std::shared_ptr<VanyxSmartBLEVoiceSpeakAckModel>& model) {
  if (model) sendStartAck(*model, kVanyxBLEVoiceControlType2, "chatgpt");
}

void VanyxSmartVoiceChatGpt::publishAudioProvideSpeech(const std::shared_ptr<VanyxSmartBLEVoiceModel>& model) {
  if (model) sendControl(*model, kVanyxBLEVoiceKindProvide, std::nullopt, kVanyxBLEVoiceControlType2, "publishAudioProvideSpeech");
}

void VanyxSmartVoiceChatGpt::publishAudioSpeechState(const std::shared_ptr<VanyxSmartBLEVoiceSpeakStateModel>& model) {
  if (model) {
    sendControl(*model, kVanyxBLEVoiceKindSpeechState, static_cast<int64_t>(std::min<uint64_t>(model->audioState, 1u << 16)),
                kVanyxBLEVoiceControlType2, "publishAudioSpeechState");
  }
}

void VanyxSmartVoiceChatGpt::publishAudioEndpoint(const std::shared_ptr<VanyxSmartBLEVoiceModel>& model) {
  if (model) sendControl(*model, kVanyxBLEVoiceKindEndpoint, std::nullopt, kVanyxBLEVoiceControlType2, "publishAudioEndpoint");
}

void VanyxSmartVoiceChatGpt::publishAudioResult(const std::shared_ptr<VanyxSmartBLEVoiceSpeakResultModel>& model) {
  sendResult(model, kVanyxBLEVoiceResultType2);
}

void VanyxSmartVoiceChatGpt::publishAudioStopSpeech(const std::shared_ptr<VanyxSmartBLEVoiceStopModel>& model) {
  if (model) {
    sendControl(*model, kVanyxBLEVoiceKindStop, static_cast<int64_t>(std::min<uint64_t>(model->errorCode, 1u << 16)),
                kVanyxBLEVoiceControlType2, "publishAudioStopSpeech");
  }
}

void VanyxSmartVoiceChatGpt::setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel&, const std::string&,
                                                              VanyxSuccessHandler, VanyxFailureError failure) {
  entityNotSupported(failure, "alarm clock");
}

void VanyxSmartVoiceChatGpt::getAudioVoiceAuthorizationToken(uint64_t, const std::string&, VanyxBLEAudioTokenSuccess,
                                                             VanyxFailureError failure) {
  entityNotSupported(failure, "token request");
}

void VanyxSmartVoiceChatGpt::publishAudioMD5Token(const std::string&, const std::string&, const std::string&,
                                                  VanyxSuccessHandler, VanyxFailureError failure) {
  entityNotSupported(failure, "MD5 token");
}

void VanyxSmartVoiceChatGpt::clearAuthorizationToken(const std::string&, VanyxSuccessHandler, VanyxFailureError failure) {
  entityNotSupported(failure, "clear token");
}

void VanyxSmartVoiceChatGpt::setNotificationStatus(int64_t, bool, bool, const std::string&, VanyxSuccessHandler,
                                                   VanyxFailureError failure) {
  entityNotSupported(failure, "notification status");
}

}  // namespace vanyx
