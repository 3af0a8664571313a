// The value models of the voice channel. The notify models are what a voice-enabled device's frames become
// (a dialog's start and provide requests, its stop with the device's error, one piece of recorded audio),
// filled by the receivers and handed to the app's voice delegates; `toJson` is their log form. The payload
// models are what the app hands the voice operations (result cards, alarm clocks, tokens); the card and
// token models answer the JSON model mapper.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// Audio types: the first assistant family (config types 48-55) and the second (144-146).
inline constexpr uint64_t kVanyxBLEAudioTypeFirstFamily = 0;
inline constexpr uint64_t kVanyxBLEAudioTypeSecondFamily = 1;

// ---- notify models ----

class VanyxSmartBLEAudioNotifyModel {
 public:
  std::string dialogId;  // decimal text of the 4 wire bytes read as a signed 32-bit number
  std::string deviceId;  // filled by the device-id receiver only
  uint64_t audioType = 0;
};

class VanyxSmartBLEAudioStartModel : public VanyxSmartBLEAudioNotifyModel {
 public:
  int64_t audioFormat = 0;
  int64_t audioProfile = 0;
  bool isSuppressEarcon = false;
  bool isPlayVoice = false;
  std::string uuid;  // filled by the uuid receiver only
  Value toJson() const;
};

class VanyxSmartBLEAudioProvideModel : public VanyxSmartBLEAudioNotifyModel {
 public:
  int64_t audioFormat = 0;
  int64_t audioProfile = 0;
  std::string uuid;
  Value toJson() const;
};

class VanyxSmartBLEAudioErrorModel : public VanyxSmartBLEAudioNotifyModel {
 public:
  int64_t errorCode = 0;
  Value toJson() const;
};

class VanyxSmartBLEAudioDataModel : public VanyxSmartBLEAudioNotifyModel {
 public:
  int64_t audioFormat = 0;
  Bytes audioData;
  // The audio by length only: it is the user's voice.
  Value toJson() const;
};

// ---- payload models ----

#define VANYX_BLE_AUDIO_DAILY_DAY_PROPERTIES(X)      \
  X(int64_t, weatherType, setWeatherType, Any)       \
  X(int64_t, lowTemperature, setLowTemperature, Any) \
  X(int64_t, highTemperature, setHighTemperature, Any) \
  X(std::string, date, setDate, Any)                 \
  X(std::string, day, setDay, Any)                   \
  X(std::string, descriptionContent, setDescriptionContent, Any)

// One day of a weather card.
class VanyxBLEAudioDailyDayModel : public VanyxModel<VanyxBLEAudioDailyDayModel> {
 public:
  VANYX_BLE_AUDIO_DAILY_DAY_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxBLEAudioDailyDayModel>& modelSchema();
};

#define VANYX_BLE_AUDIO_WEATHER_PROPERTIES(X)                   \
  X(std::string, mainTitle, setMainTitle, Any)                  \
  X(std::string, subTitle, setSubTitle, Any)                    \
  X(int64_t, temperatureUnit, setTemperatureUnit, Any)          \
  X(bool, flag, setFlag, Any)                                   \
  X(int64_t, weatherType, setWeatherType, Any)                  \
  X(int64_t, currentTemperature, setCurrentTemperature, Any)    \
  X(int64_t, lowTemperature, setLowTemperature, Any)            \
  X(int64_t, highTemperature, setHighTemperature, Any)          \
  X(std::string, ttsContent, setTtsContent, Any)                \
  X(std::string, descriptionContent, setDescriptionContent, Any) \
  X(std::vector<std::shared_ptr<VanyxBLEAudioDailyDayModel>>, dailyDayArray, setDailyDayArray, Any)

// The weather result card: today's block and the following days in order. Temperatures are signed; one below
// zero travels as the low 16 bits of its two's complement.
class VanyxBLEAudioWeatherModel : public VanyxModel<VanyxBLEAudioWeatherModel> {
 public:
  VANYX_BLE_AUDIO_WEATHER_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxBLEAudioWeatherModel>& modelSchema();
};

#define VANYX_BLE_AUDIO_TEXT_FIELD_PROPERTIES(X)  \
  X(std::string, leftTextField, setLeftTextField, Any) \
  X(std::string, rightTextField, setRightTextField, Any)

// One line of a to-do card.
class VanyxBLEAudioTextFieldModel : public VanyxModel<VanyxBLEAudioTextFieldModel> {
 public:
  VANYX_BLE_AUDIO_TEXT_FIELD_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxBLEAudioTextFieldModel>& modelSchema();
};

#define VANYX_BLE_AUDIO_TO_DO_LIST_PROPERTIES(X)  \
  X(std::string, mainTitle, setMainTitle, Any)    \
  X(std::string, subTitle, setSubTitle, Any)      \
  X(std::vector<std::shared_ptr<VanyxBLEAudioTextFieldModel>>, listItems, setListItems, Any)

// The to-do result card. Mapped from JSON with the titles under "title" ("title.mainTitle",
// "title.subTitle") and the items as dictionaries of their own fields.
class VanyxBLEAudioToDoListModel : public VanyxModel<VanyxBLEAudioToDoListModel> {
 public:
  VANYX_BLE_AUDIO_TO_DO_LIST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxBLEAudioToDoListModel>& modelSchema();
};

#define VANYX_BLE_AUDIO_ALARM_CLOCK_PROPERTIES(X)                  \
  X(int64_t, cmd, setCmd, Any)                                     \
  X(int64_t, type, setType, Any)                                   \
  X(std::string, md5Token, setMd5Token, Any)                       \
  X(int64_t, time, setTime, Any)                                   \
  X(int64_t, LoopCount, setLoopCount, Any)                         \
  X(int64_t, loopPauseInMilliSeconds, setLoopPauseInMilliSeconds, Any) \
  X(std::string, reminderText, setReminderText, Any)

// An alarm clock for the device: `cmd` 0 sets one (time, loops, pause and reminder travel), 1 sends the
// token digest with type 0xFF, any other command the digest with `type`. `md5Token` is 32 hex digits.
class VanyxBLEAudioAlarmClockModel : public VanyxModel<VanyxBLEAudioAlarmClockModel> {
 public:
  VANYX_BLE_AUDIO_ALARM_CLOCK_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxBLEAudioAlarmClockModel>& modelSchema();
};

#define VANYX_BLE_AUDIO_VOICE_TOKEN_PROPERTIES(X) \
  X(uint64_t, type, setType, Any)                 \
  X(std::string, md5Token, setMd5Token, Any)      \
  X(std::optional<std::string>, token, setToken, Any)

// What a token request found: the requested type, the digest of the device's token (32 lower-case hex
// digits) and, for type 1, the full token the device reported later. Never log `token` in the clear.
class VanyxBLEAudioVoiceTokenModel : public VanyxModel<VanyxBLEAudioVoiceTokenModel> {
 public:
  VANYX_BLE_AUDIO_VOICE_TOKEN_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxBLEAudioVoiceTokenModel>& modelSchema();
};

using VanyxBLEAudioTokenSuccess = std::function<void(const std::shared_ptr<VanyxBLEAudioVoiceTokenModel>&)>;

// One pending token request of a token store: the uuid (core audio manager) or the device id (voice by
// device id) it is keyed by, and its blocks.
class VanyxBLEAudioAuthorizationTokenModel {
 public:
  std::string uuid;
  std::string deviceId;
  uint64_t type = 0;
  std::shared_ptr<VanyxBLEAudioVoiceTokenModel> tokenModel;
  VanyxBLEAudioTokenSuccess successBlock;
  VanyxFailureError failureBlock;
};

// A result card's content: a text (type 0), a weather card (type 1) or a to-do list (type 2); none for types
// without content.
using VanyxBLEAudioResult = std::variant<std::monostate, std::string, std::shared_ptr<VanyxBLEAudioWeatherModel>,
                                         std::shared_ptr<VanyxBLEAudioToDoListModel>>;

// ---- request models of the assistant entities ----

class VanyxSmartBLEVoiceModel {
 public:
  virtual ~VanyxSmartBLEVoiceModel() = default;
  std::string deviceId;
  std::optional<std::string> dialogId;  // the decimal dialog id text
};

// The answer card of a dialog; `success` or `failure` runs on the main queue once the card was sent.
class VanyxSmartBLEVoiceSpeakResultModel : public VanyxSmartBLEVoiceModel {
 public:
  VanyxBLEAudioResult result;
  uint64_t type = 0;
  VanyxSuccessHandler success;
  VanyxFailureError failure;
};

}  // namespace vanyx
