#include "ble/frame/ble_dp_kvl_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "ble/frame/klv_list.h"

namespace vanyx {
namespace {

VanyxBLESchemaDict dpKvlTestSchema() {
  const Value cloud = Value::array({
      {{"id", "1"}, {"type", "obj"}, {"property", {{"type", "bool"}}}},
      {{"id", "2"}, {"type", "obj"}, {"property", {{"type", "value"}, {"min", 0}, {"max", 100}}}},
      {{"id", "3"}, {"type", "obj"}, {"property", {{"type", "string"}}}},
      {{"id", "4"}, {"type", "obj"}, {"property", {{"type", "enum"}, {"range", {"low", "mid", "high"}}}}},
      {{"id", "5"}, {"type", "obj"}, {"property", {{"type", "bitmap"}}}},
      {{"id", "6"}, {"type", "raw"}},
      {{"id", "7"}, {"type", "obj"}, {"property", {{"type", "json"}}}},
  });
  VanyxBLESchemaDict schema;
  for (const Value& entry : cloud) {
    VanyxBLESchemaModel model = VanyxBLESchemaModel::fromJson(entry);
    schema[model.dpId] = model;
  }
  return schema;
}

using DpKvlEntry = std::tuple<uint32_t, uint8_t, Bytes>;

std::vector<DpKvlEntry> encodeDps(const Value& dps, int32_t protocol, const VanyxBLESchemaDict* schema) {
  std::vector<DpKvlEntry> entries;
  VanyxBLEDpKvlService::dps_2_KvlListWithDps(dps, schema, protocol,
                                             [&](uint32_t id, uint8_t type, const void* value, size_t length) {
                                               Bytes bytes(length);
                                               if (type == VanyxKlvTypeValue || type == VanyxKlvTypeBitmap) {
                                                 uint32_t number = 0;
                                                 std::memcpy(&number, value, 4);
                                                 for (int i = 0; i < 4; ++i) bytes[i] = number >> (24 - 8 * i);
                                               } else if (length > 0) {
                                                 std::memcpy(bytes.data(), value, length);
                                               }
                                               entries.emplace_back(id, type, bytes);
                                             });
  return entries;
}

TEST(BleDpKvlServiceTest, EncodesDpsByTheSchema) {
  const VanyxBLESchemaDict schema = dpKvlTestSchema();
  EXPECT_EQ(encodeDps(Value{{"1", true}, {"2", 25}}, 3, &schema),
            (std::vector<DpKvlEntry>{{1, 1, Bytes{0x01}}, {2, 2, Bytes{0, 0, 0, 0x19}}}));
  EXPECT_EQ(encodeDps(Value{{"2", -10}, {"3", "h\xC3\xA9"}, {"4", "high"}, {"5", 5}}, 3, &schema),
            (std::vector<DpKvlEntry>{{2, 2, Bytes{0xFF, 0xFF, 0xFF, 0xF6}},
                                     {3, 3, Bytes{'h', 0xC3, 0xA9}},
                                     {4, 4, Bytes{2}},
                                     {5, 5, Bytes{0, 0, 0, 5}}}));
  EXPECT_EQ(encodeDps(Value{{"4", "max"}}, 3, &schema), (std::vector<DpKvlEntry>{{4, 4, Bytes{255}}}));
  EXPECT_EQ(encodeDps(Value{{"6", "AQID"}}, 3, &schema), (std::vector<DpKvlEntry>{{6, 0, Bytes{1, 2, 3}}}));
  // Unknown ids, unknown property types, bad Base64 and a missing schema skip the DP.
  EXPECT_TRUE(encodeDps(Value{{"7", "x"}, {"9", 1}, {"6", "!!"}}, 3, &schema).empty());
  EXPECT_TRUE(encodeDps(Value{{"1", true}}, 3, nullptr).empty());

  // A raw DP of 300 bytes needs the two-byte length field of protocol 4.
  const std::string raw300 = std::string(400, 'A');  // 400 Base64 characters: 300 bytes
  EXPECT_TRUE(encodeDps(Value{{"6", raw300}}, 3, &schema).empty());
  const auto sent = encodeDps(Value{{"6", raw300}}, 4, &schema);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<2>(sent[0]).size(), 300u);
}

TEST(BleDpKvlServiceTest, DecodesEntriesCheckedAgainstTheSchema) {
  const VanyxBLESchemaDict schema = dpKvlTestSchema();
  const struct {
    const char* what;
    Bytes klv;
    Value dps;
  } cases[] = {
      {"value -10", Bytes{2, 2, 4, 0xFF, 0xFF, 0xFF, 0xF6}, Value{{"2", -10}}},
      {"bitmap 5", Bytes{5, 5, 4, 0, 0, 0, 5}, Value{{"5", 5}}},
      {"bool", Bytes{1, 1, 1, 7}, Value{{"1", true}}},
      {"bool received as value type", Bytes{1, 2, 4, 0, 0, 0, 1}, Value::object()},
      {"enum in range", Bytes{4, 4, 1, 1}, Value{{"4", "mid"}}},
      {"enum index = count", Bytes{4, 4, 1, 3}, Value::object()},
      {"string", Bytes{3, 3, 2, 'o', 'k'}, Value{{"3", "ok"}}},
      {"string not UTF-8", Bytes{3, 3, 2, 0xC3, 0x28}, Value::object()},
      {"raw", Bytes{6, 0, 3, 1, 2, 3}, Value{{"6", "AQID"}}},
      {"id without schema", Bytes{9, 1, 1, 1}, Value::object()},
      {"value of 8 bytes keeps the low 32 bits", Bytes{2, 2, 8, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE}, Value{{"2", -2}}},
      {"value of 1 byte", Bytes{2, 2, 1, 0x7F}, Value{{"2", 127}}},
      {"repeated id: first in the bytes wins", Bytes{2, 2, 4, 0, 0, 0, 1, 2, 2, 4, 0, 0, 0, 2}, Value{{"2", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxBLEDpKvlService::kvlList_2_Dps(c.klv, &schema), c.dps) << c.what;
    EXPECT_EQ(VanyxBLEDpKvlService::sec_kvlList_2_Dps(c.klv, &schema, 0), c.dps) << c.what;
  }
  EXPECT_EQ(VanyxBLEDpKvlService::kvlList_2_Dps(Bytes{}, &schema), std::nullopt);
  EXPECT_EQ(VanyxBLEDpKvlService::sec_kvlList_2_Dps(Bytes{2, 2, 4, 0}, &schema, 0), std::nullopt);
  EXPECT_EQ(VanyxBLEDpKvlService::sec_kvlList_2_Dps(Bytes{3, 3, 0, 2, 'o', 'k'}, &schema, 1), (Value{{"3", "ok"}}));
  EXPECT_EQ(VanyxBLEDpKvlService::filterDpTypeWithSchemaDict(&schema, "4"), 4);
  EXPECT_EQ(VanyxBLEDpKvlService::filterDpTypeWithSchemaDict(&schema, "7"), -1);
  EXPECT_EQ(VanyxBLEDpKvlService::filterDpTypeWithSchemaDict(nullptr, "1"), -1);
}

}  // namespace
}  // namespace vanyx
