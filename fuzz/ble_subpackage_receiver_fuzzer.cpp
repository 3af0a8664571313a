// Feeds streams of sub-packages to the receiver of acknowledged transfers. Input: a byte giving the largest
// sub-package length (20 plus the byte), then chunks, each a length byte and that many bytes. The bytes
// collected must never exceed the length the first sub-package announced, nor the frame bound, and every
// acknowledgement must count what was collected; any crash or sanitizer report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ble/frame/subpackage_receiver.h"

using namespace vanyx;

namespace {

constexpr uint32_t kSubpackageReceiverFuzzFrameBound = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t maxSubpackage = 20u + data[0];
  const std::span<const uint8_t> input(data + 1, size - 1);
  VanyxSecTrsmitrContext context;
  Bytes collected;
  size_t offset = 0;
  while (offset < input.size()) {
    const size_t length = std::min<size_t>(input[offset], input.size() - offset - 1);
    const auto packet = input.subspan(offset + 1, length);
    offset += 1 + length;
    const VanyxBLESubpackageStep step =
        vanyxBLETakeSubpackage(context, collected, packet, maxSubpackage, kSubpackageReceiverFuzzFrameBound);
    if (!step.accepted()) {
      if (!collected.empty()) std::abort();
      continue;
    }
    if (collected.size() > step.total || step.total > kSubpackageReceiverFuzzFrameBound) std::abort();
    if (step.received != collected.size()) std::abort();
    const Bytes ack = vanyxBLESubpackageAck({0x00, 0x03}, step);
    if (ack.size() != 15) std::abort();
    if (step.result == VanyxFrameResultDone) {
      if (collected.size() != step.total) std::abort();
      context = VanyxSecTrsmitrContext{};
      collected.clear();
    }
  }
  return 0;
}
