// VanyxEZPairinger (mode 0): the Wi-Fi credentials and the register string go out on the EZ smart link; an
// old device that then shows up on the LAN is activated by the app over TCP (checked with the cloud, reset
// when the cloud knows it, then activated, each step retried every 2 s), any other device is found by the
// cloud search. VanyxMultiPairinger (mode 4) starts the same way but reports every device that comes online
// and keeps running until the front stops it.
#pragma once

#include <string>

#include "pairing/core_pairinger.h"

namespace vanyx {

class VanyxEZPairinger : public VanyxCorePairinger {
 public:
  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  void stopPairing() override;
  void searchDevice() override;

  // The LAN chain of an old device (running only).
  void checkGatewayInfo(const std::string& devId);
  // The driver's own reset (no device) stays callable beside the LAN chain's reset of one device.
  using VanyxCorePairinger::resetDevice;
  void resetDevice(const std::string& devId);
  void activateDevice(const std::string& devId);
  void activateDevice(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);

  // The activation request's body (LAN type 2).
  Value activationBody() const;

 private:
  void sendStartAnalytics();
  // Runs `next` with the device 2 s from now unless the run stops first.
  void chainLater(const std::string& devId, void (VanyxEZPairinger::*next)(const std::string&));
};

class VanyxMultiPairinger : public VanyxEZPairinger {
 public:
  // The multi-device search: every online device once at steps 1 and 2, a failed one once at step 3; the
  // run goes on (the front asks for the next search).
  void deviceActive(const std::string& token) override;
  void deviceDataUpdate(const std::string& devId);
  void meshSubDeviceDataUpdateWithMeshId(const std::string& meshId, const std::string& devId);
};

}  // namespace vanyx
