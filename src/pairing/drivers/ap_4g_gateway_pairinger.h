// VanyxAP4GGatewayPairinger (mode 9): pairs a 4G gateway through its hotspot. It runs the AP driver's whole
// start, then starts its 4G service with the mobile network settings, and reports the gateway's progress
// to the front as step 41 (settings written, or refused with the gateway's code) and 42 (configured).
// Everything else of the run is the AP driver's. Main queue only; made with std::make_shared.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pairing/ap/ap_4g_gateway_activator_service.h"
#include "pairing/drivers/ap_pairinger.h"

namespace vanyx {

class VanyxAP4GGatewayPairinger : public VanyxAPPairinger {
 public:
  ~VanyxAP4GGatewayPairinger() override;

  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  // The run's uuid, made on first use: the "uuid" of the step 41 and 42 results.
  const std::string& UUID();
  std::shared_ptr<VanyxAP4GGatewayActivatorService> gatewayService();

 protected:
  std::shared_ptr<VanyxAPActivatorService> makeService() override;

 private:
  void continue4GStart(const std::string& ssid);
  void handleGatewayMessage(const std::optional<Value>& message);

  std::string uuid_;
};

}  // namespace vanyx
