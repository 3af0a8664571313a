#include <gtest/gtest.h>

#include "device_model/device_errors.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/dp/dp_raw_codec.h"

namespace vanyx {
namespace {

std::shared_ptr<const VanyxSmartSchemaModel> schema(const std::string& id, const std::string& mode, const std::string& type,
                                                    Value property = Value()) {
  Value json{{"id", id}, {"code", "c" + id}, {"mode", mode}, {"type", type}};
  if (!property.is_null()) json["property"] = property;
  return VanyxSmartSchemaModel::modelWithJSON(json);
}

const VanyxSmartSchemaModelList& sampleSchema() {
  static const VanyxSmartSchemaModelList list = {
      schema("1", "rw", "obj", {{"type", "bool"}}),
      schema("2", "rw", "obj", {{"type", "enum"}, {"range", {"low", "high", "5"}}}),
      schema("3", "rw", "obj", {{"type", "value"}, {"min", 10}, {"max", 1000}}),
      schema("4", "rw", "obj", {{"type", "bitmap"}, {"maxlen", 3}}),
      schema("5", "rw", "obj", {{"type", "string"}, {"maxlen", 4}}),
      schema("6", "ro", "obj", {{"type", "bool"}}),
      schema("7", "rw", "raw"),
      schema("8", "rw", "other"),
      schema("9", "rw", "obj", {{"type", "bitmap"}, {"maxlen", 64}}),
  };
  return list;
}

struct FilterCase {
  const char* id;
  const char* what;
  bool isPublish;
  Value in;
  Value out;  // null: dropped
};

TEST(DpFilter, CaseTable) {
  const FilterCase cases[] = {
      {"1", "bool true", true, true, true},
      {"1", "bool as number 1", true, 1, nullptr},
      {"2", "enum member", true, "high", "high"},
      {"2", "enum number spelling a member", true, 5, nullptr},
      {"2", "enum outside the range", true, "mid", nullptr},
      {"3", "value at min", true, 10, 10},
      {"3", "value at max", true, 1000, 1000},
      {"3", "value below", true, 9, nullptr},
      {"3", "value above", true, 1001, nullptr},
      {"3", "value fraction, integer part inside", true, 10.9, 10.9},
      {"3", "value as decimal text", true, "500", "500"},
      {"4", "bitmap 0", true, 0, 0},
      {"4", "bitmap 7", true, 7, 7},
      {"4", "bitmap -1", true, -1, nullptr},
      {"4", "bitmap 8", true, 8, nullptr},
      {"5", "string of four", true, "abcd", "abcd"},
      {"5", "string of five", true, "abcde", nullptr},
      {"7", "raw publish mixed case hex", true, "0aFf10", "Cv8Q"},
      {"7", "raw publish odd length", true, "abc", nullptr},
      {"7", "raw publish non-hex", true, "zz", nullptr},
      {"7", "raw publish empty", true, "", ""},
      {"7", "raw report base64", false, "Cv8Q", "0aff10"},
      {"7", "raw report not base64", false, "C*8Q", nullptr},
      {"7", "raw report bad padding", false, "Cv=Q", nullptr},
      {"7", "raw report empty", false, "", ""},
  };
  for (const auto& c : cases) {
    const std::string id = c.id;
    std::optional<VanyxError> error;
    Value kept = VanyxDpFilterService::filter(Value{{id, c.in}}, "dev", sampleSchema(), c.isPublish, &error);
    if (c.out.is_null()) {
      EXPECT_TRUE(kept.empty()) << c.what;
      ASSERT_TRUE(error) << c.what;
      EXPECT_EQ(error->code, 3005) << c.what;
      EXPECT_EQ(error->userInfo.value(std::string(VanyxErrorDpEventOptCodeKey), 0), c.isPublish ? 102 : 200) << c.what;
    } else {
      EXPECT_EQ(kept, (Value{{id, c.out}})) << c.what;
      EXPECT_FALSE(error) << c.what;
    }
  }
}

TEST(DpFilter, ModesNullsMissingSchemasAndEmptyInput) {
  std::optional<VanyxError> error;
  // Read-only: dropped on publish, kept on report, a null value stays either way.
  EXPECT_TRUE(VanyxDpFilterService::filter(Value{{"6", true}}, "d", sampleSchema(), true, &error).empty());
  EXPECT_EQ(VanyxDpFilterService::filter(Value{{"6", true}}, "d", sampleSchema(), false), (Value{{"6", true}}));
  error.reset();
  EXPECT_EQ(VanyxDpFilterService::filter(Value{{"6", nullptr}}, "d", sampleSchema(), true, &error),
            (Value{{"6", nullptr}}));
  EXPECT_FALSE(error);
  // No schema or a type that is neither "obj" nor "raw": dropped; the rest is still returned.
  error.reset();
  EXPECT_EQ(VanyxDpFilterService::filter(Value{{"1", false}, {"8", 1}, {"99", 1}}, "d", sampleSchema(), false, &error),
            (Value{{"1", false}}));
  EXPECT_TRUE(error);
  // Empty input: empty output and the error, without an error slot too.
  error.reset();
  EXPECT_TRUE(VanyxDpFilterService::filter(Value::object(), "d", sampleSchema(), true, &error).empty());
  EXPECT_TRUE(error);
  EXPECT_TRUE(VanyxDpFilterService::filter(Value::object(), "d", sampleSchema(), true).empty());
  EXPECT_EQ(VanyxDpFilterService::getSchemaModel("3", sampleSchema())->code(), "c3");
  EXPECT_FALSE(VanyxDpFilterService::getSchemaModel("42", sampleSchema()));
}

TEST(DpFilter, WideBitmapsDoNotOverflow) {
  EXPECT_EQ(vanyxsdk_bitmapMaxValue(3), 7);
  EXPECT_EQ(vanyxsdk_bitmapMaxValue(62), (int64_t{1} << 62) - 1);
  EXPECT_EQ(vanyxsdk_bitmapMaxValue(63), INT64_MAX);
  EXPECT_EQ(vanyxsdk_bitmapMaxValue(64), INT64_MAX);
  EXPECT_EQ(VanyxDpFilterService::filter(Value{{"9", INT64_MAX}}, "d", sampleSchema(), true), (Value{{"9", INT64_MAX}}));
  EXPECT_TRUE(VanyxDpFilterService::filter(Value{{"9", -1}}, "d", sampleSchema(), true).empty());
}

TEST(DpRawCodec, RoundTripsAndStrictDecoding) {
  EXPECT_FALSE(vanyxsdk_isRawError(""));
  EXPECT_FALSE(vanyxsdk_isRawError("00aAfF"));
  EXPECT_TRUE(vanyxsdk_isRawError("0"));
  EXPECT_TRUE(vanyxsdk_isRawError("0g"));
  for (std::string hex : {"", "00", "0102", "ffeedd", "0123456789abcdef01"}) {
    auto b64 = vanyxsdk_rawHexToBase64(hex);
    ASSERT_TRUE(b64) << hex;
    EXPECT_EQ(vanyxsdk_rawBase64ToHex(*b64), hex) << hex;
  }
  EXPECT_EQ(vanyxsdk_rawHexToBase64("00"), "AA==");
  for (const char* bad : {"A", "AA=", "A===", "AA=A", "AA==AA==", "AA\n=", "QUJD\n"}) {
    EXPECT_FALSE(vanyxsdk_rawBase64ToHex(bad)) << bad;
  }
}

}  // namespace
}  // namespace vanyx
