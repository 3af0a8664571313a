#include "ble/extras/voice/voice_module.h"

#include "ble/extras/voice/smart_ble_audio_manager.h"

namespace vanyx {

void vanyxsdk_registerBleVoice() {}

void vanyxsdk_resetBleVoice() {
  if (VanyxSmartBLEAudioManager::exists()) VanyxSmartBLEAudioManager::sharedInstance().resetForTesting();
}

}  // namespace vanyx
