// VanyxSmartCore: the request-signing core. It loads the credential image at start-up, signs every cloud
// request and derives the MQTT credentials of the legacy login scheme.
//
// Start-up. startWithAppKey() reads the credential image (core_credential_image.h), refuses one that fails
// its seal or names another app key or bundle id, and fills VanyxCoreCredentialHolder.
//
// Request signature. A request's parameters are text pairs: the common ones (kVanyxParam* below), the get
// data, and "postData" = the compact JSON text of the post data when there is any.
//   canonical = the pairs except "sign", sorted by name (byte order), each written pct(name) "=" pct(value)
//               and joined with "&"; pct() keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX
//               (upper-case hex), so no value can pass for a separator.
//   key       = HMAC-SHA256(key = image secret, "vanyx-request-sign-v1|" + app secret)
//   sign      = lower-case hex of HMAC-SHA256(key, canonical)
// The query of the wire request is written with the same pct(), so the cloud decodes the parameters,
// rebuilds the canonical text and compares signatures. A batch member is signed the same way over its own
// "a", "v", "t", "et", "requestId" and "postData" (its params as compact JSON).
//
// MQTT credentials. With lp(x) = decimal byte length of x, ":", x (so fields cannot run into each other):
//   user name = access id + "_" + first 16 hex digits of
//               HMAC-SHA256(key = app secret, "vanyx-mqtt-user-v1|" + lp(partner identity) + lp(ecode))
//   password  = first 16 hex digits of HMAC-SHA256(key = app secret,
//               "vanyx-mqtt-pass-v1|" + lp(access id) + lp(ecode) + lp(partner identity) + lp(token))
// The test broker's password file is made with these same functions.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

// Names of the common request parameters.
inline constexpr std::string_view kVanyxParamApiName = "a";
inline constexpr std::string_view kVanyxParamVersion = "v";
inline constexpr std::string_view kVanyxParamTime = "time";
inline constexpr std::string_view kVanyxParamAppKey = "clientId";
inline constexpr std::string_view kVanyxParamInstallationId = "deviceId";
inline constexpr std::string_view kVanyxParamSessionId = "sid";
inline constexpr std::string_view kVanyxParamLanguage = "lang";
inline constexpr std::string_view kVanyxParamOs = "os";
inline constexpr std::string_view kVanyxParamRequestId = "requestId";
inline constexpr std::string_view kVanyxParamDeviceCoreVersion = "deviceCoreVersion";
inline constexpr std::string_view kVanyxParamPostData = "postData";
inline constexpr std::string_view kVanyxParamSign = "sign";

// Request parameters by name; std::less<> so lookups take string_views.
using VanyxRequestParameters = std::map<std::string, std::string, std::less<>>;

class VanyxSmartCore {
 public:
  // Loads and checks the credential image and fills VanyxCoreCredentialHolder; on failure the holder is
  // left as it was. Errors: kVanyxSmartCoreErrorDomain.
  static std::optional<VanyxError> startWithAppKey(std::string_view appKey, std::string_view appSecret,
                                                   std::string_view bundleId, const std::filesystem::path& imagePath);
  static std::optional<VanyxError> startWithAppKey(std::string_view appKey, std::string_view appSecret,
                                                   std::string_view bundleId, const Bytes& image);

  // pct() of the design above.
  static std::string percentEncode(std::string_view text);
  // The canonical text of the parameters ("sign" left out).
  static std::string canonicalString(const VanyxRequestParameters& parameters);
  static Bytes signingKey(std::string_view appSecret, const Bytes& imageSecret);
  static std::string signWithKey(const VanyxRequestParameters& parameters, const Bytes& key);
  // The signature with the loaded credentials; none before startWithAppKey() succeeded.
  static std::optional<std::string> sign(const VanyxRequestParameters& parameters);

  static std::string mqttUserNameWithAccessId(std::string_view accessId, std::string_view appSecret,
                                              std::string_view ecode, std::string_view partnerIdentity,
                                              std::string_view token);
  static std::string mqttPasswordWithAccessId(std::string_view accessId, std::string_view appSecret,
                                              std::string_view ecode, std::string_view partnerIdentity,
                                              std::string_view token);
};

}  // namespace vanyx
