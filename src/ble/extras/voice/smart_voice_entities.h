// The assistant entities: one object per assistant through which the app drives a device's voice dialog
// with request models instead of loose arguments. VanyxSmartVoiceAlexa speaks the first family's config
// types (48 control, 50 result cards, 51-55 the rest) with a token store and time-outs of its own;
// VanyxSmartVoiceChatGpt the second's (144 control, 146 result cards) and serves the dialog operations and
// the common command only: its other operations fail with -1 "not supported". Both find the session from
// the request's device id and gate the start acknowledgement on the BLE manager's current dialog id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ble/extras/voice/voice_session_support.h"
#include "ble/frame/voice/voice_models.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxSmartBLEVoiceSpeakAckModel : public VanyxSmartBLEVoiceModel {
 public:
  uint64_t voiceAckState = 0;  // sent as 1 byte
};

class VanyxSmartBLEVoiceSpeakStateModel : public VanyxSmartBLEVoiceModel {
 public:
  uint64_t audioState = 0;  // sent as 1 byte
};

class VanyxSmartBLEVoiceStopModel : public VanyxSmartBLEVoiceModel {
 public:
  uint64_t errorCode = 0;  // sent as 1 byte
};

// What an assistant entity offers; every operation has a default that does nothing (the models' and
// callers' blocks are then not called).
class VanyxSmartBLEVoiceDelegate {
 public:
  virtual ~VanyxSmartBLEVoiceDelegate() = default;
  virtual void publishAudioStartSpeech(const std::shared_ptr<VanyxSmartBLEVoiceSpeakAckModel>& /*model*/) {}
  virtual void publishAudioProvideSpeech(const std::shared_ptr<VanyxSmartBLEVoiceModel>& /*model*/) {}
  virtual void publishAudioSpeechState(const std::shared_ptr<VanyxSmartBLEVoiceSpeakStateModel>& /*model*/) {}
  virtual void publishAudioEndpoint(const std::shared_ptr<VanyxSmartBLEVoiceModel>& /*model*/) {}
  // The model's `success` or `failure` runs on the main queue once the card was sent; a result that does not
  // match its type sends nothing and calls neither.
  virtual void publishAudioResult(const std::shared_ptr<VanyxSmartBLEVoiceSpeakResultModel>& /*model*/) {}
  virtual void publishAudioStopSpeech(const std::shared_ptr<VanyxSmartBLEVoiceStopModel>& /*model*/) {}
  virtual void setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& /*model*/,
                                                const std::string& /*devId*/, VanyxSuccessHandler /*success*/,
                                                VanyxFailureError /*failure*/) {}
  virtual void getAudioVoiceAuthorizationToken(uint64_t /*type*/, const std::string& /*devId*/,
                                               VanyxBLEAudioTokenSuccess /*success*/, VanyxFailureError /*failure*/) {}
  virtual void publishAudioMD5Token(const std::string& /*md5*/, const std::string& /*token*/,
                                    const std::string& /*devId*/, VanyxSuccessHandler /*success*/,
                                    VanyxFailureError /*failure*/) {}
  virtual void clearAuthorizationToken(const std::string& /*devId*/, VanyxSuccessHandler /*success*/,
                                       VanyxFailureError /*failure*/) {}
  virtual void setNotificationStatus(int64_t /*status*/, bool /*isPermanentVision*/, bool /*isPlayAudio*/,
                                     const std::string& /*devId*/, VanyxSuccessHandler /*success*/,
                                     VanyxFailureError /*failure*/) {}
  // Completes the oldest pending token request of the device in this entity's own store.
  virtual void sendAlexaSuccessWithDeviceId(const std::string& /*devId*/, const std::string& /*token*/) {}
};

class VanyxSmartVoiceBase {
 public:
  virtual ~VanyxSmartVoiceBase() = default;

  // The entity's own pending token requests, by device id (oldest first), made on first use.
  const std::shared_ptr<VanyxBLEVoiceTokenRequests>& resultDic();

  // Common command on 55 (both families), with the reply rules of the manager's.
  void publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content, const std::string& devId,
                             VanyxSuccessHandler success, VanyxFailureError failure);
  // The control header with `version` in byte 0.
  static Bytes getBaseVoiceControlData(uint64_t kind, uint64_t version);
  // The result card's content for the model's type, without its two header bytes; none when the result
  // does not match the type.
  static std::optional<Bytes> AudioResultData(const VanyxSmartBLEVoiceSpeakResultModel& model);

  // ---- the token store ----
  void addTokenWithDeviceId(const std::string& devId, uint64_t type, std::shared_ptr<VanyxBLEAudioVoiceTokenModel> token,
                            VanyxBLEAudioTokenSuccess success, VanyxFailureError failure);
  std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> getTokenWithDeviceId(const std::string& devId);

 protected:
  // The dialog operations of a family: control frames on `controlType`, result cards on `resultType`.
  void sendStartAck(const VanyxSmartBLEVoiceSpeakAckModel& model, uint64_t controlType, std::string_view family);
  void sendControl(const VanyxSmartBLEVoiceModel& model, uint64_t kind, std::optional<int64_t> value,
                   uint64_t controlType, std::string_view what);
  void sendResult(const std::shared_ptr<VanyxSmartBLEVoiceSpeakResultModel>& model, uint64_t resultType);

 private:
  std::mutex mutex_;
  std::shared_ptr<VanyxBLEVoiceTokenRequests> resultDic_;
};

class VanyxSmartVoiceAlexa : public VanyxSmartVoiceBase, public VanyxSmartBLEVoiceDelegate {
 public:
  void publishAudioStartSpeech(const std::shared_ptr<VanyxSmartBLEVoiceSpeakAckModel>& model) override;
  void publishAudioProvideSpeech(const std::shared_ptr<VanyxSmartBLEVoiceModel>& model) override;
  void publishAudioSpeechState(const std::shared_ptr<VanyxSmartBLEVoiceSpeakStateModel>& model) override;
  void publishAudioEndpoint(const std::shared_ptr<VanyxSmartBLEVoiceModel>& model) override;
  void publishAudioResult(const std::shared_ptr<VanyxSmartBLEVoiceSpeakResultModel>& model) override;
  void publishAudioStopSpeech(const std::shared_ptr<VanyxSmartBLEVoiceStopModel>& model) override;
  void setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model, const std::string& devId,
                                        VanyxSuccessHandler success, VanyxFailureError failure) override;
  void getAudioVoiceAuthorizationToken(uint64_t type, const std::string& devId, VanyxBLEAudioTokenSuccess success,
                                       VanyxFailureError failure) override;
  void publishAudioMD5Token(const std::string& md5, const std::string& token, const std::string& devId,
                            VanyxSuccessHandler success, VanyxFailureError failure) override;
  void clearAuthorizationToken(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure) override;
  void setNotificationStatus(int64_t status, bool isPermanentVision, bool isPlayAudio, const std::string& devId,
                             VanyxSuccessHandler success, VanyxFailureError failure) override;
  void sendAlexaSuccessWithDeviceId(const std::string& devId, const std::string& token) override;
};

class VanyxSmartVoiceChatGpt : public VanyxSmartVoiceBase, public VanyxSmartBLEVoiceDelegate {
 public:
  void publishAudioStartSpeech(const std::shared_ptr<VanyxSmartBLEVoiceSpeakAckModel>& model) override;
  void publishAudioProvideSpeech(const std::shared_ptr<VanyxSmartBLEVoiceModel>& model) override;
  void publishAudioSpeechState(const std::shared_ptr<VanyxSmartBLEVoiceSpeakStateModel>& model) override;
  void publishAudioEndpoint(const std::shared_ptr<VanyxSmartBLEVoiceModel>& model) override;
  void publishAudioResult(const std::shared_ptr<VanyxSmartBLEVoiceSpeakResultModel>& model) override;
  void publishAudioStopSpeech(const std::shared_ptr<VanyxSmartBLEVoiceStopModel>& model) override;
  // Not offered by this assistant: -1 "not supported".
  void setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model, const std::string& devId,
                                        VanyxSuccessHandler success, VanyxFailureError failure) override;
  void getAudioVoiceAuthorizationToken(uint64_t type, const std::string& devId, VanyxBLEAudioTokenSuccess success,
                                       VanyxFailureError failure) override;
  void publishAudioMD5Token(const std::string& md5, const std::string& token, const std::string& devId,
                            VanyxSuccessHandler success, VanyxFailureError failure) override;
  void clearAuthorizationToken(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure) override;
  void setNotificationStatus(int64_t status, bool isPermanentVision, bool isPlayAudio, const std::string& devId,
                             VanyxSuccessHandler success, VanyxFailureError failure) override;
};

}  // namespace vanyx
