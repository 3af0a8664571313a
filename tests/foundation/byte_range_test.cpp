#include "foundation/byte_range.h"

#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "foundation/sdk_util.h"

namespace vanyx {
namespace {

const Bytes kData{0x10, 0x11, 0x12, 0x13};

TEST(ByteRangeTest, FirstAndDropFirst) {
  EXPECT_EQ(vanyxsdk_first(kData), 0x10);
  EXPECT_EQ(vanyxsdk_first(Bytes{}), 0);
  EXPECT_EQ(vanyxsdk_dropFirst(kData), (Bytes{0x11, 0x12, 0x13}));
  EXPECT_EQ(vanyxsdk_dropFirst(Bytes{}), Bytes{});
}

TEST(ByteRangeTest, SubFromToEdges) {
  struct Case {
    size_t from, to;
    bool included;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {0, 2, false, Bytes{0x10, 0x11}}, {0, 2, true, Bytes{0x10, 0x11, 0x12}}, {1, 1, false, Bytes{}},
      {1, 1, true, Bytes{0x11}},        {0, 4, false, kData},                   {0, 4, true, std::nullopt},
      {0, 5, false, std::nullopt},      {3, 2, false, std::nullopt},            {3, 3, true, Bytes{0x13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << (c.included ? " incl" : ""));
    EXPECT_EQ(vanyxsdk_subFrom(kData, c.from, c.to, c.included), c.expected);
  }
}

TEST(ByteRangeTest, RangesThatDoNotFitGiveNone) {
  struct Case {
    size_t location;
    int64_t length;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {0, 4, kData},       {2, 2, Bytes{0x12, 0x13}}, {3, 2, std::nullopt}, {4, 1, std::nullopt},
      {1, 0, std::nullopt}, {1, -1, std::nullopt},    {SIZE_MAX, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.location << "+" << c.length);
    EXPECT_EQ(vanyxsdk_subRangeLocation(kData, c.location, c.length), c.expected);
    if (c.length >= 0) {
      EXPECT_EQ(vanyxsdk_subdataWithRange(kData, c.location, static_cast<size_t>(c.length)),
                c.length == 0 && c.location <= kData.size() ? std::optional<Bytes>(Bytes{}) : c.expected);
    }
  }
  EXPECT_EQ(vanyxsdk_subdataWithRange(kData, 4, 0), Bytes{});
  EXPECT_FALSE(vanyxsdk_subdataWithRange(kData, 2, SIZE_MAX));

  EXPECT_EQ(vanyxsdk_substringToIndex("abc", 3), "abc");
  EXPECT_FALSE(vanyxsdk_substringToIndex("abc", 4));
  EXPECT_EQ(vanyxsdk_substringFromIndex("abc", 1), "bc");
  EXPECT_EQ(vanyxsdk_substringFromIndex("abc", 3), "");
  EXPECT_FALSE(vanyxsdk_substringFromIndex("abc", 4));
  EXPECT_EQ(vanyxsdk_substringWithRange("abcdef", 2, 3), "cde");
  EXPECT_FALSE(vanyxsdk_substringWithRange("abcdef", 4, 3));
  EXPECT_FALSE(vanyxsdk_substringWithRange("abcdef", SIZE_MAX, 2));
}

TEST(ByteRangeTest, HexTextForms) {
  EXPECT_EQ(vanyxsdk_stringFromHexString("48 69"), "Hi");
  EXPECT_EQ(vanyxsdk_stringFromHexString("4"), "");
  EXPECT_EQ(vanyxsdk_stringFromHexString(""), "");
  EXPECT_FALSE(vanyxsdk_stringFromHexString("41ff"));  // not ASCII
  const std::pair<const char*, const char*> swaps[] = {
      {"", ""}, {"a", "a"}, {"ab", "ab"}, {"0102", "0201"}, {"07D00004", "0400d007"}, {"abc", "ab"}};
  for (const auto& [in, out] : swaps) EXPECT_EQ(vanyxsdk_dataTransformBigSmall(in), out) << in;
}

TEST(SdkUtilTest, XorUsesTheKeyAndNeverReadsPastIt) {
  Bytes data{0x01, 0x02, 0x03};
  Bytes& same = VanyxSDKUtil::vanyxsdk_xorEncodeData(data, Bytes{0xff, 0x0f, 0xf0, 0xaa});
  EXPECT_EQ(&same, &data);
  EXPECT_EQ(data, (Bytes{0xfe, 0x0d, 0xf3}));
  Bytes shortKey{0x01, 0x02, 0x03};
  VanyxSDKUtil::vanyxsdk_xorEncodeData(shortKey, Bytes{0x01});
  EXPECT_EQ(shortKey, (Bytes{0x00, 0x03, 0x02}));
  Bytes unchanged{0x05};
  VanyxSDKUtil::vanyxsdk_xorEncodeData(unchanged, Bytes{});
  EXPECT_EQ(unchanged, Bytes{0x05});
}

TEST(SdkUtilTest, VersionCompareOverTheShorterCount) {
  struct Case {
    const char *device, *app;
    bool greater;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.2", true}, {"1.2.2", "1.2.3", false}, {"1.10", "1.9", true}, {"2", "1.9.9", true},
      {"1.2", "1.2.5", false},  {"1.2.5", "1.2", false},   {"1.2", "1.2", false}, {"", "1", false},
      {"1.x", "1.0", false},    {"3.4", "3.3", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxSDKUtil::vanyxsdk_compareVesionWithDeviceVersion(c.device, c.app), c.greater)
        << c.device << " vs " << c.app;
  }
}

}  // namespace
}  // namespace vanyx
