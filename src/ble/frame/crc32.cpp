#include "ble/frame/crc32.h"

#include <fmt/format.h>

#include "foundation/crypto/crc.h"
#include "foundation/hex.h"

namespace vanyx {

std::string VanyxCRC32::crc32(std::string_view hex) {
  const Bytes bytes = vanyxsdk_dataFromHexString(hex);
  const uint32_t crc = bytes.empty() ? 0 : vanyxsdk_crc32(bytes);
  std::string digits = ToHex(crc);
  return std::string(8 - digits.size(), '0') + digits;
}

std::string VanyxCRC32::ToHex(uint64_t number) { return fmt::format("{:X}", number); }

}  // namespace vanyx
