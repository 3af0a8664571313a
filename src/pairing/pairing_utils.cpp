#include "pairing/pairing_utils.h"

#include <cstdlib>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "platform/net/network_info_util.h"
#include "platform/net/network_interfaces.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

namespace {

// Posted when the phone is on Wi-Fi but its Wi-Fi interface has no address.
constexpr std::string_view kPairingUtilsMissingIpEvent = "bkjzt_in76jyb7ys9gis856sr63uvbrlvv1ish";

bool pairingUtilsIsEnInterface(const VanyxInterfaceInfo& info) {
  return info.kind == VanyxInterfaceKind::WiFi || info.kind == VanyxInterfaceKind::Wired;
}

void pairingUtilsReadOnGlobal(std::function<std::optional<std::string>()> read, VanyxSuccessString success,
                              VanyxFailureError failure) {
  vanyxsdk_dispatch_async_on_default_global_thread([read = std::move(read), success = std::move(success),
                                                    failure = std::move(failure)] {
    auto value = read();
    vanyxsdk_dispatch_async_on_main_thread([value, success, failure] {
      if (value && !value->empty()) {
        if (success) success(*value);
      } else if (failure) {
        failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "no Wi-Fi network"));
      }
    });
  });
}

std::vector<std::string> pairingUtilsSplit(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t dot = text.find('.', from);
    parts.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) return parts;
    from = dot + 1;
  }
}

}  // namespace

void VanyxPairingUtils::getSSID(VanyxSuccessString success, VanyxFailureError failure) {
  pairingUtilsReadOnGlobal([] { return VanyxSDKUtil::vanyxsdk_currentWifiSSID(); }, std::move(success),
                           std::move(failure));
}

void VanyxPairingUtils::getBSSID(VanyxSuccessString success, VanyxFailureError failure) {
  pairingUtilsReadOnGlobal([] { return VanyxSDKUtil::vanyxsdk_currentWifiBSSID(); }, std::move(success),
                           std::move(failure));
}

Value VanyxPairingUtils::getWLANAddressInfo() {
  const std::string wifi = vanyxsdk_wifiInterfaceName();
  Value record = Value::object();
  for (const auto& info : vanyxsdk_listInterfaces()) {
    if (!info.ipv4) continue;
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "Network Interface-->{}", info.name);
    if (info.name != wifi) continue;
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "Current IP-->{}", *info.ipv4);
    record = Value::object();
    record["ip"] = *info.ipv4;
    if (info.dst) record["dst"] = *info.dst;
  }
  return record;
}

std::string VanyxPairingUtils::getIpAddress() {
  const Value record = getWLANAddressInfo();
  std::string ip = record.value("ip", "");
  const std::string netStatus = VanyxNetworkStatusListener::sharedInstance().networkStatus();
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "netStatus====>{}", netStatus);
  if (ip.empty() && netStatus == "Wi-Fi") {
    const Value supported = Value::array({vanyxsdk_wifiInterfaceName()});
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kPairingUtilsMissingIpEvent,
                                             Value{{"netStatus", netStatus}, {"supportIFS", supported.dump()}});
  }
  return ip;
}

std::vector<std::string> VanyxPairingUtils::getAllENAddressInfo() {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "en0 can not found");
  std::vector<std::string> addresses;
  for (const auto& info : vanyxsdk_listInterfaces()) {
    if (!info.ipv4) continue;
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "Compensation Network Interface-->{}", info.name);
    if (!pairingUtilsIsEnInterface(info)) continue;
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "Compensation Current IP-->{}", *info.ipv4);
    addresses.push_back(*info.ipv4);
  }
  return addresses;
}

std::string VanyxPairingUtils::getDeviceIp() {
  const auto parts = pairingUtilsSplit(getIpAddress());
  if (parts.size() != 4) return {};
  return parts[0] + "." + parts[1] + "." + parts[2] + ".1";
}

bool VanyxSmartPairUtil::valid175176WithIP(const std::string& ip) {
  const auto parts = pairingUtilsSplit(ip);
  if (parts.size() != 4) return false;
  const int third = std::atoi(parts[2].c_str());
  return third == 175 || third == 176;
}

bool VanyxSmartPairUtil::validIPSegment() {
  const std::string ip = VanyxPairingUtils::getIpAddress();
  if (!ip.empty()) return valid175176WithIP(ip);
  for (const auto& address : VanyxPairingUtils::getAllENAddressInfo()) {
    if (valid175176WithIP(address)) return true;
  }
  return false;
}

}  // namespace vanyx
