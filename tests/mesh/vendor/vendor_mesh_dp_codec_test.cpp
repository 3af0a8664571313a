// The vendor mesh DP codecs as tables, both ways: DP dictionaries to the one command each yields (the
// codec chosen by the first key in DP id order), the values that produce no command, and report frames to
// DPs, with two-byte EB values big-endian and node ids as two hex digits.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "foundation/hex.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/dps/ble_mesh_actuator_dp.h"
#include "mesh/vendor/dps/ble_mesh_dps_hub.h"
#include "mesh/vendor/dps/ble_mesh_electrician_dp.h"
#include "mesh/vendor/dps/ble_mesh_light_dp.h"

namespace vanyx::vendor_mesh_test {
namespace {

// "type: params" of the command a dictionary yields for node 05, or "none".
std::string encode(const Value& dps) {
  auto command = VanyxBLEMeshDPSHub::sharedInstance().commandWithNodeId("05", "1001", dps, false);
  if (!command) return "none";
  std::string params;
  for (const auto& p : command->dataParams) params += (params.empty() ? "" : " ") + p;
  std::transform(params.begin(), params.end(), params.begin(), [](unsigned char c) { return std::tolower(c); });
  return fmt::format("{}: {}", command->commandType, params);
}

// A report frame from node 05: opcode, product type, then the parameter bytes from byte 10.
Bytes frameOf(uint8_t opcode, uint8_t product, const std::string& paramsHex) {
  Bytes frame(20, 0);
  frame[3] = 0x05;
  frame[7] = opcode;
  frame[9] = product;
  const Bytes params = vanyxsdk_dataFromHexString(paramsHex);
  std::copy_n(params.begin(), std::min<size_t>(params.size(), 10), frame.begin() + 10);
  return frame;
}

Value decode(const Bytes& frame) {
  const auto* codec = VanyxBLEMeshDPSHub::sharedInstance().codecForProduct(frame[9]);
  if (!codec) return "no codec";
  auto model = codec->parseDataToDP(frame);
  if (!model) return nullptr;
  EXPECT_EQ(model->address, 0x0500u);
  EXPECT_TRUE(model->isOnline);
  return model->dps;
}

TEST(VendorMeshDpCodecTest, DictionariesToCommands) {
  const std::string sceneHex = "1" + std::string("0a0b0c0d0e0f101112");
  struct Row {
    Value dps;
    std::string expected;
  };
  const std::vector<Row> rows = {
      // Shared DPs; the first key in DP id order decides, so switch-all wins over colour.
      {{{"1", true}, {"101", 10}}, "176: 01"},
      {{{"1", 0}}, "176: 00"},
      {{{"2", "2024010112000005"}}, "189: f0 e8 07 01 01 0c 00 00 05"},
      {{{"2", "2024"}}, "189: f0"},
      // Light.
      {{{"101", 255}, {"102", 0}, {"103", 16}}, "179: 09 ff 00 10 00 00 00 00 e0"},
      {{{"3", 128}}, "179: 09 00 00 00 00 00 80 00 04"},
      {{{"4", 50}}, "179: 09 00 00 00 7f 80 00 00 18"},
      {{{"4", 100}}, "179: 09 00 00 00 ff 00 00 00 18"},
      {{{"4", 120}}, "179: 09 00 00 00 ff 00 00 00 18"},
      {{{"104", 10}, {"105", 20}}, "179: 09 00 00 00 0a 14 00 00 18"},
      {{{"109", "white"}}, "180: 0a 00"},
      {{{"109", "colour"}}, "180: 0a 01"},
      {{{"109", "scene_1"}}, "180: 0a 02"},
      {{{"109", "scene_3"}}, "180: 0a 04"},
      {{{"109", "scene_8"}}, "180: 0a 09"},  // model 9, the last scene DP's (118)
      {{{"109", "sparkle"}}, "180: "},
      {{{"112", sceneHex}}, "187: 19 0a 0b 0c 0d 0e 0f 10 11 12"},
      {{{"112", ""}}, "188: 10 01 03"},
      // Electrician.
      {{{"42", true}, {"44", false}}, "181: 01 01 00 00 00 00 00 a0"},
      {{{"47", 1}}, "181: 01 00 00 00 00 00 01 04"},
      {{{"41", "10300" + std::string(25, '0')}}, "182: 92 c0 00 00 00 00 00 00 00"},
      {{{"41", "12047" + std::string(25, '0')}}, "182: ff f0 00 00 00 00 00 00 00"},
      {{{"41", "short"}}, "182: "},
      {{{"48", "1234048011111110"}}, "190: f1 01 02 03 04 e0 01 fe"},
      {{{"48", "x"}}, "190: f1"},
      {{{"49", "3"}}, "191: 10 02 03"},
      {{{"49", ""}}, "191: 10 02"},
      // Actuator.
      {{{"121", 5}}, "185: 79 02 02 00 05"},
      {{{"121", 300}}, "185: 79 02 02 01 2c"},
      {{{"150", "A"}}, "185: 96 03 01 41"},
      {{{"122", "7"}}, "185: 7a 03 01 07"},
      {{{"121", 5}, {"122", 6}}, "185: 79 02 02 00 05 7a 02 02 00 06"},
      {{{"121", 5}, {"122", 6}, {"123", 7}}, "none"},
      // Sensors take no commands; unknown DPs go nowhere.
      {{{"131", 1}}, "none"},
      {Value::object(), "none"},
  };
  for (const auto& row : rows) EXPECT_EQ(encode(row.dps), row.expected) << row.dps.dump();
}

TEST(VendorMeshDpCodecTest, ValuesThatDoNotFitSendNothing) {
  const std::vector<Value> refused = {
      {{"101", 256}, {"102", 0}, {"103", 0}},
      {{"101", -1}},
      {{"101", "red"}},
      {{"101", 1.5}},
      {{"3", Value::array({1})}},
      {{"4", -5}},
      {{"109", 3}},
      {{"109", "scene_99"}},
      {{"109", "scene_9"}},  // no model 10: "%02d" would send 0x10
      {{"112", "9abcd"}},   // scene digit above 7
      {{"112", "1abc"}},    // an odd number of hex digits
      {{"112", "1" + std::string(20, 'a')}},  // more than one frame
      {{"41", "12048" + std::string(25, '0')}},  // countdown above 11 bits
      {{"41", "1abcd" + std::string(25, '0')}},
      {{"41", 5}, {"42", true}},  // 41 refused, and 42 does not go with it
      {{"1", Value::object()}, {"42", true}},
      {{"42", Value::object()}},
      {{"121", -1}},
      {{"121", 70000}},
      {{"121", 1}, {"300", 2}},
      {{"121", Value::array()}},
      {{"150", ""}},
  };
  for (const auto& dps : refused) EXPECT_EQ(encode(dps), "none") << dps.dump();
}

TEST(VendorMeshDpCodecTest, DestinationsAndProductTypes) {
  auto& hub = VanyxBLEMeshDPSHub::sharedInstance();
  const Value on{{"1", true}};
  EXPECT_EQ(hub.commandWithNodeId("05", "1001", on, false)->address, 0x0500u);
  EXPECT_EQ(hub.commandWithNodeId("0a", "1001", on, false)->address, 0x0A00u);
  EXPECT_EQ(hub.commandWithNodeId("ffff", "1001", on, false)->address, 0xFFFFu);
  auto group = hub.commandWithNodeId("32769", "1001", on, true);
  EXPECT_EQ(group->address, 0x8001u);
  EXPECT_TRUE(group->isGroup);
  EXPECT_EQ(group->pcc, "1001");
  for (const char* bad : {"", "1280", "zz", "00"}) EXPECT_FALSE(hub.commandWithNodeId(bad, "1001", on, false)) << bad;

  EXPECT_EQ(hub.checkPcc(Value{{"1", true}, {"101", 1}}), "01");
  EXPECT_EQ(hub.checkPcc(Value{{"2", "x"}}), "08");
  EXPECT_EQ(hub.checkPcc(Value{{"43", true}}), "02");
  EXPECT_EQ(hub.checkPcc(Value{{"125", 1}}), "10");
  EXPECT_FALSE(hub.checkPcc(Value{{"131", 1}}));
  EXPECT_FALSE(VanyxBLEMeshDPSHub::productStr(3));
  EXPECT_EQ(VanyxBLEMeshDPSHub::productStr(16), "10");
  EXPECT_EQ(VanyxBLEMeshDPSHub::productStr(4), "04");

  EXPECT_EQ(VanyxBLEMeshBaseDeviceDP::decimalToBinary(5, 11), "00000000101");
  EXPECT_EQ(VanyxBLEMeshBaseDeviceDP::decimalToBinary(0, 4), "0000");
  EXPECT_EQ(VanyxBLEMeshBaseDeviceDP::decimalToBinary(3000, 11), "101110111000");
  EXPECT_EQ(VanyxBLEMeshBaseDeviceDP::getDecimalByBinary("00011000"), 24);
  EXPECT_EQ(VanyxBLEMeshBaseDeviceDP::getDecimalByBinary(""), 0);
  EXPECT_EQ(VanyxBLEMeshElectricianDP::hexToBinaryString("A"), "00001010");
  EXPECT_EQ(VanyxBLEMeshElectricianDP::hexToBinaryString("c0"), "11000000");
  EXPECT_EQ(VanyxBLEMeshElectricianDP::binaryToHexString("11111110"), "FE");
  EXPECT_EQ(VanyxBLEMeshElectricianDP::binaryToHexString("101"), "5");
}

TEST(VendorMeshDpCodecTest, ReportsToDps) {
  VanyxBLEMeshLightDP::setSceneQueryForTesting([](uint32_t) {});
  struct Row {
    Bytes frame;
    Value expected;
  };
  const std::vector<Row> rows = {
      // Light status: colour, white, and a scene (no DP 109 then).
      {frameOf(0xDB, 1, "ff0010000050" "00e0"),
       {{"1", true}, {"3", 0x50}, {"101", 255}, {"102", 0}, {"103", 16}, {"104", 0}, {"105", 0}, {"109", "colour"}}},
      {frameOf(0xDB, 1, "00000000ff00" "0018"),
       {{"1", false}, {"3", 0}, {"101", 0}, {"102", 0}, {"103", 0}, {"104", 0}, {"105", 255}, {"109", "white"}}},
      {frameOf(0xDB, 1, "000000000064" "0001"),
       {{"1", true}, {"3", 100}, {"101", 0}, {"102", 0}, {"103", 0}, {"104", 0}, {"105", 0}}},
      // Light extended: colour state, and scene model 2 with digit 1.
      {frameOf(0xEB, 1, "0501020304050600"), {{"101", 1}, {"102", 2}, {"103", 3}, {"104", 4}, {"105", 5}, {"3", 6}}},
      {frameOf(0xEB, 1, "11aabbccddeeff001122"), {{"109", "scene_1"}, {"111", "1aabbccddeeff001122"}}},
      {frameOf(0xEB, 1, "48aabbccddeeff001122"), {{"109", "scene_8"}, {"118", "0aabbccddeeff0011"}}},
      {frameOf(0xEB, 1, "50aabbccddeeff001122"), Value::object()},
      // Electrician.
      {frameOf(0xDB, 2, "010001000100"), {{"42", 1}, {"43", 0}, {"44", 1}, {"45", 0}, {"46", 1}, {"47", 0}}},
      {frameOf(0xEB, 2, "02010203040501c0"), {{"49", "12340261" "11000000"}}},
      {frameOf(0xEB, 2, "020a0b0c0f0f2703"), {{"49", "abcf9999" "00000011"}}},
      // Fields too wide for their places (21 characters otherwise): no DP 49.
      {frameOf(0xEB, 2, "02101112131027ff"), Value::object()},
      {frameOf(0xEB, 2, "02010203041027ff"), Value::object()},
      {frameOf(0xEB, 2, "02100203040100ff"), Value::object()},
      {frameOf(0xEB, 2, "0192c000000000000000"), {{"41", "10300" + std::string(25, '0')}}},
      {frameOf(0xEB, 2, "07"), Value::object()},
      // Actuator and sensor: EB entries (a two-byte value is big-endian), DB values.
      {frameOf(0xEB, 16, "7b01010100" "7d0202012c"), {{"123", true}, {"125", 300}}},
      {frameOf(0xEB, 16, "7c02010900" "7d05010100"), {{"124", 9}}},
      {frameOf(0xEB, 4, "8302020002" "0000000000"), {{"131", 2}}},
      {frameOf(0xDB, 16, "0102030405060708"),
       {{"131", 1}, {"132", 2}, {"133", 3}, {"134", 4}, {"135", 5}, {"136", 6}, {"137", 7}, {"138", 8}}},
      {frameOf(0xDB, 4, "0102030405060708"),
       {{"131", 1}, {"132", 2}, {"133", 3}, {"134", 4}, {"135", 5}, {"136", 6}, {"137", 7}}},
      // The base codec decodes nothing; an unlisted product type has no codec; other opcodes yield nothing.
      {frameOf(0xDB, 8, "01"), nullptr},
      {frameOf(0xDB, 3, "01"), "no codec"},
      {frameOf(0xDC, 1, "01"), nullptr},
  };
  for (const auto& row : rows) EXPECT_EQ(decode(row.frame), row.expected) << vanyxsdk_hexString(row.frame);
  VanyxBLEMeshLightDP::setSceneQueryForTesting(nullptr);
}

TEST(VendorMeshDpCodecTest, ShortOrForeignFramesYieldNothing) {
  for (const auto& codec : VanyxBLEMeshDPSHub::sharedInstance().deviceDPS()) {
    EXPECT_FALSE(codec->parseDataToDP(Bytes(19, 0xDB)));
    EXPECT_FALSE(codec->parseOnlineStateDataToDP(Bytes(19, 0xDC), true));
    EXPECT_FALSE(codec->parseOnlineStateDataToDP(frameOf(0xDB, 1, "0101"), true));
  }
  auto online = VanyxBLEMeshDPSHub::sharedInstance().codecForProduct(1)->parseOnlineStateDataToDP(
      frameOf(0xDC, 1, "05014000" "06000000"), false);
  ASSERT_TRUE(online);
  EXPECT_EQ(online->address, 0x0600u);
  EXPECT_FALSE(online->isOnline);
  EXPECT_EQ(online->dps, (Value{{"1", false}, {"3", 0}}));
}

}  // namespace
}  // namespace vanyx::vendor_mesh_test
