#include "pairing/drivers/qr_code_pairinger.h"

#include "foundation/sdk_config.h"
#include "pairing/smartlink/smart_config.h"

namespace vanyx {

namespace {
constexpr auto kQrEzDualDelay = std::chrono::seconds(60);
}  // namespace

void VanyxQRCodePairinger::pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                                    std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) {
  VanyxCorePairinger::pairingWithConfiguration(config, std::move(logTrack));
  if (config.enableEzDual) {
    auto weak = weakSelf<VanyxQRCodePairinger>();
    delayed_.perform("ezDual", kQrEzDualDelay, [weak] {
      if (auto self = weak.lock()) self->startEzDual(self->config_);
    });
  }
  if (auto track = logTrackDelegate()) {
    const auto& sdkConfig = VanyxSDKConfig::sharedInstance();
    Value attributes = logTrackAttributes({{"token", registerString_},
                                           {"bleauth", sdkConfig.bleUnAuthorized() ? 0 : 1},
                                           {"blestate", sdkConfig.bleState()}});
    track->logTrackStartWithAttribute(attributes, Value{{"router_ssid", config.ssid}});
  }
  deviceActive(token_);
}

void VanyxQRCodePairinger::stopPairing() {
  VanyxCorePairinger::stopPairing();
  stop_config_wifi();
  delayed_.cancelAll();
}

void VanyxQRCodePairinger::searchDevice() { deviceActive(token_); }

void VanyxQRCodePairinger::startEzDual(const VanyxSmartPairConfiguration& config) {
  if (!isRunning_) return;
  start_config_wifi(config.ssid, config.password, config.token);
}

}  // namespace vanyx
