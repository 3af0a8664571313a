/*
 * Sets up and tears down the surroundings an SDK integration test needs. The constructor starts
 * the cloud, resets the singletons, applies the host settings and then writes the credential image
 * and region table into the resource directory, after which startSdk() can run. The directories
 * and the cloud belong to the fixture and not to the singletons, so they survive a simulated
 * restart. Whatever lives only in singletons has to be applied again after each reset.
 */
#include "testbed/sdk_fixture.h"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "cloud_api/core_credential_image.h"
#include "foundation/atomic_file.h"
#include "foundation/random.h"
#include "foundation/sdk_paths.h"
#include "foundation/value.h"
#include "platform/http/http_session.h"
#include "sdk/config_loader.h"
#include "sdk/env_config.h"
#include "sdk/module_registry.h"
#include "sdk/resource_locator.h"
#include "sdk/smart_sdk.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/pki/test_pki.h"

namespace vanyx::testbed {
namespace {

// Creates missing parent folders and replaces an existing file. A failed open leaves the stream in
// a failed state, so the one check at the end covers opening and writing.
void writeFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// The steady clock keeps the limit independent of changes to the system time. The last check after
// the loop catches a condition that came true during the final sleep, and makes a limit of 0 still
// test once.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so `pattern` must be writable and afterwards
  // holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor; what could
// not be removed stays behind.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Takes the same constants that startSdk() and the host settings use, so the cloud and the SDK
// agree on the app's identity.
TestCloud::Options cloudOptions() {
  TestCloud::Options options;
  options.hostName = std::string(SdkFixture::kCloudHost);
  options.appKey = std::string(SdkFixture::kAppKey);
  options.appSecret = std::string(SdkFixture::kAppSecret);
  options.bundleId = std::string(SdkFixture::kBundleId);
  return options;
}

}  // namespace

// The cloud is built before the body runs, because the table needs its URL and the image is copied
// from it.
SdkFixture::SdkFixture()
    : data_("vanyx-data"), resources_("vanyx-host"), cloud_(std::make_unique<TestCloud>(cloudOptions())) {
  simulateRestart();
  installCredentialImage();
  installRegionTable(regionTable(cloudApiUrl(), std::string(kDefaultMqttHost)));
}

std::string SdkFixture::cloudApiUrl() const { return "https://" + cloud_->apiHost(); }

// The settings must follow the reset, which would otherwise discard them. The SDK is not started
// again; the test calls startSdk() itself.
void SdkFixture::simulateRestart() const {
  vanyxsdk_resetAllSingletons();
  applyHostSettings();
}

void SdkFixture::applyHostSettings() const {
  // The HTTP session outlives the singleton reset; the CA and the host entry are set again all the same.
  auto session = HttpSession::shared();
  if (auto error = session->addTrustedCertificateFile(TestPki::shared().caCertPath())) {
    throw std::runtime_error("the test CA cannot be trusted: " + error->message);
  }
  session->setHostAddress(std::string(kCloudHost), "127.0.0.1");
  VanyxSDKPaths::setDataDirectory(data_.path());
  VanyxSDKPaths::setKeyDirectory(keys_.path());
  auto& sdk = VanyxSmartSDK::sharedInstance();
  sdk.setHostResourceDirectory(resources_.path().string());
  sdk.setHostBundleId(std::string(kBundleId));
  // The region table on disk carries only broker hosts, so the port has to come from mqttPort_: a
  // test that chose 18830 still has it after a restart.
  VanyxEnvConfig::sharedInstance().setMqttPort(mqttPort_);
  keepLanOnLoopback();  // a signed-in user starts the LAN service
}

// Runs before the members are destroyed, so the singletons go while their directories and the
// cloud still exist.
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

// A file that is already gone is no error here.
void SdkFixture::removeRegionTable() const {
  std::error_code ignored;
  std::filesystem::remove(hostResourceDir() / VanyxConfigLoader::kCustomFileName, ignored);
}

void SdkFixture::pointBrokerAt(const std::string& mqttHost, uint16_t mqttPort) const {
  pointRegionsAt(cloudApiUrl(), mqttHost, mqttPort);
}

// Rewrites the table file, remembers the port for later restarts and sets it at once in the
// current environment settings.
void SdkFixture::pointRegionsAt(const std::string& apiUrl, const std::string& mqttHost, uint16_t mqttPort) const {
  installRegionTable(regionTable(apiUrl, mqttHost));
  mqttPort_ = mqttPort;
  VanyxEnvConfig::sharedInstance().setMqttPort(mqttPort);
}

// The app key and bundle id go into the record, while the app secret is only passed to the writer.
// Each call draws a new image secret.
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
  // Built from iterators, so zero bytes inside the image do not cut the string short.
  return std::string(image.begin(), image.end());
}

// Copies the cloud's own image byte for byte, since one from credentialImage() would hold a
// different image secret.
void SdkFixture::installCredentialImage(bool daily) const {
  auto image = vanyxsdk_readFile(cloud_->credentialImagePath());
  if (!image) throw std::runtime_error("the test cloud's credential image cannot be read");
  installCredentialImageBytes(std::string(image->begin(), image->end()), daily);
}

void SdkFixture::removeCredentialImages() const {
  std::error_code ignored;
  std::filesystem::remove(hostResourceDir() / kVanyxCryptionBundle / "v_s.bmp", ignored);
  std::filesystem::remove(hostResourceDir() / kVanyxCryptionBundle / "v_s_daily.bmp", ignored);
}

// Writes only the chosen file; an image under the other name stays until removeCredentialImages().
void SdkFixture::installCredentialImageBytes(const std::string& bytes, bool daily) const {
  writeFile(hostResourceDir() / kVanyxCryptionBundle / (daily ? "v_s_daily.bmp" : "v_s.bmp"), bytes.data(),
            bytes.size());
}

void SdkFixture::startSdk() const {
  VanyxSmartSDK::sharedInstance().startWithAppKey(std::string(kAppKey), std::string(kAppSecret));
}

}  // namespace vanyx::testbed
