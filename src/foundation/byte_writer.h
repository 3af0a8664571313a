// ByteWriter: builds frames byte by byte, the counterpart of ByteReader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(size_t reserve) { out_.reserve(reserve); }

  ByteWriter& u8(uint8_t v);
  ByteWriter& u16be(uint16_t v) { return uintBE(v, 2); }
  ByteWriter& u16le(uint16_t v) { return uintLE(v, 2); }
  ByteWriter& u24be(uint32_t v) { return uintBE(v, 3); }
  ByteWriter& u24le(uint32_t v) { return uintLE(v, 3); }
  ByteWriter& u32be(uint32_t v) { return uintBE(v, 4); }
  ByteWriter& u32le(uint32_t v) { return uintLE(v, 4); }
  ByteWriter& u64be(uint64_t v) { return uintBE(v, 8); }
  ByteWriter& u64le(uint64_t v) { return uintLE(v, 8); }
  // The low `width` bytes (1 to 8) of `v`, most (least) significant first.
  ByteWriter& uintBE(uint64_t v, size_t width);
  ByteWriter& uintLE(uint64_t v, size_t width);
  // Base-128 varint, least significant group first (see ByteReader::varint).
  ByteWriter& varint(uint64_t v);
  ByteWriter& bytes(std::span<const uint8_t> data);
  ByteWriter& bytes(const Bytes& data) { return bytes(std::span<const uint8_t>(data)); }
  ByteWriter& string(std::string_view text);
  ByteWriter& fill(uint8_t value, size_t count);

  // Overwrites `width` bytes at `offset` (a length field written before its body was known). Answers false,
  // writing nothing, when the bytes are not all inside what was written.
  bool patchBE(size_t offset, uint64_t v, size_t width) { return patch(offset, v, width, true); }
  bool patchLE(size_t offset, uint64_t v, size_t width) { return patch(offset, v, width, false); }

  size_t size() const { return out_.size(); }
  const Bytes& data() const { return out_; }
  // Moves the bytes out; the writer is empty afterwards.
  Bytes take() { return std::move(out_); }

 private:
  bool patch(size_t offset, uint64_t v, size_t width, bool bigEndian);

  Bytes out_;
};

}  // namespace vanyx
