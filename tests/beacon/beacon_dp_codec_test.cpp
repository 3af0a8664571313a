// DP dictionaries to beacon parameter blocks and back, for both generations, against the script's blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "beacon/beacon_vectors.h"
#include "beacon/command/b_cloud_upload_decoding.h"
#include "beacon/command/beacon_adv_command.h"
#include "device_model/records/device_model.h"
#include "foundation/base64.h"

namespace vanyx {
namespace {

using beacontest::beaconVector;

std::shared_ptr<const VanyxSmartSchemaModel> schema(const std::string& id, const std::string& type,
                                                    const std::string& propertyType, std::vector<std::string> range = {},
                                                    int64_t maxlen = 0, const std::string& code = "") {
  auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
  property->setType(propertyType);
  property->setRange(std::move(range));
  property->setMaxlen(maxlen);
  auto s = std::make_shared<VanyxSmartSchemaModel>();
  s->setDpId(id);
  s->setType(type);
  s->setCode(code.empty() ? "dp" + id : code);
  s->setProperty(property);
  return s;
}

// One device with a DP of every kind (ids 1 to 9) and two DPs that cannot be encoded (10, 11).
std::shared_ptr<VanyxSmartDeviceModel> deviceWithEveryKind() {
  auto device = std::make_shared<VanyxSmartDeviceModel>();
  device->setDevId("beacon1");
  device->setSchemaArray({
      schema("1", "obj", "bool"),
      schema("2", "obj", "value"),
      schema("3", "obj", "enum", {"low", "high"}),
      schema("4", "obj", "bitmap", {}, 32),
      schema("5", "obj", "string"),
      schema("6", "raw", ""),
      schema("7", "obj", "string", {}, 0, "scene_data"),
      schema("8", "obj", "bool"),
      schema("9", "obj", "bool"),
      schema("10", "obj", "float"),
      schema("11", "file", ""),
      schema("12", "obj", "bitmap", {}, 4),
      schema("0", "obj", "bool"),
  });
  return device;
}

TEST(BeaconDpEncodingTest, EveryTypeInBothFormsMatchesTheReference) {
  const auto device = deviceWithEveryKind();
  const std::string raw = vanyxsdk_base64Encode(beaconVector("dp_raw_value"));
  struct Case {
    const char* v1;
    const char* quick;
    Value dps;
  };
  const Case cases[] = {
      {"dp_v1_bool", "dp_q_bool", {{"1", true}}},
      {"dp_v1_value", "dp_q_value", {{"2", -2}}},
      {"dp_v1_enum", nullptr, {{"3", "high"}}},
      {nullptr, "dp_q_enum_missing", {{"3", "mid"}}},
      {"dp_v1_bitmap", nullptr, {{"4", 300}}},
      {nullptr, "dp_q_bitmap", {{"4", 70000}}},
      {"dp_v1_string", nullptr, {{"5", "a1b2c3"}}},
      {nullptr, "dp_q_string", {{"5", "a1b2c3d4e5f60718293a4b5c6d7e8f90"}}},
      {"dp_v1_raw", "dp_q_raw", {{"6", raw}}},
      {"dp_v1_scene", nullptr, {{"7", "1234"}}},
      {"dp_v1_two_bools", nullptr, {{"1", true}, {"8", false}}},
      {"dp_v1_three_bools", nullptr, {{"1", true}, {"8", false}, {"9", true}}},
      {nullptr, "dp_q_mixed", {{"1", 1}, {"2", -2}, {"3", "high"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dps.dump());
    if (c.v1) {
      EXPECT_EQ(VanyxBeaconAdvCommand::paramsFromDps(c.dps, *device), beaconVector(c.v1));
    }
    if (c.quick) {
      EXPECT_EQ(VanyxBeaconAdvCommand::paramsByBeacon2FromDps(c.dps, *device), beaconVector(c.quick));
    }
  }
}

TEST(BeaconDpEncodingTest, RefusedDpsAreLeftOutOfAZeroBlock) {
  const auto device = deviceWithEveryKind();
  const Value refused[] = {
      {{"12", 16}},                       // bitmap outside its 4 bits
      {{"12", -1}},                       // a negative bitmap
      {{"10", 1.5}},                      // unknown property type
      {{"11", "x"}},                      // unknown schema type
      {{"1", nullptr}},                   // a null value
      {{"1", std::numeric_limits<double>::quiet_NaN()}},
      {{"5", ""}},                        // a string without bytes
      {{"7", "123"}},                     // a scene DP shorter than four digits
      {{"6", "!!not base64"}},            // raw text that decodes to nothing
      {{"0", true}},                      // schema id below 1
      {{"99", true}},                     // not in the schema
      Value::object(),
  };
  for (const auto& dps : refused) {
    SCOPED_TRACE(dps.dump());
    EXPECT_EQ(VanyxBeaconAdvCommand::paramsFromDps(dps, *device), Bytes(9, 0));
    EXPECT_EQ(VanyxBeaconAdvCommand::paramsByBeacon2FromDps(dps, *device), Bytes(16, 0));
  }
  EXPECT_EQ(VanyxBeaconAdvCommand::paramsFromDps(Value("not a dictionary"), *device), std::nullopt);
  EXPECT_EQ(VanyxBeaconAdvCommand::paramsByBeacon2FromDps(Value(), *device), std::nullopt);
  // "null" text counts as false, other text as true (the lenient conversions the cloud relies on).
  EXPECT_EQ(VanyxBeaconAdvCommand::paramsFromDps({{"1", "null"}}, *device)->at(3), 0);
  EXPECT_EQ(VanyxBeaconAdvCommand::paramsFromDps({{"1", "no"}}, *device)->at(3), 1);
  // One DP cut to the maximum length: a 4-byte value in 6 bytes loses its last byte.
  EXPECT_EQ(VanyxBeaconAdvCommand::paramsFromDpValue(-2, *schema("2", "obj", "value"), 6),
            (Bytes{0x02, 0x02, 0x04, 0xFF, 0xFF, 0xFF}));
}

TEST(BeaconDpDecodingTest, VersionOneReports) {
  const auto device = deviceWithEveryKind();
  struct Case {
    const char* params;
    std::optional<Value> dps;
  };
  const Case cases[] = {
      {"05020400000100000000", Value{{"5", 256}}},
      {"05050400000100000000", Value::object()},  // bitmap: not reported
      {"05060100000000000000", Value::object()},
      {"050b0100000000000000", Value::object()},
      {"01010101000000000000", Value{{"1", true}}},
      {"01010100000000000000", Value{{"1", false}}},
      {"010101a0000000000000", Value{{"1", false}}},  // "a0" begins with no digit 1 to 9
      {"03040101000000000000", Value{{"3", "high"}}},
      {"03040102000000000000", Value::object()},  // position past the range
      {"09040100000000000000", Value::object()},  // no such schema
      {"0503037a7a7a00000000", Value{{"5", "7a7a7a"}}},
      {"06000300010200000000", Value{{"6", vanyxsdk_base64Encode(Bytes{0x00, 0x01, 0x02})}}},
      {"0207ff01020304050607", Value{{"2", 0x01020304050607ull}}},  // length capped at 7
      {"01010000000000000000", std::nullopt},                        // length 0
      {"050204000001000000", std::nullopt},                          // 9 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxBCloudUploadDecoding::convertDpsData(vanyxsdk_dataFromHexString(c.params), *device), c.dps)
        << c.params;
  }
}

TEST(BeaconDpDecodingTest, QuickBeaconReports) {
  struct Case {
    const char* hex;
    std::optional<Value> dps;
  };
  const Case cases[] = {
      {"01110102240000" "00fa00000000000000", Value{{"1", true}, {"2", 250}}},
      {"00110102240000" "00fa00000000000000", std::nullopt},
      {"0601ab03027a7a0000000000000000000", Value{{"6", "ab"}, {"3", "7a7a"}}},
      {"015100000000000000000000000000000", Value::object()},  // bitmap, then the zero fill
      {"01f1", std::nullopt},                                    // shorter than its value
      {"011", std::nullopt},
      {"0111010214ff", Value{{"1", true}}},                      // the second DP runs past the text
      {"zz1101", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxBCloudUploadDecoding::dpsOfdecodeDpStr(c.hex, "unknown-device"), c.dps) << c.hex;
  }
  auto model = VanyxQuickBeaconDpModel::initWithDpData("0224000000fa01");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->dpId, "2");
  EXPECT_EQ(model->dpType, "2");
  EXPECT_EQ(model->dpLength, 4);
  EXPECT_EQ(model->dpValue, "000000fa");
  EXPECT_EQ(VanyxQuickBeaconDpModel::splitDpData("0224000000fa01"), "01");
  EXPECT_EQ(VanyxQuickBeaconDpModel::splitDpData("0224000000fa"), std::nullopt);
}

}  // namespace
}  // namespace vanyx
