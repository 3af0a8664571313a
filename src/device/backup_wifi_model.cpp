#include "device/backup_wifi_model.h"

#include <cstring>

#include "foundation/base64.h"
#include "foundation/crypto/hash.h"
#include "foundation/value_convert.h"

namespace vanyx {

VanyxSmartBackupWifiModel VanyxSmartBackupWifiModel::fromJSON(const Value& json) {
  VanyxSmartBackupWifiModel m;
  if (!json.is_object()) return m;
  m.ssid = vanyxsdk_toString(json.value("ssid", Value()));
  m.hashValue = vanyxsdk_toString(json.value("hash", Value()));
  if (json.contains("password") && !json["password"].is_null()) m.password = vanyxsdk_toString(json["password"]);
  return m;
}

std::optional<std::string> VanyxSmartBackupWifiModel::getBase64HashValueWithLocalKey(const std::string& localKey,
                                                                                     const std::string& ssid,
                                                                                     const std::string& psw) {
  std::string joined = localKey + ssid + psw;
  // The digest covers the text up to its first zero character, as a C string would end there.
  joined.resize(std::strlen(joined.c_str()));
  if (joined.empty()) return std::nullopt;
  return vanyxsdk_base64Encode(vanyxsdk_sha256Data(Bytes(joined.begin(), joined.end())));
}

}  // namespace vanyx
