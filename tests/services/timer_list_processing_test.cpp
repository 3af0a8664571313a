// The post-processing of the cloud's timer lists, on answers of the expected shape and of others.
#include <gtest/gtest.h>

#include "services/timers/timer_arguments.h"
#include "services/timers/timer_list_processing.h"
#include "services/timers/timer_models.h"
#include "services/timers/timer_service.h"

namespace vanyx {
namespace {

// Hands parsed JSON answers straight to the list functions, with no cloud or queue involved, and
// checks either the plain Value that comes back or the models built from it. The device-centred
// answers nest timers in groups: the group's id becomes the model's timerId, and the timer's own
// id becomes its timerTaskId. The unified answers are flat, so one id serves as both, and their
// "dps" may arrive as JSON text that has to be decoded. Input of the wrong shape gives an empty
// container or a skipped entry.
TEST(TimerListProcessingTest, GroupListTakesEachGroupsFirstTimerWithItsIds) {
  const Value result = Value::parse(R"({"groups": [
      {"id": 7, "timers": [{"id": 70, "timerId": "t7", "time": "08:00"}, {"id": 71}]},
      {"id": 8, "timers": [{"id": 80, "timerId": null}]},
      {"id": 9, "timers": [{"id": 90}]},
      {"id": 10, "timers": []},
      {"id": 11},
      {"id": 12, "timers": "none"},
      "not a group"]})");
  // Seven entries give three timers. Groups 10, 11 and 12 have an empty, a missing and a non-array
  // "timers", and the last entry is a string, so all four drop out.
  auto timers = vanyxTimerModelsFromJSON(vanyxTimerGroupListTimers(result));
  ASSERT_EQ(timers.size(), 3u);
  EXPECT_EQ(timers[0]->timerId(), "7");
  // Group 7 offers both "id" 70 and "timerId" "t7", and "timerId" wins. Its second timer, 71,
  // leaves no trace.
  EXPECT_EQ(timers[0]->timerTaskId(), "t7");
  EXPECT_EQ(timers[0]->time(), "08:00");
  EXPECT_EQ(timers[1]->timerId(), "8");
  EXPECT_EQ(timers[1]->timerTaskId(), "80");  // a null "timerId" keeps the timer's own id
  EXPECT_EQ(timers[2]->timerTaskId(), "90");
}

TEST(TimerListProcessingTest, AnswersOfOtherShapesGiveEmptyLists) {
  for (const char* text : {R"(null)", R"([])", R"("groups")", R"({"groups": {"id": 1}})", R"({"groups": null})"}) {
    SCOPED_TRACE(text);
    const Value result = Value::parse(text);
    EXPECT_EQ(vanyxTimerGroupListTimers(result), Value::array());
    EXPECT_EQ(vanyxUnifiedTaskTimers(result), Value::array());
  }
  // These two expect an array at the top, so an object with a proper "timers" array is also the
  // wrong shape. The empty results differ: an object for the map by task, an array for the list.
  for (const char* text : {R"(null)", R"({"timers": []})", R"("x")", R"(3)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(vanyxTimerAllListByTask(Value::parse(text)), Value::object());
    EXPECT_EQ(vanyxUnifiedAllTasks(Value::parse(text)), Value::array());
  }
}

TEST(TimerListProcessingTest, AllListGroupsByTaskNameAndSkipsNamelessEntries) {
  const Value result = Value::parse(R"([
      {"category": {"category": "wake"}, "groups": [{"id": 1, "timers": [{"id": 10}]}]},
      {"category": {"status": 1}, "groups": [{"id": 2, "timers": [{"id": 20}]}]},
      {"groups": [{"id": 3, "timers": [{"id": 30}]}]},
      {"category": {"category": "sleep"}},
      {"category": {"category": "wake"}, "groups": [{"id": 4, "timers": [{"id": 40}]}]}])");
  // Of five entries two names remain. The second entry has a category without a name and the third
  // has no category, so both are skipped, while "sleep" keeps its key although it has no groups.
  const Value byTask = vanyxTimerAllListByTask(result);
  ASSERT_EQ(byTask.size(), 2u);
  // A later entry of the same name replaces the earlier one.
  ASSERT_EQ(byTask["wake"].size(), 1u);
  // Group 4 stands alone: the later "wake" entry is not merged with group 1.
  EXPECT_EQ(byTask["wake"][0]["groupId"], 4);
  EXPECT_EQ(byTask["sleep"], Value::array());
}

TEST(TimerListProcessingTest, UnifiedTimersDecodeTheirDpsText) {
  const Value result = Value::parse(R"({"timers": [
      {"id": 5, "dps": "{\"1\":true}", "status": 1},
      {"id": 6, "dps": {"2": 3}},
      {"id": 7, "dps": "not json"},
      {"id": 8, "dps": "12"},
      {"id": 9},
      4]})");
  const Value timers = vanyxUnifiedTaskTimers(result);
  // The bare 4 is dropped, while a timer with a missing or undecodable "dps" stays in the list.
  ASSERT_EQ(timers.size(), 5u);
  EXPECT_EQ(timers[0]["dps"], (Value{{"1", true}}));
  // A flat timer has no group, so its own id is repeated as "groupId". That is why both model ids
  // read "5" below.
  EXPECT_EQ(timers[0]["groupId"], 5);
  EXPECT_EQ(timers[1]["dps"], (Value{{"2", 3}}));  // not text: left as it came
  EXPECT_EQ(timers[2]["dps"], "not json");         // does not decode: left as it came
  EXPECT_EQ(timers[3]["dps"], 12);                 // a fragment decodes
  EXPECT_FALSE(timers[4].contains("dps"));
  auto models = vanyxTimerModelsFromJSON(timers);
  ASSERT_EQ(models.size(), 5u);
  EXPECT_EQ(models[0]->timerId(), "5");
  EXPECT_EQ(models[0]->timerTaskId(), "5");
  EXPECT_TRUE(models[0]->status());
  EXPECT_EQ(models[0]->dps(), (Value{{"1", true}}));
  EXPECT_TRUE(models[3]->dps().is_null());  // a DP dictionary only

  const Value tasks = vanyxUnifiedAllTasks(Value::parse(
      R"([{"category": "night", "categoryStatus": 1, "timers": [{"id": 1, "dps": "{\"1\":false}"}]}, {"category": "x"}])"));
  auto categories = vanyxCategoryTimersModelsFromJSON(tasks);
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0]->taskName(), "night");
  EXPECT_EQ(categories[0]->categoryStatus(), 1);
  ASSERT_EQ(categories[0]->timers().size(), 1u);
  EXPECT_EQ(categories[0]->timers()[0]->dps(), (Value{{"1", false}}));
  EXPECT_TRUE(categories[1]->timers().empty());
}

TEST(TimerListProcessingTest, IdListTextAndTimerIdNumbers) {
  EXPECT_EQ(VPTimerService::timerIdListText({}), "");
  EXPECT_EQ(VPTimerService::timerIdListText({"5"}), "5,");
  // A comma follows the last id too.
  EXPECT_EQ(VPTimerService::timerIdListText({"5", "6"}), "5,6,");
  struct Case {
    const char* text;
    std::optional<int64_t> number;
  };
  // The whole text has to be one decimal integer with an optional sign. A leading space or
  // trailing letter refuses it, and so do twenty nines, which exceed the int64_t maximum of
  // 9223372036854775807 and are not clamped to it.
  for (const Case& c : {Case{"77", 77}, Case{"-3", -3}, Case{"+4", 4}, Case{"", std::nullopt}, Case{"12a", std::nullopt},
                        Case{" 1", std::nullopt}, Case{"99999999999999999999", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vanyxTimerIdNumber(c.text), c.number);
  }
}

}  // namespace
}  // namespace vanyx
