// What the hotspot drivers read out of what a device sends the phone over the LAN during AP pairing (its
// announcements, broadcasts and error reports, and the AP+ session's reports): pure functions of the
// decoded input, apart from the sending their handlers do, so that arbitrary input can be fed to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// A text field of a device's body: a text as it is, a number as its JSON text, anything else "".
std::string vanyxsdk_apLanText(const Value& body, const char* key);

// A device's announcement as the AP driver reads it.
struct VanyxAPAnnouncementReading {
  // "apConfigType" (negative or none: 0), with the security-level bit added for a TLS device that names a
  // security level ("sl") unless the security-level flow is disabled.
  uint64_t configType = 0;
  // The analytics name of the configuration way.
  std::string trackType;
  std::string uuid;
  // The third part of "ip" when it has four dotted parts, else "".
  std::string ipThirdPart;
  std::string productKey;
  std::string lpv;
};
VanyxAPAnnouncementReading vanyxsdk_apAnnouncementReading(const Value& body, bool slApDisable, bool isApDirect);

// A device's configuration error report as the AP driver reads it.
struct VanyxAPErrorReportReading {
  Value reportType;  // "type" as received: the acknowledgement echoes it
  int64_t errc = 0;
  // The pairing failure to report (a report of type "ap" with "errc" 1 or more): its message, "" for an
  // error number the device table does not name.
  std::optional<std::string_view> failureMessage;
};
VanyxAPErrorReportReading vanyxsdk_apErrorReportReading(const Value& body);

// Whether a type-19 broadcast is an inactive device's ("active" 0): the AP+ driver takes an integer only,
// the AP driver any number or decimal text.
bool vanyxsdk_apInactiveBroadcast(const Value& body, bool integerOnly);

// The AP+ driver's announcement: the address and protocol version of the TLS session it starts, or none
// when the body is no dictionary or names another address than the datagram's sender (only the device
// itself may say where its session goes).
struct VanyxAPPlusAnnouncementReading {
  std::string ip;
  std::string version;
};
std::optional<VanyxAPPlusAnnouncementReading> vanyxsdk_apPlusAnnouncementReading(const Value& body,
                                                                                 const std::string& fromHost);

// Where a decoded frame of the AP+ TLS session goes: a report (frame type 0x1E, return code 0) by its
// "reqType", with its "data". A body that is null or empty is first read as a Wi-Fi list with bare
// backslashes repaired (from the frame's payload).
enum class VanyxAPPlusReportKind { none, wifiList, pairingState, deviceInfo };
struct VanyxAPPlusReport {
  VanyxAPPlusReportKind kind = VanyxAPPlusReportKind::none;
  Value data;
};
VanyxAPPlusReport vanyxsdk_apPlusReportOfFrame(int32_t type, int32_t code, Value body, const Bytes& payload);

}  // namespace vanyx
