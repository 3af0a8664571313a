// BleUuid: a Bluetooth UUID in the 16-, 32- or 128-bit form it was given in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

class BleUuid {
 public:
  // The 16-bit UUID 0x0000 (only there so that containers can hold UUIDs).
  BleUuid() = default;

  static BleUuid from16(uint16_t value);
  static BleUuid from32(uint32_t value);
  static BleUuid from128(const std::array<uint8_t, 16>& bytes);
  // Text as the platform writes it: 4 hex digits (16-bit), 8 hex digits (32-bit) or the dashed 8-4-4-4-12
  // form (128-bit), in either case. None for any other text.
  static std::optional<BleUuid> fromString(std::string_view text);
  // 2, 4 or 16 bytes, most significant first. None for any other length.
  static std::optional<BleUuid> fromBytes(const Bytes& bytes);

  // Size of the form in bytes: 2, 4 or 16.
  size_t byteWidth() const { return width_; }
  // The bytes of the form, most significant first.
  Bytes data() const;
  // The platform's text of the form, upper case: "FD50", "0000FD50", "0000FD50-0000-1000-8000-00805F9B34FB".
  std::string uuidString() const;
  // The full 128-bit value: a short form placed into the Bluetooth base UUID.
  std::array<uint8_t, 16> full128() const;
  // The 16-bit value when the UUID is one (in any form), else none.
  std::optional<uint16_t> shortValue16() const;

  // Two UUIDs are equal when their 128-bit values are: "180A" equals its 128-bit form. Text forms differ.
  bool operator==(const BleUuid& other) const { return full128() == other.full128(); }
  bool operator<(const BleUuid& other) const { return full128() < other.full128(); }

 private:
  std::array<uint8_t, 16> bytes_{};  // the form's bytes, most significant first, in the first width_ bytes
  uint8_t width_ = 2;
};

}  // namespace vanyx
