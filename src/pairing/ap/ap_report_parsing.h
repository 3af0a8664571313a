// What the hotspot services read out of a device's answers: pure functions of the decoded JSON, so that
// the same checks serve the AP and 4G services and can be fed arbitrary input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "foundation/value.h"
#include "pairing/pairing_models.h"

namespace vanyx {

// The networks of a "wifi_list_rpt" report's "data": elements that are no dictionary are dropped. None when
// "data" is no dictionary or its "wifi_list" is no array (the report is then ignored).
std::optional<std::vector<VanyxSmartPairingWiFiInfo>> vanyxsdk_apWiFiListFromReport(const Value& data);

// The "log_data" array of a "dev_log_rpt" report's "data"; none when the report does not hold one.
std::optional<Value> vanyxsdk_apDeviceLogFromReport(const Value& data);

// The "stage" and "status" of a "netcfg_stat_rpt" report's "data" as integers, with their values as
// received; none when "data" is no dictionary.
struct VanyxAPPairingStateReport {
  int64_t stage = 0;
  int64_t status = 0;
  Value stageValue;
  Value statusValue;
};
std::optional<VanyxAPPairingStateReport> vanyxsdk_apPairingStateFromReport(const Value& data);

// An integer read the way the device's numbers are read: a number (truncated), a decimal text, or 0.
int64_t vanyxsdk_apIntegerValue(const Value& value);

// The time zone of the time message: "+08:00" gives 800, "+05:30" 550, "-03:30" -350 (hundredths of hours).
int32_t vanyxsdk_apTimeZoneValue(std::string_view offset);

// The outcome of a 4G gateway's "ap_cfg_4g" answer: step 42 without error when its "code" is 10, else
// step 41 with an error of code "100" followed by the gateway's code and the gateway's "data" as text.
struct VanyxAP4GGatewayAnswer {
  uint64_t step = 41;
  std::optional<VanyxError> error;
};
VanyxAP4GGatewayAnswer vanyxsdk_ap4GGatewayAnswer(const Value& body);

}  // namespace vanyx
