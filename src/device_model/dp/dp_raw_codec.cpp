#include "device_model/dp/dp_raw_codec.h"

#include "foundation/base64.h"
#include "foundation/hex.h"
#include "foundation/text_util.h"

namespace vanyx {

bool vanyxsdk_isRawError(std::string_view text) {
  if (text.size() % 2 != 0) return true;
  for (char c : text) {
    if (vanyxsdk_hexDigitValue(c) < 0) return true;
  }
  return false;
}

std::optional<std::string> vanyxsdk_rawHexToBase64(std::string_view hex) {
  if (vanyxsdk_isRawError(hex)) return std::nullopt;
  return vanyxsdk_base64Encode(vanyxsdk_dataFromHexString(hex));
}

std::optional<std::string> vanyxsdk_rawBase64ToHex(std::string_view text) {
  const auto bytes = vanyxsdk_base64Decode(text);
  if (!bytes) return std::nullopt;
  return vanyxsdk_hexString(*bytes);
}

}  // namespace vanyx
