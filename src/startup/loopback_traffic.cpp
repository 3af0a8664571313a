#include "startup/loopback_traffic.h"

#include <memory>
#include <vector>

#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "pairing/smartlink/smart_link_sender.h"
#include "platform/net/datagram_sender.h"
#include "platform/net/loopback_datagram_sender.h"
#include "platform/net/network_interfaces.h"

namespace vanyx {

void vanyxsdk_keepLocalTrafficOnLoopback(const VanyxLoopbackTraffic& ports) {
  auto& lan = VanyxSocketService::sharedInstance();
  VanyxSocketServiceSettings settings = lan.settings();
  // A given port replaces the whole list of discovery ports, so the LAN service is left with that
  // one alone.
  if (ports.lanDiscoveryPort != 0) settings.discoveryPorts = {ports.lanDiscoveryPort};
  if (ports.lanAnnouncementPort != 0) settings.announcementPort = ports.lanAnnouncementPort;
  settings.broadcastAddress = "127.0.0.1";
  lan.setSettings(settings);
  lan.channel().setUdpBindAddress("127.0.0.1");
  if (ports.lanDevicePort != 0) lan.channel().setTcpPort(ports.lanDevicePort);
  // No interface: the announcement's per-interface broadcast pass has nothing to send to.
  vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });

  VanyxSmartLinkSettings link = VanyxSmartLinkSender::settings();
  link.broadcastHost = "127.0.0.1";
  if (ports.smartLinkPort != 0) link.broadcastPort = ports.smartLinkPort;
  VanyxSmartLinkSender::setSettings(link);
  vanyxsdk_installDatagramSender(std::make_shared<VanyxLoopbackDatagramSender>());
}

}  // namespace vanyx
