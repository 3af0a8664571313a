// Feeds arbitrary bytes to every LAN frame parser: as a TCP stream of each version (cut in two at a point
// the input chooses), as a datagram, and to the UTF-8 repair. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "lan/lan_frame_cutter.h"
#include "lan/socket_channel_config.h"
#include "lan/socket_read_model.h"
#include "foundation/utf8_healing.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    VanyxSmartSocketChannelConfig::sharedInstance().setKeys(Bytes(16, 1), Bytes(16, 2), Bytes(16, 3));
    return true;
  }();
  (void)configured;
  const Bytes input(data, data + size);
  const Bytes key(16, 7);
  for (const char* lpv : {"3.1", "3.3", "3.4", "3.5"}) {
    VanyxSmartSocketReadModel::responseWithData(input, "fuzz", lpv, "0123456789abcdef", key);
    VanyxSmartSocketReadModel::responseWithData(input, "fuzz", lpv, "", key);
  }
  for (auto family : {lan::LanFrameFamily::Legacy, lan::LanFrameFamily::Gcm}) {
    lan::LanFrameCutter cutter(family);
    size_t split = size ? data[0] % (size + 1) : 0;
    cutter.append(data, split);
    while (cutter.next()) {
    }
    cutter.append(data + split, size - split);
    while (auto frame = cutter.next()) {
      VanyxSmartSocketReadModel::tcpResponseWithFrame(*frame, "fuzz", family == lan::LanFrameFamily::Gcm ? "3.5" : "3.4",
                                                      "0123456789abcdef", key);
    }
  }
  VanyxSmartSocketReadModel::responseWithFrame(input);
  vanyxCore_dataByHealingUTF8Stream(input);
  return 0;
}
