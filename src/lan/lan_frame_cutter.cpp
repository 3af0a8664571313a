#include "lan/lan_frame_cutter.h"

#include <algorithm>
#include <vector>

#include "lan/lan_protocol.h"

namespace vanyx::lan {

void LanFrameCutter::drop(size_t count) {
  count = std::min(count, buffer_.size());
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
}

std::optional<Bytes> LanFrameCutter::next() {
  const bool legacy = family_ == LanFrameFamily::Legacy;
  const uint8_t prefix[4] = {0x00, 0x00, static_cast<uint8_t>(legacy ? 0x55 : 0x66),
                             static_cast<uint8_t>(legacy ? 0xAA : 0x99)};
  const uint32_t suffix = legacy ? kLegacySuffix : kGcmSuffix;
  const size_t headerSize = legacy ? 16 : 18;
  // Smallest length field of a frame with no payload: sequence/CRC/suffix (legacy) or nonce+tag (3.5).
  const uint32_t minLength = legacy ? 8 : 28;
  const size_t lengthOffset = legacy ? 12 : 14;
  const size_t overhead = legacy ? 16 : 22;

  for (;;) {
    auto it = std::search(buffer_.begin(), buffer_.end(), prefix, prefix + 4);
    if (it == buffer_.end()) {
      // Keep a possible start of a prefix that the next read completes.
      size_t keep = std::min<size_t>(3, buffer_.size());
      skipped_ += buffer_.size() - keep;
      drop(buffer_.size() - keep);
      return std::nullopt;
    }
    size_t start = static_cast<size_t>(it - buffer_.begin());
    skipped_ += start;
    drop(start);
    if (buffer_.size() < headerSize) return std::nullopt;
    uint32_t length = readU32(buffer_.data(), lengthOffset);
    if (length < minLength || length > kMaxLanFrameLength) {
      skipped_ += 1;
      drop(1);  // not a frame: look for the next prefix
      continue;
    }
    size_t total = size_t{length} + overhead;
    if (buffer_.size() < total) return std::nullopt;
    if (readU32(buffer_.data(), total - 4) != suffix) {
      skipped_ += 1;
      drop(1);
      continue;
    }
    Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(total));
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
