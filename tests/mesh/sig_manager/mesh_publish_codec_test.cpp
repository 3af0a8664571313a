// The DP publishing codec on its own: vendor DP records from the documented examples, the refusals of
// values that do not fit, and the scaling of the lighting DPs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/base64.h"
#include "foundation/hex.h"
#include "mesh/sig_manager/sig_mesh_publish_codec.h"

namespace vanyx {
namespace {

std::shared_ptr<VanyxSmartSchemaModel> codecSchema(const Value& json) {
  auto schema = std::make_shared<VanyxSmartSchemaModel>();
  schema->setDpId(json.value("id", ""));
  schema->setCode(json.value("code", "dp"));
  schema->setType(json.value("type", "obj"));
  if (json.contains("property")) {
    auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
    const auto& p = json["property"];
    property->setType(p.value("type", ""));
    property->setMaxlen(p.value("maxlen", int64_t{0}));
    property->setRange(p.value("range", std::vector<std::string>{}));
    schema->setProperty(property);
  }
  return schema;
}

TEST(MeshPublishCodecTest, VendorRecordsAndRefusals) {
  struct Row {
    const char* name;
    Value schema;
    Value value;
    const char* record;                  // hex; empty: refused
    std::vector<std::string> refusals;  // failure descriptions, in order
    const char* typeOverride = "";
  };
  const std::string long256(256, 'x');
  const std::vector<Row> rows = {
      {"bool", {{"id", "5"}, {"property", {{"type", "bool"}}}}, true, "050101", {}},
      {"value", {{"id", "3"}, {"property", {{"type", "value"}}}}, 300, "03020000012c", {}},
      {"negative value in two's complement", {{"id", "3"}, {"property", {{"type", "value"}}}}, -1, "0302ffffffff", {}},
      {"string", {{"id", "7"}, {"property", {{"type", "string"}}}}, "ab", "07030261 62", {}},
      {"enum", {{"id", "4"}, {"property", {{"type", "enum"}, {"range", {"low", "high"}}}}}, "high", "040401", {}},
      {"bitmap of two bytes", {{"id", "9"}, {"property", {{"type", "bitmap"}, {"maxlen", 16}}}}, 256, "0905020100", {}},
      {"bitmap of one byte", {{"id", "9"}, {"property", {{"type", "bitmap"}, {"maxlen", 8}}}}, 255, "090501ff", {}},
      {"raw from Base64", {{"id", "10"}, {"type", "raw"}}, vanyxsdk_base64Encode(Bytes{1, 2}), "0a00020102", {}},
      {"read_timeID has no id and type", {{"id", "11"}, {"code", "read_timeID"}, {"property", {{"type", "bool"}}}}, true,
       "01", {}},
      {"type override stands for the schema", {{"id", "12"}, {"property", {{"type", "bool"}}}},
       vanyxsdk_base64Encode(Bytes{9}), "0c000109", {}, "raw"},
      {"dp id 0", {{"id", "0"}, {"property", {{"type", "bool"}}}}, true, "", {"vendor dpIdIntValue <= 0"}},
      {"dp id 256", {{"id", "256"}, {"property", {{"type", "bool"}}}}, true, "", {"vendor dpIdIntValue > 255"}},
      {"unknown property type", {{"id", "1"}, {"property", {{"type", "float"}}}}, 1, "",
       {"vendor Invaild schema property type", "vendor Invaild unknow dp "}},
      {"bitmap above its bits", {{"id", "9"}, {"property", {{"type", "bitmap"}, {"maxlen", 8}}}}, 256, "",
       {"vendorInvaild schema property type", "vendor dpValueData equal nil"}},
      {"negative bitmap", {{"id", "9"}, {"property", {{"type", "bitmap"}, {"maxlen", 8}}}}, -1, "",
       {"vendorInvaild schema property type", "vendor dpValueData equal nil"}},
      {"unknown schema type", {{"id", "1"}, {"type", "struct"}}, 1, "",
       {"vendor Invaild schema type", "vendor Invaild unknow dp "}},
      {"enum outside its range", {{"id", "4"}, {"property", {{"type", "enum"}, {"range", {"low"}}}}}, "mid", "",
       {"vendor enum value not in range"}},
      {"string over 255 bytes", {{"id", "7"}, {"property", {{"type", "string"}}}}, long256, "",
       {"vendor dpValueData longer than 255 bytes"}},
      {"undecodable Base64", {{"id", "10"}, {"type", "raw"}}, "%%%", "", {"vendor dpValueData equal nil"}},
      {"value wider than 32 bits", {{"id", "3"}, {"property", {{"type", "value"}}}}, int64_t{1} << 33, "",
       {"vendor dpValueData out of range"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes out{0xEE};  // what the buffer held before stays
    std::vector<std::string> refusals;
    const bool ok = vanyxsdk_sigMeshAppendVendorRecord(*codecSchema(row.schema), row.value, out, refusals,
                                                       row.typeOverride);
    std::string expected = row.record;
    std::erase(expected, ' ');
    EXPECT_EQ(ok, !expected.empty());
    EXPECT_EQ(vanyxsdk_hexString(out), "ee" + expected);
    EXPECT_EQ(refusals, row.refusals);
  }
}

TEST(MeshPublishCodecTest, LightingScales) {
  EXPECT_EQ(vanyxsdk_sigMeshLightness(0, 1000), 1);
  EXPECT_EQ(vanyxsdk_sigMeshLightness(1000, 1000), 65535);
  EXPECT_EQ(vanyxsdk_sigMeshLightness(500, 1000), 32768);
  EXPECT_EQ(vanyxsdk_sigMeshLightness(5, 0), 1);  // no maximum: not finite, the lowest lightness
  EXPECT_EQ(vanyxsdk_sigMeshTemperature(0, 0, 1000), 800);
  EXPECT_EQ(vanyxsdk_sigMeshTemperature(1000, 0, 1000), 20000);
  EXPECT_EQ(vanyxsdk_sigMeshTemperature(7, 7, 7), 800);
  EXPECT_EQ(vanyxsdk_sigMeshTemperature(-50, 0, 1000), 800);
  struct Hsl {
    const char* colour;
    std::optional<std::tuple<int, int, int>> hsl;  // hue, saturation, lightness
  };
  const std::vector<Hsl> colours = {
      {"000003e803e8", std::tuple{0, 65535, 32768}},
      {"000000000000", std::tuple{0, 0, 1}},
      {"016803e803e8", std::tuple{65535, 65535, 32768}},
      {"000003e803e", std::nullopt},
      {"000003e803e8f", std::nullopt},
      {"00zz03e803e8", std::nullopt},
  };
  for (const auto& c : colours) {
    SCOPED_TRACE(c.colour);
    const auto hsl = vanyxsdk_sigMeshHSL(c.colour);
    ASSERT_EQ(hsl.has_value(), c.hsl.has_value());
    if (hsl) { EXPECT_EQ(std::make_tuple(int{hsl->hue}, int{hsl->saturation}, int{hsl->lightness}), *c.hsl); }
  }
  EXPECT_EQ(vanyxsdk_sigMeshLightMode("music"), 3);
  EXPECT_EQ(vanyxsdk_sigMeshLightMode("scene"), 2);
  EXPECT_EQ(vanyxsdk_sigMeshLightMode("colour"), 1);
  EXPECT_EQ(vanyxsdk_sigMeshLightMode("reading"), 0);
  EXPECT_TRUE(vanyxsdk_sigMeshIsQueryValue(Value()));
  EXPECT_TRUE(vanyxsdk_sigMeshIsQueryValue(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(vanyxsdk_sigMeshIsQueryValue(0));
  EXPECT_EQ(Vanyx_SIGMesh_DpCodeRelations().at("switch_3"), 2u);
  EXPECT_EQ(Vanyx_SIGMesh_DpCodeRelations().at("switch_led"), 0u);
}

}  // namespace
}  // namespace vanyx
