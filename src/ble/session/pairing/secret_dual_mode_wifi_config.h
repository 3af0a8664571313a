// What a Security dual-mode device and the phone exchange about Wi-Fi over BLE, as pure functions: the
// credential payload, the state query and network list requests, the reading of a reported configuration
// state, the de-duplicated network list, and which devices need no Wi-Fi credentials (a wired link).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

// The credentials: without `pskInfo` a compact JSON object {"ssid","pwd","token"} and one zero byte (sent as
// config type 33); with it (a security-level device) 00 01 and the object with "reg" = `pskInfo`, no zero
// byte (sent as transparent data).
Bytes vanyxDualModeWifiInfoPayload(const std::string& ssid, const std::string& pwd, const std::string& token,
                                   const std::optional<Value>& pskInfo);

// Whether the credentials can travel as JSON text at all: each must be well-formed UTF-8. The pairing
// managers refuse others before anything is sent (the JSON writer would throw on them).
bool vanyxBLEWifiCredentialsAreText(const std::string& ssid, const std::string& pwd, const std::string& token);

// Wi-Fi transport requests: the configuration state query (00 04), and the network list scan asking for at
// most 10 networks (00 03 {"cnt":10}).
Bytes vanyxDualModeStateQueryRequest();
Bytes vanyxDualModeWifiListScanRequest();

// How a reported configuration state ({"stage","status","type"}, a missing member reads as 0) is taken: a
// scan-allowing state (stage 0 to 2 with type 1), or the error explaining a failed Wi-Fi configuration, or
// neither (the report is accepted as it is).
struct VanyxDualModeConfigStateReading {
  int64_t stage = 0;
  bool allowsScan = false;
  std::optional<VanyxError> error;
};
VanyxDualModeConfigStateReading vanyxDualModeReadConfigState(const Value& configState);

// The network list with each "ssid" kept only at its first appearance, entries unchanged and in order;
// entries without a text "ssid" are dropped. A list that is not an array gives the empty list.
Value vanyxDualModeUniqueWifiList(const Value& list);

// A device with a wired link needs no Wi-Fi name or token: advertised kind 9, or (when `readCapability`)
// capability bit 9.
bool vanyxDualModeIsWired(uint32_t bleType, uint32_t communicationCapability, bool readCapability);

}  // namespace vanyx
