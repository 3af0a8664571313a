/*
 * Decodes integers, varints, spans and text from a byte view with one moving position. Fixed-size
 * reads pass through take(), which checks the failed state and the remaining length; the position
 * moves only after a check succeeds. The first error is kept and blocks the reads that follow, so
 * a chain of reads can be judged once at its end.
 */
#include "foundation/byte_reader.h"

#include <fmt/format.h>

namespace vanyx {

void ByteReader::fail(int64_t code, std::string message) {
  // Later failures do not overwrite the first, which names the place where decoding went wrong.
  if (!error_) error_ = VanyxError(std::string(kVanyxByteReaderErrorDomain), code, std::move(message));
}

// Checks that `count` bytes remain; on success the caller reads them from pos_ and advances.
bool ByteReader::take(size_t count, const char* what) {
  if (error_) return false;
  // Comparing with what remains, rather than adding count to pos_, cannot overflow for a huge
  // count taken from the input.
  if (count > remaining()) {
    fail(VanyxByteReaderErrorTruncated,
         fmt::format("truncated: {} needs {} bytes at offset {}, {} remain", what, count, pos_, remaining()));
    return false;
  }
  return true;
}

std::optional<uint64_t> ByteReader::readUInt(size_t width, bool bigEndian) {
  // More than 8 bytes would shift the leading ones out of the 64-bit result. This refusal also
  // puts the reader in its failed state.
  if (width == 0 || width > 8) {
    fail(VanyxByteReaderErrorTruncated, fmt::format("bad integer width {}", width));
    return std::nullopt;
  }
  if (!take(width, "integer")) return std::nullopt;
  uint64_t v = 0;
  // Bytes are taken most significant first in either order; little-endian just walks the index
  // backwards. The bytes 01 02 give 0x0102 big-endian and 0x0201 little-endian.
  for (size_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ + (bigEndian ? i : width - 1 - i)];
  pos_ += width;
  return v;
}

std::optional<uint64_t> ByteReader::uintBE(size_t width) { return readUInt(width, true); }
std::optional<uint64_t> ByteReader::uintLE(size_t width) { return readUInt(width, false); }

namespace {

// Callers read no more bytes than T holds, so the cast loses no bits. For signed types it
// reinterprets the top bit as the sign: 0xFF becomes -1 in i8().
template <typename T>
std::optional<T> narrow(std::optional<uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}

}  // namespace

std::optional<uint8_t> ByteReader::u8() { return narrow<uint8_t>(uintBE(1)); }
std::optional<uint16_t> ByteReader::u16be() { return narrow<uint16_t>(uintBE(2)); }
std::optional<uint16_t> ByteReader::u16le() { return narrow<uint16_t>(uintLE(2)); }
std::optional<uint32_t> ByteReader::u24be() { return narrow<uint32_t>(uintBE(3)); }
std::optional<uint32_t> ByteReader::u24le() { return narrow<uint32_t>(uintLE(3)); }
std::optional<uint32_t> ByteReader::u32be() { return narrow<uint32_t>(uintBE(4)); }
std::optional<uint32_t> ByteReader::u32le() { return narrow<uint32_t>(uintLE(4)); }
std::optional<uint64_t> ByteReader::u64be() { return uintBE(8); }
std::optional<uint64_t> ByteReader::u64le() { return uintLE(8); }
std::optional<int8_t> ByteReader::i8() { return narrow<int8_t>(uintBE(1)); }
std::optional<int16_t> ByteReader::i16be() { return narrow<int16_t>(uintBE(2)); }
std::optional<int16_t> ByteReader::i16le() { return narrow<int16_t>(uintLE(2)); }
std::optional<int32_t> ByteReader::i32be() { return narrow<int32_t>(uintBE(4)); }
std::optional<int32_t> ByteReader::i32le() { return narrow<int32_t>(uintLE(4)); }
std::optional<int64_t> ByteReader::i64be() { return narrow<int64_t>(uintBE(8)); }
std::optional<int64_t> ByteReader::i64le() { return narrow<int64_t>(uintLE(8)); }

std::optional<uint64_t> ByteReader::varint(size_t maxBytes) {
  if (error_) return std::nullopt;
  // Ten groups of 7 bits already cover 64 bits, and the cap keeps the shift below 64.
  if (maxBytes > 10) maxBytes = 10;
  uint64_t value = 0;
  for (size_t i = 0;; ++i) {
    if (i >= maxBytes) {
      fail(VanyxByteReaderErrorBadVarint, fmt::format("varint at offset {} longer than {} bytes", pos_, maxBytes));
      return std::nullopt;
    }
    // pos_ stays put until the last byte is accepted, so a refused varint consumes nothing.
    if (pos_ + i >= data_.size()) {
      fail(VanyxByteReaderErrorTruncated, fmt::format("truncated: varint at offset {} runs past the end", pos_));
      return std::nullopt;
    }
    uint8_t b = data_[pos_ + i];
    uint64_t group = b & 0x7f;
    // The tenth byte may only carry the single top bit of a 64-bit value.
    if (i == 9 && group > 1) {
      fail(VanyxByteReaderErrorBadVarint, fmt::format("varint at offset {} overflows 64 bits", pos_));
      return std::nullopt;
    }
    // The bytes AC 02 give 0x2C, then 2 << 7 = 256 is added, making 300; the clear high bit of 02
    // ends the value.
    value |= group << (7 * i);
    if (!(b & 0x80)) {
      pos_ += i + 1;
      return value;
    }
  }
}

std::optional<std::span<const uint8_t>> ByteReader::span(size_t count) {
  if (!take(count, "span")) return std::nullopt;
  // The view points into the reader's own input, while bytes() and string() copy from it.
  auto out = data_.subspan(pos_, count);
  pos_ += count;
  return out;
}

std::optional<Bytes> ByteReader::bytes(size_t count) {
  auto s = span(count);
  if (!s) return std::nullopt;
  return Bytes(s->begin(), s->end());
}

std::optional<std::string> ByteReader::string(size_t count) {
  auto s = span(count);
  if (!s) return std::nullopt;
  return std::string(s->begin(), s->end());
}

std::optional<std::span<const uint8_t>> ByteReader::rest() { return span(remaining()); }

bool ByteReader::skip(size_t count) {
  if (!take(count, "skip")) return false;
  pos_ += count;
  return true;
}

std::optional<ByteReader> ByteReader::sub(size_t count) {
  auto s = span(count);
  if (!s) return std::nullopt;
  // The new reader has its own position and error state: a failure inside it does not fail this
  // one, so its ok() must be checked separately.
  return ByteReader(*s);
}

std::optional<uint8_t> ByteReader::peekU8() const {
  // A failed reader answers none here too, so none does not by itself mean the end was reached.
  if (error_ || atEnd()) return std::nullopt;
  return data_[pos_];
}

}  // namespace vanyx
