#include <gtest/gtest.h>

#include <functional>

#include "ble/frame/scan/adv_test_builder.h"
#include "ble/frame/scan/dev_info_interpreter.h"

namespace vanyx {
namespace {

using namespace advtest;

// The default layout changed by `edit`.
template <typename Layout>
Layout advWith(std::function<void(Layout&)> edit) {
  Layout layout;
  edit(layout);
  return layout;
}

AdvV4 v4(std::function<void(AdvV4&)> edit) { return advWith<AdvV4>(std::move(edit)); }
AdvV3 v3(std::function<void(AdvV3&)> edit) { return advWith<AdvV3>(std::move(edit)); }

Bytes classicBytes(uint8_t first, uint8_t second, std::string_view text24) {
  return joinBytes({Bytes{first, second}, textBytes(text24)});
}

TEST(BleAdvInterpreterTest, BleTypeRuleAndNoModelReasons) {
  const struct {
    const char* what;
    BleAdvertisementData advertisement;
    uint32_t bleType;  // 0: no model
  } cases[] = {
      {"classic", manufacturerOnly(classicBytes(0x02, 0x59, "pid12345uuid567890abcdef")), 2},
      {"classic, 25 bytes", manufacturerOnly(classicBytes(0x02, 0x59, "pid12345uuid567890abcde")), 0},
      {"plus", manufacturerOnly(classicBytes(0x02, 0x69, "pid12345uuid567890abcdef")), 3},
      {"plus without own uuid, read as classic", manufacturerOnly(classicBytes(0x82, 0x69, "pid12345uuid567890abcdef"), {0x180A}), 2},
      {"dual mode", manufacturerOnly(joinBytes({Bytes{0x04, 0x59, 1, 2, 3, 4, 5, 6, 0}, textBytes("keyabc")}), {}), 4},
      {"dual mode cut in the MAC", manufacturerOnly(Bytes{0x84, 0x59, 1, 2, 3}, {}), 0},
      {"no manufacturer data", BleAdvertisementData{}, 0},
      {"v2 plain", advV2(0x00, "abcdefgh", textBytes("vx12345678abcdef")), 5},
      {"v2 bits 6-4", advV2(0x10, "abcdefgh", textBytes("vx12345678abcdef")), 6},
      {"28 bytes, other mark", advV2(0x00, "abcdefgh", textBytes("vx12345678abcdef"), 0x0259), 0},
      {"v3 capability bit 0", v3([](AdvV3&) {}).advertisement(), 5},
      {"v3 capability bit 6", v3([](AdvV3& a) { a.capability = 0x0040; }).advertisement(), 9},
      {"v3 capability bit 2", v3([](AdvV3& a) { a.capability = 0x0004; }).advertisement(), 6},
      {"v3 capability bit 3", v3([](AdvV3& a) { a.capability = 0x0008; }).advertisement(), 6},
      {"v3 capability bit 1", v3([](AdvV3& a) { a.capability = 0x0003; }).advertisement(), 0},
      {"v3 capability none", v3([](AdvV3& a) { a.capability = 0x0100; }).advertisement(), 0},
      {"v3 flags bit 3", v3([](AdvV3& a) { a.flags = 0x08; }).advertisement(), 7},
      {"v3 flags bits 3 and 4", v3([](AdvV3& a) { a.flags = 0x18; }).advertisement(), 11},
      {"v3 encrypt mode 1", v3([](AdvV3& a) { a.encryptMode = 1; }).advertisement(), 0},
      {"v3 encrypt mode 3 packed", v3([](AdvV3& a) { a.encryptMode = 3; a.packed = true; a.uuid = "vx0aZ9"; }).advertisement(), 5},
      {"v3 59 02 without FD50 is not security", v3([](AdvV3& a) { a.mark = 0x5902; }).advertisement(), 0},
      {"v3 unbound zero in uuid", v3([](AdvV3& a) { a.rawUuid = Bytes(16, 0x41); (*a.rawUuid)[3] = 0; }).advertisement(), 0},
      {"v3 bound unprintable uuid", v3([](AdvV3& a) { a.flags = 0x80; a.rawUuid = Bytes(16, 0x07); }).advertisement(), 0},
      {"v4 capability bit 0", v4([](AdvV4&) {}).advertisement(), 5},
      {"v4 capability 0x0041", v4([](AdvV4& a) { a.capability = 0x0041; }).advertisement(), 5},
      {"v4 capability 0x000D", v4([](AdvV4& a) { a.capability = 0x000D; }).advertisement(), 0},
      {"v4 capability 0x0011", v4([](AdvV4& a) { a.capability = 0x0011; }).advertisement(), 0},
      {"v4 capability bit 1", v4([](AdvV4& a) { a.capability = 0x0002; }).advertisement(), 0},
      {"v4 capability bit 8", v4([](AdvV4& a) { a.capability = 0x0100; }).advertisement(), 6},
      {"v4 capability bit 6", v4([](AdvV4& a) { a.capability = 0x0040; }).advertisement(), 9},
      {"v4 capability bit 4", v4([](AdvV4& a) { a.capability = 0x0010; }).advertisement(), 8},
      {"v4 capability none", v4([](AdvV4& a) { a.capability = 0x0200; }).advertisement(), 0},
      {"v4 0x0004 flags bit 3", v4([](AdvV4& a) { a.capability = 0x0004; a.flags = 0x08; }).advertisement(), 7},
      {"v4 0x0004 flags bits 3, 4", v4([](AdvV4& a) { a.capability = 0x0004; a.flags = 0x18; }).advertisement(), 11},
      {"v4 0x0040 flags bit 3 stays", v4([](AdvV4& a) { a.capability = 0x0040; a.flags = 0x08; }).advertisement(), 9},
      {"v4 encrypt mode 1", v4([](AdvV4& a) { a.encryptMode = 1; }).advertisement(), 0},
      {"v4 encrypt mode 2", v4([](AdvV4& a) { a.encryptMode = 2; }).advertisement(), 0},
      {"v4 encrypt mode 9", v4([](AdvV4& a) { a.encryptMode = 9; }).advertisement(), 0},
      {"v4 connectivity 1", v4([](AdvV4& a) { a.frameControl = 0x4120; }).advertisement(), 0},
      {"v4 connectivity bits 11", v4([](AdvV4& a) { a.frameControl = 0x4160; }).advertisement(), 5},
      {"v4 unbound without idInclude", v4([](AdvV4& a) { a.frameControl = 0x4000; }).advertisement(), 0},
      {"v4 MAC id", v4([](AdvV4& a) { a.encryptMode = 6; }).advertisement(), 5},
      {"v4 MAC id flags set", v4([](AdvV4& a) { a.encryptMode = 7; a.idFlags = 0x01; }).advertisement(), 0},
      {"v4 MAC id with bleType 8", v4([](AdvV4& a) { a.encryptMode = 6; a.capability = 0x0010; }).advertisement(), 0},
      {"v4 MAC id with bleType 9", v4([](AdvV4& a) { a.encryptMode = 8; a.capability = 0x0040; }).advertisement(), 0},
      {"v4 unprintable uuid", v4([](AdvV4& a) { a.uuid = std::string("vx1234\x01" "678abcdef", 16); }).advertisement(), 0},
      {"v4 packed uuid", v4([](AdvV4& a) { a.flags = 0x01; a.packed = true; a.uuid = "0123456789abcdefghXYZ"; }).advertisement(), 5},
      {"v4 version 5", v4([](AdvV4& a) { a.frameControl = 0x5100; }).advertisement(), 5},
      {"v4 31-byte pid", v4([](AdvV4& a) { a.frameControl = 0x5100; a.pid = std::string(31, 'p'); }).advertisement(), 5},
      {"frame-control version 6 falls back to byte 3", v4([](AdvV4& a) { a.frameControl = 0x6100; }).advertisement(), 0},
  };
  for (const auto& c : cases) {
    const auto model = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(c.advertisement);
    if (c.bleType == 0) {
      EXPECT_EQ(model, nullptr) << c.what;
    } else {
      ASSERT_NE(model, nullptr) << c.what;
      EXPECT_EQ(model->bleType, c.bleType) << c.what;
    }
  }
}

TEST(BleAdvInterpreterTest, FieldsOfEachLayout) {
  const auto classic = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(
      manufacturerOnly(classicBytes(0x02, 0x59, "pid12345uuid567890abcdef")));
  ASSERT_TRUE(classic);
  EXPECT_EQ(classic->productId, "pid12345");
  EXPECT_EQ(classic->uuid, "uuid567890abcdef");
  EXPECT_EQ(classic->mac, "");
  EXPECT_FALSE(classic->isActive);
  EXPECT_EQ(classic->bleProtocolV, 0);

  const auto bound = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(
      manufacturerOnly(classicBytes(0x82, 0x59, "\x01\x02\x03\x04\x05\x06\x07\xABuuid567890abcdef")));
  ASSERT_TRUE(bound);
  EXPECT_TRUE(bound->isActive);
  EXPECT_EQ(bound->productId, "01020304050607AB");

  const auto dual = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(
      manufacturerOnly(joinBytes({Bytes{0x84, 0x59, 0x01, 0xBC, 0x0A, 0x4D, 0x23, 0xDC, 0x00}, textBytes("KEYabc")}), {}));
  ASSERT_TRUE(dual);
  EXPECT_EQ(dual->uuid, "dc234d0abc01");
  EXPECT_EQ(dual->mac, "dc234d0abc01");
  EXPECT_EQ(dual->productId, "KEYabc");
  EXPECT_TRUE(dual->isProuductKey);
  EXPECT_TRUE(dual->isActive);

  const auto placeholder = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(
      advV2(0x00, "FFFFFFFF", textBytes("vx12345678abcdef")));
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->productId, "");
  EXPECT_EQ(placeholder->uuid, "vx12345678abcdef");
  EXPECT_EQ(placeholder->bleProtocolV, 2);

  const auto three = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(
      v3([](AdvV3& a) {
        a.flags = 0x80 | 0x40 | 0x20 | 0x02 | 0x01;
        a.capability = 0x0008;
        a.productKey = 1;
        a.encryptMode = 3;
        a.packed = true;
        a.uuid = "vxAbc";
      }).advertisement());
  ASSERT_TRUE(three);
  EXPECT_EQ(three->uuid, "vxAbc");
  EXPECT_EQ(three->productId, "6162636465666768");
  EXPECT_TRUE(three->isActive && three->isExecutedV2Secret && three->isSupportV2Secret);
  EXPECT_TRUE(three->isDeviceRequestConnect && three->isSupportMultiUserShare && three->isSupport5G);
  EXPECT_TRUE(three->isProuductKey);
  EXPECT_EQ(three->encryptMode, 3u);
  EXPECT_EQ(three->bleProtocolV, 3);

  const auto four = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(
      v4([](AdvV4& a) {
        a.frameControl = 0x5000 | 0x0800 | 0x0400 | 0x0200 | 0x000C;  // v5, bound, shared, request, V2 secrets
        a.extFlags = 0x40;
        a.pidType = 1;
        a.encryptMode = 5;
        a.capability = 0x0100;
        a.flags = 0x02 | 0x08 | 0x20 | 0x40;
      }).advertisement());
  ASSERT_TRUE(four);
  EXPECT_EQ(four->uuid, "vx12345678abcdef");
  EXPECT_EQ(four->productId, "6162636465666768");
  EXPECT_EQ(four->bleType, 7u);
  EXPECT_EQ(four->bleProtocolV, 5);
  EXPECT_TRUE(four->isActive && four->isRoaming && four->isProuductKey && four->isQRCodeDevice);
  EXPECT_TRUE(four->certCheck && four->isDeviceRequestConnect && four->isSupportQueryWifiList);
  EXPECT_TRUE(four->isBeaconWiFi && four->isSupport5G && four->isSupportMultiUserShare);
  EXPECT_TRUE(four->isExecutedV2Secret && four->isSupportV2Secret);
  EXPECT_FALSE(four->isSupportTalvex());  // no beacon frame yet
  EXPECT_EQ(four->idValue(), "vx12345678abcdef");

  BleAdvertisementData cut = v4([](AdvV4&) {}).advertisement();
  Bytes fd50 = *cut.serviceDataFor(BleUuid::from16(0xFD50));
  fd50.resize(6);  // the product id announces 8 bytes
  cut.setServiceData(BleUuid::from16(0xFD50), fd50);
  EXPECT_EQ(VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(cut), nullptr);

  const auto macId = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(
      v4([](AdvV4& a) { a.encryptMode = 6; }).advertisement());
  ASSERT_TRUE(macId);
  EXPECT_EQ(macId->IDType, 1u);
  EXPECT_EQ(macId->mac, "dc234d0abc01");
  EXPECT_EQ(macId->idValue(), "dc234d0abc01");
  EXPECT_EQ(macId->productId, "abcdefgh");
}

TEST(BleAdvInterpreterTest, HelpersReadBitsFiltersAndCipherText) {
  const FrameControlModel control = VanyxBLEDevInfoInterpreter::frameControlResolution("5f9c");
  EXPECT_EQ(control.version, "5");
  EXPECT_TRUE(control.boundFlag && control.sharedFlag && control.requestConnection && control.idInclude);
  EXPECT_TRUE(control.dpDataInclude && control.gatewayConnectModel);
  EXPECT_EQ(control.connectivity, 0u);
  EXPECT_TRUE(control.isExecutedV2Secret && control.isSupportV2Secret);
  EXPECT_EQ(VanyxBLEDevInfoInterpreter::frameControlResolution("").version, "0");
  EXPECT_EQ(VanyxBLEDevInfoInterpreter::frameControlResolution("0020").connectivity, 1u);
  EXPECT_TRUE(VanyxBLEDevInfoInterpreter::frameControlExtResolution("000040").isRoaming);
  EXPECT_FALSE(VanyxBLEDevInfoInterpreter::frameControlExtResolution("0000").isRoaming);
  EXPECT_TRUE(VanyxBLEDevInfoInterpreter::frame("0000000000000010", 1));
  EXPECT_FALSE(VanyxBLEDevInfoInterpreter::frame("0000000000000010", 20));

  EXPECT_EQ(VanyxBLEDevInfoInterpreter::advPidFilter("4646464646464646"), std::nullopt);
  EXPECT_EQ(VanyxBLEDevInfoInterpreter::advPidFilter("3030303030303031"), "3030303030303031");
  EXPECT_EQ(VanyxBLEDevInfoInterpreter::advPidFilter("30303030303030303030303030303030"), std::nullopt);
  EXPECT_EQ(VanyxBLEDevInfoInterpreter::advPidFilter("6162"), "6162");

  EXPECT_TRUE(VanyxBLEDevInfoInterpreter::deviceSupportMoreThanTwoAbility(0x000D));
  EXPECT_FALSE(VanyxBLEDevInfoInterpreter::deviceSupportMoreThanTwoAbility(0x0F03));

  const Bytes key = textBytes("material");
  EXPECT_EQ(VanyxBLEDevInfoInterpreter::decryptDeviceUUID(encryptUuidBytes(textBytes("0123456789abcdef"), key), key),
            "0123456789abcdef");
  EXPECT_EQ(VanyxBLEDevInfoInterpreter::decryptDeviceUUID(Bytes(15, 1), key), "");
}

}  // namespace
}  // namespace vanyx
