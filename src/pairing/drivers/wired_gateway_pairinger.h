// VanyxWiredGatewayPairinger (mode 5): binds a cabled gateway found on the LAN to the user with the pairing
// token over its TCP connection: a plain bind (type 12 under the local key) up to LAN version 3.4, a bind
// info (type 12, or 36 with the PSK information of its security level) under the first 16 bytes of its
// initial key from the cloud above that; then the base's cloud follow-up. A configured gateway id is the
// only one bound: the "any gateway that needs a token" choice applies only when none is configured.
#pragma once

#include <string>
#include <vector>

#include "pairing/core_pairinger.h"

namespace vanyx {

class VanyxWiredGatewayPairinger : public VanyxCorePairinger {
 public:
  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  void stopPairing() override;
  void searchDevice() override;

  void activateDevice(const std::string& gwId);
  // Exactly one block runs, except that without a front serving the initial key neither does. A failure
  // without an error carries code 1501.
  void bindToken(const std::string& gwId, const std::string& token, const std::string& localKey,
                 VanyxSuccessDict success, VanyxFailureError failure);
  void sendBindInfo(const std::string& gwId, const std::string& token, const std::string& initKey,
                    VanyxSuccessDict success, VanyxFailureError failure);

  const std::string& gwId() const { return gwId_; }

 private:
  std::optional<std::string> findGateway() const;
  void postDiscoveryEvent(const std::string& gwId);
  void trackStep(const std::string& step, const std::string& trackType);

  std::string productId_;
  std::string gwId_;
  std::vector<std::string> discoveryDevices_;
};

}  // namespace vanyx
