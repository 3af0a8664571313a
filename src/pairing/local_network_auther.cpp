#include "pairing/local_network_auther.h"

#include "platform/net/datagram_sender.h"
#include "platform/net/network_interfaces.h"

namespace vanyx {

namespace {
constexpr uint16_t kLocalNetworkProbePort = 65519;
}  // namespace

void VanyxSmartLocalNetworkAuther::checkLocalNetWorkPermissionWithHandler(const std::function<void(int)>& handler) {
  if (handler) handler(kStatusReachable);
}

std::vector<VanyxLocalNetworkProbeAddress> addressesOfDiscardServiceOnBroadcastCapableInterfaces() {
  std::vector<VanyxLocalNetworkProbeAddress> addresses;
  for (const auto& info : vanyxsdk_listInterfaces()) {
    // An interface with a broadcast address and an address of its own; loopback has neither road.
    if (info.kind == VanyxInterfaceKind::Loopback || !info.ipv4 || !info.dst) continue;
    addresses.push_back({*info.ipv4, kLocalNetworkProbePort});
  }
  return addresses;
}

void triggerLocalNetworkPrivacyAlert() {
  auto sender = vanyxsdk_datagramSender();
  for (const auto& address : addressesOfDiscardServiceOnBroadcastCapableInterfaces()) {
    VanyxOutgoingDatagram datagram;
    datagram.payload = {'!'};
    datagram.host = address.host;
    datagram.port = address.port;
    sender->send(datagram);
  }
}

}  // namespace vanyx
