/*
 * Points the LAN service at loopback in three separate places: the channel's bind address, the
 * service's ports and broadcast address, and the list of interfaces. keepLanOnLoopback() sets all
 * three on the shared instance, while keepLanServiceOnLoopback() leaves the interfaces alone and
 * sets the TCP port as well.
 */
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
  useOneLoopbackInterface("lo", "127.0.0.1");
}

void useOneLoopbackInterface(std::string name, std::string dst) {
  // The lister owns its copies of both strings and copies them into each answer, so it can be
  // called repeatedly after this function has returned.
  vanyxsdk_setInterfaceLister([name = std::move(name), dst = std::move(dst)] {
    VanyxInterfaceInfo loopback;
    loopback.name = name;
    loopback.kind = VanyxInterfaceKind::Wired;
    loopback.up = true;
    loopback.ipv4 = "127.0.0.1";
    loopback.dst = dst;
    return std::vector<VanyxInterfaceInfo>{loopback};
  });
}

}  // namespace vanyx::testbed
