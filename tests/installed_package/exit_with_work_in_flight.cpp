// A host that leaves while the SDK is busy: it signs in, then, while the SDK is bringing up its MQTT
// session, starts a second sign-in and the home list and returns from main at once. The process must end with main's status and no fault
// (the test builds it with AddressSanitizer). Settings come from the environment, as for the minimal host.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <vanyxsdk/account/smart_user.h>
#include <vanyxsdk/foundation/sdk_paths.h>
#include <vanyxsdk/home/api/home_manager.h>
#include <vanyxsdk/sdk/env_config.h>
#include <vanyxsdk/sdk/smart_sdk.h>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  auto& sdk = vanyx::VanyxSmartSDK::sharedInstance();
  vanyx::VanyxSDKPaths::setDataDirectory(env("VANYX_DATA"));
  sdk.setHostResourceDirectory(env("VANYX_RESOURCES"));
  sdk.setHostBundleId(env("VANYX_BUNDLE_ID"));
  sdk.setValue(nlohmann::json::array({env("VANYX_CA_FILE")}), vanyx::VanyxSmartSDK::kKeyTrustedCertificateFiles);
  const std::string entry = env("VANYX_HOST_ADDRESS");
  sdk.setValue({{entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1)}},
               vanyx::VanyxSmartSDK::kKeyHostAddresses);
  vanyx::VanyxEnvConfig::sharedInstance().setMqttPort(static_cast<uint16_t>(std::stoul(env("VANYX_MQTT_PORT"))));
  sdk.startWithAppKey(env("VANYX_APP_KEY"), env("VANYX_APP_SECRET"));

  auto signedIn = std::make_shared<std::promise<bool>>();
  vanyx::VanyxSmartUser::sharedInstance().loginByEmail(
      env("VANYX_COUNTRY"), env("VANYX_EMAIL"), env("VANYX_PASSWORD"), [signedIn] { signedIn->set_value(true); },
      [signedIn](const vanyx::VanyxError&) { signedIn->set_value(false); });
  auto outcome = signedIn->get_future();
  if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !outcome.get()) {
    std::printf("[exit check] sign-in failed\n");
    return 1;
  }
  // The MQTT session is being set up now; two cloud calls join it, and main returns without waiting.
  vanyx::VanyxSmartUser::sharedInstance().loginByEmail(env("VANYX_COUNTRY"), env("VANYX_EMAIL"), env("VANYX_PASSWORD"),
                                                       [] {}, [](const vanyx::VanyxError&) {});
  vanyx::VanyxSmartHomeManager::create()->getHomeListWithSuccess([](const auto&) {}, [](const vanyx::VanyxError&) {});
  std::printf("[exit check] returning from main with work in flight\n");
  return 0;
}
