#include "pairing/smartlink/smart_config.h"

#include "pairing/smartlink/legacy_ap_config.h"
#include "pairing/smartlink/smart_link_sender.h"

namespace vanyx {

namespace {
constexpr auto kSmartConfigStartDelay = std::chrono::milliseconds(500);
}  // namespace

void start_config_wifi(const std::string& ssid, const std::string& password, const std::string& token) {
  VanyxSmartLinkSender::sharedInstance().start(ssid, password, token, kSmartConfigStartDelay);
}

void stop_config_wifi() { VanyxSmartLinkSender::sharedInstance().stop(); }

void start_config_wifi_ap(const std::string& ssid, const std::string& password, const std::string& token) {
  VanyxLegacyApConfigurator::sharedInstance().start(ssid, password, token);
}

void stop_config_wifi_ap() { VanyxLegacyApConfigurator::sharedInstance().stop(); }

}  // namespace vanyx
