// Feeds the history channel arbitrary device traffic. Input: a mode byte, then data. Mode 0: frames split at
// 0xFF bytes (code byte, then data) handed to a channel without a link, as its notify queue would; mode 1: a
// header body; mode 2: a header packet, a 0xFE byte, then records parsed by that header. Any crash or
// sanitizer report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ble/report/ble_channel_analyze.h"
#include "ble/report/ble_channel_service.h"
#include "foundation/hex.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 3;
  const uint8_t* rest = data + 1;
  const uint8_t* end = data + size;
  if (mode == 0) {
    static auto channel = VanyxBLEChannelService::create(nullptr);
    for (const uint8_t* at = rest; at < end;) {
      const uint8_t* split = std::find(at, end, uint8_t{0xFF});
      if (split > at) channel->didNotifyChannelDataWithCode(vanyxsdk_hexString(Bytes{*at}), Bytes(at + 1, split));
      at = split == end ? end : split + 1;
    }
    return 0;
  }
  VanyxBLEChannelAnalyze analyze;
  if (mode == 1) {
    analyze.analyzeDpData(Bytes(rest, end));
    (void)analyze.analyzeDpDataString(Bytes(rest, end), nullptr);
    return 0;
  }
  const uint8_t* split = std::find(rest, end, uint8_t{0xFE});
  if (auto body = VanyxBLEChannelAnalyze::headerBody(Bytes(rest, split))) analyze.analyzeDpData(*body);
  if (split != end) (void)analyze.analyzeDpDataString(Bytes(split + 1, end), nullptr);
  return 0;
}
