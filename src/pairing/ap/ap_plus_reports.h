// What AP+ pairing reads out of a device's reports: pure functions of the decoded JSON (or, for the Wi-Fi
// list, of the raw payload), shared by the AP+ service and driver and fed arbitrary input by the fuzzer.
//
// Two tables turn a device's failure into an error: the stage and status of its pairing state (the
// driver's reading, domain "NSNetServicesErrorDomain"), and its LAN reports with their log records (the
// service's reading, domain "NSCocoaErrorDomain", with a text). A report that says the pairing went well
// gives no error at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxAPPlusStateErrorDomain = "NSNetServicesErrorDomain";
inline constexpr std::string_view kVanyxAPPlusReportErrorDomain = "NSCocoaErrorDomain";
// The text a report's error carries when the tables have none for it.
inline constexpr std::string_view kVanyxAPPlusUnknownErrorText = "Unknow Error";

// Stages and statuses of a device's pairing state.
inline constexpr int64_t kVanyxAPPlusStageActive = 3;
inline constexpr int64_t kVanyxAPPlusStatusSuccess = 0;
inline constexpr int64_t kVanyxAPPlusStatusActiveSuccess = 9;

// The error of a pairing state's stage and status; none for the states that are no failure.
std::optional<VanyxError> vanyxsdk_apPlusStateError(int64_t stage, int64_t status);

// The stage, status and type of a "netcfg_stat_rpt" report's "data" (0 for what is missing or when the
// data is no dictionary).
struct VanyxAPPlusPairingState {
  int64_t stage = 0;
  int64_t status = 0;
  int64_t type = 0;
};
VanyxAPPlusPairingState vanyxsdk_apPlusPairingState(const Value& data);

// What the service makes of a type-66 LAN report body {"reqType", "data"}.
struct VanyxAPPlusLanReport {
  // A state report of success: the device's log is to be read next.
  bool queryLog = false;
  // The failure to report, when there is one.
  std::optional<VanyxError> error;
};
// `regionPatterns` are the cloud host patterns of regions 1 to 5. A body whose "data" is no dictionary
// gives neither.
VanyxAPPlusLanReport vanyxsdk_apPlusLanReport(const Value& body, const std::array<std::string, 5>& regionPatterns);

// The body of a "wifi_list_rpt" frame whose JSON did not parse because a network name holds a bare
// backslash: the payload with every backslash doubled, when it then parses as a dictionary whose
// "reqType" is "wifi_list_rpt". None otherwise.
std::optional<Value> vanyxsdk_apPlusRepairedWiFiListBody(const Bytes& payload);

}  // namespace vanyx
