#include "foundation/redact.h"

#include "foundation/json.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vanyx {

namespace {

// Names that are secrets as a whole word but too short or too common to match inside other names ("sid"
// would hit "ssid", "key" would hit "productKey").
constexpr std::array kSecretNames = {
    "localkey",  "seckey",    "token",         "sid",      "psk",       "pwd",      "passwd",  "password",
    "secret",    "sessionkey", "authkey",      "encryptedauthkey", "beaconkey", "meshkey", "netkey",
    "nwkkey",    "devkey",    "appsecret",     "secretkey", "pairkey",  "cloudkey", "resetkey", "initkey",
    "ecode",     "pskkey",    "privatekey",    "encryptkey", "reg",     "rcs",       "sign",
};

// Fragments that mark a secret anywhere in a name ("refreshToken", "wifiPassword", "appSecret").
constexpr std::array kSecretFragments = {"password", "passwd", "secret", "token"};

Value maskValue(const Value& v) {
  if (v.is_string()) return vanyxsdk_redactSecret(v.get_ref<const std::string&>());
  if (v.is_null()) return v;
  return "***";
}

}  // namespace

bool vanyxsdk_isSecretKey(std::string_view key) {
  auto name = vanyxsdk_asciiLower(key);
  for (auto* s : kSecretNames) {
    if (name == s) return true;
  }
  for (auto* f : kSecretFragments) {
    if (name.find(f) != std::string::npos) return true;
  }
  return false;
}

std::string vanyxsdk_redactSecret(std::string_view secret) {
  return "***(" + std::to_string(secret.size()) + ")";
}

namespace {

// A container deeper than the JSON reading limit is not walked into (a value built in code can nest deeper
// than any parsed one): it is masked as a whole, which also keeps whatever secret it holds out of the log.
Value redactedAt(const Value& value, size_t depth, size_t maxDepth) {
  if (value.is_object()) {
    if (depth >= maxDepth) return "***";
    Value out = Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = vanyxsdk_isSecretKey(it.key()) ? maskValue(it.value()) : redactedAt(it.value(), depth + 1, maxDepth);
    }
    return out;
  }
  if (value.is_array()) {
    if (depth >= maxDepth) return "***";
    Value out = Value::array();
    for (const auto& element : value) out.push_back(redactedAt(element, depth + 1, maxDepth));
    return out;
  }
  return value;
}

}  // namespace

Value vanyxsdk_redacted(const Value& value) { return redactedAt(value, 0, vanyxsdk_JSONMaxDepth()); }

std::string vanyxsdk_redactedJSONString(std::string_view text) {
  VanyxError error;
  auto parsed = vanyxsdk_objectFromJSONString(text, kVanyxJSONReadingFragmentsAllowed, &error);
  if (!parsed) {
    // JSON beyond the reading limits is not echoed: it may well be JSON, secrets included.
    return vanyxsdk_JSONTextWithinLimits(text) ? std::string(text) : vanyxsdk_redactSecret(text);
  }
  return vanyxsdk_redacted(*parsed).dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace vanyx
