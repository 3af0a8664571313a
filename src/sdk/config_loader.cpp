#include "sdk/config_loader.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/crypto/gcm.h"
#include "foundation/crypto/hmac.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"
#include "foundation/value.h"
#include "sdk/env_config.h"
#include "sdk/resource_locator.h"
#include "foundation/json.h"

namespace vanyx {
namespace {
constexpr uint8_t kConfigMagic[4] = {'V', 'C', 'D', 'C'};
constexpr uint8_t kFormatVersion = 1;
constexpr size_t kConfigHeaderLength = sizeof(kConfigMagic) + 1;
constexpr size_t kNonceLength = 12;
// A region table is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

VanyxError loaderError(std::string message) { return VanyxError(std::string(kVanyxErrorDomain), 1501, std::move(message)); }

void failConfig(VanyxError* error, std::string message) {
  if (error) *error = loaderError(std::move(message));
}

Bytes header() { return Bytes{kConfigMagic[0], kConfigMagic[1], kConfigMagic[2], kConfigMagic[3], kFormatVersion}; }

Bytes customKey(std::string_view appKey, std::string_view appSecret) {
  std::string message = std::string(VanyxConfigLoader::kCustomFileName) + std::string(appKey);
  Bytes mac = vanyxsdk_hmacSHA256DataWithKey(Bytes(message.begin(), message.end()), appSecret);
  mac.resize(16);
  return mac;
}

std::optional<Bytes> readFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<Value> VanyxConfigLoader::parseTable(std::string_view jsonText, VanyxError* error) {
  Value table = vanyxsdk_objectFromJSONString(jsonText).value_or(Value());
  if (!table.is_object()) {
    failConfig(error, "region table is not a JSON object");
    return std::nullopt;
  }
  auto version = table.find("version");
  if (version == table.end() || !version->is_number_integer() || version->get<int64_t>() != kTableVersion) {
    failConfig(error, "region table has no supported version");
    return std::nullopt;
  }
  bool anySection = false;
  for (auto env : {VanyxEnvRelease, VanyxEnvPreview, VanyxEnvDaily}) {
    auto section = table.find(vanyxsdk_envName(env));
    if (section == table.end()) continue;
    auto regions = section->is_object() ? section->find("regions") : section->end();
    if (!section->is_object() || regions == section->end() || !regions->is_object() || regions->empty()) {
      failConfig(error, "region table section \"" + std::string(vanyxsdk_envName(env)) + "\" has no regions");
      return std::nullopt;
    }
    for (const auto& record : *regions) {
      if (!record.is_object()) {
        failConfig(error, "region table holds a region record that is not an object");
        return std::nullopt;
      }
    }
    anySection = true;
  }
  if (!anySection) {
    failConfig(error, "region table has no environment section");
    return std::nullopt;
  }
  return table;
}

Bytes VanyxConfigLoader::encryptCustomConfig(const Value& table, std::string_view appKey, std::string_view appSecret) {
  std::string text = table.dump();
  Bytes nonce = vanyxsdk_randomBytes(kNonceLength);
  Bytes head = header();
  auto sealed = vanyxsdk_aes128GCMEncryptWithKeyData(Bytes(text.begin(), text.end()), customKey(appKey, appSecret),
                                                     nonce, head);
  if (!sealed) return {};
  Bytes file = head;
  file.insert(file.end(), nonce.begin(), nonce.end());
  file.insert(file.end(), sealed->begin(), sealed->end());
  return file;
}

std::optional<Value> VanyxConfigLoader::decryptCustomConfig(const Bytes& file, std::string_view appKey,
                                                            std::string_view appSecret, VanyxError* error) {
  Bytes head = header();
  if (file.size() < kConfigHeaderLength + kNonceLength + kVanyxGCMTagLength) {
    failConfig(error, "custom region file is truncated");
    return std::nullopt;
  }
  if (!std::equal(head.begin(), head.end(), file.begin())) {
    failConfig(error, "custom region file has an unknown header");
    return std::nullopt;
  }
  Bytes nonce(file.begin() + kConfigHeaderLength, file.begin() + kConfigHeaderLength + kNonceLength);
  Bytes sealed(file.begin() + kConfigHeaderLength + kNonceLength, file.end());
  auto plain = vanyxsdk_aes128GCMDencryptWithKeyData(sealed, customKey(appKey, appSecret), nonce, head);
  if (!plain) {
    failConfig(error, "custom region file does not decrypt with this app's credentials");
    return std::nullopt;
  }
  return parseTable(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()), error);
}

VanyxConfigSource VanyxConfigLoader::loadConfigFrom(const std::string& hostResourceDir,
                                                    const std::string& sdkResourceDir) {
  auto& env = VanyxEnvConfig::sharedInstance();
  if (!hostResourceDir.empty()) {
    if (auto file = readFile(std::filesystem::path(hostResourceDir) / kCustomFileName)) {
      VanyxError error;
      if (auto table = decryptCustomConfig(*file, env.appKey(), env.appSecret(), &error)) {
        env.setRegionTable(std::move(*table));
        VANYX_LOGI(kVanyxSmartSDKLogModule, "region table loaded from the app's custom file");
        return VanyxConfigSource::Custom;
      }
      // The host meant its own regions: falling back to the built-in ones sends its sign-in to the public
      // cloud's hosts, so say loudly why.
      VANYX_LOGE(kVanyxSmartSDKLogModule,
                 "ignoring the app's custom region file {} ({}); the built-in regions are used instead",
                 (std::filesystem::path(hostResourceDir) / kCustomFileName).string(), error.message);
    }
  }
  if (!sdkResourceDir.empty()) {
    if (auto file = readFile(std::filesystem::path(sdkResourceDir) / kBuiltInFileName)) {
      VanyxError error;
      if (auto table = parseTable(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()), &error)) {
        env.setRegionTable(std::move(*table));
        // Without a custom file the cloud is the public one: a host meaning a private or local cloud has
        // left v_cdc.vcfg out of its resource directory.
        VANYX_LOGI(kVanyxSmartSDKLogModule, "region table: the built-in regions (no {} in \"{}\")", kCustomFileName,
                   hostResourceDir);
        return VanyxConfigSource::BuiltIn;
      }
      VANYX_LOGE(kVanyxSmartSDKLogModule, "built-in region table is damaged: {}", error.message);
      return VanyxConfigSource::None;
    }
  }
  VANYX_LOGE(kVanyxSmartSDKLogModule, "no region table found (SDK resource directory \"{}\")", sdkResourceDir);
  return VanyxConfigSource::None;
}

VanyxConfigSource VanyxConfigLoader::loadConfig() {
  return loadConfigFrom(vanyxsdk_hostResourceDirectory(), vanyxsdk_sdkResourceDirectory());
}

}  // namespace vanyx
