#include "pairing/drivers/ap_lan_input.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pairing/ap/ap_activator_service.h"
#include "pairing/ap/ap_plus_reports.h"
#include "pairing/ap/ap_report_parsing.h"

namespace vanyx {

namespace {

constexpr int32_t kAPLanPlusReportType = 0x1E;
// Messages of a device's configuration error report, by its "errc".
constexpr std::array<std::string_view, 7> kAPLanErrorMessages = {
    "device config success", "packet format error", "no router found", "wrong password",
    "can't connect to router", "dhcp failure", "connect failure"};

std::string apLanThirdPart(const std::string& ip) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = ip.find('.', from);
    parts.push_back(ip.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return parts.size() == 4 ? parts[2] : "";
}

const Value& apLanField(const Value& body, const char* key) {
  static const Value none;
  return body.is_object() && body.contains(key) ? body[key] : none;
}

}  // namespace

std::string vanyxsdk_apLanText(const Value& body, const char* key) {
  const Value& v = apLanField(body, key);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

VanyxAPAnnouncementReading vanyxsdk_apAnnouncementReading(const Value& body, bool slApDisable, bool isApDirect) {
  VanyxAPAnnouncementReading reading;
  uint64_t configType = static_cast<uint64_t>(std::max<int64_t>(0, vanyxsdk_apIntegerValue(apLanField(body, "apConfigType"))));
  if ((configType & kVanyxAPConfigTypeTLS) && body.is_object() && body.contains("sl") && !slApDisable) {
    configType |= kVanyxAPConfigTypeSecurityLevel;
  }
  reading.configType = configType;
  reading.trackType = "wifi_config_ap_4";
  if (isApDirect && (configType & kVanyxAPConfigTypeTLSSession)) {
    reading.trackType = "wifi_config_ap_6";
  } else if ((configType & kVanyxAPConfigTypeTLS) && (configType & kVanyxAPConfigTypeSecurityLevel)) {
    reading.trackType = "wifi_config_ap_7";
  } else if (configType & kVanyxAPConfigTypeTLS) {
    reading.trackType = "wifi_config_ap_5";
  }
  reading.uuid = vanyxsdk_apLanText(body, "uuid");
  reading.ipThirdPart = apLanThirdPart(vanyxsdk_apLanText(body, "ip"));
  reading.productKey = vanyxsdk_apLanText(body, "productKey");
  reading.lpv = vanyxsdk_apLanText(body, "lpv");
  return reading;
}

VanyxAPErrorReportReading vanyxsdk_apErrorReportReading(const Value& body) {
  VanyxAPErrorReportReading reading;
  reading.reportType = apLanField(body, "type");
  reading.errc = vanyxsdk_apIntegerValue(apLanField(body, "errc"));
  if (reading.reportType == "ap" && reading.errc >= 1) {
    reading.failureMessage = reading.errc < static_cast<int64_t>(kAPLanErrorMessages.size())
                                 ? kAPLanErrorMessages[static_cast<size_t>(reading.errc)]
                                 : std::string_view();
  }
  return reading;
}

bool vanyxsdk_apInactiveBroadcast(const Value& body, bool integerOnly) {
  if (!body.is_object() || !body.contains("active")) return false;
  const Value& active = body["active"];
  if (integerOnly && !active.is_number_integer()) return false;
  return vanyxsdk_apIntegerValue(active) == 0;
}

std::optional<VanyxAPPlusAnnouncementReading> vanyxsdk_apPlusAnnouncementReading(const Value& body,
                                                                                 const std::string& fromHost) {
  if (!body.is_object()) return std::nullopt;
  VanyxAPPlusAnnouncementReading reading{vanyxsdk_apLanText(body, "ip"), vanyxsdk_apLanText(body, "version")};
  if (reading.ip.empty() || reading.ip != fromHost) return std::nullopt;
  return reading;
}

VanyxAPPlusReport vanyxsdk_apPlusReportOfFrame(int32_t type, int32_t code, Value body, const Bytes& payload) {
  VanyxAPPlusReport report;
  if (code != 0) return report;
  if (body.is_null() || (body.is_object() && body.empty())) {
    // A device writes a network name with a bare backslash into its Wi-Fi list: not JSON until doubled.
    if (auto repaired = vanyxsdk_apPlusRepairedWiFiListBody(payload)) body = std::move(*repaired);
  }
  if (type != kAPLanPlusReportType || !body.is_object()) return report;
  const std::string reqType = vanyxsdk_apLanText(body, "reqType");
  if (reqType == "wifi_list_rpt") {
    report.kind = VanyxAPPlusReportKind::wifiList;
  } else if (reqType == "netcfg_stat_rpt") {
    report.kind = VanyxAPPlusReportKind::pairingState;
  } else if (reqType == "query_dev_rpt") {
    report.kind = VanyxAPPlusReportKind::deviceInfo;
  } else {
    return report;
  }
  report.data = apLanField(body, "data");
  return report;
}

}  // namespace vanyx
