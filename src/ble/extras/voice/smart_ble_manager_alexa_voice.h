// The BLE manager's voice operations by device id (the first assistant family's config types), installed
// behind the manager's voice entries at start-up: the same frames as the core audio manager, addressed by
// the cached record's uuid or mac, gated by the manager's current dialog id, with a token store of its own
// that the device's token reports complete (the packet dispatcher's token row calls
// sendAlexaSuccessWithDeviceId).
#pragma once

#include <memory>

#include "ble/extras/voice/voice_session_support.h"
#include "ble/manager/smart_ble_manager_voice_hooks.h"

namespace vanyx {

class VanyxSmartBLEManagerAlexaVoice : public VanyxSmartBLEManagerVoice {
 public:
  VanyxSmartBLEManagerAlexaVoice();

  std::shared_ptr<VanyxSmartVoiceBase> buildVoiceEntityWithType(uint64_t type) override;
  void publishAudioStartSpeech(int64_t ackState, const std::string& devId,
                               const std::optional<std::string>& dialogId) override;
  void publishAudioProvideSpeech(const std::string& devId, const std::optional<std::string>& dialogId) override;
  void publishAudioSpeechState(int64_t state, const std::string& devId) override;
  void publishAudioEndpoint(const std::string& devId, const std::optional<std::string>& dialogId) override;
  void publishAudioStopSpeech(int64_t errorCode, const std::string& devId,
                              const std::optional<std::string>& dialogId) override;
  void publishAudioResult(const VanyxBLEAudioResult& result, uint64_t type, const std::string& devId) override;
  void setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model, const std::string& devId,
                                        VanyxSuccessHandler success, VanyxFailureError failure) override;
  void getAudioVoiceAuthorizationToken(uint64_t type, const std::string& devId, VanyxBLEAudioTokenSuccess success,
                                       VanyxFailureError failure) override;
  void publishAudioMD5Token(const std::string& md5, const std::string& token, const std::string& devId,
                            VanyxSuccessHandler success, VanyxFailureError failure) override;
  void publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content, const std::string& devId,
                             VanyxSuccessHandler success, VanyxFailureError failure) override;
  void sendAlexaSuccessWithDeviceId(const std::string& devId, const std::string& token) override;
  std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> getTokenWithDeviceId(const std::string& devId) override;

  const std::shared_ptr<VanyxBLEVoiceTokenRequests>& tokens() const { return tokens_; }

 private:
  std::shared_ptr<VanyxBLEVoiceTokenRequests> tokens_;
};

// The start acknowledgement gate shared by the device-id road and the entities: true when `dialogId` is
// present and is the BLE manager's current dialog id (logged under `family`).
bool vanyxBLEVoiceIsCurrentDialog(const std::optional<std::string>& dialogId, std::string_view family);

}  // namespace vanyx
