// VanyxQRCodePairinger (modes 2 and 8): the device learned the credentials and the token from a QR code, so
// the driver only runs the cloud search; with the configuration's enableEzDual it also starts the EZ smart
// link 60 s into the run (not after a stop).
#pragma once

#include "pairing/core_pairinger.h"

namespace vanyx {

class VanyxQRCodePairinger : public VanyxCorePairinger {
 public:
  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  void stopPairing() override;
  void searchDevice() override;
  // Starts the smart link with the configuration's SSID, password and register string.
  void startEzDual(const VanyxSmartPairConfiguration& config);
};

}  // namespace vanyx
