// VanyxSmartBackupWifiModel: one backup Wi-Fi network of a device, named by its hash when the device already
// knows it, or by SSID and password when it is new.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

struct VanyxSmartBackupWifiModel {
  std::string ssid;
  std::string hashValue;                // JSON key "hash"
  std::optional<std::string> password;  // none: not given

  // From a dictionary with "ssid", "hash" and "password" (absent keys stay empty).
  static VanyxSmartBackupWifiModel fromJSON(const Value& json);
  // The network's hash: Base64 of SHA-256 over local key, SSID and password joined (up to a first zero
  // character). None when the joined text is empty.
  static std::optional<std::string> getBase64HashValueWithLocalKey(const std::string& localKey,
                                                                   const std::string& ssid,
                                                                   const std::string& psw);
};

}  // namespace vanyx
