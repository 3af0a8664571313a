// What a dual-mode device answers during provisioning, read from the objects the report dispatcher posts:
// its Wi-Fi list, its stage report, its log and its network error report. Pure functions of their input:
// any shape is read without failing (what does not fit is skipped or reads as none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ble/manager/ble_kit_models.h"
#include "foundation/value.h"

namespace vanyx {

// Each dictionary of the list (a non-array reads as none) as a network: "ssid" only when it is text.
std::vector<VanyxBLEWifiModel> vanyxBLEWifiModelsOfList(const Value& list);

struct VanyxBLEConfigStateReport {
  int32_t stage = 0;
  int32_t status = 0;
  int32_t type = 0;
};
// "stage", "status" and "type" of a report's "configState" (all 0 when it is not a dictionary).
VanyxBLEConfigStateReport vanyxBLEConfigStateOfReport(const Value& configState);

// The log as text: bytes (or a text) that are well-formed UTF-8; none otherwise.
std::optional<std::string> vanyxBLEWifiLogText(const Value& deviceLog);

// The error number of a network error report: the bytes' hexadecimal text read as a number (none for no
// bytes).
std::optional<int64_t> vanyxBLENetworkErrorCode(const Value& error);

}  // namespace vanyx
