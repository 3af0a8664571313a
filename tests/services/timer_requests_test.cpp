// What every timer operation sends, as the test cloud recorded it; the target kind read from the caches; and
// the ids a call cannot go without.
#include <functional>

#include "home/cache/group_record.h"
#include "services/services_test_support.h"
#include "services/timers/smart_timer.h"
#include "testbed/cloud/world_timers.h"

namespace vanyx::servicestest {
namespace {

// Calls VanyxSmartTimer against the test cloud and compares what arrives there with the expected
// API name, version and post data. The device-centred calls derive the target kind and business
// type from the cached groups and devices, whereas the unified calls pass on the business type
// they are given. Calls that lack a needed id must fail locally, so for those the cloud's record
// has to stay free of timer requests. The timer store is attached to the fixture's cloud before
// the timer object is made, and a Probe passed by copy reports back to the test.
class TimerRequestsTest : public ServicesTest {
 protected:
  testbed::WorldTimers world{cloud()};
  VanyxSmartTimer timer;
};

// Used both as the argument of the calls and inside the expected post data, so the two cannot
// drift apart.
const Value kDps = {{"1", true}};

TEST_F(TimerRequestsTest, EveryOperationSendsItsApiVersionAndPostData) {
  // The device-centred calls send time and DPs as an array holding one object under "instruct".
  // The unified calls send the same object without the array, under "actions".
  const Value instruct = Value::array({Value{{"time", "08:00"}, {"dps", kDps}}});
  const Value actions = {{"time", "08:00"}, {"dps", kDps}};
  // A row holds a label, the API name, its version and the exact post data, followed by the call
  // that should produce them. The same probe is given as success and failure block. The test puts
  // no "dev1" in the cache, so the device-centred rows expect the fallback target: "device" with
  // "bizType" 0.
  const std::vector<RequestRow<VanyxSmartTimer>> rows = {
      {{"add (short form)", "vanyx.m.timer.group.add", "4.0",
        {{"category", "task1"}, {"bizId", "dev1"}, {"loops", "1111111"}, {"timeZone", "+08:00"}, {"instruct", instruct},
         {"actionType", "device"}, {"aliasName", ""}, {"isAppPush", false}, {"bizType", 0}, {"options", ""}}},
       [](VanyxSmartTimer& t, Probe p) { t.addTimerWithTask("task1", "1111111", "dev1", "08:00", kDps, "+08:00", p, p); }},
      {{"add", "vanyx.m.timer.group.add", "4.0",
        {{"category", "task1"}, {"bizId", "dev1"}, {"loops", "0000000"}, {"timeZone", "+08:00"}, {"instruct", instruct},
         {"actionType", "device"}, {"aliasName", "wake"}, {"isAppPush", true}, {"bizType", 0}, {"options", ""}}},
       [](VanyxSmartTimer& t, Probe p) {
         // The push flag comes before the alias here. The short form above has neither argument
         // and still sends both keys, as false and an empty text.
         t.addTimerWithTask("task1", "0000000", "dev1", "08:00", kDps, "+08:00", true, "wake", p, p);
       }},
      {{"task list", "vanyx.m.timer.category.list", "1.0", {{"devId", "dev1"}}},
       [](VanyxSmartTimer& t, Probe p) { t.getTimerTaskStatusWithDeviceId("dev1", p, p); }},
      {{"task switch", "vanyx.m.timer.category.status.update", "1.0",
        {{"category", "task1"}, {"devId", "dev1"}, {"status", 0}}},
       [](VanyxSmartTimer& t, Probe p) { t.updateTimerTaskStatusWithTask("task1", "dev1", 0, p, p); }},
      {{"timer switch", "vanyx.m.timer.group.status.update", "2.0",
        {{"category", "task1"}, {"bizId", "dev1"}, {"groupId", "77"}, {"status", 1}, {"type", "device"}}},
       [](VanyxSmartTimer& t, Probe p) { t.updateTimerStatusWithTask("task1", "dev1", "77", 1, p, p); }},
      {{"remove", "vanyx.m.timer.group.remove", "2.0",
        {{"category", "task1"}, {"bizId", "dev1"}, {"groupId", "77"}, {"type", "device"}}},
       [](VanyxSmartTimer& t, Probe p) { t.removeTimerWithTask("task1", "dev1", "77", p, p); }},
      {{"update (short form)", "vanyx.m.timer.group.update", "4.0",
        {{"groupId", "77"}, {"category", "task1"}, {"bizId", "dev1"}, {"loops", "1111111"}, {"timeZone", "+08:00"},
         {"instruct", instruct}, {"actionType", "device"}, {"aliasName", ""}, {"isAppPush", false}, {"options", ""},
         {"bizType", 0}}},
       [](VanyxSmartTimer& t, Probe p) {
         // Compared with the add, the update also sends the timer's id, as "groupId" and still as
         // text. The short form again fills in an empty alias and no push.
         t.updateTimerWithTask("task1", "1111111", "dev1", "77", "08:00", kDps, "+08:00", p, p);
       }},
      {{"update", "vanyx.m.timer.group.update", "4.0",
        {{"groupId", "77"}, {"category", "task1"}, {"bizId", "dev1"}, {"loops", "1111111"}, {"timeZone", "+08:00"},
         {"instruct", instruct}, {"actionType", "device"}, {"aliasName", "night"}, {"isAppPush", true},
         {"options", ""}, {"bizType", 0}}},
       [](VanyxSmartTimer& t, Probe p) {
         t.updateTimerWithTask("task1", "1111111", "dev1", "77", "08:00", kDps, "+08:00", true, "night", p, p);
       }},
      {{"timer list", "vanyx.m.timer.group.list", "2.0", {{"category", "task1"}, {"bizId", "dev1"}, {"type", "device"}}},
       [](VanyxSmartTimer& t, Probe p) { t.getTimerWithTask("task1", "dev1", p, p); }},
      {{"all timers", "vanyx.m.timer.all.list", "2.0", {{"bizId", "dev1"}, {"type", "device"}}},
       [](VanyxSmartTimer& t, Probe p) { t.getAllTimerWithDeviceId("dev1", p, p); }},
      {{"time zone", "vanyx.m.device.timezone.update", "1.0", {{"devId", "dev1"}, {"timezoneId", "Europe/Paris"}}},
       [](VanyxSmartTimer& t, Probe p) { t.updateTimerWithDeviceId("dev1", "Europe/Paris", p, p); }},
      // Unified family.
      {{"unified add", "vanyx.m.clock.dps.add", "1.0",
        {{"category", "task1"}, {"bizId", "biz1"}, {"loops", "1111111"}, {"actions", actions}, {"aliasName", "wake"},
         {"isAppPush", true}, {"bizType", 3}, {"status", 1}}},
       [](VanyxSmartTimer& t, Probe p) {
         // Of the two flags the first is the status and the second the push flag. The status goes
         // out as the number 1, the push flag stays a boolean. The business type 3 is the
         // caller's, and no time zone is sent.
         t.addTimerWithTaskBizId("task1", "1111111", "biz1", 3, "08:00", kDps, true, true, "wake", p, p);
       }},
      {{"unified add with id", "vanyx.m.clock.dps.add", "1.0",
        {{"category", "task1"}, {"bizId", "biz1"}, {"loops", "1111111"}, {"actions", actions}, {"aliasName", ""},
         {"isAppPush", false}, {"bizType", 3}, {"status", 0}}},
       [](VanyxSmartTimer& t, Probe p) {
         // This reaches the same API as the plain unified add. What differs is the success block,
         // which can also receive the new timer's id.
         t.addTimerIdWithTask("task1", "1111111", "biz1", 3, "08:00", kDps, false, false, "", p, p);
       }},
      {{"unified all tasks", "vanyx.m.clock.dps.list", "2.0", {{"bizId", "biz1"}, {"bizType", 3}}},
       [](VanyxSmartTimer& t, Probe p) { t.getTimerTaskListWithBizId("biz1", 3, p, p); }},
      {{"unified task list", "vanyx.m.clock.dps.list", "1.0", {{"category", "task1"}, {"bizId", "biz1"}, {"bizType", 3}}},
       [](VanyxSmartTimer& t, Probe p) { t.getTimerListWithTask("task1", "biz1", 3, p, p); }},
      {{"unified update", "vanyx.m.clock.dps.update", "1.0",
        {{"id", 77}, {"bizId", "biz1"}, {"bizType", 3}, {"loops", "1111111"}, {"actions", actions},
         {"isAppPush", false}, {"aliasName", ""}, {"status", 1}}},
       [](VanyxSmartTimer& t, Probe p) {
         // The text "77" is sent as the number 77 under "id", while the switch and remove calls
         // send "ids" as text. This conversion is why an update with an id such as "12a" has to be
         // refused.
         t.updateTimerWithTimerId("77", "1111111", "biz1", 3, "08:00", kDps, true, false, "", p, p);
       }},
      {{"unified timer switch", "vanyx.m.clock.batch.status.update", "1.0",
        {{"ids", "77"}, {"bizId", "biz1"}, {"bizType", 3}, {"status", 0}}},
       [](VanyxSmartTimer& t, Probe p) { t.updateTimerStatusWithTimerId("77", "biz1", 3, false, p, p); }},
      {{"unified switch of several", "vanyx.m.clock.batch.status.update", "1.0",
        {{"ids", "77,78,"}, {"bizId", "biz1"}, {"bizType", 3}, {"status", 1}}},
       [](VanyxSmartTimer& t, Probe p) { t.updateTimerStatusWithTimerIds({"77", "78"}, "biz1", 3, 1, p, p); }},
      {{"unified task switch", "vanyx.m.clock.category.status.update", "1.0",
        {{"category", "task1"}, {"bizId", "biz1"}, {"bizType", 3}, {"status", 1}}},
       [](VanyxSmartTimer& t, Probe p) { t.updateTimerStatusWithTaskBizId("task1", "biz1", 3, true, p, p); }},
      {{"unified remove", "vanyx.m.clock.batch.status.update", "1.0",
        {{"ids", "77"}, {"bizId", "biz1"}, {"bizType", 3}, {"status", 2}}},
       [](VanyxSmartTimer& t, Probe p) { t.removeTimerWithTimerId("77", "biz1", 3, p, p); }},
      {{"unified task remove", "vanyx.m.clock.category.status.update", "1.0",
        {{"category", "task1"}, {"bizId", "biz1"}, {"bizType", 3}, {"status", 2}}},
       [](VanyxSmartTimer& t, Probe p) { t.removeTimerWithTaskBizId("task1", "biz1", 3, p, p); }},
      {{"unified task status type", "vanyx.m.clock.category.status.update", "1.0",
        {{"category", "task1"}, {"bizId", "biz1"}, {"bizType", 3}, {"status", 5}}},
       [](VanyxSmartTimer& t, Probe p) { t.updateTimerTaskStatusWithTaskBizId("task1", "biz1", 3, 5, p, p); }},
  };
  expectRequests(timer, rows);
}

TEST_F(TimerRequestsTest, TargetKindComesFromTheCachesOnEveryCall) {
  // The group's "type" decides between the two group kinds: 501 with type 1 is a "mesh_group", and
  // 502 without a type is a "device_group".
  VanyxCoreCacheService::sharedInstance().addGroupModel(
      vanyxsdk_groupModelFromJson(Value{{"id", 501}, {"name", "mesh lights"}, {"type", 1}}));
  VanyxCoreCacheService::sharedInstance().addGroupModel(
      vanyxsdk_groupModelFromJson(Value{{"id", 502}, {"name", "wifi lights"}}));
  // The lookups below read the caches, so the group writes have to land first.
  testbed::waitForCoreCacheWrites();
  auto meshDevice = cacheDevice(Value{{"devId", "meshdev"}, {"productId", "p1"}});
  // Type 6 is what the lookup is expected to report as "mesh". The type is set on the returned
  // object after it was cached, and the lookup by id must still see it.
  meshDevice->setDeviceType(6);
  struct Case {
    std::string id;
    std::string kind;
    int bizType;
  };
  // The kind has four values but "bizType" only tells groups from devices: 1 for both groups, 0
  // for both others. An id found in no cache counts as a plain device and is not refused.
  for (const Case& c : {Case{"501", "mesh_group", 1}, Case{"502", "device_group", 1}, Case{"meshdev", "mesh", 0},
                        Case{"unknown", "device", 0}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(timer.timerService()->getDeviceTypeWithDeiceId(c.id), c.kind);
    // Without this, the second id would find the first id's add and update in the record as well,
    // and there would no longer be one call per API to look at.
    cloud().clearCalls();
    // One probe per operation, so that each wait below stands for that operation's own answer and
    // the requests have been sent before they are inspected.
    Probe add, update, list;
    timer.addTimerWithTask("task1", "1111111", c.id, "08:00", kDps, "+08:00", add, add);
    ASSERT_TRUE(add.wait());
    timer.updateTimerWithTask("task1", "1111111", c.id, "1", "08:00", kDps, "+08:00", update, update);
    ASSERT_TRUE(update.wait());
    timer.getTimerWithTask("task1", c.id, list, list);
    ASSERT_TRUE(list.wait());
    // Add and update name the kind "actionType" and send a "bizType" with it.
    for (const char* api : {"vanyx.m.timer.group.add", "vanyx.m.timer.group.update"}) {
      auto call = onlyCallTo(api);
      ASSERT_TRUE(call);
      EXPECT_EQ(call->second["actionType"], c.kind);
      EXPECT_EQ(call->second["bizType"], c.bizType);
    }
    // The list request carries the same kind under the key "type", and no "bizType".
    EXPECT_EQ(onlyCallTo("vanyx.m.timer.group.list")->second["type"], c.kind);
  }
  // A group that leaves the cache is a device target on the next call.
  VanyxCoreCacheService::sharedInstance().removeGroupWithGroupId(501);
  testbed::waitForCoreCacheWrites();
  // The same timer object answered "mesh_group" for 501 in the loop, so a kind remembered from an
  // earlier call would show up here.
  EXPECT_EQ(timer.timerService()->getDeviceTypeWithDeiceId("501"), "device");
}

TEST_F(TimerRequestsTest, MissingIdsFailOnMainAndSendNothing) {
  // Each row spoils one id and leaves the others usable, so the refusal can be put down to that
  // id. An empty text counts as missing. The "12a" row does have an id, but one that cannot become
  // the number the unified update sends.
  const std::vector<std::pair<std::string, std::function<void(VanyxSmartTimer&, Probe)>>> rows = {
      {"add without device", [](VanyxSmartTimer& t, Probe p) { t.addTimerWithTask("task1", "1111111", "", "08:00", kDps, "+08:00", p, p); }},
      {"add without task", [](VanyxSmartTimer& t, Probe p) { t.addTimerWithTask("", "1111111", "dev1", "08:00", kDps, "+08:00", p, p); }},
      {"task list without device", [](VanyxSmartTimer& t, Probe p) { t.getTimerTaskStatusWithDeviceId("", p, p); }},
      {"switch without timer id", [](VanyxSmartTimer& t, Probe p) { t.updateTimerStatusWithTask("task1", "dev1", "", 1, p, p); }},
      {"remove without timer id", [](VanyxSmartTimer& t, Probe p) { t.removeTimerWithTask("task1", "dev1", "", p, p); }},
      {"update without timer id", [](VanyxSmartTimer& t, Probe p) { t.updateTimerWithTask("task1", "1111111", "dev1", "", "08:00", kDps, "+08:00", p, p); }},
      {"all list without device", [](VanyxSmartTimer& t, Probe p) { t.getAllTimerWithDeviceId("", p, p); }},
      {"time zone without device", [](VanyxSmartTimer& t, Probe p) { t.updateTimerWithDeviceId("", "Europe/Paris", p, p); }},
      {"unified add without business", [](VanyxSmartTimer& t, Probe p) { t.addTimerWithTaskBizId("task1", "1111111", "", 0, "08:00", kDps, true, false, "", p, p); }},
      {"unified list without task", [](VanyxSmartTimer& t, Probe p) { t.getTimerListWithTask("", "biz1", 0, p, p); }},
      {"unified update of a non-numeric id", [](VanyxSmartTimer& t, Probe p) { t.updateTimerWithTimerId("12a", "1111111", "biz1", 0, "08:00", kDps, true, false, "", p, p); }},
      {"unified update of an empty id", [](VanyxSmartTimer& t, Probe p) { t.updateTimerWithTimerId("", "1111111", "biz1", 0, "08:00", kDps, true, false, "", p, p); }},
      {"unified switch without timer id", [](VanyxSmartTimer& t, Probe p) { t.updateTimerStatusWithTimerId("", "biz1", 0, true, p, p); }},
      {"unified remove without business", [](VanyxSmartTimer& t, Probe p) { t.removeTimerWithTimerId("77", "", 0, p, p); }},
      {"unified task remove without task", [](VanyxSmartTimer& t, Probe p) { t.removeTimerWithTaskBizId("", "biz1", 0, p, p); }},
  };
  // Starts the record afresh, so the check after the loop covers what these rows caused.
  cloud().clearCalls();
  for (const auto& [label, invoke] : rows) {
    SCOPED_TRACE(label);
    // A new probe for each row keeps the count of answers separate.
    Probe probe;
    invoke(timer, probe);
    // Refused before anything is sent, and answered once on the main queue.
    testbed::drainMainQueue();
    // The probe is both the success and the failure block, so a count of one rules out silence, a
    // repeated answer and a call to both. The error checked below then shows that it was the
    // failure block.
    ASSERT_EQ(probe.calls(), 1);
    EXPECT_TRUE(probe.allOnMain());
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->domain, "com.vanyx.www");
    // A missing id and a non-numeric one give the same domain and code.
    EXPECT_EQ(probe.error()->code, 1501);
  }
  // Lets work still queued on main finish before the record is read.
  testbed::drainMainQueue();
  // The time request is the one call accepted here, since it is not a timer operation. An empty
  // record passes too.
  for (const auto& call : cloud().calls()) EXPECT_EQ(call.apiName, "halvine.p.time.get");
}

}  // namespace
}  // namespace vanyx::servicestest
