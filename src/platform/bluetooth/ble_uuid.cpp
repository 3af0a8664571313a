/*
 * Parses, stores and prints UUIDs in the width they came in, and widens them to 128 bits on
 * demand. Text is turned into bytes and goes through fromBytes(), which fixes the width from the
 * length, while equality and order of the class rest on full128(). The bytes sit at the front of
 * bytes_, and width_ tells how many of them count.
 */
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {
namespace {

// The Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB: short forms fill its first four bytes.
constexpr std::array<uint8_t, 16> kBaseUuid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads pairs of hex digits into bytes; none for an odd length or a non-digit.
std::optional<Bytes> parseHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigit(text[i]);
    int lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

BleUuid BleUuid::from16(uint16_t value) {
  BleUuid u;
  u.width_ = 2;
  u.bytes_[0] = static_cast<uint8_t>(value >> 8);
  u.bytes_[1] = static_cast<uint8_t>(value);
  return u;
}

BleUuid BleUuid::from32(uint32_t value) {
  BleUuid u;
  u.width_ = 4;
  // The shifts run 24, 16, 8, 0, so the top byte comes first.
  for (int i = 0; i < 4; ++i) u.bytes_[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return u;
}

BleUuid BleUuid::from128(const std::array<uint8_t, 16>& bytes) {
  BleUuid u;
  u.width_ = 16;
  u.bytes_ = bytes;
  return u;
}

std::optional<BleUuid> BleUuid::fromString(std::string_view text) {
  if (text.size() == 4 || text.size() == 8) {
    auto bytes = parseHex(text);
    if (!bytes) return std::nullopt;
    return fromBytes(*bytes);
  }
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
    // Refuses a missing dash as well as one out of place. The 36 characters less 4 dashes leave 32
    // digits, so fromBytes() gets 16 bytes.
    if (dashPlace != (text[i] == '-')) return std::nullopt;
    if (!dashPlace) digits.push_back(text[i]);
  }
  auto bytes = parseHex(digits);
  if (!bytes) return std::nullopt;
  return fromBytes(*bytes);
}

std::optional<BleUuid> BleUuid::fromBytes(const Bytes& bytes) {
  if (bytes.size() != 2 && bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
  BleUuid u;
  u.width_ = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), u.bytes_.begin());
  return u;
}

Bytes BleUuid::data() const { return Bytes(bytes_.begin(), bytes_.begin() + width_); }

std::string BleUuid::uuidString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < width_; ++i) {
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
    // Dashes after 4, 6, 8 and 10 bytes give the 8-4-4-4-12 grouping.
    if (width_ == 16 && (i == 3 || i == 5 || i == 7 || i == 9)) out.push_back('-');
  }
  return out;
}

std::array<uint8_t, 16> BleUuid::full128() const {
  if (width_ == 16) return bytes_;
  std::array<uint8_t, 16> full = kBaseUuid;
  // A 2-byte form lands at offset 2 and a 4-byte form at 0: 180A fills bytes 2 and 3, which makes
  // 0000180A-0000-1000-8000-00805F9B34FB.
  size_t offset = 4 - width_;
  for (size_t i = 0; i < width_; ++i) full[offset + i] = bytes_[i];
  return full;
}

std::optional<uint16_t> BleUuid::shortValue16() const {
  auto full = full128();
  // Working on the full value lets the longer forms pass too: 0000180A gives 0x180A, while
  // 0001180A has a set upper half and gives none.
  if (full[0] != 0 || full[1] != 0) return std::nullopt;
  if (!std::equal(full.begin() + 4, full.end(), kBaseUuid.begin() + 4)) return std::nullopt;
  return static_cast<uint16_t>(full[2] << 8 | full[3]);
}

}  // namespace vanyx
