// VanyxSmartLocalNetworkAuther: whether the app may reach the local network. Linux asks no one, so the
// check answers 1 ("reachable") at once; the probe that would raise a system prompt elsewhere is kept for
// hosts that want to send it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vanyx {

// One probe destination: a broadcast-capable interface's own IPv4 address, port 65519.
struct VanyxLocalNetworkProbeAddress {
  std::string host;
  uint16_t port = 0;
};

class VanyxSmartLocalNetworkAuther {
 public:
  static constexpr int kStatusReachable = 1;
  static constexpr int kStatusDenied = 2;
  // Calls `handler` once with the status, on the caller's thread.
  static void checkLocalNetWorkPermissionWithHandler(const std::function<void(int status)>& handler);
};

// The probe destinations of every broadcast-capable IPv4 interface; empty when the list cannot be read.
std::vector<VanyxLocalNetworkProbeAddress> addressesOfDiscardServiceOnBroadcastCapableInterfaces();
// Sends one byte "!" to each probe destination through the datagram sender; results are ignored.
void triggerLocalNetworkPrivacyAlert();

}  // namespace vanyx
