// For a host run against a local test world (the demo world, a bench of simulated devices): keeps every
// datagram and connection the SDK makes on the local network on this machine. The LAN's discovery servers
// listen on 127.0.0.1 (at the world's ports), its announcement goes to 127.0.0.1, devices are reached on the
// world's device port, no interface of the machine is used, and the pairing datagrams (the EZ smart link,
// the hotspot frames) reach only loopback addresses, the smart link's stream going to 127.0.0.1 at its port.
//
// A host on a real network never calls it: there the SDK listens on UDP 6666, 6667 and 7000 on every
// interface, announces itself to 255.255.255.255:7000, reaches devices on TCP 6668 and sends the smart link
// to 255.255.255.255:30011 and its multicast groups. Call it before `startWithAppKey`.
#pragma once

#include <cstdint>

namespace vanyx {

struct VanyxLoopbackTraffic {
  // 0 keeps the SDK's own port for that role.
  uint16_t lanDiscoveryPort = 0;     // where the world's devices broadcast
  uint16_t lanAnnouncementPort = 0;  // where the app announces itself
  uint16_t lanDevicePort = 0;        // the devices' TCP port
  uint16_t smartLinkPort = 0;        // where the world's devices hear the smart link
};

void vanyxsdk_keepLocalTrafficOnLoopback(const VanyxLoopbackTraffic& ports = {});

}  // namespace vanyx
