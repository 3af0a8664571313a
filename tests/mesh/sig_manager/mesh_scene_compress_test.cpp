// Scene data for SIG mesh nodes as bytes: light scene and music colour compression and expansion (the
// byte tables and round trips), the vendor DP records of every schema type, the scene vendor messages,
// and the inputs and values the codecs refuse.
#include <gtest/gtest.h>

#include "foundation/base64.h"
#include "foundation/hex.h"
#include "mesh/mesh_test_support.h"
#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"

namespace vanyx::mesh_test {
namespace {

using S = VanyxSIGMeshSceneCompressUtil;

std::string sceneHex(const std::optional<Bytes>& b) { return b ? vanyxsdk_hexString(*b) : "none"; }

std::shared_ptr<const VanyxSmartSchemaModel> sceneSchema(const char* json) {
  return (*vanyxSchemaModelsFromJSON(Value::array({Value::parse(json)})))[0];
}

TEST(MeshSceneCompressTest, LightScenesCompressAndExpand) {
  struct Row {
    const char* scene;
    const char* compressed;  // "none": refused
    const char* expanded;    // what the compressed form expands to
  };
  const std::vector<Row> rows = {
      // Scene 14, one colour unit: hue 0, saturation 1000, value 1000.
      {"0e0d0d00000003e803e800000000", "e00d8f00e8e8", "0e0d0d00000003e803e800000000"},
      // One white unit (brightness 500, temperature 100); the first timing byte comes back as the second.
      {"010a0b0100000000000001f40064", "140b04f46400", "010b0b0100000000000001f40064"},
      // Two units; the second keeps only its colour part, under the first unit's timing and mode.
      {"0e0d0d00000003e803e800000000" "05060301ff03ff03ff00000000", "e00d8f00e8e89fffffff",
       "0e0d0d00000003e803e800000000" "0d0d0001ff03ff03ff00000000"},
      // 40 characters: the trailing 12 are ignored.
      {"0e0d0d00000003e803e800000000" "0123456789ab", "e00d8f00e8e8", "0e0d0d00000003e803e800000000"},
      {"0e", "none", ""},
      {"0e0d0d00000003e803e80000", "none", ""},  // no whole unit
      {"0e0d0d00000003e803e8000000zz", "none", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scene);
    const auto compressed = S::compressSceneHexDataString(row.scene);
    EXPECT_EQ(sceneHex(compressed), row.compressed);
    if (compressed) { EXPECT_EQ(S::decompressSceneData(*compressed), std::optional<std::string>(row.expanded)); }
  }
  EXPECT_EQ(S::decompressSceneData(H("e00d")), std::optional<std::string>("0e"));
  EXPECT_EQ(S::decompressSceneData(H("e00d8f00e8")), std::optional<std::string>("0e"));  // no whole unit
  EXPECT_EQ(S::decompressSceneData(H("e0")), std::nullopt);
  EXPECT_EQ(S::opSceneDataDecompress(H("8f00e8")), std::nullopt);
  EXPECT_EQ(S::opSceneDataDecompress(H("0ffffff0")), std::optional<std::string>("00000000000003ff03ff"));

  Bytes out;
  EXPECT_EQ(S::convert(H("0001020304"), out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(S::convert(H("0a0b0300000000000001f40064"), out), 3);
  EXPECT_EQ(out, H("04f46400"));
}

TEST(MeshSceneCompressTest, MusicColoursCompressAndExpand) {
  EXPECT_EQ(sceneHex(S::compressMusicData("1016803e803e800000000")), "cf68e8e8");
  EXPECT_EQ(S::decompressMusicData(H("cf68e8e8")), std::optional<std::string>("1016803e803e800000000"));
  // The flag is the lowest bit of the first digit; only the first 13 characters are read.
  EXPECT_EQ(sceneHex(S::compressMusicData("e01ff03100302")), "4fff1002");
  EXPECT_EQ(S::decompressMusicData(H("4fff1002")), std::optional<std::string>("001ff0310030200000000"));
  for (const char* bad : {"", "101680", "1016803e803e", "1016803e8x3e800000000"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(S::compressMusicData(bad));
  }
  EXPECT_FALSE(S::decompressMusicData(H("cf68e8")));
  // Every 4-byte form survives a round trip.
  for (int b0 : {0x00, 0x4f, 0x8c, 0xcf}) {
    const Bytes data{static_cast<uint8_t>(b0), 0x12, 0x34, 0x56};
    EXPECT_EQ(S::compressMusicData(*S::decompressMusicData(data)), data) << b0;
  }
}

TEST(MeshSceneCompressTest, VendorDpRecords) {
  struct Row {
    const char* schema;
    Value value;
    const char* record;  // "" when nothing may be appended
  };
  const std::vector<Row> rows = {
      {R"({"id": 1, "type": "obj", "property": {"type": "bool"}})", true, "01010101"},
      {R"({"id": 1, "type": "obj", "property": {"type": "bool"}})", "false", "01010100"},
      {R"({"id": 3, "type": "obj", "property": {"type": "value"}})", 500, "03020400000" "1f4"},
      {R"({"id": 3, "type": "obj", "property": {"type": "value"}})", -2, "030204fffffffe"},
      {R"({"id": 5, "type": "obj", "property": {"type": "string"}})", "ab", "0503026162"},
      {R"({"id": 7, "type": "obj", "property": {"type": "bitmap", "maxlen": 10}})", 300, "070502012c"},
      {R"({"id": 7, "type": "obj", "property": {"type": "bitmap", "maxlen": 10}})", 5, "07050105"},
      {R"({"id": 7, "type": "obj", "property": {"type": "bitmap", "maxlen": 20}})", 70000, "07050400011170"},
      {R"({"id": 2, "type": "obj", "property": {"type": "enum", "range": ["a", "b"]}})", "b", "02040101"},
      {R"({"id": 4, "type": "raw", "property": {"type": "raw"}})", vanyxsdk_base64Encode(H("a1b2c3")), "040003a1b2c3"},
      {R"({"id": 4, "type": "raw", "property": {"type": "raw"}})", "not base64!", "040000"},
      {R"({"id": 9, "code": "read_timeID", "type": "raw"})", vanyxsdk_base64Encode(H("01020304")), "0401020304"},
      {R"({"id": 7, "type": "obj", "property": {"type": "bitmap", "maxlen": 10}})", 1024, ""},
      {R"({"id": 2, "type": "obj", "property": {"type": "enum", "range": ["a", "b"]}})", "c", ""},
      {R"({"id": 3, "type": "obj", "property": {"type": "value"}})", 4294967296LL, ""},
      {R"({"id": 0, "type": "obj", "property": {"type": "bool"}})", true, ""},
      {R"({"id": 256, "type": "obj", "property": {"type": "bool"}})", true, ""},
      {R"({"id": 5, "type": "obj", "property": {"type": "string"}})", std::string(256, 'x'), ""},
      {R"({"id": 5, "type": "obj", "property": {"type": "date"}})", 1, ""},
      {R"({"id": 5, "type": "struct"})", 1, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.schema) + " " + row.value.dump().substr(0, 40));
    Bytes out{0xEE};
    const bool appended = S::vendorPublishWithSchema(*sceneSchema(row.schema), row.value, out);
    EXPECT_EQ(appended, std::string(row.record) != "");
    EXPECT_EQ(vanyxsdk_hexString(out), std::string("ee") + row.record);
  }
}

TEST(MeshSceneCompressTest, SceneVendorMessages) {
  const auto schema = *vanyxSchemaModelsFromJSON(Value::parse(R"([
    {"id": 20, "code": "switch_led", "type": "obj", "property": {"type": "bool"}},
    {"id": 22, "code": "bright_value", "type": "obj", "property": {"type": "value"}},
    {"id": 25, "code": "scene_data", "type": "obj", "property": {"type": "date"}}
  ])"));
  VanyxSIGMeshSceneModel scene;
  scene.localId = "c001";
  scene.sceneId = 3;
  // Schema order, not the dictionary's; a DP without schema entry and one that forms no record are left out.
  scene.dps = Value{{"22", 10}, {"20", true}, {"99", 1}, {"25", 1}};
  EXPECT_EQ(sceneHex(S::convertToSceneVendorData(scene, schema)), "040ec00103" "14010101" "16020400000" "00a");
  scene.type = kVanyxSIGMeshSceneTypeRecall;
  EXPECT_EQ(sceneHex(S::convertToSceneVendorData(scene, schema)), "0503c00103");
  scene.type = kVanyxSIGMeshSceneTypeDelete;
  EXPECT_EQ(sceneHex(S::convertToSceneVendorData(scene, schema)), "0703c00103");
  scene.type = 3;
  EXPECT_FALSE(S::convertToSceneVendorData(scene, schema));
  scene.type = kVanyxSIGMeshSceneTypeRecall;
  scene.sceneId = 256;
  EXPECT_FALSE(S::convertToSceneVendorData(scene, schema));
  scene.sceneId = 255;
  scene.localId = std::string(508, 'a');  // 254 bytes and the scene id: 255
  EXPECT_EQ(S::convertToSceneVendorData(scene, schema)->at(1), 255);
  scene.localId = std::string(510, 'a');
  EXPECT_FALSE(S::convertToSceneVendorData(scene, schema));
}

}  // namespace
}  // namespace vanyx::mesh_test
