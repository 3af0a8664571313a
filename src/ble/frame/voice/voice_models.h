// The value models a voice-enabled device's frames become: a dialog's start and provide requests, its stop
// with the device's error, and one piece of recorded audio. Plain values the dispatcher fills and hands to
// the app's voice delegates; `toJson` is their log form.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// Audio types: the first assistant family (config types 48-55) and the second (144-146).
inline constexpr uint64_t kVanyxBLEAudioTypeFirstFamily = 0;
inline constexpr uint64_t kVanyxBLEAudioTypeSecondFamily = 1;

class VanyxSmartBLEAudioStartModel {
 public:
  uint64_t audioType = 0;
  int64_t audioFormat = 0;
  int64_t audioProfile = 0;
  bool isSuppressEarcon = false;
  std::string dialogId;  // decimal text of the 4 wire bytes read as a signed 32-bit number
  bool isPlayVoice = false;
  std::string deviceId;
  Value toJson() const;
};

class VanyxSmartBLEAudioProvideModel {
 public:
  uint64_t audioType = 0;
  int64_t audioFormat = 0;
  int64_t audioProfile = 0;
  std::string dialogId;
  std::string deviceId;
  Value toJson() const;
};

class VanyxSmartBLEAudioErrorModel {
 public:
  std::string dialogId;
  std::string deviceId;
  int64_t errorCode = 0;
  uint64_t audioType = 0;
  Value toJson() const;
};

class VanyxSmartBLEAudioDataModel {
 public:
  std::string deviceId;
  uint64_t audioType = 0;
  int64_t audioFormat = 0;
  Bytes audioData;
  // The audio by length only: it is the user's voice.
  Value toJson() const;
};

}  // namespace vanyx
