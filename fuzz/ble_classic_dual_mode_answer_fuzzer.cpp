// Reads arbitrary bytes as a Classic dual-mode device's answer. The first byte is the mode: bit 0 expects the
// Wi-Fi answer (E1) instead of the random exchange (E0); bit 1 makes the last byte the right checksum, so the
// payload extraction is reached. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/session/pairing/classic_dual_mode_frame.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  Bytes frame(data + 1, data + size);
  if ((mode & 2) && !frame.empty()) frame.back() = vanyxClassicDualModeChecksum(frame, frame.size() - 1);
  const uint8_t command = (mode & 1) ? kVanyxClassicDualModeWifiCommand : kVanyxClassicDualModeRandomCommand;
  const auto payload = vanyxClassicDualModeAnswerPayload(frame, command);
  volatile size_t sink = payload ? payload->size() : 0;
  (void)sink;
  return 0;
}
