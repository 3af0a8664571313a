// Reading the nodes' vendor status payloads: the head bytes, the vendor DP records from the documented
// examples (and the records the publishing codec writes, read back), the decoder's stops and skips, the
// status answer's one boolean DP, and the configuration status byte.
#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "mesh/sig/sig_mesh_model_status_utils.h"
#include "mesh/sig_manager/sig_mesh_publish_codec.h"
#include "mesh/sig_manager/sig_mesh_report_codec.h"
#include "mesh/sig_manager/sig_mesh_scene_compress_util.h"

namespace vanyx {
namespace {

// Builds a schema entry of type "obj", with the DP's data type in the property. The range serves
// enums, whose records carry an index into it; maxlen is given for bitmaps.
std::shared_ptr<VanyxSmartSchemaModel> reportSchema(const std::string& id, const std::string& code,
                                                    const std::string& propertyType,
                                                    std::vector<std::string> range = {}, int64_t maxlen = 0) {
  auto schema = std::make_shared<VanyxSmartSchemaModel>();
  schema->setDpId(id);
  schema->setCode(code);
  schema->setType("obj");
  auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
  property->setType(propertyType);
  property->setRange(std::move(range));
  property->setMaxlen(maxlen);
  schema->setProperty(property);
  return schema;
}

// Spaces are removed before decoding, so the rows can group their bytes for reading. An empty text
// stands for an empty payload.
Bytes reportHex(std::string text) {
  std::erase(text, ' ');
  return vanyxsdk_dataFromHexString(text);
}

// Built once and shared by the cases. DPs 3, 5, 7 and 10 appear in the rows without an entry here
// and still decode, because a record carries its own type byte; an enum needs its entry to turn
// the index into a name.
const VanyxSmartSchemaModelList& reportSchemas() {
  static const VanyxSmartSchemaModelList schemas = {
      reportSchema("4", "level", "enum", {"low", "high"}), reportSchema("8", "mode", "enum", {"a", "b", "c"}),
      reportSchema("30", "scene_data", "string"), reportSchema("31", "music_data", "string"),
      reportSchema("9", "fault", "bitmap", {}, 16)};
  return schemas;
}

// A record is a DP id, a type byte and the data. Types 0 (raw), 3 (string) and 5 (bitmap) put a
// length byte before the data; bool and enum take one byte and value takes four. So 03 02 00 00 01
// 2c is DP 3 with 300, and 07 03 02 61 62 is DP 7 with two bytes, "ab".
TEST(MeshReportCodecTest, RecordsToDps) {
  struct Row {
    const char* name;
    const char* records;
    Value dps;
  };
  // Unusable content is skipped when the record's size is known: index 2 lies outside {low, high},
  // but the record still ends after three bytes, so 05 01 00 is read next. With type 6, or a
  // length of 5 with two bytes left, the next record's start is unknown, so reading stops and
  // keeps the DPs found so far.
  const std::vector<Row> rows = {
      {"bool", "05 01 01", {{"5", true}}},
      {"value and string", "03 02 00 00 01 2c 07 03 02 61 62", {{"3", 300}, {"7", "ab"}}},
      {"value read unsigned", "03 02 ff ff ff ec", {{"3", 4294967276u}}},
      {"raw as lower-case hex", "0a 00 03 ab cd ef", {{"10", "abcdef"}}},
      {"enum by the schema's range", "04 04 01", {{"4", "high"}}},
      {"enum index outside the range: left out, the rest read", "04 04 02 05 01 00", {{"5", false}}},
      {"enum without an enum schema: left out", "06 04 00 05 01 01", {{"5", true}}},
      {"bitmap of two bytes", "09 05 02 01 00", {{"9", 256}}},
      {"bitmap wider than 64 bits: left out", "09 05 09 01 02 03 04 05 06 07 08 09 05 01 01", {{"5", true}}},
      {"text that is no UTF-8: left out", "07 03 02 c3 28 05 01 01", {{"5", true}}},
      {"length past the data: stops, nothing", "07 03 05 61 62", Value::object()},
      {"type 6 stops; the DPs before stay", "05 01 01 06 06 01 00 03 02 00 00 00 01", {{"5", true}}},
      {"value short of four bytes stops", "05 01 01 03 02 00 00", {{"5", true}}},
      {"fewer than 3 bytes left: stops", "05 01 01 03 02", {{"5", true}}},
      {"empty", "", Value::object()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(vanyxsdk_sigMeshDecodeVendorRecords(reportHex(row.records), reportSchemas()), row.dps);
  }
}

TEST(MeshReportCodecTest, PublishedRecordsReadBack) {
  // What the publishing codec writes for each type, read back as the same DP (raw goes out as Base64 and
  // comes back as hex; an enum by its index).
  const VanyxSmartSchemaModelList schemas = {reportSchema("1", "switch", "bool"), reportSchema("2", "count", "value"),
                                             reportSchema("3", "label", "string"),
                                             reportSchema("4", "level", "enum", {"low", "high"}),
                                             reportSchema("9", "fault", "bitmap", {}, 16)};
  // The values are chosen to show up mistakes. "héllo" is five characters but six bytes in UTF-8,
  // so the length must count bytes. 513 is 02 01 in two bytes, and swapped bytes would read back
  // as 258.
  const Value dps{{"1", true}, {"2", 300}, {"3", "héllo"}, {"4", "high"}, {"9", 513}};
  Bytes records;
  // All records go into one buffer, so reading them back also checks that each ends exactly where
  // the next begins.
  for (const auto& schema : schemas) {
    std::vector<std::string> refusals;
    ASSERT_TRUE(vanyxsdk_sigMeshAppendVendorRecord(*schema, dps[schema->dpId()], records, refusals));
  }
  EXPECT_EQ(vanyxsdk_sigMeshDecodeVendorRecords(records, schemas), dps);
}

// DP 31 travels as raw although its schema says string, and it comes back as expanded text, not as
// the plain hex that DP 10 gives. In the last check 1e is DP 30 with the single byte 00, which
// cannot be expanded: the DP is left out and the bool after it is still read.
TEST(MeshReportCodecTest, SceneAndMusicDataExpand) {
  const auto music = VanyxSIGMeshSceneCompressUtil::compressMusicData("1000003e803e8");
  ASSERT_TRUE(music);
  // The record head is written by hand: DP id 31, type 0, then the length, which has to match the
  // bytes appended next.
  Bytes records{31, 0, static_cast<uint8_t>(music->size())};
  records.insert(records.end(), music->begin(), music->end());
  const Value dps = vanyxsdk_sigMeshDecodeVendorRecords(records, reportSchemas());
  // Compared with the expander's own output and not with the 13-character input, because expanding
  // gives a longer text that ends in zeros.
  EXPECT_EQ(dps.at("31"), *VanyxSIGMeshSceneCompressUtil::decompressMusicData(*music));
  // Data that does not expand gives no DP.
  EXPECT_EQ(vanyxsdk_sigMeshDecodeVendorRecords(reportHex("1e 00 01 00 05 01 01"), reportSchemas()),
            (Value{{"5", true}}));
}

TEST(MeshReportCodecTest, HeadBytesAndTheStatusAnswer) {
  using Kind = VanyxSIGMeshVendorStatusKind;
  struct Row {
    const char* payload;
    Kind kind;
  };
  // The first byte picks the kind, but length counts too: two bytes are too short even with a
  // known head, and 02 01 00 is a time request while one more byte makes it unknown. For DP
  // records the head is followed by ordinary records, so 05 03 02 00 00 01 2c holds DP 3 with 300.
  for (const auto& row : std::vector<Row>{{"01 05 01 01", Kind::kDpRecords},
                                          {"05 03 02 00 00 01 2c", Kind::kDpRecords},
                                          {"01 05", Kind::kTooShort},
                                          {"", Kind::kTooShort},
                                          {"02 01 00", Kind::kTimeRequest},
                                          {"02 01 00 00", Kind::kUnknownHead},
                                          {"03 01 00", Kind::kDaylightRequest},
                                          {"80 00 00 03 14", Kind::kStatusAnswer},
                                          {"90 09 01", Kind::kFitting},
                                          {"42 00 00", Kind::kUnknownHead}}) {
    SCOPED_TRACE(row.payload);
    EXPECT_EQ(vanyxsdk_sigMeshVendorStatusKind(reportHex(row.payload)), row.kind);
  }
  // The value bit is the DP's state; a DP id byte that is missing carries no DP.
  EXPECT_EQ(vanyxsdk_sigMeshStatusAnswerDps(reportHex("80 00 00 03 14")), (Value{{"20", true}}));
  // The fourth byte is 01 here and 03 in the check above, so the bit worth 2 carries the state.
  // The last byte, 14, is DP 20.
  EXPECT_EQ(vanyxsdk_sigMeshStatusAnswerDps(reportHex("80 00 00 01 14")), (Value{{"20", false}}));
  EXPECT_EQ(vanyxsdk_sigMeshStatusAnswerDps(reportHex("80 00 00 00")), Value::object());
  // Even with the value bit set, an answer that ends before the DP id gives an empty object.
  EXPECT_EQ(vanyxsdk_sigMeshStatusAnswerDps(reportHex("80 00 00 03")), Value::object());
}

TEST(MeshReportCodecTest, StandardStatusesScaleBackToDps) {
  // Brightness scales from 0..65535 to 0..maximum: 32768 * 1000 / 65535 is 500.008, which gives
  // 500.
  EXPECT_EQ(vanyxsdk_sigMeshBrightValue(65535, 1000), 1000);
  EXPECT_EQ(vanyxsdk_sigMeshBrightValue(0, 1000), 0);
  EXPECT_EQ(vanyxsdk_sigMeshBrightValue(32768, 1000.9), 500);  // the maximum is truncated first
  // Temperature maps 800..20000 onto a span as wide as maximum minus minimum. With 200 and 1000
  // that span is 800, so the top of the scale gives 800.
  EXPECT_EQ(vanyxsdk_sigMeshTempValue(800, 0, 1000), 0);
  EXPECT_EQ(vanyxsdk_sigMeshTempValue(20000, 0, 1000), 1000);
  EXPECT_EQ(vanyxsdk_sigMeshTempValue(20000, 200, 1000), 800);  // not offset by the minimum
  // Full saturation at half lightness is full saturation and value; no lightness is black (no division by
  // zero).
  EXPECT_EQ(vanyxsdk_sigMeshColourData(0, 65535, 32768), "000003e703e8");
  // The text holds hue, saturation and value in four hex digits each. A hue of 21845 is a third of
  // 65535, so 120 degrees or 0078. In the check before, 32768 is slightly more than half of 65535,
  // so saturation falls just short of 1000 and is written as 03e7, 999.
  EXPECT_EQ(vanyxsdk_sigMeshColourData(21845, 65535, 32768).substr(0, 4), "0078");
  EXPECT_EQ(vanyxsdk_sigMeshColourData(0, 0, 0), "000000000000");
  // Modes 0 to 3 have names of their own. The values 4 and 0xFF check that a number past the list
  // falls back to "white".
  for (const auto& [mode, name] : std::vector<std::pair<uint8_t, std::string>>{
           {0, "white"}, {1, "colour"}, {2, "scene"}, {3, "music"}, {4, "white"}, {0xFF, "white"}})
    EXPECT_EQ(vanyxsdk_sigMeshWorkMode(mode), name);
}

// 0x11 is the last code passed through; 0x12 and 0xFF come back as 0. Zero is also the success
// code in mesh configuration statuses, so a caller cannot tell success from an unknown byte by
// this result.
TEST(MeshReportCodecTest, ConfigurationStatusCode) {
  EXPECT_EQ(VanyxSmartSIGMeshModelStatusUtils::statusCodeWithReceiveData(0x11), 17u);
  EXPECT_EQ(VanyxSmartSIGMeshModelStatusUtils::statusCodeWithReceiveData(0x12), 0u);
  EXPECT_EQ(VanyxSmartSIGMeshModelStatusUtils::statusCodeWithReceiveData(0x00), 0u);
  EXPECT_EQ(VanyxSmartSIGMeshModelStatusUtils::statusCodeWithReceiveData(0xFF), 0u);
}

}  // namespace
}  // namespace vanyx
