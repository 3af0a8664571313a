#include "cloud_api/smart_core.h"

#include <cctype>

#include "cloud_api/core_credential_holder.h"
#include "foundation/atomic_file.h"
#include "foundation/crypto/hmac.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

std::string lengthPrefixed(std::string_view field) { return fmt::format("{}:{}", field.size(), field); }

std::string hmacHex(std::string_view key, std::string_view message) {
  return vanyxsdk_hexString(vanyxsdk_hmacSHA256DataWithKey(Bytes(message.begin(), message.end()), key));
}

}  // namespace

std::optional<VanyxError> VanyxSmartCore::startWithAppKey(std::string_view appKey, std::string_view appSecret,
                                                          std::string_view bundleId,
                                                          const std::filesystem::path& imagePath) {
  auto image = vanyxsdk_readFile(imagePath);
  if (!image) {
    return VanyxError(std::string(kVanyxSmartCoreErrorDomain), VanyxSmartCoreErrorImageUnreadable,
                      "cannot read the credential image " + imagePath.string());
  }
  return startWithAppKey(appKey, appSecret, bundleId, *image);
}

std::optional<VanyxError> VanyxSmartCore::startWithAppKey(std::string_view appKey, std::string_view appSecret,
                                                          std::string_view bundleId, const Bytes& image) {
  VanyxCoreCredentialRecord record;
  if (auto error = VanyxCoreCredentialImage::open(image, appKey, appSecret, bundleId, record)) {
    VANYX_LOGE(kVanyxSmartNetworkKitLogModule, "credential image refused: {}", error->message);
    return error;
  }
  VanyxCoreCredentialHolder::sharedInstance().setCredentials(std::string(appKey), std::string(appSecret),
                                                             std::move(record));
  return std::nullopt;
}

std::string VanyxSmartCore::percentEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
  return out;
}

std::string VanyxSmartCore::canonicalString(const VanyxRequestParameters& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {  // std::map iterates in byte order of the names
    if (name == kVanyxParamSign) continue;
    if (!out.empty()) out.push_back('&');
    out += percentEncode(name);
    out.push_back('=');
    out += percentEncode(value);
  }
  return out;
}

Bytes VanyxSmartCore::signingKey(std::string_view appSecret, const Bytes& imageSecret) {
  std::string message = "vanyx-request-sign-v1|" + std::string(appSecret);
  return vanyxsdk_hmacSHA256DataWithKeyData(Bytes(message.begin(), message.end()), imageSecret);
}

std::string VanyxSmartCore::signWithKey(const VanyxRequestParameters& parameters, const Bytes& key) {
  std::string canonical = canonicalString(parameters);
  return vanyxsdk_hexString(vanyxsdk_hmacSHA256DataWithKeyData(Bytes(canonical.begin(), canonical.end()), key));
}

std::optional<std::string> VanyxSmartCore::sign(const VanyxRequestParameters& parameters) {
  auto& holder = VanyxCoreCredentialHolder::sharedInstance();
  if (!holder.isLoaded()) return std::nullopt;
  return signWithKey(parameters, signingKey(holder.appSecret(), holder.imageSecret()));
}

std::string VanyxSmartCore::mqttUserNameWithAccessId(std::string_view accessId, std::string_view appSecret,
                                                     std::string_view ecode, std::string_view partnerIdentity,
                                                     std::string_view token) {
  (void)token;  // the user name stays the same across sessions; the password carries the session token
  std::string message = "vanyx-mqtt-user-v1|" + lengthPrefixed(partnerIdentity) + lengthPrefixed(ecode);
  return std::string(accessId) + "_" + hmacHex(appSecret, message).substr(0, 16);
}

std::string VanyxSmartCore::mqttPasswordWithAccessId(std::string_view accessId, std::string_view appSecret,
                                                     std::string_view ecode, std::string_view partnerIdentity,
                                                     std::string_view token) {
  std::string message = "vanyx-mqtt-pass-v1|" + lengthPrefixed(accessId) + lengthPrefixed(ecode) +
                        lengthPrefixed(partnerIdentity) + lengthPrefixed(token);
  return hmacHex(appSecret, message).substr(0, 16);
}

}  // namespace vanyx
