// The frames of the Classic dual-mode pairing exchange: 55 AA 00, the command byte, the payload length (two
// bytes, big-endian), the payload and a checksum byte (the sum of every byte before it, modulo 256). The
// phone's frames are at most 1,000 bytes long; the device's answers are checked before their payload is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

inline constexpr uint8_t kVanyxClassicDualModeRandomCommand = 0xE0;
inline constexpr uint8_t kVanyxClassicDualModeWifiCommand = 0xE1;
inline constexpr size_t kVanyxClassicDualModeMaxFrame = 1000;
// 55 AA, 00, the command byte and the two length bytes.
inline constexpr size_t kVanyxClassicDualModeHeader = 6;

// The sum of the first `count` bytes of `bytes`, modulo 256.
uint8_t vanyxClassicDualModeChecksum(const Bytes& bytes, size_t count);

// The frame of `command` carrying `payload`; none when it would exceed the 1,000-byte limit.
std::optional<Bytes> vanyxClassicDualModeFrame(uint8_t command, const Bytes& payload);

// The payload of a device's answer to `command`; none when the frame does not begin 55 AA, carries another
// command byte, holds fewer payload bytes than it announces, or fails its checksum.
std::optional<Bytes> vanyxClassicDualModeAnswerPayload(const Bytes& frame, uint8_t command);

}  // namespace vanyx
