// What a device of the legacy AP v3 hotspot protocol reads from the phone's frame: prefix, length, CRC-32
// and suffix checked, the body decrypted under its legacy key for command 20. Written from the frame format.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx::testbed {

struct LegacyApMessage {
  uint32_t command = 0;
  Value body;  // {"ssid", "passwd", "token"}
};

std::optional<LegacyApMessage> decodeLegacyApFrame(const Bytes& frame, const Bytes& legacyKey);

}  // namespace vanyx::testbed
