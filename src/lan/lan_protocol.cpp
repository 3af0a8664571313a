/*
 * Turns version text into a number, answers from it whether a connection needs the key agreement
 * or AES-GCM frames, and describes the command types. The version checks go through lpvValue, so
 * missing or unreadable text counts as an old version and gets neither. The type look-up searches
 * a constant table from the top, and nothing here changes state.
 */
#include "lan/lan_protocol.h"

#include <array>
#include <cstdlib>
#include <string>

namespace vanyx::lan {

double lpvValue(std::string_view lpv) {
  // Leading decimal number of the text, as a scanner of "3.3" or "3.50" reads it; anything else is 0.
  std::string text(lpv);
  // strtod needs NUL-terminated text, which a string_view does not promise; begin points into the
  // copy.
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  // The first character is checked because strtod by itself would also skip tabs and read "inf" or
  // "nan". So "v3.4" gives 0, while " 3.4" gives 3.4.
  if (!(*begin >= '0' && *begin <= '9') && *begin != '.' && *begin != '-' && *begin != '+') return 0;
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  // A lone "-" leaves end at begin, and "+nan" gets past the first-character check; both end here.
  if (end == begin || v != v) return 0;  // unreadable or NaN
  return v;
}

// The key matters as much as the version: 3.5 with an empty local key gives false here, although
// shouldUseAESGCMWithLpv gives true for it.
bool isNewEncryptedWithLpv(std::string_view lpv, std::string_view localKey) {
  return lpvAtLeast(lpvValue(lpv), 3.4) && !localKey.empty();
}

bool shouldUseAESGCMWithLpv(std::string_view lpv) { return lpvAtLeast(lpvValue(lpv), 3.5); }

namespace {
// The array size has to follow the number of rows: a row too many does not compile, and a row too
// few leaves a blank entry of type 0 at the end. Type 19 has a single row for both of its uses,
// since the search stops at the first match.
constexpr std::array<LanCommandTypeInfo, 36> kTypes{{
    {0, "UDP", "device", "discovery broadcast, plain JSON"},
    {1, "TCP; UDP to port 6669", "app", "Wi-Fi configuration of a device being paired"},
    {2, "TCP", "app", "activation of a device being paired"},
    {3, "TCP", "app", "key agreement: random A"},
    {4, "TCP", "device", "key agreement: random B and the device's proof"},
    {5, "TCP", "app", "key agreement: the app's proof"},
    {7, "TCP", "app", "DP command to a device"},
    {8, "TCP", "device", "DP status report"},
    {9, "TCP", "app", "heartbeat"},
    {10, "TCP", "app", "query of the device's DPs and information"},
    {12, "TCP", "app", "bind token when pairing a wired gateway"},
    {13, "TCP", "app", "DP command to gateway sub-devices and groups"},
    {14, "TCP", "app", "activation of sub-devices"},
    {16, "TCP", "app", "query of one gateway sub-device"},
    {17, "TCP", "app", "scene execution on a gateway"},
    {18, "TCP", "app", "query of given DPs"},
    {19, "UDP; TCP", "device; app", "encrypted discovery broadcast; local scene execution on a gateway"},
    {20, "UDP to port 6669; secured pairing link", "app", "encrypted hotspot-mode configuration"},
    {21, "UDP", "device", "datagram encrypted with the send key"},
    {22, "TCP; secured pairing link", "app", "firmware update: device information query; pairing-link message"},
    {23, "secured pairing link", "app", "pairing-link message"},
    {24, "TCP; secured pairing link", "app", "time correction; pairing-link message"},
    {26, "TCP", "app", "firmware update: start"},
    {27, "TCP", "device", "firmware update: block request and answer"},
    {28, "TCP", "device", "firmware update: status"},
    {29, "secured pairing link", "app", "device reset during pairing"},
    {30, "secured pairing link", "app", "device query during pairing"},
    {31, "secured pairing link", "app", "cellular gateway configuration"},
    {33, "TCP", "app", "selects the Zigbee activation key when the local key is empty"},
    {35, "UDP", "device", "discovery broadcast of 3.5 devices"},
    {36, "TCP", "app", "pre-shared-key or bind information keyed with an init key"},
    {37, "UDP to port 7000", "app", "app announcement"},
    {64, "TCP", "app and gateway", "gateway JSON messages carrying \"reqType\""},
    {66, "TCP", "app and device", "hotspot-plus pairing requests and reports carrying \"reqType\""},
    {240, "TCP", "app", "selects the Zigbee activation key for legacy payloads"},
    {61440, "UDP to port 6669", "app", "configuration of the ELink pairing mode"},
}};
}  // namespace

std::optional<LanCommandTypeInfo> lanCommandTypeInfo(int32_t type) {
  for (const auto& info : kTypes) {
    if (info.type == type) return info;
  }
  return std::nullopt;
}

// For a DP command (7, 13) success therefore means that the frame was written, not that the device
// acted on it. Type 3 is listed although the device replies, as that reply is a frame of type 4.
// Heartbeat (9) and query (10) are not listed.
bool isFireAndForgetType(int32_t type) {
  switch (type) {
    case 2: case 3: case 5: case 7: case 13: case 17:
      return true;
    default:
      return false;
  }
}

}  // namespace vanyx::lan
