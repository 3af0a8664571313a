#include "foundation/model_mapper.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace mapper_test {

class Leaf : public VanyxModel<Leaf> {
 public:
  VANYX_DECLARE_PROPERTY(std::string, code, setCode, Any)
  VANYX_DECLARE_PROPERTY(int64_t, sort, setSort, Any)
  // A leaf without a code is refused by its transform.
  static const ModelSchema<Leaf>& modelSchema() {
    static const auto schema = ModelSchema<Leaf>()
                                   .property("code", &Leaf::code, &Leaf::setCode)
                                   .property("sort", &Leaf::sort, &Leaf::setSort)
                                   .transform([](Leaf& l, const Value&) { return !l.code().empty(); });
    return schema;
  }
};

#define RECORD_PROPERTIES(X)                                          \
  X(std::string, text, setText, Any)                                  \
  X(bool, flag, setFlag, Any)                                         \
  X(int64_t, count, setCount, Any)                                    \
  X(uint64_t, bits, setBits, Any)                                     \
  X(double, ratio, setRatio, Any)                                     \
  X(Value, dict, setDict, Dictionary)                                 \
  X(Value, list, setList, Array)                                      \
  X(Bytes, raw, setRaw, Any)                                          \
  X(std::vector<std::string>, names, setNames, Any)                   \
  X(std::shared_ptr<const Leaf>, leaf, setLeaf, Any)                  \
  X(std::vector<std::shared_ptr<const Leaf>>, leaves, setLeaves, Any)

class Record : public VanyxModel<Record> {
 public:
  RECORD_PROPERTIES(VANYX_DECLARE_PROPERTY)
  VANYX_DECLARE_PROPERTY(bool, transformed, setTransformed, Any)

  static const ModelSchema<Record>& modelSchema() {
    using Self = Record;
    static const auto schema = ModelSchema<Self>() RECORD_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                   .keys("text", {"text", "info.text", "alt"})
                                   .keys("count", {"info.count", "count"})
                                   .transform([](Record& r, const Value& json) {
                                     r.setTransformed(true);
                                     return !json.contains("veto");
                                   })
                                   .transformToJSON([](const Record&, Value& json) { json.erase("list"); });
    return schema;
  }
};

}  // namespace mapper_test

template class VanyxModel<mapper_test::Leaf>;
template class VanyxModel<mapper_test::Record>;

namespace {

using mapper_test::Leaf;
using mapper_test::Record;

TEST(ModelMapper, FirstPresentKeyOrKeyPathWins) {
  struct Case {
    Value json;
    std::string text;
    int64_t count;
  } cases[] = {
      {{{"text", "a"}, {"info", {{"text", "b"}}}, {"alt", "c"}}, "a", 0},
      {{{"info", {{"text", "b"}, {"count", 4}}}, {"alt", "c"}, {"count", 9}}, "b", 4},
      {{{"info", "not a dictionary"}, {"alt", "c"}, {"count", 9}}, "c", 9},
      // A null counts as present and clears the property.
      {{{"text", nullptr}, {"alt", "c"}}, "", 0},
  };
  for (const auto& c : cases) {
    auto r = Record::modelWithJSON(c.json);
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(r->text(), c.text) << c.json;
    EXPECT_EQ(r->count(), c.count) << c.json;
    EXPECT_TRUE(r->transformed());
  }
}

TEST(ModelMapper, OnlyPresentKeysAreSetAndUnconvertibleValuesAreSkipped) {
  Record r;
  r.setText("kept");
  r.setCount(7);
  r.setDict({{"k", 1}});
  ASSERT_TRUE(r.modelSetWithJSON({{"flag", true}, {"count", {1, 2}}, {"dict", "not a dictionary"}}));
  EXPECT_EQ(r.text(), "kept");
  EXPECT_EQ(r.count(), 7);
  EXPECT_EQ(r.dict(), Value({{"k", 1}}));
  EXPECT_TRUE(r.flag());
}

TEST(ModelMapper, ConvertsBetweenJsonKindsAndPropertyTypes) {
  auto r = Record::modelWithJSON({{"text", 12},
                                  {"flag", "yes"},
                                  {"count", "42"},
                                  {"bits", -1},
                                  {"ratio", "2.5"},
                                  {"raw", "0a0B"},
                                  {"names", {"a", 1, "b"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(), "12");
  EXPECT_TRUE(r->flag());
  EXPECT_EQ(r->count(), 42);
  EXPECT_EQ(r->bits(), UINT64_MAX);
  EXPECT_DOUBLE_EQ(r->ratio(), 2.5);
  EXPECT_EQ(r->raw(), (Bytes{0x0a, 0x0b}));
  EXPECT_EQ(r->names(), (std::vector<std::string>{"a", "b"}));

  struct IntCase {
    Value v;
    bool taken;
    int64_t count;
  } ints[] = {{3.9, true, 3}, {-3.9, true, -3}, {true, true, 1}, {"7.5", true, 7}, {" 8 ", true, 8},
              {1e30, false, 5}, {"abc", false, 5}, {"", false, 5}, {Value::object(), false, 5},
              {nullptr, true, 0}};
  for (const auto& c : ints) {
    Record rec;
    rec.setCount(5);
    rec.modelSetWithJSON({{"count", c.v}});
    EXPECT_EQ(rec.count(), c.count) << c.v;
  }
  struct BoolCase {
    Value v;
    bool flag;
  } bools[] = {{"true", true}, {"NO", false}, {"0", false}, {"2", true}, {0.0, false}, {"null", false}};
  for (const auto& c : bools) {
    EXPECT_EQ(Record::modelWithJSON({{"flag", c.v}})->flag(), c.flag) << c.v;
  }
}

TEST(ModelMapper, NestedRecordsAndElementClasses) {
  auto r = Record::modelWithJSON({{"leaf", {{"code", "x"}, {"sort", "2"}}},
                                  {"leaves", {{{"code", "a"}}, "junk", {{"sort", 1}}, {{"code", "b"}}}}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->leaf());
  EXPECT_EQ(r->leaf()->sort(), 2);
  // The non-dictionary element and the leaf its transform refuses are skipped.
  ASSERT_EQ(r->leaves().size(), 2u);
  EXPECT_EQ(r->leaves()[1]->code(), "b");
  // A refused nested record leaves the property empty.
  EXPECT_FALSE(Record::modelWithJSON({{"leaf", {{"sort", 1}}}})->leaf());
}

TEST(ModelMapper, RefusesNonDictionariesAndVetoedRecords) {
  for (const Value& bad : {Value(), Value(3), Value("text"), Value::array()}) {
    EXPECT_FALSE(Record::modelWithJSON(bad)) << bad;
    EXPECT_FALSE(Record::fromJson(bad)) << bad;
  }
  EXPECT_FALSE(Record::modelWithJSON({{"veto", 1}}));
  Record r;
  r.setText("kept");
  EXPECT_FALSE(r.modelSetWithJSON(Value::array()));
  EXPECT_EQ(r.text(), "kept");
}

TEST(ModelMapper, CloudFormUsesFirstKeyAndTransform) {
  auto r = Record::modelWithJSON(
      {{"alt", "t"}, {"count", 3}, {"list", {1}}, {"leaf", {{"code", "x"}}}, {"raw", "ff"}});
  Value out = r->modelToJSONObject();
  EXPECT_EQ(out["text"], "t");
  EXPECT_EQ(out["info"]["count"], 3);
  EXPECT_FALSE(out.contains("list"));
  EXPECT_EQ(out["leaf"]["code"], "x");
  EXPECT_EQ(out["raw"], "ff");
  auto again = Record::modelWithJSON(out);
  EXPECT_EQ(again->count(), 3);
  EXPECT_EQ(again->text(), "t");
}

TEST(ModelMapper, ArchiveRoundTripEqualityHashAndCopy) {
  auto r = Record::modelWithJSON({{"text", "t"},
                                  {"flag", true},
                                  {"bits", 5},
                                  {"ratio", 0.25},
                                  {"dict", {{"1", true}}},
                                  {"list", {1, "a"}},
                                  {"raw", "0001"},
                                  {"names", {"n"}},
                                  {"leaf", {{"code", "x"}}},
                                  {"leaves", {{{"code", "a"}}}}});
  auto restored = Record::fromJson(Value::parse(r->toJson().dump()));
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, *r);
  EXPECT_EQ(restored->modelHash(), r->modelHash());
  EXPECT_EQ(restored->leaves()[0]->code(), "a");

  Record copy;
  Record::modelSchema().copy(*r, copy);
  EXPECT_EQ(copy, *r);
  copy.setRatio(0.5);
  EXPECT_FALSE(copy == *r);
}

}  // namespace
}  // namespace vanyx
