// The vendor mesh's readings and frames as pure functions: the manufacturer data of an advertisement, the
// command frame and its counters, the command table, destinations, the raw form and the nonces of both
// directions.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "foundation/hex.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/model/ble_mesh_device_model.h"

namespace vanyx {
namespace {

Bytes vmfAdvert(std::string_view address = "0500", std::string_view version = "3235", std::string_view vendor = "08") {
  std::string hex = "11223344" + std::string(16, 'a') + "1001" + "ff" + std::string(address) + "6b657961626364ff" +
                    std::string(version) + std::string(vendor) + "0000000000";
  return vanyxsdk_dataFromHexString(hex);
}

TEST(VendorMeshAdvertisementTest, ExactlyThirtyThreeBytesAreRead) {
  const Bytes advert = vmfAdvert();
  ASSERT_EQ(advert.size(), 33u);
  auto adv = vanyxsdk_parseVendorMeshManufacturerData(advert);
  ASSERT_TRUE(adv);
  EXPECT_EQ(adv->mac, 0x11223344u);
  EXPECT_EQ(adv->mac >> 24, 0x11u);
  EXPECT_EQ(adv->mac & 0xFF, 0x44u);
  EXPECT_EQ(adv->type, 0x1001u);
  EXPECT_EQ(adv->address, 0x0500u);
  EXPECT_EQ(adv->productId, "");  // one byte is not ASCII
  EXPECT_EQ(adv->version, "2.5");
  EXPECT_EQ(adv->vendorInfo, "080000000000");
  Bytes ascii = advert;
  ascii[24] = 'e';
  EXPECT_EQ(vanyxsdk_parseVendorMeshManufacturerData(ascii)->productId, "keyabcde");
  EXPECT_FALSE(vanyxsdk_parseVendorMeshManufacturerData(Bytes(advert.begin(), advert.end() - 1)));
  Bytes longer = advert;
  longer.push_back(0);
  EXPECT_FALSE(vanyxsdk_parseVendorMeshManufacturerData(longer));
}

TEST(VendorMeshAdvertisementTest, GatewayFlagIsBitThreeOfVendorByteZero) {
  for (auto [vendor, gateway] : {std::pair{"08", true}, {"0c", true}, {"07", false}, {"f7", false}}) {
    VanyxBleMeshDeviceModel model;
    model.setVendorInfo(vanyxsdk_parseVendorMeshManufacturerData(vmfAdvert("0500", "3235", vendor))->vendorInfo);
    EXPECT_EQ(model.hasGateway(), gateway) << vendor;
  }
}

class VendorMeshCommandTest : public ::testing::Test {
 protected:
  VendorMeshCommandTest() { VanyxBLEMeshCommand::resetCountersForTesting(); }
  ~VendorMeshCommandTest() override { VanyxBLEMeshCommand::resetCountersForTesting(); }
  static VanyxBLEMeshCommand make(uint64_t type, uint32_t address, bool group, std::vector<std::string> params,
                                  std::string pcc = "1001") {
    VanyxBLEMeshCommand c;
    c.commandType = type;
    c.address = address;
    c.isGroup = group;
    c.dataParams = std::move(params);
    c.pcc = std::move(pcc);
    return c;
  }
};

TEST_F(VendorMeshCommandTest, CountersStartRandomRunOnAndWrapFrom253To1) {
  const Bytes first = *make(176, 0x0100, false, {"01"}).command();
  ASSERT_EQ(first.size(), 11u);
  EXPECT_GE(first[2], 1);
  EXPECT_LE(first[2], 253);
  EXPECT_GE(first[0], 1);
  EXPECT_LE(first[0], 254);
  EXPECT_GE(first[1], 1);
  EXPECT_LE(first[1], 254);
  const Bytes second = *make(176, 0x0100, false, {"01"}).command();
  EXPECT_EQ(second[2], first[2] % 253 + 1);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);
  VanyxBLEMeshCommand::setCountersForTesting(253, 7, 9);
  EXPECT_EQ(vanyxsdk_hexString(*make(176, 0x0100, false, {}).command()), "0709fd00000100d01001");
  EXPECT_EQ(vanyxsdk_hexString(*make(176, 0x0100, false, {}).command()), "07090100000100d01001");
}

TEST_F(VendorMeshCommandTest, CommandTableAndDestinations) {
  const std::vector<std::pair<uint64_t, std::string>> table = {
      {0, "e0"},   {170, "e0"}, {171, "d7"}, {172, "dd"}, {173, "e3"}, {174, "e0"}, {175, "cf"}, {176, "d0"},
      {177, "da"}, {178, "d2"}, {179, "e2"}, {180, "e2"}, {181, "e2"}, {182, "d2"}, {183, "ea"}, {184, "ea"},
      {185, "d2"}, {186, "ea"}, {187, "f2"}, {188, "ea"}, {189, "f4"}, {190, "e2"}, {191, "ea"}, {192, "e0"}};
  for (const auto& [type, opcode] : table) EXPECT_EQ(make(type, 0, false, {}).commandString(), opcode) << type;
  EXPECT_EQ(VanyxBLEMeshCommand::destinationString(0x8001, true), "01 80");
  EXPECT_EQ(VanyxBLEMeshCommand::destinationString(0x0500, false), "05 00");
  EXPECT_EQ(VanyxBLEMeshCommand::destinationString(0x12345, false), "23 45");  // only the low 16 bits
  EXPECT_EQ(make(176, 0x0102, false, {"01"}).raw(), "01 02 d0 1001 01");
  EXPECT_EQ(VanyxBLEMeshCommand::countersForTesting()[0], 0xFFFFFFFFu);  // the raw form left them alone
}

TEST_F(VendorMeshCommandTest, PccSpacingParametersAndTheTenEntryLimit) {
  VanyxBLEMeshCommand::setCountersForTesting(5, 1, 2);
  const Bytes spaced = *make(171, 0x8001, true, {"01", "01 80"}, "10 01").command();
  VanyxBLEMeshCommand::setCountersForTesting(5, 1, 2);
  const Bytes plain = *make(171, 0x8001, true, {"01", "0180"}, "1001").command();
  EXPECT_EQ(spaced, plain);
  EXPECT_EQ(vanyxsdk_hexString(plain), "0102050000" "0180" "d7" "1001" "010180");
  const auto before = VanyxBLEMeshCommand::countersForTesting();
  EXPECT_FALSE(make(176, 1, false, std::vector<std::string>(11, "00")).command());
  EXPECT_EQ(make(176, 1, false, std::vector<std::string>(11, "00")).raw(), "");
  EXPECT_EQ(VanyxBLEMeshCommand::countersForTesting(), before);
  EXPECT_EQ(make(176, 1, false, std::vector<std::string>(10, "00")).command()->size(), 20u);
  EXPECT_EQ(vanyxsdk_vendorMeshPccText(0x1001), "1001");
}

TEST_F(VendorMeshCommandTest, NoncesOfBothDirections) {
  const uint8_t frame[5] = {0xaa, 0xbb, 0xcc, 0x05, 0x00};
  auto command = vanyxsdk_vendorMeshCommandNonce(0x11223344, frame);
  EXPECT_EQ(vanyxsdk_hexString(Bytes(command.begin(), command.end())), "1122334401aabbcc");
  auto notification = vanyxsdk_vendorMeshNotificationNonce(0x11223344, frame);
  EXPECT_EQ(vanyxsdk_hexString(Bytes(notification.begin(), notification.end())), "112233aabbcc0500");
}

}  // namespace
}  // namespace vanyx
