// The app's announcement on the local network (a 3.5 frame of type 37 every 3 s, alternating between the
// broadcast address of each private interface and the limited broadcast address) and the phone's
// addresses it is sent from.
#include <string>
#include <vector>

#include "lan/lan_protocol.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "lan/socket_service_internal.h"

namespace vanyx {

using namespace lan_service;

namespace {

constexpr const char* kAnnouncementCall = "appEntryMsg";
constexpr Duration kAnnouncementInterval = std::chrono::seconds(3);

Value addressPair(const VanyxInterfaceInfo& info) {
  return Value{{"ip", info.ipv4.value_or("")}, {"dst", info.dst.value_or("")}};
}

// Loopback and the private ranges 10/8, 172.16/12 and 192.168/16, as dotted text of four groups of one to
// three digits.
bool isPrivateOrLoopback(const std::string& ip) {
  if (ip == "127.0.0.1" || ip == "localhost") return true;
  std::vector<std::string> parts(1);
  for (char c : ip) {
    if (c == '.') {
      parts.emplace_back();
    } else if (c >= '0' && c <= '9' && parts.back().size() < 3) {
      parts.back() += c;
    } else {
      return false;
    }
  }
  if (parts.size() != 4) return false;
  for (const auto& part : parts) {
    if (part.empty()) return false;
  }
  if (parts[0] == "10") return true;
  if (parts[0] == "192") return parts[1] == "168";
  if (parts[0] == "172") {
    return parts[1].size() == 2 && std::stoi(parts[1]) >= 16 && std::stoi(parts[1]) <= 31;
  }
  return false;
}

}  // namespace


Value VanyxSocketService::getWLANAddressInfo() {
  const std::string wifi = vanyxsdk_wifiInterfaceName();
  Value pair = Value::object();
  for (const auto& info : vanyxsdk_listInterfaces()) {
    if (info.name == wifi && info.up && info.ipv4) pair = addressPair(info);
  }
  return pair;
}

Value VanyxSocketService::getAllENAddressInfo() {
  // The Wi-Fi interface first, then every other up IPv4 interface of the local network kinds.
  const std::string wifi = vanyxsdk_wifiInterfaceName();
  Value first = Value::array();
  Value rest = Value::array();
  for (const auto& info : vanyxsdk_listInterfaces()) {
    if (!info.up || !info.ipv4) continue;
    if (info.kind == VanyxInterfaceKind::Loopback || info.kind == VanyxInterfaceKind::Cellular) continue;
    (info.name == wifi ? first : rest).push_back(addressPair(info));
  }
  for (auto& pair : rest) first.push_back(std::move(pair));
  return first;
}

Value VanyxSocketService::filterAllEnAddressInfo() {
  Value candidates = Value::array();
  Value wlan = getWLANAddressInfo();
  if (!wlan.empty()) {
    candidates.push_back(std::move(wlan));
  } else {
    candidates = getAllENAddressInfo();
  }
  Value kept = Value::array();
  for (auto& pair : candidates) {
    if (isPrivateOrLoopback(stringOf(pair, "ip"))) kept.push_back(pair);
  }
  return kept;
}

void VanyxSocketService::startAppEntryMsgWithSub(bool sub) {
  const Value addresses = filterAllEnAddressInfo();
  const std::string broadcast = settings().broadcastAddress;
  for (const auto& pair : addresses) {
    const std::string dst = stringOf(pair, "dst");
    sendEntryFromIp(stringOf(pair, "ip"), sub && !dst.empty() ? dst : broadcast);
  }
  if (addresses.empty()) sendEntryFromIp("", broadcast);
  std::weak_ptr<VanyxSocketService> weak = weak_from_this();
  delayed_.perform(kAnnouncementCall, kAnnouncementInterval, [weak, sub] {
    if (auto self = weak.lock()) self->startAppEntryMsgWithSub(!sub);
  });
}

void VanyxSocketService::sendEntryFromIp(const std::string& ip, const std::string& dst) {
  channel_->sendUdpRequestWithHost(dst, settings().announcementPort, lan::kLanTypeAppAnnouncement,
                                   Value{{"ip", ip}, {"from", "app"}}, "3.5", nullptr, nullptr);
}

}  // namespace vanyx
