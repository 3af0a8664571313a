// The BLE manager's voice operations by device id are served by the voice channel, which sits above the
// manager: it installs its implementation here at start-up and the manager's own voice entries forward to
// it. Without one installed the entries send nothing and fail their blocks with 1501 "not offered".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ble/frame/voice/voice_models.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxSmartVoiceBase;

class VanyxSmartBLEManagerVoice {
 public:
  virtual ~VanyxSmartBLEManagerVoice() = default;
  virtual std::shared_ptr<VanyxSmartVoiceBase> buildVoiceEntityWithType(uint64_t type) = 0;
  virtual void publishAudioStartSpeech(int64_t ackState, const std::string& devId,
                                       const std::optional<std::string>& dialogId) = 0;
  virtual void publishAudioProvideSpeech(const std::string& devId, const std::optional<std::string>& dialogId) = 0;
  virtual void publishAudioSpeechState(int64_t state, const std::string& devId) = 0;
  virtual void publishAudioEndpoint(const std::string& devId, const std::optional<std::string>& dialogId) = 0;
  virtual void publishAudioStopSpeech(int64_t errorCode, const std::string& devId,
                                      const std::optional<std::string>& dialogId) = 0;
  virtual void publishAudioResult(const VanyxBLEAudioResult& result, uint64_t type, const std::string& devId) = 0;
  virtual void setAlarmClockWithAlarmClockModel(const VanyxBLEAudioAlarmClockModel& model, const std::string& devId,
                                                VanyxSuccessHandler success, VanyxFailureError failure) = 0;
  virtual void getAudioVoiceAuthorizationToken(uint64_t type, const std::string& devId,
                                               VanyxBLEAudioTokenSuccess success, VanyxFailureError failure) = 0;
  virtual void publishAudioMD5Token(const std::string& md5, const std::string& token, const std::string& devId,
                                    VanyxSuccessHandler success, VanyxFailureError failure) = 0;
  virtual void publishAudioCommonCmd(int64_t command, const std::optional<Bytes>& content, const std::string& devId,
                                     VanyxSuccessHandler success, VanyxFailureError failure) = 0;
  virtual void sendAlexaSuccessWithDeviceId(const std::string& devId, const std::string& token) = 0;
  virtual std::shared_ptr<VanyxBLEAudioAuthorizationTokenModel> getTokenWithDeviceId(const std::string& devId) = 0;
};

void vanyxInstallSmartBLEManagerVoice(std::shared_ptr<VanyxSmartBLEManagerVoice> voice);
// The installed implementation, or none.
std::shared_ptr<VanyxSmartBLEManagerVoice> vanyxSmartBLEManagerVoice();

}  // namespace vanyx
