// Feeds arbitrary bytes to the hotspot drivers' readings of what a device sends the phone over the LAN during
// AP pairing: the AP driver's announcement and error report, the inactive broadcast of both drivers, the AP+
// driver's announcement (checked against a sender address taken from the input) and the routing of a
// decoded AP+ session frame. Layout: a flag byte (bit 0 security-level flow disabled, bit 1 direct hotspot,
// bit 2 a non-zero return code), the frame type, the length of the sender address (low 5 bits) and the
// address, then the body, parsed as a device's JSON (refused input gives no body) and also given as the
// frame's payload. The report parsers behind the routing have their own target (pairing_tls_frame_fuzzer).
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/json.h"
#include "pairing/drivers/ap_lan_input.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const auto type = static_cast<int32_t>(data[1]);
  const size_t hostLength = std::min<size_t>(data[2] & 0x1F, size - 3);
  const std::string fromHost(reinterpret_cast<const char*>(data + 3), hostLength);
  const std::span<const uint8_t> rest(data + 3 + hostLength, size - 3 - hostLength);
  const Value body = vanyxsdk_objectFromJSONData(rest).value_or(Value());
  const Bytes payload(rest.begin(), rest.end());

  const auto announcement = vanyxsdk_apAnnouncementReading(body, (flags & 1) != 0, (flags & 2) != 0);
  (void)announcement;
  const auto report = vanyxsdk_apErrorReportReading(body);
  if (report.failureMessage) (void)report.failureMessage->size();
  (void)vanyxsdk_apInactiveBroadcast(body, false);
  (void)vanyxsdk_apInactiveBroadcast(body, true);
  (void)vanyxsdk_apPlusAnnouncementReading(body, fromHost);
  if (body.is_object() && body.contains("ip")) (void)vanyxsdk_apPlusAnnouncementReading(body, vanyxsdk_apLanText(body, "ip"));
  const auto routed = vanyxsdk_apPlusReportOfFrame(type, (flags & 4) ? 1 : 0, body, payload);
  (void)routed;
  return 0;
}
