#include "ble/frame/ble_checksum.h"

#include "foundation/crypto/crc.h"

namespace vanyx {
namespace {

constexpr std::array<uint8_t, 256> makeBleCrc8Table() {
  std::array<uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    uint8_t crc = static_cast<uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kBleCrc8Table = makeBleCrc8Table();

}  // namespace

const std::array<uint8_t, 256>& vanyx_crc8_table() { return kBleCrc8Table; }

void init_crc8() {}

bool made_session_key(std::span<const uint8_t> source, std::array<uint8_t, kVanyxSessionKeySize>& key) {
  const size_t n = source.size();
  if (n <= kVanyxSessionKeyShortestRefusedSource) return false;
  const auto& table = kBleCrc8Table;
  for (size_t i = 0; i < kVanyxSessionKeySize; ++i) {
    if (n >= kVanyxSessionKeySize || i < n) {
      key[i] = table[source[i] ^ key[i]];
    } else {
      // i - n + 1 <= 16 - n < n for n above 8, so both bytes lie inside the source.
      const uint8_t mixed = static_cast<uint8_t>(source[i - n + 1] + source[i - n]);
      key[i] = table[mixed ^ key[i]];
    }
  }
  return true;
}

uint16_t OTACalcCRC(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return 0xFFFF;
  return vanyxsdk_crc16Modbus(std::span<const uint8_t>(data, static_cast<size_t>(length)));
}

uint16_t CalcCRC(const uint8_t* data, int32_t length) {
  uint16_t crc = 0xFFFF;
  if (data == nullptr || length <= 0) return crc;
  for (int32_t i = 0; i < length; ++i) {
    uint8_t byte = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool set = ((byte ^ crc) & 1) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (set) crc ^= 0x8005;
      byte >>= 1;
    }
  }
  return crc;
}

}  // namespace vanyx
