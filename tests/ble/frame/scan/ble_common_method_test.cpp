#include "ble/frame/scan/ble_common_method.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace {

BleAdvertisementData commonMethodAdvert(std::vector<uint16_t> uuids, std::optional<Bytes> manufacturer,
                                        bool fd50ServiceData = false) {
  BleAdvertisementData advertisement;
  for (uint16_t uuid : uuids) advertisement.serviceUuids.push_back(BleUuid::from16(uuid));
  advertisement.manufacturerData = std::move(manufacturer);
  if (fd50ServiceData) advertisement.setServiceData(BleUuid::from16(0xFD50), Bytes{1, 2});
  return advertisement;
}

TEST(BleCommonMethodTest, RecognisesOwnDevices) {
  const struct {
    const char* what;
    BleAdvertisementData advertisement;
    bool own;
  } cases[] = {
      {"FD50 service uuid", commonMethodAdvert({0xFD50}, std::nullopt), true},
      {"FD50 service data", commonMethodAdvert({}, Bytes{0x00, 0x00}, true), true},
      {"no manufacturer data", commonMethodAdvert({0xA201}, std::nullopt), false},
      {"dual mode alone", commonMethodAdvert({}, Bytes{0x84, 0x59, 1}), true},
      {"classic with A201", commonMethodAdvert({0xA201}, Bytes{0x02, 0x59}), true},
      {"classic with 180A", commonMethodAdvert({0x180A}, Bytes{0x02, 0x59}), false},
      {"plus with A201", commonMethodAdvert({0xA201}, Bytes{0x82, 0x69}), true},
      {"security with A201", commonMethodAdvert({0xA201}, Bytes{0xD0, 0x07}), true},
      {"security without uuids", commonMethodAdvert({}, Bytes{0x59, 0x02}), false},
      {"other prefix", commonMethodAdvert({0xA201}, Bytes{0x4C, 0x00}), false},
      {"one manufacturer byte", commonMethodAdvert({0xA201}, Bytes{0x02}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(VanyxBLECommonMethod::isVanyxBLEDevice(c.advertisement), c.own) << c.what;
}

TEST(BleCommonMethodTest, RebuildsAdvertisementsFromRawBytes) {
  const auto advert = VanyxBLECommonMethod::getAdvertisementData(Bytes{0x00, 0x08, 0x03, 0x02, 0x50, 0xFD, 0x03,
                                                                       0xFF, 0xD0, 0x07});
  ASSERT_TRUE(advert);
  EXPECT_EQ(advert->serviceUuids, std::vector<BleUuid>{BleUuid::from16(0xFD50)});
  EXPECT_EQ(advert->manufacturerData, (Bytes{0xD0, 0x07}));

  const auto full = VanyxBLECommonMethod::getAdvertisementDataWithBroadcast(
      "0416011201" "051601a2aabb" "05094142004300" "ff");
  ASSERT_TRUE(full);
  ASSERT_EQ(full->serviceData.size(), 1u);  // the later service data replaces the earlier
  EXPECT_EQ(full->serviceData[0].first, BleUuid::from16(0xA201));
  EXPECT_EQ(full->serviceData[0].second, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(full->localName, "AB");

  const struct {
    const char* what;
    Bytes raw;
    bool some;
    size_t manufacturerBytes;
  } cases[] = {
      {"marker not 00", Bytes{0x01, 0x03, 0x02, 0xFF, 0x01}, false, 0},
      {"no length byte", Bytes{0x00}, false, 0},
      {"length 0 structure stops", Bytes{0x00, 0x06, 0x02, 0xFF, 0x01, 0x00, 0x02, 0xFF}, true, 1},
      {"structure past the end stops", Bytes{0x00, 0x06, 0x02, 0xFF, 0x01, 0x09, 0xFF, 0x01}, true, 1},
      {"length byte past the bytes", Bytes{0x00, 0x40, 0x02, 0xFF, 0x07}, true, 1},
  };
  for (const auto& c : cases) {
    const auto parsed = VanyxBLECommonMethod::getAdvertisementData(c.raw);
    ASSERT_EQ(parsed.has_value(), c.some) << c.what;
    if (parsed) {
      EXPECT_EQ(parsed->manufacturerData->size(), c.manufacturerBytes) << c.what;
    }
  }
  EXPECT_FALSE(VanyxBLECommonMethod::getAdvertisementDataWithBroadcast(""));
}

TEST(BleCommonMethodTest, BuildsTypeBytesHeadersAndCapabilityTests) {
  EXPECT_EQ(VanyxBLECommonMethod::otaTypeData(16), Bytes{0x10});
  EXPECT_EQ(VanyxBLECommonMethod::otaTypeData(1), Bytes{0x01});
  EXPECT_EQ(VanyxBLECommonMethod::otaTypeData(0), Bytes{0x00});
  EXPECT_EQ(VanyxBLECommonMethod::otaTypeUint8(0xAB), 0xAB);

  EXPECT_EQ(VanyxBLECommonMethod::childDeviceInfoWithNodeId("0A0B"), (Bytes{0x00, 0x02, 0x0A, 0x0B}));
  EXPECT_EQ(VanyxBLECommonMethod::childDeviceLengthAndInfoWithNodeId("0A0B", 1),
            (Bytes{0x04, 0x00, 0x02, 0x0A, 0x0B}));
  EXPECT_EQ(VanyxBLECommonMethod::childDeviceLengthAndInfoWithNodeId("ab", 2), (Bytes{0x04, 0x01, 0x02, 'a', 'b'}));
  EXPECT_EQ(VanyxBLECommonMethod::childDeviceLengthAndInfoWithNodeId("ab", 7), (Bytes{0x03, 0x02, 'a', 'b'}));
  EXPECT_FALSE(VanyxBLECommonMethod::childDeviceLengthAndInfoWithNodeId(std::string(256, 'a'), 2));
  EXPECT_FALSE(VanyxBLECommonMethod::childDeviceLengthAndInfoWithNodeId(std::string(254, 'a'), 2));
  EXPECT_TRUE(VanyxBLECommonMethod::childDeviceLengthAndInfoWithNodeId(std::string(253, 'a'), 2));

  EXPECT_TRUE(VanyxBLECommonMethod::capabilityIsSupport(1ull << 40, 40));
  EXPECT_FALSE(VanyxBLECommonMethod::capabilityIsSupport(1ull << 40, 39));
  EXPECT_FALSE(VanyxBLECommonMethod::capabilityIsSupport(~0ull, 64));
  EXPECT_FALSE(VanyxBLECommonMethod::isDualModeDeviceBycapability(0x05));
  EXPECT_TRUE(VanyxBLECommonMethod::isDualModeDeviceBycapability(0x09));
  EXPECT_EQ(VanyxBLECommonMethod::configConnect(Value{{"bluetooth_connection", "4|1"}}), 4);
  EXPECT_EQ(VanyxBLECommonMethod::string2JSONString("/"), "\\/");
}

}  // namespace
}  // namespace vanyx
