// LanFrameCutter: cuts whole frames out of a TCP byte stream by their length field. Bytes that do not start
// a plausible frame are skipped up to the next prefix, so one corrupt frame costs only itself; a frame
// split across reads waits for its rest, and several frames in one read come out one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx::lan {

enum class LanFrameFamily { Legacy, Gcm };

class LanFrameCutter {
 public:
  explicit LanFrameCutter(LanFrameFamily family) : family_(family) {}

  // Adds the bytes of one read; what earlier frames consumed is compacted away here, once per read.
  void append(const uint8_t* data, size_t size);
  void append(const Bytes& data) { append(data.data(), data.size()); }
  // The next whole frame, or none until more bytes arrive.
  std::optional<Bytes> next();
  // Forgets everything buffered (the rest of a chunk that must not be handled).
  void clear() {
    buffer_.clear();
    head_ = 0;
  }

  LanFrameFamily family() const { return family_; }
  size_t bufferedBytes() const { return buffer_.size() - head_; }
  // Bytes skipped while looking for a frame since the cutter was made.
  size_t skippedBytes() const { return skipped_; }

 private:
  void drop(size_t count);
  LanFrameFamily family_;
  Bytes buffer_;
  // Start of the unconsumed bytes in buffer_: consuming only moves it, so a chunk of many frames costs
  // one pass instead of one erase from the front per frame (or per skipped byte).
  size_t head_ = 0;
  size_t skipped_ = 0;
};

// Every whole frame of one chunk in order; partial frames at either end are dropped.
std::vector<Bytes> cutFrames(LanFrameFamily family, const Bytes& chunk);

}  // namespace vanyx::lan
