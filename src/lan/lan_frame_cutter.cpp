/*
 * Finds frames in a byte stream by prefix, length field and suffix. append first removes the bytes
 * already consumed and then adds the new ones; next moves head_ forward past bytes that fit no
 * frame and returns a copy of one frame, or none when the rest is yet to arrive. Callers repeat
 * next until it gives none, as cutFrames does, and then append again.
 */
#include "lan/lan_frame_cutter.h"

#include <algorithm>
#include <vector>

#include "lan/lan_protocol.h"

namespace vanyx::lan {

void LanFrameCutter::append(const uint8_t* data, size_t size) {
  if (head_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

void LanFrameCutter::drop(size_t count) { head_ += std::min(count, bufferedBytes()); }

std::optional<Bytes> LanFrameCutter::next() {
  const bool legacy = family_ == LanFrameFamily::Legacy;
  const uint8_t prefix[4] = {0x00, 0x00, static_cast<uint8_t>(legacy ? 0x55 : 0x66),
                             static_cast<uint8_t>(legacy ? 0xAA : 0x99)};
  const uint32_t suffix = legacy ? kLegacySuffix : kGcmSuffix;
  const size_t headerSize = legacy ? 16 : 18;
  // Smallest length field of a frame with no payload: sequence/CRC/suffix (legacy) or nonce+tag (3.5).
  const uint32_t minLength = legacy ? 8 : 28;
  const size_t lengthOffset = legacy ? 12 : 14;
  // Bytes of a frame that the length field does not count. Legacy: 16 of header, so the shortest
  // frame has 8 + 16 = 24 bytes. Gcm: 18 of header and 4 of suffix, so 28 + 22 = 50.
  const size_t overhead = legacy ? 16 : 22;

  for (;;) {
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(head_);
    auto it = std::search(begin, buffer_.end(), prefix, prefix + 4);
    if (it == buffer_.end()) {
      // Keep a possible start of a prefix that the next read completes.
      size_t keep = std::min<size_t>(3, bufferedBytes());
      // Counted before drop, which changes bufferedBytes().
      skipped_ += bufferedBytes() - keep;
      drop(bufferedBytes() - keep);
      return std::nullopt;
    }
    size_t start = static_cast<size_t>(it - begin);
    skipped_ += start;
    drop(start);
    if (bufferedBytes() < headerSize) return std::nullopt;
    const uint8_t* frameStart = buffer_.data() + head_;
    uint32_t length = readU32(frameStart, lengthOffset);
    if (length < minLength || length > kMaxLanFrameLength) {
      skipped_ += 1;
      drop(1);  // not a frame: look for the next prefix
      continue;
    }
    size_t total = size_t{length} + overhead;
    if (bufferedBytes() < total) return std::nullopt;
    if (readU32(frameStart, total - 4) != suffix) {
      skipped_ += 1;
      // A false prefix costs one byte, not total, so a real frame that starts inside the claimed
      // range is still found.
      drop(1);
      continue;
    }
    Bytes frame(frameStart, frameStart + total);
    drop(total);
    return frame;
  }
}

std::vector<Bytes> cutFrames(LanFrameFamily family, const Bytes& chunk) {
  LanFrameCutter cutter(family);
  cutter.append(chunk);
  std::vector<Bytes> frames;
  while (auto frame = cutter.next()) frames.push_back(std::move(*frame));
  return frames;
}

}  // namespace vanyx::lan
