// Feeds arbitrary bytes to the chip certificate check's reading of a device's answers and to its command
// payloads. The first byte picks the command (21, 22 or 23 by its value modulo 3); the rest is the device's
// answer payload, and also, as text, the hex values the payloads are built from.
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ble/manager/chip_cert/ble_chip_cert_service.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t type = 21 + data[0] % 3;
  const Bytes answer(data + 1, data + size);
  const auto read = VanyxBLEChipCertService::readAnswer(type, answer);
  (void)(read.accepted ? read.value.size() : 0);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t half = text.size() / 2;
  (void)VanyxBLEChipCertService::serverCertPayload((data[0] & 0x80) != 0, text.substr(0, half), text.substr(half));
  (void)VanyxBLEChipCertService::encryptedRandomPayload(text);
  (void)VanyxBLEChipCertService::cloudRandomPayload(text);
  return 0;
}
