/*
 * Appends integers, varints and raw runs to one growing byte vector, with every append returning
 * the writer so that calls chain, while patching rewrites bytes already there and never changes
 * the length.
 */
#include "foundation/byte_writer.h"

namespace vanyx {

ByteWriter& ByteWriter::u8(uint8_t v) {
  out_.push_back(v);
  return *this;
}

ByteWriter& ByteWriter::uintBE(uint64_t v, size_t width) {
  if (width > 8) width = 8;
  for (size_t i = width; i-- > 0;) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

ByteWriter& ByteWriter::uintLE(uint64_t v, size_t width) {
  if (width > 8) width = 8;
  for (size_t i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

ByteWriter& ByteWriter::varint(uint64_t v) {
  // The body runs before the test, so zero still gives one byte; 300 gives 0xAC 0x02.
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out_.push_back(b);
  } while (v);
  return *this;
}

ByteWriter& ByteWriter::bytes(std::span<const uint8_t> data) {
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}

ByteWriter& ByteWriter::string(std::string_view text) {
  out_.insert(out_.end(), text.begin(), text.end());
  return *this;
}

ByteWriter& ByteWriter::fill(uint8_t value, size_t count) {
  out_.insert(out_.end(), count, value);
  return *this;
}

bool ByteWriter::patch(size_t offset, uint64_t v, size_t width, bool bigEndian) {
  // The offset is checked before the subtraction, so neither side can wrap round, as offset +
  // width could for a huge offset.
  if (width == 0 || width > 8 || offset > out_.size() || width > out_.size() - offset) return false;
  for (size_t i = 0; i < width; ++i) {
    size_t shift = 8 * (bigEndian ? width - 1 - i : i);
    out_[offset + i] = static_cast<uint8_t>(v >> shift);
  }
  return true;
}

}  // namespace vanyx
