/*
 * Builds the SDK's view of the machine's interfaces from getifaddrs, sysfs and procfs. Listing
 * goes through an installed lister if there is one, else through the system's list, where a name
 * is classified when first seen and its addresses are merged. The configured Wi-Fi name feeds both
 * that classification and the name lookup. Each of the two settings has its own mutex, and neither
 * is held while the system is read or a lister runs.
 */
#include "platform/net/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vanyx {

namespace {

std::mutex gWifiMutex;
std::string gWifiName;
std::mutex gListerMutex;
std::function<std::vector<VanyxInterfaceInfo>()> gInterfaceLister;

bool isWireless(const std::string& name) {
  // The error_code overloads make a path that cannot be examined count as absent instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::exists("/sys/class/net/" + name + "/wireless", ec) ||
         std::filesystem::exists("/sys/class/net/" + name + "/phy80211", ec);
}

// The order of the tests matters: a configured name wins over sysfs and the prefixes, so eth0 set
// as the Wi-Fi interface becomes WiFi, not Wired. Without that setting enp3s0 is Wired by its
// "en".
VanyxInterfaceKind classify(const std::string& name, unsigned flags) {
  if (flags & IFF_LOOPBACK) return VanyxInterfaceKind::Loopback;
  {
    std::lock_guard lock(gWifiMutex);
    if (!gWifiName.empty() && name == gWifiName) return VanyxInterfaceKind::WiFi;
  }
  if (isWireless(name)) return VanyxInterfaceKind::WiFi;
  if (name.rfind("wwan", 0) == 0 || name.rfind("rmnet", 0) == 0 || name.rfind("ppp", 0) == 0) {
    return VanyxInterfaceKind::Cellular;
  }
  if (name.rfind("eth", 0) == 0 || name.rfind("en", 0) == 0) return VanyxInterfaceKind::Wired;
  return VanyxInterfaceKind::Other;
}

std::optional<std::string> ipv4Text(const sockaddr* addr) {
  if (!addr || addr->sa_family != AF_INET) return std::nullopt;
  char buf[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
  if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof(buf))) return std::nullopt;
  return std::string(buf);
}

}  // namespace

std::vector<VanyxInterfaceInfo> vanyxsdk_listInterfaces() {
  // Copied under the lock and run outside it, so a lister may itself call
  // vanyxsdk_setInterfaceLister without a deadlock.
  std::function<std::vector<VanyxInterfaceInfo>()> lister;
  {
    std::lock_guard lock(gListerMutex);
    lister = gInterfaceLister;
  }
  return lister ? lister() : vanyxsdk_systemInterfaces();
}

void vanyxsdk_setInterfaceLister(std::function<std::vector<VanyxInterfaceInfo>()> lister) {
  std::lock_guard lock(gListerMutex);
  gInterfaceLister = std::move(lister);
}

std::vector<VanyxInterfaceInfo> vanyxsdk_systemInterfaces() {
  std::vector<VanyxInterfaceInfo> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    std::string name(a->ifa_name);
    VanyxInterfaceInfo* info = nullptr;
    // getifaddrs gives one node per address, so eth0 with an IPv4 and an IPv6 address comes up
    // more than once and must end in one entry. The pointer is good only until the next push_back,
    // hence the new search on each pass.
    for (auto& existing : out) {
      if (existing.name == name) info = &existing;
    }
    if (!info) {
      out.push_back({name, classify(name, a->ifa_flags), (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING),
                     std::nullopt, std::nullopt, false});
      info = &out.back();
    }
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET && !info->ipv4) {
      info->ipv4 = ipv4Text(a->ifa_addr);
      // Broadcast and destination address share a union, so this one read serves both kinds of
      // interface.
      if (a->ifa_flags & (IFF_BROADCAST | IFF_POINTOPOINT)) info->dst = ipv4Text(a->ifa_ifu.ifu_dstaddr);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      info->hasIpv6 = true;
    }
  }
  freeifaddrs(list);
  return out;
}

std::string vanyxsdk_wifiInterfaceName() {
  {
    std::lock_guard lock(gWifiMutex);
    if (!gWifiName.empty()) return gWifiName;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    std::string name = entry.path().filename().string();
    if (isWireless(name)) return name;
  }
  return "wlan0";
}

void vanyxsdk_setWifiInterfaceName(std::string name) {
  std::lock_guard lock(gWifiMutex);
  gWifiName = std::move(name);
}

bool vanyxsdk_hasDefaultRoute() {
  // /proc/net/route: Iface Destination Gateway ... (hex); a destination of 00000000 is the default route.
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string iface, dest;
    if (fields >> iface >> dest && dest == "00000000") return true;
  }
  // /proc/net/ipv6_route: destination, prefix length, ..., interface; ::/0 on a non-loopback interface.
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string dest, prefix, rest, iface;
    if (!(fields >> dest >> prefix)) continue;
    while (fields >> rest) iface = rest;
    // The destination is 128 bits as 32 hex digits. The kernel can list ::/0 on lo as well, which
    // leads nowhere, so that entry does not count.
    if (dest == std::string(32, '0') && prefix == "00" && iface != "lo") return true;
  }
  return false;
}

}  // namespace vanyx
