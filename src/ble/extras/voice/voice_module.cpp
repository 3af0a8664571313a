#include "ble/extras/voice/voice_module.h"

#include "ble/extras/voice/smart_ble_audio_manager.h"
#include "ble/extras/voice/smart_ble_manager_alexa_voice.h"
#include "ble/extras/voice/voice_session_support.h"
#include "ble/report/config_package_notify_rows.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

std::shared_ptr<VanyxSmartBLEManagerAlexaVoice> vanyxBLEManagerAlexaVoice() {
  static NeverDestroyed<std::shared_ptr<VanyxSmartBLEManagerAlexaVoice>> voice(
      std::make_shared<VanyxSmartBLEManagerAlexaVoice>());
  return *voice;
}

void vanyxsdk_registerBleVoice() {
  auto voice = vanyxBLEManagerAlexaVoice();
  vanyxInstallSmartBLEManagerVoice(voice);
  std::weak_ptr<VanyxSmartBLEManagerAlexaVoice> weak = voice;
  vanyxUpdateBLEConfigPackageNotifyRows([weak](VanyxBLEConfigPackageNotifyRows& rows) {
    rows.voiceTokenReported = [weak](const std::string& devId, const std::string& token) {
      if (auto v = weak.lock()) v->sendAlexaSuccessWithDeviceId(devId, token);
    };
  });
}

void vanyxsdk_resetBleVoice() {
  vanyxBLEVoiceResetSegmentedSends();
  vanyxBLEManagerAlexaVoice()->tokens()->reset();
  if (VanyxSmartBLEAudioManager::exists()) VanyxSmartBLEAudioManager::sharedInstance().resetForTesting();
}

}  // namespace vanyx
