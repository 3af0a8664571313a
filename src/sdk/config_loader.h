// Loads the region table: the app's encrypted custom file when it has one, else the SDK's built-in table.
//
// Region table (JSON): {"version": 1, "release"|"preview"|"daily": {"defaultRegion": code,
//   "regions": {code: domain record}}}; a domain record holds the hosts of VanyxSmartDomainConfigurable.
//
// Custom file "v_cdc.vcfg" (written by the app's developer with encryptCustomConfig):
//   "VCDC" | version 0x01 | 12-byte nonce | AES-128-GCM ciphertext of the table's JSON text | 16-byte tag
//   key: the first 16 bytes of HMAC-SHA256 keyed with the app secret over "v_cdc.vcfg" followed by the app key;
//   additional authenticated data: the 5 header bytes. A file that fails any check is ignored as a whole.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

enum class VanyxConfigSource { None, Custom, BuiltIn };

class VanyxConfigLoader {
 public:
  static constexpr std::string_view kCustomFileName = "v_cdc.vcfg";
  static constexpr std::string_view kBuiltInFileName = "vanyxdomain_v1.json";
  static constexpr int kTableVersion = 1;

  // Loads the table into VanyxEnvConfig from the host's resource directory ("v_cdc.vcfg", decrypted with the
  // app key and secret held there) or else the SDK's resource directory ("vanyxdomain_v1.json"). Answers the
  // source used; None leaves the table as it was.
  static VanyxConfigSource loadConfig();
  static VanyxConfigSource loadConfigFrom(const std::string& hostResourceDir, const std::string& sdkResourceDir);

  // Checks a table's shape: the version, at least one environment section, every region record an object.
  static std::optional<nlohmann::json> parseTable(std::string_view jsonText, VanyxError* error = nullptr);

  static Bytes encryptCustomConfig(const nlohmann::json& table, std::string_view appKey, std::string_view appSecret);
  // The table in a custom file, or nothing (with the reason) when it is damaged or made for other credentials.
  static std::optional<nlohmann::json> decryptCustomConfig(const Bytes& file, std::string_view appKey,
                                                           std::string_view appSecret, VanyxError* error = nullptr);
};

}  // namespace vanyx
