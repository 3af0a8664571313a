// The sub-packets in which a BLE device and the phone carry one frame of the packet layer: each opens with its
// number; the first also with the frame's length and a header byte (frame type or protocol version in the
// high nibble, a sequence number in the low one). Numbers and length are the varints of ble_varint.h. The
// simulated devices read and write them here, independently of the SDK's transmitter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx::testbed {

// Cuts `frame` into sub-packets of at most `packetSize` bytes, the first carrying `header`; an empty frame
// still makes one sub-packet. `packetSize` must leave room for the first sub-packet's number, length and
// header.
std::vector<Bytes> bleSubpackets(const Bytes& frame, uint8_t header, size_t packetSize);

// Gathers one frame at a time from its sub-packets, which must come in order.
class BleSubpacketReader {
 public:
  // What a repeat of the sub-packet taken last does: nothing, or drop the frame like any other out of order.
  enum class Repeats { ignored, rejected };
  enum class Outcome {
    partial,   // taken; more sub-packets are due
    whole,     // the frame is complete: header() and takeFrame() give it
    rejected,  // not the number due: the frame so far is dropped
    ignored,   // no readable number, a first sub-packet without length or header, or a repeat let pass
  };

  explicit BleSubpacketReader(Repeats repeats = Repeats::rejected) : repeats_(repeats) {}

  Outcome take(const Bytes& packet);
  // The header byte of the frame being gathered (of the last first sub-packet taken).
  uint8_t header() const { return header_; }
  // The frame once take() answered whole; the reader then waits for a new first sub-packet.
  Bytes takeFrame();
  // Drops the frame gathered so far.
  void reset();

 private:
  Repeats repeats_;
  Bytes collected_;
  size_t length_ = 0;
  uint8_t header_ = 0;
  uint32_t next_ = 0;  // the number due; 0 while waiting for a first sub-packet
};

}  // namespace vanyx::testbed
