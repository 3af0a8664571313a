#include "pairing/register_string.h"

#include <algorithm>

#include "foundation/redact.h"

namespace vanyx {

std::string vanyxsdk_registerString(std::string_view regionCode, std::string_view token, std::string_view secret) {
  std::string out;
  out.reserve(regionCode.size() + token.size() + secret.size());
  out.append(regionCode).append(token).append(secret);
  return out;
}

std::string vanyxsdk_registerStringFromTokenAnswer(std::string_view regionCode, const Value& answer) {
  auto member = [&](const char* key) {
    if (!answer.is_object()) return std::string();
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return vanyxsdk_registerString(regionCode, member("token"), member("secret"));
}

std::optional<std::string> vanyxsdk_tokenOfRegisterString(std::string_view registerString) {
  if (registerString.size() != kVanyxRegisterStringLength) return std::nullopt;
  return std::string(registerString.substr(2, kVanyxPairingTokenLength));
}

std::string vanyxsdk_pairingTokenForEvent(std::string_view text) {
  if (auto token = vanyxsdk_tokenOfRegisterString(text)) return *token;
  return std::string(text.substr(0, std::min(text.size(), kVanyxPairingTokenLength)));
}

std::string vanyxsdk_pairingTokenForLog(std::string_view text) {
  return vanyxsdk_redactSecret(vanyxsdk_pairingTokenForEvent(text));
}

}  // namespace vanyx
