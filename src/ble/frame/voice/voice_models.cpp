#include "ble/frame/voice/voice_models.h"

namespace vanyx {

Value VanyxSmartBLEAudioStartModel::toJson() const {
  return Value{{"audioType", audioType},   {"audioFormat", audioFormat}, {"audioProfile", audioProfile},
               {"isSuppressEarcon", isSuppressEarcon}, {"dialogId", dialogId},
               {"isPlayVoice", isPlayVoice}, {"deviceId", deviceId}};
}

Value VanyxSmartBLEAudioProvideModel::toJson() const {
  return Value{{"audioType", audioType}, {"audioFormat", audioFormat}, {"audioProfile", audioProfile},
               {"dialogId", dialogId},   {"deviceId", deviceId}};
}

Value VanyxSmartBLEAudioErrorModel::toJson() const {
  return Value{{"dialogId", dialogId}, {"deviceId", deviceId}, {"errorCode", errorCode}, {"audioType", audioType}};
}

Value VanyxSmartBLEAudioDataModel::toJson() const {
  return Value{{"deviceId", deviceId}, {"audioType", audioType}, {"audioFormat", audioFormat},
               {"audioLength", audioData.size()}};
}

}  // namespace vanyx
