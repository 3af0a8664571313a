#include "ble/extras/voice/smart_ble_manager_alexa_voice.h"

#include <fmt/format.h>

#include "ble/extras/voice/smart_voice_entities.h"
#include "ble/frame/voice/voice_frame_encoder.h"
#include "ble/manager/smart_ble_manager.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"

namespace vanyx {

bool vanyxBLEVoiceIsCurrentDialog(const std::optional<std::string>& dialogId, std::string_view family) {
  const std::string current = VanyxSmartBLEManager::sharedInstance().currentDialogId();
  const bool same = dialogId && !current.empty() && *dialogId == current;
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "<VanyxSmartBLECoreKit> --- {} --- DialogId is {}", family,
             same ? "the same" : "different");
  return same;
}

VanyxSmartBLEManagerAlexaVoice::VanyxSmartBLEManagerAlexaVoice()
    : tokens_(VanyxBLEVoiceTokenRequests::create(false, "VanyxSmartBLEManager(AlexaVoice)")) {}

std::shared_ptr<VanyxSmartVoiceBase> VanyxSmartBLEManagerAlexaVoice::buildVoiceEntityWithType(uint64_t type) {
  if (type == kVanyxBLEAudioTypeFirstFamily) return std::make_shared<VanyxSmartVoiceAlexa>();
  return std::make_shared<VanyxSmartVoiceChatGpt>();
}

void VanyxSmartBLEManagerAlexaVoice::publishAudioStartSpeech(int64_t ackState, const std::string& devId,
                                                             const std::optional<std::string>& dialogId) {
  if (!vanyxBLEVoiceIsCurrentDialog(dialogId, "Alex")) return;
  std::string refusal;
  auto payload = vanyxBLEVoiceStartAck(dialogId, ackState, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "start acknowledgement refused: {}", refusal);
    return;
  }
  vanyxBLEVoiceSendControl(vanyxBLEVoiceSessionOfDevice(devId), kVanyxBLEVoiceControlType, *payload,
                           "publishAudioStartSpeech");
}

void VanyxSmartBLEManagerAlexaVoice::publishAudioProvideSpeech(const std::string& devId,
                                                               const std::optional<std::string>& dialogId) {
  vanyxBLEVoiceSendControl(vanyxBLEVoiceSessionOfDevice(devId), kVanyxBLEVoiceControlType,
                           vanyxBLEVoiceProvide(dialogId), "publishAudioProvideSpeech");
}

void VanyxSmartBLEManagerAlexaVoice::publishAudioSpeechState(int64_t state, const std::string& devId) {
  std::string refusal;
  auto payload = vanyxBLEVoiceSpeechState(state, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "speech state refused: {}", refusal);
    return;
  }
  vanyxBLEVoiceSendControl(vanyxBLEVoiceSessionOfDevice(devId), kVanyxBLEVoiceControlType, *payload,
                           "publishAudioSpeechState");
}

void VanyxSmartBLEManagerAlexaVoice::publishAudioEndpoint(const std::string& devId,
                                                          const std::optional<std::string>& dialogId) {
  vanyxBLEVoiceSendControl(vanyxBLEVoiceSessionOfDevice(devId), kVanyxBLEVoiceControlType,
                           vanyxBLEVoiceEndpoint(dialogId), "publishAudioEndpoint");
}

void VanyxSmartBLEManagerAlexaVoice::publishAudioStopSpeech(int64_t errorCode, const std::string& devId,
                                                            const std::optional<std::string>& dialogId) {
  std::string refusal;
  auto payload = vanyxBLEVoiceStop(errorCode, dialogId, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "stop refused: {}", refusal);
    return;
  }
  vanyxBLEVoiceSendControl(vanyxBLEVoiceSessionOfDevice(devId), kVanyxBLEVoiceControlType, *payload,
                           "publishAudioStopSpeech");
}

void VanyxSmartBLEManagerAlexaVoice::publishAudioResult(const VanyxBLEAudioResult& result, uint64_t type,
                                                        const std::string& devId) {
  std::string refusal;
  auto card = vanyxBLEVoiceResultCard(type, result, &refusal);
  if (!card) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "result card dropped: {}", refusal);
    return;
  }
  auto device = vanyxBLEVoiceSessionOfDevice(devId);
  if (!device) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "result card not sent: no session for {}", devId);
    return;
  }
  const std::string hex = vanyxsdk_hexString(*card);
  vanyxBLEVoiceSendSegmented(
      device, kVanyxBLEVoiceResultType, *card,
      [hex] { VANYX_LOGD(kVanyxSmartBLEKitLogModule, "publishAudioResult data : {}", hex); },
      [](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "publishAudioResult error description : {}", error.message);
      });
}

void VanyxSmartBLEManagerAlexaVoice::setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model,
                                                                      const std::string& devId,
                                                                      VanyxSuccessHandler success,
                                                                      VanyxFailureError failure) {
  vanyxBLEVoiceSendAlarm(vanyxBLEVoiceSessionOfDevice(devId), model, std::move(success), std::move(failure));
}

void VanyxSmartBLEManagerAlexaVoice::getAudioVoiceAuthorizationToken(uint64_t type, const std::string& devId,
                                                                     VanyxBLEAudioTokenSuccess success,
                                                                     VanyxFailureError failure) {
  tokens_->request(vanyxBLEVoiceSessionOfDevice(devId), devId, type, std::move(success), std::move(failure));
}

void VanyxSmartBLEManagerAlexaVoice::publishAudioMD5Token(const std::string& md5, const std::string& token,
                                                          const std::string& devId, VanyxSuccessHandler success,
                                                          VanyxFailureError failure) {
  std::string refusal;
  auto payload = vanyxBLEVoiceMD5Token(md5, token, &refusal);
  if (!payload) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "MD5 token refused: {}", refusal);
    vanyxBLEVoiceFail(failure, vanyxBLEVoiceError(refusal));
    return;
  }
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "publishAudioMD5Token of {}: token {}", devId, vanyxsdk_redactSecret(token));
  vanyxBLEVoiceSendSegmented(vanyxBLEVoiceSessionOfDevice(devId), kVanyxBLEVoiceMD5TokenType, *payload,
                             std::move(success), std::move(failure));
}

void VanyxSmartBLEManagerAlexaVoice::publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content,
                                                           const std::string& devId, VanyxSuccessHandler success,
                                                           VanyxFailureError failure) {
  vanyxBLEVoiceSendCommon(vanyxBLEVoiceSessionOfDevice(devId), command, content, std::move(success), std::move(failure));
}

void VanyxSmartBLEManagerAlexaVoice::sendAlexaSuccessWithDeviceId(const std::string& devId, const std::string& token) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "token report of {}: {}", devId, vanyxsdk_redactSecret(token));
  tokens_->tokenReported(devId, token);
}

std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> VanyxSmartBLEManagerAlexaVoice::getTokenWithDeviceId(
    const std::string& devId) {
  return tokens_->takeToken(devId);
}

}  // namespace vanyx
