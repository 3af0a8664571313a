#include "ble/frame/klv_list.h"

#include <gtest/gtest.h>

#include <string>

#include "ble/frame/ble_frame_vectors.h"
#include "ble/frame/frame_hex.h"
#include "ble/frame/framing_self_check.h"

namespace vanyx {
namespace {


// id 1 value -100, id 2 bool 1, id 3 raw 01..05, made in that order.
VanyxKlvList threeKlvEntries(bool sized) {
  VanyxKlvList list;
  const uint32_t minus100 = static_cast<uint32_t>(-100);
  const uint8_t on = 1;
  const uint8_t raw[] = {1, 2, 3, 4, 5};
  auto make = [&](uint8_t id, uint8_t type, const void* value, uint8_t len) {
    return sized ? sec_make_klv_list(list, id, type, value, len) : make_klv_list(list, id, type, value, len);
  };
  EXPECT_TRUE(make(1, VanyxKlvTypeValue, &minus100, 4));
  EXPECT_TRUE(make(2, VanyxKlvTypeBool, &on, 1));
  EXPECT_TRUE(make(3, VanyxKlvTypeRaw, raw, 5));
  return list;
}

TEST(BleKlvListTest, SerialisesInListOrderInBothLengthForms) {
  Bytes out;
  ASSERT_EQ(klvlist_2_data(threeKlvEntries(false), out), VanyxFrameResultDone);
  EXPECT_EQ(out, bleFrameVector("klv_three_plain"));
  ASSERT_EQ(sec_klvlist_2_data(threeKlvEntries(true), out, 0), VanyxFrameResultDone);
  EXPECT_EQ(out, bleFrameVector("klv_three_plain"));
  ASSERT_EQ(sec_klvlist_2_data(threeKlvEntries(true), out, kVanyxKlvTwoByteLengthForm), VanyxFrameResultDone);
  EXPECT_EQ(out, bleFrameVector("klv_three_two_byte"));

  VanyxKlvList list;
  const std::string text(300, 's');
  ASSERT_TRUE(sec_make_klv_list(list, 7, VanyxKlvTypeString, text.data(), 300));
  ASSERT_EQ(sec_klvlist_2_data(list, out, kVanyxKlvTwoByteLengthForm), VanyxFrameResultDone);
  EXPECT_EQ(out, bleFrameVector("klv_string300_two_byte"));
  EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 4), (Bytes{0x01, 0x2C}));
  // In the one-byte form the length would be cut to 2C and the whole value would follow.
  EXPECT_EQ(sec_klvlist_2_data(list, out, 0), VanyxFrameResultLengthError);

  EXPECT_EQ(klvlist_2_data(VanyxKlvList{}, out), VanyxFrameResultInvalidArgument);
}

TEST(BleKlvListTest, MakingEntriesKeepsTheLengthRules) {
  VanyxKlvList list = threeKlvEntries(false);
  const uint32_t bitmap = 0x1234;
  ASSERT_TRUE(make_klv_list(list, 9, VanyxKlvTypeBitmap, &bitmap, 2));
  EXPECT_EQ(list.front().value, (Bytes{0x12, 0x34}));
  EXPECT_EQ(list.back().value, (Bytes{0xFF, 0xFF, 0xFF, 0x9C}));

  // A type beyond the family's range or no value: refused, the list kept.
  const uint8_t byte = 1;
  EXPECT_FALSE(make_klv_list(list, 4, 6, &byte, 1));
  EXPECT_FALSE(make_klv_list(list, 4, VanyxKlvTypeRaw, nullptr, 1));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_TRUE(sec_make_klv_list(list, 4, 9, &byte, 1));
  EXPECT_FALSE(sec_make_klv_list(list, 4, 10, &byte, 1));
  EXPECT_EQ(list.size(), 5u);

  // A broken length rule releases the list it was given.
  const struct {
    uint8_t type;
    uint8_t len;
  } broken[] = {{VanyxKlvTypeValue, 3}, {VanyxKlvTypeBool, 2}, {VanyxKlvTypeEnum, 0}, {VanyxKlvTypeBitmap, 5}};
  for (const auto& b : broken) {
    VanyxKlvList given = threeKlvEntries(false);
    const uint8_t value[8] = {};
    EXPECT_FALSE(make_klv_list(given, 1, b.type, value, b.len)) << int(b.type);
    EXPECT_TRUE(given.empty()) << int(b.type);
  }
}

TEST(BleKlvListTest, ParsesIntoReverseOrderAndRefusesMalformedBytes) {
  const Bytes two{0x01, 0x01, 0x01, 0x01, 0x02, 0x02, 0x04, 0x00, 0x00, 0x00, 0x05};
  VanyxKlvList list;
  ASSERT_EQ(data_2_klvlist(two, list), VanyxFrameResultDone);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 2);
  EXPECT_EQ(list[0].value, (Bytes{0, 0, 0, 5}));
  ASSERT_EQ(sec_data_2_klvlist(two, list, 0), VanyxFrameResultDone);
  EXPECT_EQ(list[0].id, 2);

  Bytes withExtra = two;
  withExtra.insert(withExtra.end(), {0xAA, 0xBB});
  EXPECT_EQ(data_2_klvlist(withExtra, list), VanyxFrameResultDone);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(sec_data_2_klvlist(withExtra, list, 0), VanyxFrameResultLengthError);
  EXPECT_TRUE(list.empty());

  ASSERT_EQ(sec_data_2_klvlist(bleFrameVector("klv_three_two_byte"), list, kVanyxKlvTwoByteLengthForm),
            VanyxFrameResultDone);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 1);
  EXPECT_EQ(list[2].value, (Bytes{1, 2, 3, 4, 5}));

  const struct {
    const char* what;
    Bytes data;
    uint32_t plain;
    uint32_t sized;
  } cases[] = {
      {"empty", Bytes{}, VanyxFrameResultInvalidArgument, VanyxFrameResultLengthError},
      {"two bytes alone", Bytes{1, 2}, VanyxFrameResultLengthError, VanyxFrameResultLengthError},
      {"value runs past the end", Bytes{1, 3, 4, 'a', 'b'}, VanyxFrameResultLengthError,
       VanyxFrameResultLengthError},
      {"second value cut", Bytes{1, 1, 1, 1, 2, 2, 4, 0}, VanyxFrameResultLengthError, VanyxFrameResultLengthError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_2_klvlist(c.data, list), c.plain) << c.what;
    EXPECT_TRUE(list.empty()) << c.what;
    EXPECT_EQ(sec_data_2_klvlist(c.data, list, 0), c.sized) << c.what;
    EXPECT_TRUE(list.empty()) << c.what;
  }
}

TEST(BleKlvListTest, ThreeEntriesSurviveARoundTrip) {
  Bytes out;
  ASSERT_EQ(klvlist_2_data(threeKlvEntries(false), out), VanyxFrameResultDone);
  VanyxKlvList parsed;
  ASSERT_EQ(data_2_klvlist(out, parsed), VanyxFrameResultDone);
  ASSERT_EQ(parsed.size(), 3u);  // parsing reverses the list order of the bytes
  EXPECT_EQ(parsed[0].id, 1);
  EXPECT_EQ(parsed[2].id, 3);
}

TEST(BleFrameHexTest, ConvertsHexTextLeniently) {
  EXPECT_EQ(data_change('7'), 7);
  EXPECT_EQ(data_change('b'), 11);
  EXPECT_EQ(data_change('F'), 15);
  EXPECT_EQ(data_change('g'), 0);
  EXPECT_EQ(string_2_unchar("0aFf1"), (Bytes{0x0A, 0xFF, 0x10}));
  EXPECT_EQ(string_2_unchar(std::string(300, '1')).size(), 128u);
}

// The module's self-check passes on the module as it is: the 500-byte frame comes back whole and the three
// entries come back as made.
TEST(BleFrameSelfCheckTest, TheFramingSelfCheckPasses) { EXPECT_EQ(testTsf(), VanyxTsfCheckPassed); }

}  // namespace
}  // namespace vanyx
