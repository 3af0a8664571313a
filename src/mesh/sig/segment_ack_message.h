// SegmentAckMessage: a decoded (or, for a retransmission timer, synthesised) segment acknowledgement, and
// MeshIncomingResult: what the receiving layers hand up for one incoming PDU.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

class StatusMessageProtocol;
struct UpperTransportParams;

struct SegmentAckMessage {
  Bytes dst;
  Bytes src;  // the acknowledging node; empty for the timer's own
  uint32_t sequenceZero = 0;
  std::optional<Bytes> blockAck;  // 4 bytes, bit n set = segment n received

  static SegmentAckMessage initWithParams(const UpperTransportParams& params, uint32_t sequenceZero);
};

struct MeshIncomingResult {
  std::shared_ptr<StatusMessageProtocol> message;
  std::optional<SegmentAckMessage> ack;
  bool empty() const { return !message && !ack; }
};

}  // namespace vanyx
