#include "ble/frame/ble_utils.h"

#include <gtest/gtest.h>

#include <bitset>
#include <set>
#include <string>

#include "ble/frame/ble_frame_vectors.h"

namespace vanyx {
namespace {


std::optional<std::string> someText(const char* text) { return std::string(text); }

TEST(BleUtilsTest, HexAndNumberConversions) {
  EXPECT_EQ(VanyxBLEUtils::ToHex(5), "05");
  EXPECT_EQ(VanyxBLEUtils::ToHex(10), "0A");
  EXPECT_EQ(VanyxBLEUtils::ToHex(4096), "1000");
  EXPECT_EQ(VanyxBLEUtils::numberWithHexString("1f"), someText("31"));
  EXPECT_EQ(VanyxBLEUtils::numberWithHexString("ffffffff"), someText("-1"));
  EXPECT_EQ(VanyxBLEUtils::numberWithHexString("12zz"), someText("18"));
  EXPECT_EQ(VanyxBLEUtils::numberWithHexString("zz"), someText("0"));
  EXPECT_EQ(VanyxBLEUtils::numberWithHexString(""), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::hexStrToBCDCode("0a0b"), "10.11");
  EXPECT_EQ(VanyxBLEUtils::versionStringToHexString("1.2.3"), someText("00010203"));
  EXPECT_EQ(VanyxBLEUtils::versionStringToHexString("1.2.3.4.5"), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::hexStringFromString("A"), "41");
  EXPECT_EQ(VanyxBLEUtils::hexStringFromString(""), "");
  EXPECT_EQ(VanyxBLEUtils::stringFromHexString("414200"), someText("AB"));
  EXPECT_EQ(VanyxBLEUtils::stringFromHexString("4142f"), someText("AB"));
  EXPECT_EQ(VanyxBLEUtils::stringFromHexString(""), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::stringFromHexString("41ff"), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::zvHexString("A\xC3\xA9"), someText("41e9"));
  EXPECT_EQ(VanyxBLEUtils::zvHexString("\xF0\x9F\x98\x80"), someText("d83dde00"));
  EXPECT_EQ(VanyxBLEUtils::zvHexString("\xC3"), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::dataTransfromBigOrSmall("0A0B0C"), "0C0B0A");
  EXPECT_EQ(VanyxBLEUtils::addZeroToFront("1234", 2), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::addZeroToFront("12", 4), someText("0012"));
  EXPECT_EQ(VanyxBLEUtils::addZeroToBack("12", 4), someText("1200"));
  EXPECT_EQ(VanyxBLEUtils::addZero("12", 2, true), someText("12"));
}

TEST(BleUtilsTest, BinaryDigitsAndTheSixBitAlphabet) {
  EXPECT_EQ(VanyxBLEUtils::getBinaryByHex("aF-1"), "101011110001");
  EXPECT_EQ(VanyxBLEUtils::getHexByBinary("11111"), "1F");
  EXPECT_EQ(VanyxBLEUtils::getDecimalByBinary("1x1"), 5);
  EXPECT_EQ(VanyxBLEUtils::getDecimalByBinary(""), 0);
  EXPECT_EQ(VanyxBLEUtils::convertBinaryFromDecimal(0), "0");
  EXPECT_EQ(VanyxBLEUtils::convertBinaryFromDecimal(6), "110");
  EXPECT_EQ(VanyxBLEUtils::getCustomPariseByBinary("000001001010111111000000"), "1a");
  EXPECT_EQ(VanyxBLEUtils::getCustomPariseByBinary("00000100101"), "1");  // a short last group adds nothing
  EXPECT_EQ(VanyxBLEUtils::getCustomPariseByBinary("111110000001"), "");
  EXPECT_EQ(VanyxBLEUtils::getHexByCustomParise("Z"), "111101");
  EXPECT_EQ(VanyxBLEUtils::getHexByCustomParise("-"), "");
  // Every character against the alphabet written out independently.
  const Bytes& alphabet = bleFrameVector("alphabet_6bit");
  ASSERT_EQ(alphabet.size(), 62u);
  for (size_t value = 0; value < alphabet.size(); ++value) {
    const std::string bits = std::bitset<6>(value).to_string();
    const std::string character(1, static_cast<char>(alphabet[value]));
    EXPECT_EQ(VanyxBLEUtils::getCustomPariseByBinary(bits), character) << value;
    EXPECT_EQ(VanyxBLEUtils::getHexByCustomParise(character), bits) << value;
  }
}

TEST(BleUtilsTest, TextJsonAndBytes) {
  const std::string trade = VanyxBLEUtils::generateTradeNO(64);
  EXPECT_EQ(trade.size(), 64u);
  EXPECT_EQ(trade.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRST"), std::string::npos);
  EXPECT_NE(VanyxBLEUtils::generateTradeNO(32), VanyxBLEUtils::generateTradeNO(32));
  EXPECT_TRUE(VanyxBLEUtils::containVisiableString(""));
  EXPECT_TRUE(VanyxBLEUtils::containVisiableString("a b~"));
  EXPECT_FALSE(VanyxBLEUtils::containVisiableString("a\tb"));
  EXPECT_FALSE(VanyxBLEUtils::containVisiableString("\xC3\xA9"));
  EXPECT_EQ(VanyxBLEUtils::standardMacString2MacString("dc:23:4d:0a:bc:01"), "DC234D0ABC01");

  auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  EXPECT_EQ(VanyxBLEUtils::dicFromJsonData(bytes("[1]")), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::dicFromJsonData(bytes(R"({"a":"x\y"})")), (Value{{"a", "x\\y"}}));
  EXPECT_EQ(VanyxBLEUtils::arrayFromJsonData(bytes("[1]")), Value::array({1}));
  EXPECT_EQ(VanyxBLEUtils::arrayFromJsonData(bytes("{}")), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::objectFromJsonData(bytes("{oops")), std::nullopt);
  EXPECT_EQ(VanyxBLEUtils::crc32(Bytes{}), 0u);
  EXPECT_EQ(VanyxBLEUtils::crc32(bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(VanyxBLEUtils::md5WithData(bytes("abc")), "900150983cd24fb0d6963f7d28e17f72");

  EXPECT_EQ(xor_EncodeData(Bytes{0x0F, 0xF0}, Bytes{0xFF, 0xFF, 0x00}), (Bytes{0xF0, 0x0F}));
  EXPECT_EQ(xor_EncodeData(Bytes{1, 2, 3}, Bytes{1}), std::nullopt);
  EXPECT_EQ(splitDataInChunksOfFour("0102030405060708090a"),
            (std::vector<std::string>{"04030201", "08070605", "0a09"}));
}

}  // namespace
}  // namespace vanyx
