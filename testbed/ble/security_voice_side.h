// The voice side of the simulated Security device, written from the voice channel's description and not
// from the SDK: it opens dialogs (start requests with its packet size and dialog id), streams audio asking or
// not for acknowledgements, sends endpoints, provide requests and stops, reads the app's control frames and
// audio acknowledgements with its own reader, reassembles and checks result cards and MD5 tokens, answers
// alarm clocks, common commands and token requests with chosen results, and sends token reports in
// sub-packets, each sent once the app acknowledged the one before. Both assistant families: the first on
// types 0x30-0x37, the second on 0x90-0x92.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "testbed/ble/ble_subpackets.h"

namespace vanyx::testbed {

enum class VoiceFamily { first, second };

// One app control frame as the device reads it: "start-ack" (dialog, state), "provide" (dialog), "endpoint"
// (dialog), "stop" (error, dialog), "speech-state" (state), "stop-ack" (dialog), or "unknown".
struct VoiceControlRead {
  std::string kind;
  uint8_t version = 0;
  std::optional<int32_t> dialogId;
  std::optional<uint8_t> value;  // the acknowledgement state, speech state or error code
  bool exactLength = false;      // the frame holds exactly the fields of its kind
};
VoiceControlRead readVoiceControl(const Bytes& payload);

// A whole result card as a dictionary ({"type", "text"} / weather / to-do fields), with "valid" false when a
// length does not match the bytes that follow it.
Value readVoiceResultCard(const Bytes& card);
// An MD5 token payload: {"md5": hex, "token": text, "valid"}.
Value readVoiceMD5Token(const Bytes& payload);
// An alarm clock: {"cmd", "type", "md5", and for cmd 0 "time", "loops", "pause", "text"; "valid"}.
Value readVoiceAlarm(const Bytes& payload);

class SecurityVoiceSide {
 public:
  enum class Reply { success, refusal, wrongVersion, silence };

  // How the device sends a frame of its own (the device installs it).
  void attach(std::function<void(uint16_t type, const Bytes& payload)> send, uint8_t subpacketHeader);
  static bool takesType(uint16_t type);
  // The answer to an app frame of a voice type (none: no answer).
  std::optional<Bytes> answer(uint16_t type, const Bytes& payload);

  // ---- switches ----
  void setAlarmReply(Reply reply);
  void setCommonReply(Reply reply);
  // The token request's reply: its status byte (none: silence) and digest.
  void setTokenReply(std::optional<uint8_t> status, Bytes digest);
  // Each sub-packet of a result card or MD5 token is answered with this status (none: 1 until whole, then 0).
  void setSegmentStatus(std::optional<uint8_t> status);

  // ---- device-initiated frames ----
  void sendStart(VoiceFamily family, uint32_t dialogBits, uint16_t packetSize, uint8_t format = 1,
                 uint8_t profile = 2, bool suppressEarcon = false, bool playVoice = true);
  void sendProvide(VoiceFamily family, uint32_t dialogBits, uint8_t format = 1, uint8_t profile = 2);
  void sendEndpoint(VoiceFamily family, uint32_t dialogBits);
  void sendStop(VoiceFamily family, uint8_t flag, uint8_t errorCode, uint32_t dialogBits);
  // An audio frame: 00, 2 echo bytes, the request byte (00 asks for an acknowledgement), format, length, audio.
  void sendAudio(VoiceFamily family, bool askAck, uint8_t format, const Bytes& audio, uint16_t echo = 0x1234);
  void sendRaw(uint16_t type, const Bytes& payload);
  // A token report (status, token length, token) cut into sub-packets of `subpacketSize`; only the first goes
  // out now, each next one when the app acknowledges the one before.
  void sendTokenReport(uint8_t status, const std::string& token, size_t subpacketSize);

  // ---- what the device saw ----
  std::vector<VoiceControlRead> controls(VoiceFamily family) const;
  std::vector<Bytes> audioAcks(VoiceFamily family) const;
  // Whole result cards (read) of a family, MD5 tokens, alarm clocks.
  std::vector<Value> resultCards(VoiceFamily family) const;
  std::vector<Bytes> rawResultCards(VoiceFamily family) const;
  std::vector<Value> md5Tokens() const;
  std::vector<Value> alarms() const;
  std::vector<Bytes> commonCommands() const;
  std::vector<Bytes> tokenRequests() const;
  // The app's acknowledgements of token report sub-packets (repeats included) and the sub-packets sent.
  size_t tokenReportAcks() const;
  size_t tokenReportSent() const;
  // Whether every sub-packet of the last token report went out.
  bool tokenReportDone() const;

 private:
  std::optional<Bytes> takeSegment(uint16_t type, const Bytes& payload);
  void sendFrom(uint16_t type, Bytes payload);

  mutable std::mutex mutex_;
  std::function<void(uint16_t, const Bytes&)> send_;
  uint8_t header_ = 0x40;
  Reply alarmReply_ = Reply::success;
  Reply commonReply_ = Reply::success;
  std::optional<uint8_t> tokenStatus_ = 0;
  Bytes tokenDigest_ = Bytes(16, 0xAB);
  std::optional<uint8_t> segmentStatus_;
  std::map<uint16_t, std::vector<VoiceControlRead>> controls_;
  std::map<uint16_t, std::vector<Bytes>> audioAcks_;
  std::map<uint16_t, std::vector<Bytes>> cards_;
  std::vector<Bytes> md5Tokens_;
  std::vector<Bytes> alarms_;
  std::vector<Bytes> commons_;
  std::vector<Bytes> tokenRequests_;
  std::map<uint16_t, BleSubpacketReader> readers_;  // segmented frames being gathered, by type
  std::vector<Bytes> reportParts_;
  size_t reportSent_ = 0;
  size_t reportAcks_ = 0;
};

}  // namespace vanyx::testbed
