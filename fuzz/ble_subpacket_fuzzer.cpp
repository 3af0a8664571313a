// Feeds streams of sub-packets to both sub-packet decoders. Input: a family byte (even: plain, odd: sized),
// then chunks, each a length byte and that many bytes. A decoder must never hand out more payload than its
// buffer or the frame holds, nor more frame bytes than the frame announced; any crash or sanitizer report is
// a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ble/frame/transmitter.h"

using namespace vanyx;

namespace {

constexpr uint32_t kSubpacketFuzzFrameBound = 64 * 1024;

template <typename Context, typename Decode>
void feedSubpackets(std::span<const uint8_t> input, Context& context, Decode decode, size_t bufferSize) {
  size_t offset = 0;
  size_t frameBytes = 0;
  while (offset < input.size()) {
    const size_t length = std::min<size_t>(input[offset], input.size() - offset - 1);
    const auto packet = input.subspan(offset + 1, length);
    offset += 1 + length;
    const uint32_t result = decode(context, packet);
    if (result == VanyxFrameResultDone || result == VanyxFrameResultContinue) {
      if (context.subpkg_len > bufferSize) std::abort();
      // Sub-packet 0 starts a frame (and may complete it at once); later ones add to it.
      frameBytes = context.subpkg_num == 0 ? context.subpkg_len : frameBytes + context.subpkg_len;
      if (frameBytes > context.frame_total_len) std::abort();
      if (result == VanyxFrameResultDone) context = Context{};
    } else {
      context = Context{};
      frameBytes = 0;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    VanyxTrsmitrContext context;
    feedSubpackets(
        input, context,
        [](VanyxTrsmitrContext& c, std::span<const uint8_t> p) {
          return trsmitr_recv_pkg_decode(&c, p, kSubpacketFuzzFrameBound);
        },
        kVanyxTrsmitrPlainPacketSize);
  } else {
    VanyxSecTrsmitrContext context;
    feedSubpackets(
        input, context,
        [](VanyxSecTrsmitrContext& c, std::span<const uint8_t> p) {
          return sec_trsmitr_recv_pkg_decode(&c, p, 244, kSubpacketFuzzFrameBound);
        },
        kVanyxTrsmitrSizedBufferSize);
  }
  return 0;
}
