#include "ble/frame/frame_hex.h"

#include <algorithm>

namespace vanyx {

uint8_t data_change(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

Bytes string_2_unchar(std::string_view hex) {
  hex = hex.substr(0, std::min(hex.size(), kVanyxFrameHexMaxChars));
  Bytes out((hex.size() + 1) / 2, 0);
  for (size_t i = 0; i < hex.size(); ++i) {
    const uint8_t digit = data_change(hex[i]);
    out[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(digit << 4) : digit;
  }
  return out;
}

}  // namespace vanyx
