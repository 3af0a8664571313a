/*
 * Checks four CRC functions against the usual check value for the text "123456789", on empty
 * input, and for noticing single flipped bits. The CRC-32 function can also carry on from an
 * earlier result.
 */
#include "foundation/crypto/crc.h"

#include <gtest/gtest.h>

#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {
namespace {

const std::string_view kCheck = "123456789";
// The span only points into the text, so the text must outlive it.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Crc, CatalogueCheckValues) {
  EXPECT_EQ(vanyxsdk_crc8Smbus(bytes(kCheck)), 0xF4);
  EXPECT_EQ(vanyxsdk_crc8Maxim(bytes(kCheck)), 0xA1);
  EXPECT_EQ(vanyxsdk_crc16Modbus(bytes(kCheck)), 0x4B37);
  EXPECT_EQ(vanyxsdk_crc32(bytes(kCheck)), 0xCBF43926u);
}

TEST(Crc, EmptyInputValues) {
  EXPECT_EQ(vanyxsdk_crc8Smbus({}), 0);
  EXPECT_EQ(vanyxsdk_crc8Maxim({}), 0);
  // Modbus starts from 0xFFFF and has no final XOR, so empty input returns the start value.
  EXPECT_EQ(vanyxsdk_crc16Modbus({}), 0xFFFF);
  EXPECT_EQ(vanyxsdk_crc32({}), 0u);
}

TEST(Crc, Crc32ContinuesARunningValue) {
  // Passing the CRC of "1234" as the start for "56789" must equal one pass over all nine digits.
  const uint32_t first = vanyxsdk_crc32(bytes(kCheck.substr(0, 4)));
  EXPECT_EQ(vanyxsdk_crc32(bytes(kCheck.substr(4)), first), 0xCBF43926u);
}

TEST(Crc, SingleBitErrorsAreDetected) {
  Bytes frame(kCheck.begin(), kCheck.end());
  const uint8_t c8 = vanyxsdk_crc8Smbus(frame);
  const uint16_t c16 = vanyxsdk_crc16Modbus(frame);
  const uint32_t c32 = vanyxsdk_crc32(frame);
  for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
    frame[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_NE(vanyxsdk_crc8Smbus(frame), c8);
    EXPECT_NE(vanyxsdk_crc16Modbus(frame), c16);
    EXPECT_NE(vanyxsdk_crc32(frame), c32);
    // Flipping the bit back keeps each of the 72 rounds to a single error.
    frame[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
  }
}

}  // namespace
}  // namespace vanyx
