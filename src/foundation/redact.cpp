#include "foundation/redact.h"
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
    "ecode",     "pskkey",    "privatekey",    "encryptkey", "reg",     "rcs",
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

Value vanyxsdk_redacted(const Value& value) {
  if (value.is_object()) {
    Value out = Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = vanyxsdk_isSecretKey(it.key()) ? maskValue(it.value()) : vanyxsdk_redacted(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    Value out = Value::array();
    for (const auto& element : value) out.push_back(vanyxsdk_redacted(element));
    return out;
  }
  return value;
}

std::string vanyxsdk_redactedJSONString(std::string_view text) {
  Value parsed = Value::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::string(text);
  return vanyxsdk_redacted(parsed).dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace vanyx
