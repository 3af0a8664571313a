#include "ble/frame/voice/voice_models.h"

#include "foundation/model_mapper.h"

namespace vanyx {

Value VanyxSmartBLEAudioStartModel::toJson() const {
  return Value{{"audioType", audioType},   {"audioFormat", audioFormat}, {"audioProfile", audioProfile},
               {"isSuppressEarcon", isSuppressEarcon}, {"dialogId", dialogId},
               {"isPlayVoice", isPlayVoice}, {"deviceId", deviceId}, {"uuid", uuid}};
}

Value VanyxSmartBLEAudioProvideModel::toJson() const {
  return Value{{"audioType", audioType}, {"audioFormat", audioFormat}, {"audioProfile", audioProfile},
               {"dialogId", dialogId},   {"deviceId", deviceId},       {"uuid", uuid}};
}

Value VanyxSmartBLEAudioErrorModel::toJson() const {
  return Value{{"dialogId", dialogId}, {"deviceId", deviceId}, {"errorCode", errorCode}, {"audioType", audioType}};
}

Value VanyxSmartBLEAudioDataModel::toJson() const {
  return Value{{"deviceId", deviceId}, {"audioType", audioType}, {"audioFormat", audioFormat},
               {"audioLength", audioData.size()}};
}

VANYX_DEFINE_MODEL_SCHEMA(VanyxBLEAudioDailyDayModel, VANYX_BLE_AUDIO_DAILY_DAY_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxBLEAudioWeatherModel, VANYX_BLE_AUDIO_WEATHER_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxBLEAudioTextFieldModel, VANYX_BLE_AUDIO_TEXT_FIELD_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxBLEAudioAlarmClockModel, VANYX_BLE_AUDIO_ALARM_CLOCK_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxBLEAudioVoiceTokenModel, VANYX_BLE_AUDIO_VOICE_TOKEN_PROPERTIES)

const ModelSchema<VanyxBLEAudioToDoListModel>& VanyxBLEAudioToDoListModel::modelSchema() {
  using Self = VanyxBLEAudioToDoListModel;
  static const auto schema = ModelSchema<Self>() VANYX_BLE_AUDIO_TO_DO_LIST_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("mainTitle", {"title.mainTitle"})
                                 .keys("subTitle", {"title.subTitle"});
  return schema;
}
template class VanyxModel<VanyxBLEAudioToDoListModel>;

}  // namespace vanyx
