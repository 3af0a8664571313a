#include "ble/frame/voice/voice_frame_decoder.h"

#include <algorithm>

#include "foundation/hex.h"

namespace vanyx {

namespace {

uint8_t voiceByteAt(const Bytes& b, size_t at) { return at < b.size() ? b[at] : 0; }

uint32_t voiceUnsigned(const Bytes& b, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | voiceByteAt(b, at + i);
  return value;
}

void voiceReadDialogId(const Bytes& b, size_t at, VanyxBLEVoiceControlFrame& frame) {
  if (b.size() < at + 4) return;
  frame.dialogIdBits = voiceUnsigned(b, at, 4);
  frame.dialogId = vanyxBLEVoiceDialogIdText(*frame.dialogIdBits);
}

}  // namespace

std::string vanyxBLEVoiceDialogIdText(uint32_t bits) { return std::to_string(static_cast<int32_t>(bits)); }

VanyxBLEVoiceControlFrame vanyxBLEDecodeVoiceControl(const Bytes& p) {
  VanyxBLEVoiceControlFrame frame;
  frame.version = voiceByteAt(p, 0);
  frame.ackFlag = voiceByteAt(p, 1);
  frame.code = voiceByteAt(p, 2);
  switch (frame.code) {
    case kVanyxBLEVoiceStart:
      frame.audioFormat = voiceByteAt(p, 3);
      frame.audioProfile = voiceByteAt(p, 4);
      frame.isSuppressEarcon = voiceByteAt(p, 5) == 0x01;
      voiceReadDialogId(p, 6, frame);
      frame.isPlayVoice = voiceByteAt(p, 10) == 0x01;
      frame.packetMaxSize = voiceUnsigned(p, 11, 2);
      break;
    case kVanyxBLEVoiceProvide:
      frame.audioFormat = voiceByteAt(p, 3);
      frame.audioProfile = voiceByteAt(p, 4);
      voiceReadDialogId(p, 5, frame);
      break;
    case kVanyxBLEVoiceEndpoint:
      voiceReadDialogId(p, 3, frame);
      break;
    case kVanyxBLEVoiceStop:
      frame.errorCode = voiceByteAt(p, 3);
      voiceReadDialogId(p, 4, frame);
      break;
    default:
      break;
  }
  return frame;
}

VanyxBLEVoiceAudioFrame vanyxBLEDecodeVoiceAudio(const Bytes& p) {
  VanyxBLEVoiceAudioFrame frame;
  frame.version = voiceByteAt(p, 0);
  frame.wantsAck = voiceByteAt(p, 3) == 0;
  frame.audioFormat = voiceByteAt(p, 4);
  frame.ackHead.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(p.size(), 5)));
  if (p.size() >= 7) {
    const size_t length = voiceUnsigned(p, 5, 2);
    if (p.size() - 7 >= length) frame.audio = Bytes(p.begin() + 7, p.begin() + 7 + static_cast<std::ptrdiff_t>(length));
  }
  return frame;
}

VanyxBLEVoiceTokenReport vanyxBLEDecodeVoiceTokenReport(const Bytes& p) {
  VanyxBLEVoiceTokenReport report;
  report.status = voiceByteAt(p, 0);
  if (report.status != 0 || p.size() < 3) return report;
  const size_t length = voiceUnsigned(p, 1, 2);
  if (p.size() - 3 < length) return report;
  std::string text(p.begin() + 3, p.begin() + 3 + static_cast<std::ptrdiff_t>(length));
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  report.token = std::move(text);
  return report;
}

VanyxBLEVoiceResultReply vanyxBLEDecodeVoiceAlarmReply(const Bytes& p) {
  return VanyxBLEVoiceResultReply{voiceByteAt(p, 0), voiceByteAt(p, 19)};
}

VanyxBLEVoiceResultReply vanyxBLEDecodeVoiceCommonReply(const Bytes& p) {
  return VanyxBLEVoiceResultReply{voiceByteAt(p, 0), voiceByteAt(p, 2)};
}

VanyxBLEVoiceTokenReply vanyxBLEDecodeVoiceTokenReply(const Bytes& p) {
  VanyxBLEVoiceTokenReply reply;
  reply.status = voiceByteAt(p, 1);
  if (p.size() > 2) reply.md5Token = vanyxsdk_hexString(Bytes(p.begin() + 2, p.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(p.size(), 18))));
  return reply;
}

}  // namespace vanyx
