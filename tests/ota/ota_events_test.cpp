// The update analytics records: which events they post with which attributes, and that a record without
// device id, or one that has sent its closing event, posts nothing.
#include <cmath>
#include <functional>

#include "foundation/clock.h"
#include "ota/ota_event_services.h"
#include "ota/ota_test_support.h"

namespace vanyx::otatest {
namespace {

VanyxOTALogEventService updateRecord() {
  VanyxOTALogEventService r;
  r.pid = "pid1";
  r.devId = "dev1";
  r.total = 3;
  r.startTime = 1700000000;
  r.successNum = 1;
  r.firmwareType = 9;
  r.firmwareVersion = "1.1";
  r.upgradeMode = 0;
  r.upgradeMethod = 2;
  r.errorCode = 5010;
  r.errorMsg = "send upgrade package fail";
  return r;
}

VanyxOTATaskEventService taskRecord() {
  VanyxOTATaskEventService r;
  r.pid = "pid1";
  r.devId = "dev1";
  r.startTime = 1700000000;
  r.firmwareType = 9;
  r.firmwareVersion = "1.1";
  r.upgradeMode = 1;
  r.upgradeMethod = 2;
  r.progress = 40;
  r.errorCode = 5006;
  r.errorMsg = "link to device failed";
  return r;
}

const Value kUpdateBase = {{"pid", "pid1"}, {"device_id", "dev1"}, {"total", 3}};
const Value kTaskBase = {{"pid", "pid1"}, {"device_id", "dev1"}, {"firmwareType", 9}, {"firmwareVersion", "1.1"},
                         {"upgradeMode", 1}, {"upgradeMethod", 2}};

Value with(Value base, const Value& more) {
  for (const auto& [k, v] : more.items()) base[k] = v;
  return base;
}

struct EventCase {
  const char* what;
  std::string_view type;
  Value attributes;  // without the times
  bool timed;        // "starttime" and "endTime" added
  bool closes;       // the record sends nothing afterwards
  std::function<void(VanyxOTALogEventService&, VanyxOTATaskEventService&)> send;
};

TEST(OtaEventsTest, EachEventCarriesItsAttributesAndClosingEventsEndTheRecord) {
  ApmEvents events;
  const std::vector<EventCase> cases = {
      {"update start", kVanyxOTAEventUpdateStart, kUpdateBase, false, false,
       [](auto& u, auto&) { u.logStartEvent(); }},
      {"update success", kVanyxOTAEventUpdateSuccess, kUpdateBase, true, true,
       [](auto& u, auto&) { u.logSuccessEvent(); }},
      {"update failure: successNum a number, errorCode text", kVanyxOTAEventUpdateFailure,
       with(kUpdateBase, {{"successNum", 1}, {"firmwareType", 9}, {"firmwareVersion", "1.1"}, {"upgradeMode", 0},
                          {"upgradeMethod", 2}, {"errorCode", "5010"}, {"errorMsg", "send upgrade package fail"}}),
       true, true, [](auto& u, auto&) { u.logFalureEvent(); }},
      {"task start", kVanyxOTAEventTaskStart, kTaskBase, false, false, [](auto&, auto& t) { t.logStartEvent(); }},
      {"task phone-side success", kVanyxOTAEventTaskAppSuccess, kTaskBase, true, false,
       [](auto&, auto& t) { t.logAppSuccessEvent(); }},
      {"task success", kVanyxOTAEventTaskSuccess, kTaskBase, true, true, [](auto&, auto& t) { t.logSuccessEvent(); }},
      {"task failure", kVanyxOTAEventTaskFailure,
       with(kTaskBase, {{"errorCode", "5006"}, {"progress", 40}, {"errorMsg", "link to device failed"}}), true, true,
       [](auto&, auto& t) { t.logFailureEvent(); }},
      {"task cancel", kVanyxOTAEventTaskCancel, with(kTaskBase, {{"result", "true"}}), false, true,
       [](auto&, auto& t) { t.logCancelEvent(true); }},
      {"task signal warning", kVanyxOTAEventTaskRSSIWarning, with(kTaskBase, {{"result", "false"}}), false, false,
       [](auto&, auto& t) { t.logRSSIWarningEvent(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto update = updateRecord();
    auto task = taskRecord();
    events.clear();
    const auto before = static_cast<int64_t>(std::floor(Clock::wallSecondsSince1970()));
    c.send(update, task);
    const auto after = static_cast<int64_t>(std::floor(Clock::wallSecondsSince1970()));
    auto posted = events.all();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["event"], c.type);
    Value attributes = posted[0]["attributes"];
    if (c.timed) {
      EXPECT_EQ(attributes["starttime"], 1700000000);
      const int64_t end = attributes["endTime"].get<int64_t>();
      EXPECT_GE(end, before);
      EXPECT_LE(end, after);
      attributes.erase("starttime");
      attributes.erase("endTime");
    } else {
      EXPECT_FALSE(attributes.contains("starttime"));
      EXPECT_FALSE(attributes.contains("endTime"));
    }
    EXPECT_EQ(attributes, c.attributes);

    // Whether the record still posts: a closing event emptied it (total and successNum kept).
    events.clear();
    update.logStartEvent();
    task.logStartEvent();
    EXPECT_EQ(events.all().size(), c.closes ? 1u : 2u);
  }

  // The update-level clear keeps the counts of the update.
  auto update = updateRecord();
  update.logFalureEvent();
  EXPECT_EQ(update.total, 3);
  EXPECT_EQ(update.successNum, 1);
  EXPECT_EQ(update.pid, "");
  EXPECT_EQ(update.errorCode, 0);
  EXPECT_EQ(update.startTime, 0);
}

TEST(OtaEventsTest, ARecordWithoutDeviceIdPostsNothing) {
  ApmEvents events;
  auto update = updateRecord();
  auto task = taskRecord();
  update.devId.clear();
  task.devId.clear();
  update.logStartEvent();
  update.logSuccessEvent();
  update.logFalureEvent();
  task.logStartEvent();
  task.logAppSuccessEvent();
  task.logSuccessEvent();
  task.logFailureEvent();
  task.logCancelEvent(true);
  task.logRSSIWarningEvent(true);
  EXPECT_TRUE(events.all().empty());
  // And a task that succeeded sends no cancel after it.
  auto done = taskRecord();
  done.logSuccessEvent();
  events.clear();
  done.logCancelEvent(false);
  EXPECT_TRUE(events.all().empty());
}

}  // namespace
}  // namespace vanyx::otatest
