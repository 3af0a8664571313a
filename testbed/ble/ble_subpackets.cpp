/*
 * Cuts a frame into numbered sub-packets and joins such sub-packets back into the frame. The
 * reader is driven by the number it expects next, and it ends a frame by the length announced in
 * sub-packet 0.
 */
#include "testbed/ble/ble_subpackets.h"

#include <algorithm>

#include "testbed/ble/ble_varint.h"

namespace vanyx::testbed {

std::vector<Bytes> bleSubpackets(const Bytes& frame, uint8_t header, size_t packetSize) {
  std::vector<Bytes> packets;
  size_t sent = 0;
  uint32_t number = 0;
  do {
    Bytes packet = bleVarint(number);
    if (number == 0) {
      const Bytes length = bleVarint(static_cast<uint32_t>(frame.size()));
      packet.insert(packet.end(), length.begin(), length.end());
      packet.push_back(header);
    }
    // The prefix counts against the packet size. With 50 bytes and a size of 20, the first packet
    // has 3 prefix bytes and carries 17, the next carries 19 and the last 14.
    const size_t take = std::min(frame.size() - sent, packetSize - packet.size());
    packet.insert(packet.end(), frame.begin() + static_cast<std::ptrdiff_t>(sent),
                  frame.begin() + static_cast<std::ptrdiff_t>(sent + take));
    sent += take;
    packets.push_back(std::move(packet));
    ++number;
  } while (sent < frame.size());
  return packets;
}

BleSubpacketReader::Outcome BleSubpacketReader::take(const Bytes& packet) {
  size_t at = 0;
  const auto number = readBleVarint(packet, at);
  if (!number) return Outcome::ignored;
  // Number 0 starts a new frame even in the middle of another, so repeating it restarts the frame
  // under either repeat setting.
  if (*number == 0) {
    const auto length = readBleVarint(packet, at);
    if (!length || at >= packet.size()) return Outcome::ignored;
    header_ = packet[at++];
    collected_.clear();
    length_ = *length;
    next_ = 1;
  } else if (*number + 1 == next_ && repeats_ == Repeats::ignored) {
    return Outcome::ignored;
  } else if (*number != next_) {
    reset();
    return Outcome::rejected;
  } else {
    ++next_;
  }
  collected_.insert(collected_.end(), packet.begin() + static_cast<std::ptrdiff_t>(at), packet.end());
  return collected_.size() >= length_ ? Outcome::whole : Outcome::partial;
}

Bytes BleSubpacketReader::takeFrame() {
  Bytes frame = std::move(collected_);
  // Bytes beyond the announced length are cut off here, before reset() sets length_ to zero.
  frame.resize(std::min(frame.size(), length_));
  reset();
  return frame;
}

void BleSubpacketReader::reset() {
  collected_.clear();
  length_ = 0;
  next_ = 0;
}

}  // namespace vanyx::testbed
