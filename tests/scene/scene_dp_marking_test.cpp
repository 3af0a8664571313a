#include <gtest/gtest.h>

#include "device_model/records/schema_model.h"
#include "scene/model/scene_dp_model.h"
#include "scene/service/scene_service.h"

namespace vanyx {
namespace {

// A DP record of the editor's list: entity type, DP id, the schema property and the entries of a bool or
// enum DP.
Value markingDpJson(int64_t entityType, int64_t dpId, Value property, Value valueRange = Value::array()) {
  return Value{{"entityType", entityType},
               {"entitySubId", std::to_string(dpId)},
               {"valueRangeJson", std::move(valueRange)},
               {"dpModel", {{"id", dpId}, {"code", "c"}, {"property", std::move(property)}}}};
}

const Value kMarkingLevelProperty{{"type", "enum"}, {"range", {"low", "high"}}};

TEST(SceneDpMarkingTest, ConditionClauseMarksItsDpAndWeatherOnly) {
  Value list{markingDpJson(1, 3, kMarkingLevelProperty, Value{"low", "high"}),
             markingDpJson(1, 4, kMarkingLevelProperty, Value{"low", "high"}),
             markingDpJson(3, 9, kMarkingLevelProperty, Value{"low", "high"})};
  const Value expr = Value::array({Value{"$dp3", "==", "high"}});  // one clause
  auto records = VanyxSceneService::handleDevListDataWithDpList(list, "dev1", true, expr, Value::object());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]->selectedRow(), 1);
  EXPECT_EQ(records[1]->selectedRow(), -1);  // DP 4 is not the clause's
  EXPECT_EQ(records[2]->selectedRow(), 1);   // weather is marked whatever its DP
  for (const auto& record : records) {
    EXPECT_EQ(record->entityId(), "dev1");
    EXPECT_EQ(record->expr(), expr);
  }
}

TEST(SceneDpMarkingTest, ActionValuesGiveRows) {
  const Value value{{"type", "value"}, {"min", 10}, {"max", 100}, {"step", 5}};
  const Value zeroStep{{"type", "value"}, {"min", 10}, {"max", 100}, {"step", 0}};
  const Value boolean{{"type", "bool"}};
  struct Case {
    Value dp;
    Value command;
    int64_t row;
    int64_t selectedValue;
  } cases[] = {
      {markingDpJson(1, 5, value), Value{{"5", 25}}, 3, 25},
      {markingDpJson(1, 5, zeroStep), Value{{"5", 25}}, -1, 25},  // a step of 0 gives no row
      {markingDpJson(1, 6, boolean, Value{true, false}), Value{{"6", true}}, 0, 0},
      {markingDpJson(1, 6, boolean, Value{true, false}), Value{{"6", false}}, 1, 0},
      {markingDpJson(1, 7, kMarkingLevelProperty, Value{"low", "high"}), Value{{"7", "low"}}, 0, 0},
      {markingDpJson(1, 8, value), Value{{"5", 25}}, -1, 0},  // the command is about another DP
  };
  for (const auto& c : cases) {
    auto records = VanyxSceneService::handleDevListDataWithDpList(Value::array({c.dp}), "dev1", false, Value::array(), c.command);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->selectedRow(), c.row) << c.dp.dump() << " " << c.command.dump();
    EXPECT_EQ(records[0]->propertySelectedValue(), c.selectedValue) << c.dp.dump();
  }
}

}  // namespace
}  // namespace vanyx
