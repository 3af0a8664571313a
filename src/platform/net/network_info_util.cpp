/*
 * Finds the address record of an interface and the names of the current Wi-Fi network. Address
 * lookups run on the global queue and take the first listed interface that fits the type. Wi-Fi
 * lookups run on the caller's thread through one shared source, which is picked on first use and
 * kept under gSourceMutex until another is installed. The caller waits while that source answers.
 */
#include "platform/net/network_info_util.h"

#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <mutex>

#include "foundation/dispatch.h"
#include "platform/net/network_interfaces.h"
#include "platform/net/network_manager.h"

namespace vanyx {

namespace {

// Reads SSID and access point of the Wi-Fi interface through the wireless-extension ioctls.
class KernelWifiInfoSource : public VanyxWifiInfoSource {
 public:
  std::optional<VanyxWifiNetwork> currentNetwork() override {
    std::string name = vanyxsdk_wifiInterfaceName();
    // ifr_name holds IFNAMSIZ (16) bytes with the terminator: a 15-character name passes, a
    // 16-character one is refused rather than cut to a different name.
    if (name.empty() || name.size() >= IFNAMSIZ) return std::nullopt;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    VanyxWifiNetwork network;
    bool ok = false;

    char essid[IW_ESSID_MAX_SIZE + 1] = {};
    iwreq req{};
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    req.u.essid.pointer = essid;
    req.u.essid.length = IW_ESSID_MAX_SIZE;
    if (::ioctl(fd, SIOCGIWESSID, &req) == 0) {
      size_t len = std::min<size_t>(req.u.essid.length, IW_ESSID_MAX_SIZE);
      network.ssid.assign(essid, len);
      ok = true;
    }
    // Only the SSID request decides success; when this one fails, the network is still returned,
    // with an empty bssid.
    iwreq ap{};
    std::strncpy(ap.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIWAP, &ap) == 0) {
      const auto* m = reinterpret_cast<const unsigned char*>(ap.u.ap_addr.sa_data);
      network.bssid = fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return network;
  }
};

std::mutex gSourceMutex;
std::shared_ptr<VanyxWifiInfoSource> gSource;

// The lock also covers the search for NetworkManager, so concurrent first callers wait for one
// choice. The returned shared_ptr keeps the source alive for its caller even if another is
// installed meanwhile.
std::shared_ptr<VanyxWifiInfoSource> wifiSource() {
  std::lock_guard lock(gSourceMutex);
  if (!gSource) {
    // NetworkManager knows the network of a host it manages; the kernel's view stays for the others.
    if (auto networkManager = vanyxsdk_systemNetworkManager()) {
      gSource = networkManager;
    } else {
      gSource = std::make_shared<KernelWifiInfoSource>();
    }
  }
  return gSource;
}

// Wi-Fi and loopback match even when the interface is down; the other types need it up. An unknown
// type number takes the default branch, as Other does.
bool matchesType(const VanyxInterfaceInfo& info, int type, const std::string& wifiName) {
  switch (type) {
    case VanyxSmartInterfaceTypeWiFi:
      return info.name == wifiName;
    case VanyxSmartInterfaceTypeCellular:
      return info.up && info.kind == VanyxInterfaceKind::Cellular;
    case VanyxSmartInterfaceTypeWired:
      return info.up && info.kind == VanyxInterfaceKind::Wired;
    case VanyxSmartInterfaceTypeLoopback:
      return info.kind == VanyxInterfaceKind::Loopback;
    default:
      return info.up && info.kind != VanyxInterfaceKind::Loopback;
  }
}

}  // namespace

void vanyxsdk_setWifiInfoSource(std::shared_ptr<VanyxWifiInfoSource> source) {
  std::lock_guard lock(gSourceMutex);
  gSource = std::move(source);
}

void VanyxSmartNetworkInfoUtil::getIpAddressWithType(int type, std::function<void(const VanyxSmartIPInfo&)> handler) {
  if (!handler) return;
  globalQueue()->async([type, handler = std::move(handler)] {
    std::string wifiName = vanyxsdk_wifiInterfaceName();
    VanyxSmartIPInfo result;
    for (const auto& info : vanyxsdk_listInterfaces()) {
      if (!matchesType(info, type, wifiName)) continue;
      // The first match ends the search even if it has no IPv4 address, which leaves ip empty.
      result.ip = info.ipv4;
      result.dst = info.dst;
      break;
    }
    handler(result);
  });
}

namespace VanyxSDKUtil {

std::optional<std::string> vanyxsdk_currentWifiSSID() {
  auto network = wifiSource()->currentNetwork();
  if (!network || network->ssid.empty() || network->bssid == "00:00:00:00:00:00") return std::nullopt;
  return network->ssid;
}

std::optional<std::string> vanyxsdk_currentWifiBSSID() {
  auto network = wifiSource()->currentNetwork();
  if (!network || network->bssid.empty()) return std::nullopt;
  return network->bssid;
}

}  // namespace VanyxSDKUtil

}  // namespace vanyx
