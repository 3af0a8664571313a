#include "ble/session/pairing/classic_dual_mode_frame.h"

namespace vanyx {

uint8_t vanyxClassicDualModeChecksum(const Bytes& bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count && i < bytes.size(); ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

std::optional<Bytes> vanyxClassicDualModeFrame(uint8_t command, const Bytes& payload) {
  if (payload.size() + kVanyxClassicDualModeHeader + 1 > kVanyxClassicDualModeMaxFrame) return std::nullopt;
  Bytes frame{0x55, 0xAA, 0x00, command, static_cast<uint8_t>(payload.size() >> 8),
              static_cast<uint8_t>(payload.size() & 0xFF)};
  vanyxsdk_appendBytes(frame, payload);
  frame.push_back(vanyxClassicDualModeChecksum(frame, frame.size()));
  return frame;
}

std::optional<Bytes> vanyxClassicDualModeAnswerPayload(const Bytes& frame, uint8_t command) {
  if (frame.size() < kVanyxClassicDualModeHeader + 1) return std::nullopt;
  if (frame[0] != 0x55 || frame[1] != 0xAA || frame[3] != command) return std::nullopt;
  const size_t length = static_cast<size_t>(frame[4]) << 8 | frame[5];
  const size_t checksumAt = kVanyxClassicDualModeHeader + length;
  if (frame.size() <= checksumAt) return std::nullopt;
  if (frame[checksumAt] != vanyxClassicDualModeChecksum(frame, checksumAt)) return std::nullopt;
  return Bytes(frame.begin() + kVanyxClassicDualModeHeader, frame.begin() + static_cast<std::ptrdiff_t>(checksumAt));
}

}  // namespace vanyx
