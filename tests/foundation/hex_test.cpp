#include "foundation/hex.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace {

TEST(HexTest, ReadsTextLeniently) {
  const std::pair<const char*, Bytes> cases[] = {
      {"", {}},
      {"a", {}},
      {"0a1B", {0x0a, 0x1b}},
      {"82 04", {0x82, 0x04}},
      {"07D0 0004", {0x07, 0xd0, 0x00, 0x04}},
      {"aa:bb:cc", {0xaa, 0xbb, 0xcc}},
      {"abc", {0xab}},        // a final single digit is ignored
      {"zz12", {0x12}},       // characters that are no digit are skipped one by one
      {"1 23", {0x01, 0x23}},  // a digit followed by a non-digit stands alone; the pair moves on by two
      {"FFfF", {0xff, 0xff}},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(vanyxsdk_dataFromHexString(text), bytes);
  }
}

TEST(HexTest, WritesLowerCasePairs) {
  EXPECT_EQ(vanyxsdk_hexString(Bytes{}), "");
  EXPECT_EQ(vanyxsdk_hexString(Bytes{0x00, 0x0f, 0xab, 0xff}), "000fabff");
  EXPECT_EQ(vanyxsdk_hexString(std::string_view("Az")), "417a");
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(vanyxsdk_dataFromHexString(vanyxsdk_hexString(all)), all);
}

}  // namespace
}  // namespace vanyx
