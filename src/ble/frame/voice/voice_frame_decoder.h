// Readers of the frames a voice-enabled device sends the app: voice control (config types 48 and 144),
// audio frames (49 and 145), the reassembled token report (53) and the replies to alarm clocks (51), token
// requests (52) and common commands (55). Pure functions of the payload: a number
// read past the end reads as 0, a dialog id, text or audio range past the end reads as absent. Neither
// checks the version byte; the receiver decides what a non-zero first byte means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

// Control codes of the device's voice control frames.
inline constexpr uint8_t kVanyxBLEVoiceStart = 1;
inline constexpr uint8_t kVanyxBLEVoiceProvide = 2;
inline constexpr uint8_t kVanyxBLEVoiceEndpoint = 3;
inline constexpr uint8_t kVanyxBLEVoiceStop = 4;

struct VanyxBLEVoiceControlFrame {
  uint8_t version = 0;
  uint8_t ackFlag = 0;  // stop: non-zero marks the device's acknowledgement of the app's stop
  uint8_t code = 0;
  int64_t audioFormat = 0;   // start, provide
  int64_t audioProfile = 0;  // start, provide
  bool isSuppressEarcon = false;  // start
  bool isPlayVoice = false;       // start
  int64_t packetMaxSize = 0;      // start
  int64_t errorCode = 0;          // stop
  std::optional<std::string> dialogId;
  std::optional<uint32_t> dialogIdBits;  // the dialog id's 4 bytes as they came, for the answer
};

struct VanyxBLEVoiceAudioFrame {
  uint8_t version = 0;
  bool wantsAck = false;  // byte 3 is 0
  int64_t audioFormat = 0;
  Bytes ackHead;                // bytes 0-4 as they came (fewer when the frame is shorter)
  std::optional<Bytes> audio;   // none when the length field is missing or runs past the end
};

struct VanyxBLEVoiceTokenReport {
  uint8_t status = 0;
  std::optional<std::string> token;  // only for status 0; ends at the first zero byte
};

// A reply that carries one result byte (alarm clock: byte 19; common command: byte 2).
struct VanyxBLEVoiceResultReply {
  uint8_t version = 0;  // byte 0: a reply with another value than 0 carries no outcome
  uint8_t result = 0;   // 0 success, anything else a refusal
  bool carriesOutcome() const { return version == 0; }
  bool succeeded() const { return version == 0 && result == 0; }
};

struct VanyxBLEVoiceTokenReply {
  uint8_t status = 0;      // byte 1: 0 the device holds a token, 1 it has none
  std::string md5Token;    // bytes 2-17 as lower-case hex (fewer digits when the reply is shorter)
};

// The decimal text of 4 dialog-id bytes read as a signed 32-bit number.
std::string vanyxBLEVoiceDialogIdText(uint32_t bits);

// Any payload decodes; codes other than 1-4 carry only the header fields.
VanyxBLEVoiceControlFrame vanyxBLEDecodeVoiceControl(const Bytes& payload);
VanyxBLEVoiceAudioFrame vanyxBLEDecodeVoiceAudio(const Bytes& payload);
VanyxBLEVoiceTokenReport vanyxBLEDecodeVoiceTokenReport(const Bytes& payload);
VanyxBLEVoiceResultReply vanyxBLEDecodeVoiceAlarmReply(const Bytes& payload);
VanyxBLEVoiceResultReply vanyxBLEDecodeVoiceCommonReply(const Bytes& payload);
VanyxBLEVoiceTokenReply vanyxBLEDecodeVoiceTokenReply(const Bytes& payload);

}  // namespace vanyx
