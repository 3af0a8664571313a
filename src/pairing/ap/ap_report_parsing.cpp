#include "pairing/ap/ap_report_parsing.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vanyx {

namespace {
constexpr int64_t kAP4GGatewayConfiguredCode = 10;
// The error code of a gateway's refusal is read from this text followed by the gateway's code.
constexpr std::string_view kAP4GGatewayErrorPrefix = "100";

int64_t apReportClampedInteger(long double value) {
  if (!std::isfinite(static_cast<double>(value))) return 0;
  if (value >= static_cast<long double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  if (value <= static_cast<long double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}
}  // namespace

int64_t vanyxsdk_apIntegerValue(const Value& value) {
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? apReportClampedInteger(static_cast<long double>(value.get<uint64_t>()))
                                      : value.get<int64_t>();
  }
  if (value.is_number()) return apReportClampedInteger(value.get<double>());
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return apReportClampedInteger(std::strtold(text.c_str(), nullptr));
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return 0;
}

std::optional<std::vector<VanyxSmartPairingWiFiInfo>> vanyxsdk_apWiFiListFromReport(const Value& data) {
  if (!data.is_object()) return std::nullopt;
  auto list = data.find("wifi_list");
  if (list == data.end() || !list->is_array()) return std::nullopt;
  std::vector<VanyxSmartPairingWiFiInfo> networks;
  for (const auto& element : *list) {
    if (element.is_object()) networks.push_back(VanyxSmartPairingWiFiInfo::fromJson(element));
  }
  return networks;
}

std::optional<Value> vanyxsdk_apDeviceLogFromReport(const Value& data) {
  if (!data.is_object()) return std::nullopt;
  auto log = data.find("log_data");
  if (log == data.end() || !log->is_array()) return std::nullopt;
  return *log;
}

std::optional<VanyxAPPairingStateReport> vanyxsdk_apPairingStateFromReport(const Value& data) {
  if (!data.is_object()) return std::nullopt;
  VanyxAPPairingStateReport report;
  if (auto it = data.find("stage"); it != data.end()) report.stageValue = *it;
  if (auto it = data.find("status"); it != data.end()) report.statusValue = *it;
  report.stage = vanyxsdk_apIntegerValue(report.stageValue);
  report.status = vanyxsdk_apIntegerValue(report.statusValue);
  return report;
}

int32_t vanyxsdk_apTimeZoneValue(std::string_view offset) {
  const size_t colon = offset.find(':');
  const std::string hoursText(offset.substr(0, colon));
  const std::string minutesText(colon == std::string_view::npos ? std::string_view() : offset.substr(colon + 1));
  const double hours = std::strtol(hoursText.c_str(), nullptr, 10);
  const double minutes = std::strtol(minutesText.c_str(), nullptr, 10);
  const bool east = offset.find('+') != std::string_view::npos;
  const double value = east ? hours * 100 + minutes / 60 * 100 : hours * 100 - minutes / 60 * 100;
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return 0;
  return static_cast<int32_t>(value);
}

VanyxAP4GGatewayAnswer vanyxsdk_ap4GGatewayAnswer(const Value& body) {
  VanyxAP4GGatewayAnswer answer;
  const Value code = body.is_object() && body.contains("code") ? body["code"] : Value();
  const int64_t gatewayCode = vanyxsdk_apIntegerValue(code);
  if (gatewayCode == kAP4GGatewayConfiguredCode) {
    answer.step = 42;
    return answer;
  }
  const std::string codeText = std::string(kAP4GGatewayErrorPrefix) + std::to_string(gatewayCode);
  const int64_t errorCode = apReportClampedInteger(std::strtold(codeText.c_str(), nullptr));
  std::string description;
  if (body.is_object() && body.contains("data")) {
    const Value& data = body["data"];
    description = data.is_string() ? data.get<std::string>() : (data.is_null() ? "" : data.dump());
  }
  answer.error = vanyxsdk_pcErrorWithCode(errorCode, description);
  return answer;
}

}  // namespace vanyx
