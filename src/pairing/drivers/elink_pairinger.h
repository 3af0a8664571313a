// VanyxELinkPairinger (mode 6): hands the register string to a device on the phone's Wi-Fi network, with no
// router credentials: every 2 s one LAN UDP request of type 0xF000 to the subnet's broadcast address and
// one to the limited broadcast address, port 6669, until a 0xF001 answer carries the same register string
// or the run stops. It reports no result; the front's cloud polling finds the device.
#pragma once

#include <cstdint>
#include <string>

#include "lan/socket_channel_delegate.h"
#include "pairing/core_pairinger.h"

namespace vanyx {

// Where the ELink requests go. Tests point them at loopback.
struct VanyxELinkSettings {
  uint16_t port = 6669;
  std::string limitedBroadcastHost = "255.255.255.255";
};

inline constexpr int32_t kVanyxELinkRequestType = 0xF000;
inline constexpr int32_t kVanyxELinkAnswerType = 0xF001;

class VanyxELinkPairinger : public VanyxCorePairinger, public VanyxSmartSocketChannelDelegate {
 public:
  static VanyxELinkSettings settings();
  static void setSettings(VanyxELinkSettings settings);

  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  void stopPairing() override;

  // Waits (2 s at a time) for the phone's Wi-Fi address, then opens the UDP server and starts both loops.
  void getDeviceIp();
  void sendSinglecastPackage();
  void sendBroadcastPackage();
  // One request of `type` to the subnet address; the loops end.
  void sendAPConfigureUdpRequestWithType(int32_t type, const Value& body);

  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;

  bool quit() const { return quit_; }
  const std::string& hostIp() const { return hostIp_; }

 private:
  void sendRequest(const std::string& host, int32_t type, const Value& body);
  Value requestBody() const;

  bool quit_ = true;
  std::string hostIp_;
  uint16_t port_ = 0;  // the port of this run's server
};

}  // namespace vanyx
