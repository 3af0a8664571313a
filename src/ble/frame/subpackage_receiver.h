// The receiving half of an acknowledged sub-packet transfer: one sized sub-packet that a device sent inside
// a command is decoded and its payload added to the bytes collected for that transfer, and the numbers of
// the acknowledgement the device waits for are worked out. Pure: the caller owns context and bytes.
#pragma once

#include <cstdint>
#include <span>

#include "ble/frame/transmitter.h"
#include "foundation/bytes.h"

namespace vanyx {

struct VanyxBLESubpackageStep {
  // The decoder's result: Done (payload complete), Continue (more expected) or a refusal.
  uint32_t result = VanyxFrameResultInvalidArgument;
  // The acknowledgement's numbers.
  uint32_t subpkgNum = 0;
  uint32_t subpkgLen = 0;
  uint32_t received = 0;
  uint32_t total = 0;

  bool accepted() const { return result == VanyxFrameResultDone || result == VanyxFrameResultContinue; }
};

// Takes one sub-packet. A sub-packet numbered 0 starts the payload afresh. On a refusal the context is reset
// and `collected` emptied; `collected` never grows beyond the length the first sub-packet announced, which
// itself is at most `maxFrameLength`.
VanyxBLESubpackageStep vanyxBLETakeSubpackage(VanyxSecTrsmitrContext& context, Bytes& collected,
                                              std::span<const uint8_t> subpackage, uint32_t maxSubpackageLength,
                                              uint32_t maxFrameLength);

// The acknowledgement of one accepted sub-packet: `head`, the status (1 more expected, 0 complete), the
// sub-packet number and length (2 bytes each), the bytes received and the total (4 bytes each), big-endian.
Bytes vanyxBLESubpackageAck(const Bytes& head, const VanyxBLESubpackageStep& step);

}  // namespace vanyx
