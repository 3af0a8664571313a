// ByteReader: the bounds-checked reader every decoder of the SDK parses bytes with.
//
// Each read checks that enough bytes remain. A read that would pass the end (or a malformed varint) reads
// nothing, answers none and puts the reader in its failed state: from then on every read fails too, so a
// decoder may read a whole frame and check ok() once. error() says what was refused and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

// Error domain of refused reads: code 1 a read past the end, code 2 a malformed varint.
inline constexpr std::string_view kVanyxByteReaderErrorDomain = "com.vanyx.bytes";
enum VanyxByteReaderError : int64_t { VanyxByteReaderErrorTruncated = 1, VanyxByteReaderErrorBadVarint = 2 };

class ByteReader {
 public:
  // Reads `data`, which must stay alive and unchanged while the reader (and spans it returned) are used.
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
  explicit ByteReader(const Bytes& data) : data_(data.data(), data.size()) {}

  size_t size() const { return data_.size(); }
  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ == data_.size(); }
  // False once a read was refused.
  bool ok() const { return !error_; }
  // The first refused read, when there was one.
  const std::optional<VanyxError>& error() const { return error_; }

  std::optional<uint8_t> u8();
  std::optional<uint16_t> u16be();
  std::optional<uint16_t> u16le();
  std::optional<uint32_t> u24be();
  std::optional<uint32_t> u24le();
  std::optional<uint32_t> u32be();
  std::optional<uint32_t> u32le();
  std::optional<uint64_t> u64be();
  std::optional<uint64_t> u64le();
  std::optional<int8_t> i8();
  std::optional<int16_t> i16be();
  std::optional<int16_t> i16le();
  std::optional<int32_t> i32be();
  std::optional<int32_t> i32le();
  std::optional<int64_t> i64be();
  std::optional<int64_t> i64le();
  // An unsigned big-endian (little-endian) integer of `width` bytes, 1 to 8.
  std::optional<uint64_t> uintBE(size_t width);
  std::optional<uint64_t> uintLE(size_t width);

  // An unsigned base-128 varint, least significant group first (7 bits a byte, high bit = more follow), of
  // at most `maxBytes` bytes (4 for MQTT lengths, 10 for 64-bit values). A value that needs more bytes or
  // overflows 64 bits is refused.
  std::optional<uint64_t> varint(size_t maxBytes = 10);

  // The next `count` bytes, without copying (valid while the data is).
  std::optional<std::span<const uint8_t>> span(size_t count);
  std::optional<Bytes> bytes(size_t count);
  // The next `count` bytes as text.
  std::optional<std::string> string(size_t count);
  // Everything that remains (possibly nothing); never fails unless the reader already failed.
  std::optional<std::span<const uint8_t>> rest();
  bool skip(size_t count);
  // A reader over the next `count` bytes, which this reader moves past.
  std::optional<ByteReader> sub(size_t count);

  // The next byte without moving; none at the end (this does not fail the reader).
  std::optional<uint8_t> peekU8() const;

 private:
  bool take(size_t count, const char* what);
  std::optional<uint64_t> readUInt(size_t width, bool bigEndian);
  void fail(int64_t code, std::string message);

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  std::optional<VanyxError> error_;
};

}  // namespace vanyx
