// Feeds decrypted payloads to the parser of a Plus session (processNotifyData). Input: a frame type byte (its
// bit 3: a 16-byte random leads), a mode byte, then the bytes. Mode bit 0 clear: the bytes are the payload as
// decrypted. Set: the bytes are a function code and business data, framed with a valid CRC (behind 16 bytes
// when bit 3 is set), so the item is built. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/frame/ble_checksum.h"
#include "ble/frame/classic_new_cryptology.h"
#include "ble/session/plus_new_config.h"

using namespace vanyx;

namespace {

std::shared_ptr<VanyxBLEPlusNewConfig>& plusNotifyFuzzSession() {
  static auto* session = [] {
    auto* made = new std::shared_ptr<VanyxBLEPlusNewConfig>(VanyxBLEPlusNewConfig::create());
    (*made)->setCryptologyManager(std::make_shared<VanyxBLEPlusNewCryptology>());
    return made;
  }();
  return *session;
}

Bytes plusNotifyFuzzFrame(uint8_t type, const uint8_t* data, size_t size) {
  if (size < 1) return {};
  Bytes out((type & 0x08) ? 16 : 0, 0x5A);
  const size_t n = std::min<size_t>(size - 1, 255);
  // The session drops a serial that does not move forward: each framed input takes the next one.
  static uint16_t serial = 0;
  ++serial;
  Bytes body{static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial), data[0], static_cast<uint8_t>(n)};
  body.insert(body.end(), data + 1, data + 1 + n);
  const uint16_t crc = OTACalcCRC(body.data(), static_cast<int32_t>(body.size()));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  body.push_back(static_cast<uint8_t>(crc));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t type = data[0];
  const Bytes payload = (data[1] & 1) ? plusNotifyFuzzFrame(type, data + 2, size - 2) : Bytes(data + 2, data + size);
  auto item = plusNotifyFuzzSession()->processNotifyData(payload, type);
  if (item) {
    volatile size_t sink = item->businessData.size() + item->functionData.size();
    (void)sink;
  }
  return 0;
}
