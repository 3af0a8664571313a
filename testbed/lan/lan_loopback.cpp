#include "testbed/lan/lan_loopback.h"

#include <utility>

#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "platform/net/network_interfaces.h"
#include "testbed/support/free_port.h"

namespace vanyx::testbed {

VanyxSocketServiceSettings loopbackLanSettings(std::string broadcastAddress) {
  VanyxSocketServiceSettings settings;
  settings.discoveryPorts = {freeUdpPort(), freeUdpPort()};
  settings.announcementPort = freeUdpPort();
  settings.broadcastAddress = std::move(broadcastAddress);
  return settings;
}

void keepLanServiceOnLoopback(VanyxSocketService& service, uint16_t tcpPort) {
  service.channel().setTcpPort(tcpPort);
  service.channel().setUdpBindAddress("127.0.0.1");
  service.setSettings(loopbackLanSettings());
}

void keepLanOnLoopback() {
  auto& service = VanyxSocketService::sharedInstance();
  service.channel().setUdpBindAddress("127.0.0.1");
  service.setSettings(loopbackLanSettings("127.0.0.1"));
  vanyxsdk_setInterfaceLister([] {
    VanyxInterfaceInfo loopback;
    loopback.name = "lo";
    loopback.kind = VanyxInterfaceKind::Wired;
    loopback.up = true;
    loopback.ipv4 = "127.0.0.1";
    loopback.dst = "127.0.0.1";
    return std::vector<VanyxInterfaceInfo>{loopback};
  });
}

}  // namespace vanyx::testbed
