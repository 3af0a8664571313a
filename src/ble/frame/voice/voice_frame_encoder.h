// Writers of the frames the app sends a voice-enabled device, for both assistant families (the payloads are
// the same; only the config type differs): dialog control, the audio acknowledgement, result cards, alarm
// clocks, token requests, the MD5 token and common commands. Pure functions of their arguments. A value
// that does not fit its field (a text over 255 bytes where the length is one byte, a body over 65,535
// bytes, more than 255 days or items, a number outside its width, an MD5 text that is not 32 hex digits)
// is refused: no payload, and `refusal` says which.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ble/frame/voice/voice_models.h"
#include "foundation/bytes.h"

namespace vanyx {

// Config types of the voice channel.
inline constexpr uint64_t kVanyxBLEVoiceControlType = 48;
inline constexpr uint64_t kVanyxBLEVoiceAudioType = 49;
inline constexpr uint64_t kVanyxBLEVoiceResultType = 50;
inline constexpr uint64_t kVanyxBLEVoiceAlarmType = 51;
inline constexpr uint64_t kVanyxBLEVoiceTokenRequestType = 52;
inline constexpr uint64_t kVanyxBLEVoiceTokenReportType = 53;
inline constexpr uint64_t kVanyxBLEVoiceMD5TokenType = 54;
inline constexpr uint64_t kVanyxBLEVoiceCommonType = 55;
inline constexpr uint64_t kVanyxBLEVoiceControlType2 = 144;
inline constexpr uint64_t kVanyxBLEVoiceAudioType2 = 145;
inline constexpr uint64_t kVanyxBLEVoiceResultType2 = 146;

// Control kinds of the app's control frames.
inline constexpr uint64_t kVanyxBLEVoiceKindStartAck = 1;
inline constexpr uint64_t kVanyxBLEVoiceKindProvide = 2;
inline constexpr uint64_t kVanyxBLEVoiceKindEndpoint = 3;
inline constexpr uint64_t kVanyxBLEVoiceKindStop = 4;
inline constexpr uint64_t kVanyxBLEVoiceKindSpeechState = 5;
inline constexpr uint64_t kVanyxBLEVoiceKindStopAck = 6;

// Result card types.
inline constexpr uint64_t kVanyxBLEVoiceResultText = 0;
inline constexpr uint64_t kVanyxBLEVoiceResultWeather = 1;
inline constexpr uint64_t kVanyxBLEVoiceResultToDo = 2;

// Common commands with a meaning of their own.
inline constexpr int64_t kVanyxBLEVoiceCommonClearToken = 0;
inline constexpr int64_t kVanyxBLEVoiceCommonNotificationStatus = 1;

// The 3-byte control header of a control kind: `version`, the kind's acknowledgement flag and command code
// (an unknown kind gives flag 0, code 6).
Bytes vanyxBLEVoiceControlHeader(uint64_t kind, uint8_t version = 0);

// A dialog id text read as a signed 32-bit number (leading sign and digits; no digits read as 0, values
// beyond the range are held at its ends), as its 4 wire bytes. Absent reads as 0.
uint32_t vanyxBLEVoiceDialogIdBits(const std::optional<std::string>& dialogId);

// Control frames (the header of the kind, then its fields).
std::optional<Bytes> vanyxBLEVoiceStartAck(const std::optional<std::string>& dialogId, int64_t ackState,
                                           std::string* refusal = nullptr);
Bytes vanyxBLEVoiceProvide(const std::optional<std::string>& dialogId);
Bytes vanyxBLEVoiceEndpoint(const std::optional<std::string>& dialogId);
std::optional<Bytes> vanyxBLEVoiceStop(int64_t errorCode, const std::optional<std::string>& dialogId,
                                       std::string* refusal = nullptr);
std::optional<Bytes> vanyxBLEVoiceSpeechState(int64_t state, std::string* refusal = nullptr);
// The stop acknowledgement of a device's stop, with the dialog id's bytes as they came.
Bytes vanyxBLEVoiceStopAck(uint32_t dialogIdBits);

// The acknowledgement of an audio frame: its bytes 0-4 (zeros where it is shorter), then 00.
Bytes vanyxBLEVoiceAudioAck(const Bytes& audioFrame);

// A result card's content without its two header bytes (type 0 text, 1 weather, 2 to-do list; other types
// none). A content that does not match the type is refused.
std::optional<Bytes> vanyxBLEVoiceResultContent(uint64_t type, const VanyxBLEAudioResult& result,
                                                std::string* refusal = nullptr);
// The whole card: 00, the type (at most 255), the content.
std::optional<Bytes> vanyxBLEVoiceResultCard(uint64_t type, const VanyxBLEAudioResult& result,
                                             std::string* refusal = nullptr);

std::optional<Bytes> vanyxBLEVoiceAlarmClock(const VanyxBLEAudioAlarmClockModel& model, std::string* refusal = nullptr);
std::optional<Bytes> vanyxBLEVoiceTokenRequest(uint64_t tokenType, std::string* refusal = nullptr);
std::optional<Bytes> vanyxBLEVoiceMD5Token(std::string_view md5Hex, std::string_view token,
                                           std::string* refusal = nullptr);
// 00, the command, the content's length and the content (an absent content counts as empty).
std::optional<Bytes> vanyxBLEVoiceCommonCommand(int64_t command, const std::optional<Bytes>& content,
                                                std::string* refusal = nullptr);
// The content of common command 1.
std::optional<Bytes> vanyxBLEVoiceNotificationStatusContent(int64_t status, bool isPermanentVision, bool isPlayAudio,
                                                            std::string* refusal = nullptr);

// The 16 bytes 32 hex digits spell (either case); none for any other text.
std::optional<Bytes> vanyxBLEVoiceMD5Bytes(std::string_view md5Hex);

}  // namespace vanyx
