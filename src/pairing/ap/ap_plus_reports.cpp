#include "pairing/ap/ap_plus_reports.h"

#include <map>

#include "pairing/ap/ap_report_parsing.h"
#include "foundation/json.h"

namespace vanyx {

namespace {

constexpr int64_t kAPPlusCodeStatusRequestFailed = 207203;
constexpr int64_t kAPPlusCodeProxyActivation = 207205;
constexpr int64_t kAPPlusCodeUnknown = 207206;
constexpr int64_t kAPPlusCodeRouterPacket = 207209;
constexpr int64_t kAPPlusCodeActivation = 207214;
constexpr int64_t kAPPlusCodeCloudConnection = 207215;
constexpr int64_t kAPPlusCodeActivationFailed = 207216;
constexpr int64_t kAPPlusCodeCloudUnreachable = 207218;
constexpr int64_t kAPPlusCodeCloudUnreachableRegion5 = 207219;
constexpr std::string_view kAPPlusGetUrlFailedText = "VANYX_CFG_GET_URL_FAILED";

const std::map<int64_t, std::string_view>& apPlusPhaseTexts() {
  static const std::map<int64_t, std::string_view> texts = {{0, "Pair phase config"},
                                                            {1, "Pair phase proxy active"},
                                                            {2, "Pair phase connect internet"},
                                                            {3, "Pair phase active"}};
  return texts;
}

const std::map<int64_t, std::string_view>& apPlusStatusTexts() {
  static const std::map<int64_t, std::string_view> texts = {
      {0, "Pair config success"},          {1, "Pair config error pack"},
      {2, "Pair config ap not found"},     {3, "Pair config error password"},
      {4, "Pair config can't connect ap"}, {5, "Pair config DHCP error"},
      {6, "Pair config connect cloud failed"}, {7, "Pair config get url failed"},
      {8, "Pair config active failed"},    {9, "Pair config active success"}};
  return texts;
}

struct APPlusRouterResult {
  int64_t code;
  std::string_view text;
};

// A log record's "re" of a router connection. 9 is the device's success and has code 0.
const std::map<int64_t, APPlusRouterResult>& apPlusRouterResults() {
  static const std::map<int64_t, APPlusRouterResult> results = {
      {1, {207210, "Can't find hotspot"}}, {3, {207211, "Wrong password"}}, {4, {207212, "Connect hotspot fail"}},
      {5, {207213, "DHCP fail"}},          {7, {207214, "Get url fail"}},   {8, {207216, "Active fail"}},
      {9, {0, "Active success"}}};
  return results;
}

const std::map<int64_t, std::string_view>& apPlusCloudFailureTexts() {
  static const std::map<int64_t, std::string_view> texts = {
      {1, "DNS Parse Failed"}, {2, "TCP Connect Failed"}, {3, "TLS Connect Failed"},    {4, "TCP Send Failed"},
      {5, "TCP Receive Failed "}, {6, "Ping Timeout"},    {7, "Transport Connect Failed"}};
  return texts;
}

std::string_view apPlusLookup(const std::map<int64_t, std::string_view>& table, int64_t key) {
  auto it = table.find(key);
  return it == table.end() ? std::string_view() : it->second;
}

const Value* apPlusMember(const Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

int64_t apPlusInteger(const Value& object, const char* key) {
  const Value* member = apPlusMember(object, key);
  return member ? vanyxsdk_apIntegerValue(*member) : 0;
}

std::optional<VanyxError> apPlusReportError(int64_t code, std::string text) {
  // A code of 0 is the device's own success (or a report with nothing to say): no failure to report.
  if (code == 0) return std::nullopt;
  if (text.empty()) text = std::string(kVanyxAPPlusUnknownErrorText);
  return VanyxError(std::string(kVanyxAPPlusReportErrorDomain), code, std::move(text));
}

int64_t apPlusStateCode(const Value* stageValue, int64_t status) {
  if (!stageValue) return status == 1 ? kAPPlusCodeStatusRequestFailed : kAPPlusCodeUnknown;
  const int64_t stage = vanyxsdk_apIntegerValue(*stageValue);
  switch (stage) {
    case 1:
      return status == 1 ? kAPPlusCodeProxyActivation : kAPPlusCodeUnknown;
    case 2:
      return status >= 1 && status <= 5 ? kAPPlusCodeRouterPacket + (status - 1) : kAPPlusCodeUnknown;
    case 3:
      if (status == 1 || status == 7) return kAPPlusCodeActivation;
      if (status == 6) return kAPPlusCodeCloudConnection;
      if (status == 8) return kAPPlusCodeActivationFailed;
      return kAPPlusCodeUnknown;
    default:
      return 0;
  }
}

std::optional<VanyxError> apPlusStateReportError(const Value& data) {
  const Value* stageValue = apPlusMember(data, "stage");
  const int64_t stage = stageValue ? vanyxsdk_apIntegerValue(*stageValue) : 0;
  const int64_t status = apPlusInteger(data, "status");
  const int64_t code = apPlusStateCode(stageValue, status);
  if (stageValue && stage == kVanyxAPPlusStageActive && status == 7) {
    return apPlusReportError(code, std::string(kAPPlusGetUrlFailedText));
  }
  std::string text;
  if (stageValue) text = apPlusLookup(apPlusPhaseTexts(), stage);
  text += apPlusLookup(apPlusStatusTexts(), status);
  return apPlusReportError(code, std::move(text));
}

std::optional<VanyxError> apPlusLogRecordError(const Value& data, const std::array<std::string, 5>& regionPatterns) {
  const Value* records = apPlusMember(data, "log_data");
  const Value last = records && records->is_array() && !records->empty() ? records->back() : Value();
  const int64_t kind = apPlusInteger(last, "dt");
  const int64_t failure = apPlusInteger(last, "tp");
  if (kind == 7 || kind == 8 || kind == 9) {
    const int64_t region = apPlusInteger(last, "u");
    std::string text = region >= 1 && region <= 5 ? regionPatterns[static_cast<size_t>(region - 1)] : std::string();
    text += apPlusLookup(apPlusCloudFailureTexts(), failure);
    return apPlusReportError(region == 5 ? kAPPlusCodeCloudUnreachableRegion5 : kAPPlusCodeCloudUnreachable,
                             std::move(text));
  }
  if (kind == 3) {
    const int64_t code = failure >= 1 && failure <= 3 ? 207213 + failure : kAPPlusCodeCloudConnection;
    const Value* result = apPlusMember(last, "re");
    std::string text;
    if (result) text = result->is_string() ? result->get<std::string>() : result->dump();
    return apPlusReportError(code, std::move(text));
  }
  if (kind == 2) {
    auto it = apPlusRouterResults().find(apPlusInteger(last, "re"));
    if (it == apPlusRouterResults().end()) return std::nullopt;
    return apPlusReportError(it->second.code, std::string(it->second.text));
  }
  return apPlusReportError(kAPPlusCodeUnknown, "");
}

}  // namespace

std::optional<VanyxError> vanyxsdk_apPlusStateError(int64_t stage, int64_t status) {
  auto make = [](int64_t code, std::string message = {}) {
    return VanyxError(std::string(kVanyxAPPlusStateErrorDomain), code, std::move(message));
  };
  if (stage < 0 || stage > kVanyxAPPlusStageActive || status == kVanyxAPPlusStatusSuccess) return std::nullopt;
  switch (stage) {
    case 0:
      return make(status == 1 ? kAPPlusCodeStatusRequestFailed : kAPPlusCodeUnknown);
    case 1:
      return make(status == 1 ? kAPPlusCodeProxyActivation : kAPPlusCodeUnknown);
    case 2:
      return make(status >= 1 && status <= 5 ? kAPPlusCodeRouterPacket + (status - 1) : kAPPlusCodeUnknown);
    default:
      break;
  }
  // Stage 3, activation: status 9 is the device's success.
  switch (status) {
    case 1:
      return make(kAPPlusCodeActivation);
    case 6:
      return make(kAPPlusCodeCloudConnection);
    case 7:
      return make(kAPPlusCodeActivation, std::string(kAPPlusGetUrlFailedText));
    case 8:
      return make(kAPPlusCodeActivationFailed);
    case kVanyxAPPlusStatusActiveSuccess:
      return std::nullopt;
    default:
      return make(kAPPlusCodeUnknown);
  }
}

VanyxAPPlusPairingState vanyxsdk_apPlusPairingState(const Value& data) {
  return {apPlusInteger(data, "stage"), apPlusInteger(data, "status"), apPlusInteger(data, "type")};
}

VanyxAPPlusLanReport vanyxsdk_apPlusLanReport(const Value& body, const std::array<std::string, 5>& regionPatterns) {
  VanyxAPPlusLanReport report;
  const Value* data = apPlusMember(body, "data");
  if (!data || !data->is_object()) return report;
  const Value* reqType = apPlusMember(body, "reqType");
  const std::string kind = reqType && reqType->is_string() ? reqType->get<std::string>() : std::string();
  if (kind == "netcfg_stat_rpt") {
    const int64_t status = apPlusInteger(*data, "status");
    if (status == kVanyxAPPlusStatusSuccess || status == kVanyxAPPlusStatusActiveSuccess) {
      report.queryLog = true;
      return report;
    }
    report.error = apPlusStateReportError(*data);
  } else if (kind == "dev_log_rpt") {
    report.error = apPlusLogRecordError(*data, regionPatterns);
  }
  return report;
}

std::optional<Value> vanyxsdk_apPlusRepairedWiFiListBody(const Bytes& payload) {
  std::string text(payload.begin(), payload.end());
  if (text.find('\\') == std::string::npos) return std::nullopt;
  std::string doubled;
  doubled.reserve(text.size() * 2);
  for (char c : text) {
    doubled.push_back(c);
    if (c == '\\') doubled.push_back('\\');
  }
  Value parsed = vanyxsdk_objectFromJSONString(doubled).value_or(Value());
  if (!parsed.is_object()) return std::nullopt;
  const Value* reqType = apPlusMember(parsed, "reqType");
  if (!reqType || !reqType->is_string() || reqType->get<std::string>() != "wifi_list_rpt") return std::nullopt;
  return parsed;
}

}  // namespace vanyx
