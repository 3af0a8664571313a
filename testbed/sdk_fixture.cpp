#include "testbed/sdk_fixture.h"

#include <fstream>
#include <stdexcept>

#include "cloud_api/core_credential_image.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "foundation/value.h"
#include "sdk/config_loader.h"
#include "sdk/env_config.h"
#include "sdk/module_registry.h"
#include "sdk/resource_locator.h"
#include "sdk/smart_sdk.h"

namespace vanyx::testbed {
namespace {

void writeFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

SdkFixture::SdkFixture() : data_("vanyx-data"), resources_("vanyx-host") { simulateRestart(); }

void SdkFixture::simulateRestart() const {
  vanyxsdk_resetAllSingletons();
  applyHostSettings();
}

void SdkFixture::applyHostSettings() const {
  VanyxSDKPaths::setDataDirectory(data_.path());
  auto& sdk = VanyxSmartSDK::sharedInstance();
  sdk.setHostResourceDirectory(resources_.path().string());
  sdk.setHostBundleId(std::string(kBundleId));
  VanyxEnvConfig::sharedInstance().setMqttPort(mqttPort_);
}

SdkFixture::~SdkFixture() { vanyxsdk_resetAllSingletons(); }

Value SdkFixture::regionTable(const std::string& apiUrl, const std::string& mqttHost) {
  Value record = {{"regionCode", kRegion},  {"mobileApiUrl", apiUrl},    {"gwApiUrl", apiUrl + "/gw.json"},
                  {"mobileMqttUrl", mqttHost}, {"mobileMqttsUrl", mqttHost}, {"gwMqttUrl", mqttHost},
                  {"vanyxImagesUrl", "127.0.0.1"}};
  Value section = {{"defaultRegion", kRegion}, {"regions", {{std::string(kRegion), record}}}};
  return {{"version", VanyxConfigLoader::kTableVersion}, {"release", section}, {"preview", section}, {"daily", section}};
}

void SdkFixture::installRegionTable(const Value& table) const {
  Bytes file = VanyxConfigLoader::encryptCustomConfig(table, kAppKey, kAppSecret);
  writeFile(hostResourceDir() / VanyxConfigLoader::kCustomFileName, file.data(), file.size());
}

void SdkFixture::pointRegionsAt(const std::string& apiUrl, const std::string& mqttHost, uint16_t mqttPort) const {
  installRegionTable(regionTable(apiUrl, mqttHost));
  mqttPort_ = mqttPort;
  VanyxEnvConfig::sharedInstance().setMqttPort(mqttPort);
}

std::string SdkFixture::credentialImage(std::string_view appKey, std::string_view appSecret,
                                        std::string_view bundleId) {
  VanyxCoreCredentialRecord record;
  record.appKey = appKey;
  record.bundleId = bundleId;
  record.imageSecret = vanyxsdk_randomBytes(VanyxCoreCredentialImage::kImageSecretLength);
  record.zigbeeActiveKey = "testbedzigbeekey";
  record.broadcastKey = "testbedbroadcast";
  record.sendKey = "testbedsendkey00";
  Bytes image = VanyxCoreCredentialImage::write(record, appSecret);
  return std::string(image.begin(), image.end());
}

void SdkFixture::installCredentialImage(bool daily) const { installCredentialImageBytes(credentialImage(), daily); }

void SdkFixture::installCredentialImageBytes(const std::string& bytes, bool daily) const {
  writeFile(hostResourceDir() / kVanyxCryptionBundle / (daily ? "v_s_daily.bmp" : "v_s.bmp"), bytes.data(),
            bytes.size());
}

void SdkFixture::startSdk() const {
  VanyxSmartSDK::sharedInstance().startWithAppKey(std::string(kAppKey), std::string(kAppSecret));
}

}  // namespace vanyx::testbed
