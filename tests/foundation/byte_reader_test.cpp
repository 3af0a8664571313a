/*
 * Checks a reader that walks a byte buffer and a writer that builds one. Reads return a value or
 * nothing, and the first read that does not fit puts the reader into a failed state that later
 * reads share. The varint test feeds the writer's output back into the reader, so the two must
 * agree on the encoding. The last test covers the writer alone: chained appends, patching bytes
 * already written, and handing the buffer over.
 */
#include "foundation/byte_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/byte_writer.h"

namespace vanyx {
namespace {

TEST(ByteReaderTest, ReadsBothByteOrders) {
  Bytes data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteReader be(data);
  // The three reads take 2 + 3 + 3 bytes, which uses up all eight, so atEnd() also proves that
  // each read advanced by its own width.
  EXPECT_EQ(be.u16be(), 0x0102);
  EXPECT_EQ(be.u24be(), 0x030405u);
  EXPECT_EQ(be.u24le(), 0x080706u);
  EXPECT_TRUE(be.atEnd());
  ByteReader le(data);
  EXPECT_EQ(le.u32le(), 0x04030201u);
  EXPECT_EQ(le.u32be(), 0x05060708u);
  EXPECT_EQ(ByteReader(data).u64be(), 0x0102030405060708u);
  EXPECT_EQ(ByteReader(data).u64le(), 0x0807060504030201u);
  Bytes neg{0xff, 0xfe};
  // 0xfffe read as a signed 16-bit value is -2, so the sign bit must survive the conversion from
  // unsigned bytes.
  EXPECT_EQ(ByteReader(neg).i16be(), -2);
  EXPECT_EQ(ByteReader(neg).i8(), -1);
}

TEST(ByteReaderTest, RefusesEveryReadPastTheEndWithoutMoving) {
  using Read = std::function<bool(ByteReader&)>;
  // Each entry reduces one read to "did it succeed", so a single loop can put the same demands on
  // all of them. SIZE_MAX is there for the bounds check: with the position at 1, position + count
  // would wrap to 0 and look as if it fits.
  const std::pair<const char*, Read> reads[] = {
      {"u16be", [](ByteReader& r) { return r.u16be().has_value(); }},
      {"u16le", [](ByteReader& r) { return r.u16le().has_value(); }},
      {"u24be", [](ByteReader& r) { return r.u24be().has_value(); }},
      {"u32be", [](ByteReader& r) { return r.u32be().has_value(); }},
      {"u32le", [](ByteReader& r) { return r.u32le().has_value(); }},
      {"u64be", [](ByteReader& r) { return r.u64be().has_value(); }},
      {"i64le", [](ByteReader& r) { return r.i64le().has_value(); }},
      {"span", [](ByteReader& r) { return r.span(3).has_value(); }},
      {"bytes", [](ByteReader& r) { return r.bytes(3).has_value(); }},
      {"string", [](ByteReader& r) { return r.string(3).has_value(); }},
      {"skip", [](ByteReader& r) { return r.skip(3); }},
      {"sub", [](ByteReader& r) { return r.sub(3).has_value(); }},
      {"huge span", [](ByteReader& r) { return r.span(SIZE_MAX).has_value(); }},
      {"varint", [](ByteReader& r) { return r.varint().has_value(); }},
  };
  // One byte is left after the first is read; it continues a varint that runs off the end.
  Bytes data{0x00, 0x80};
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    ByteReader r(data);
    ASSERT_TRUE(r.u8());
    EXPECT_FALSE(read(r));
    EXPECT_FALSE(r.ok());
    // The varint read has to look at 0x80 before it finds the data missing, yet the position must
    // still be 1 afterwards.
    EXPECT_EQ(r.position(), 1u);
    ASSERT_TRUE(r.error());
    EXPECT_EQ(r.error()->domain, kVanyxByteReaderErrorDomain);
    // Once failed, the reader refuses everything, even reads that would fit.
    EXPECT_FALSE(r.u8());
    EXPECT_FALSE(r.rest());
  }
}

TEST(ByteReaderTest, VarintsRoundTripAndOverlongOnesAreRefused) {
  // The values sit on both sides of the points where the encoding grows by a byte: 127 fits in
  // one, 128 needs two, 16383 fits in two, 16384 needs three. 268435455 is the largest that fits
  // in four.
  const uint64_t values[] = {0, 1, 127, 128, 16383, 16384, 268435455, UINT64_MAX};
  for (uint64_t v : values) {
    ByteWriter w;
    // The trailing 0xaa shows that the varint read stops exactly at its own last byte.
    w.varint(v).u8(0xaa);
    ByteReader r(w.data());
    EXPECT_EQ(r.varint(), v);
    EXPECT_EQ(r.u8(), 0xaa);
  }
  // These bytes encode 268435456, one more than four 7-bit groups can hold, so a limit of four
  // bytes must refuse them although the encoding itself is complete.
  Bytes fiveBytes{0x80, 0x80, 0x80, 0x80, 0x01};
  ByteReader mqtt(fiveBytes);
  EXPECT_FALSE(mqtt.varint(4));
  EXPECT_EQ(mqtt.error()->code, VanyxByteReaderErrorBadVarint);
  // Nine groups of seven bits fill bits 0 to 62, which leaves room for one bit in the tenth byte.
  // The value 2 there would be bit 64.
  Bytes overflow{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02};
  EXPECT_FALSE(ByteReader(overflow).varint());
}

TEST(ByteReaderTest, SpansSubReadersAndRest) {
  Bytes data{0x02, 'h', 'i', 0x09, 0x08};
  ByteReader r(data);
  auto len = r.u8();
  ASSERT_TRUE(len);
  EXPECT_EQ(r.string(*len), "hi");
  // Taking a sub-reader moves the parent past its bytes at once, so the parent's next byte is 0x08
  // whatever is read from the sub-reader.
  auto sub = r.sub(1);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->u8(), 0x09);
  EXPECT_FALSE(sub->u8());
  EXPECT_TRUE(r.ok());  // the sub-reader's failure stays its own
  EXPECT_EQ(r.peekU8(), 0x08);
  auto rest = r.rest();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 1u);
  // Peeking at the end returns nothing but does not count as a failure, and rest() then gives an
  // empty span, not a missing one.
  EXPECT_FALSE(r.peekU8());
  EXPECT_TRUE(r.rest()->empty());
  EXPECT_TRUE(r.ok());
}

TEST(ByteWriterTest, WritesBothByteOrdersAndPatchesInsideOnly) {
  ByteWriter w;
  w.u8(1).u16be(0x0203).u16le(0x0504).u24be(0x060708).u32le(0x0c0b0a09).string("ok").fill(0, 2);
  EXPECT_EQ(w.data(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 'o', 'k', 0, 0}));
  EXPECT_TRUE(w.patchBE(1, 0xbeef, 2));
  EXPECT_TRUE(w.patchLE(14, 0x1234, 2));
  // The buffer holds 16 bytes, so two bytes at offset 15 would end at 17. In the next call offset
  // + width would wrap to 0, so a check on the plain sum would let it through.
  EXPECT_FALSE(w.patchBE(15, 0x1234, 2));
  EXPECT_FALSE(w.patchBE(SIZE_MAX, 1, 1));
  Bytes out = w.take();
  EXPECT_EQ(out[1], 0xbe);
  EXPECT_EQ(out[2], 0xef);
  EXPECT_EQ(out[14], 0x34);
  EXPECT_EQ(out[15], 0x12);
  // take() hands the bytes over and leaves the writer empty.
  EXPECT_EQ(w.size(), 0u);
}

}  // namespace
}  // namespace vanyx
