// The mesh analytics records on the manual clock: a pairing record opened and closed as success, failure
// or an inconsistent record, the maker flag by MAC and by kind, the events with their fixed ids and
// attributes, and the group record with its defaults and reset.
#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/sig/mesh_settings.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "testbed/support/main_queue.h"
#include "testbed/support/notification_log.h"

namespace vanyx {
namespace {

// The settings and the event manager are singletons that outlive a test, so the fixture clears
// them; a maker prefix or an open record left behind would otherwise change the next test's
// events.
class MeshAnalyticsTest : public ::testing::Test {
 protected:
  MeshAnalyticsTest() {
    VanyxSIGMeshSettings::sharedInstance().setMakerMacPrefixes({"dc23"});
    VanyxSmartMeshEventManager::sharedInstance().resetForTesting();
  }
  // The drain comes first, while `clock` and `log` still exist and the singletons still hold this
  // test's state.
  ~MeshAnalyticsTest() override {
    testbed::drainMainQueue();
    VanyxSIGMeshSettings::sharedInstance().resetForTesting();
    VanyxSmartMeshEventManager::sharedInstance().resetForTesting();
  }
  // (event id, attributes) of every event sent so far.
  std::vector<std::pair<std::string, Value>> events() {
    // Without the drain, events still waiting on the main queue would be missing. The log keeps
    // growing through a test, so a caller notes the size before an action and looks only past it.
    testbed::drainMainQueue();
    std::vector<std::pair<std::string, Value>> out;
    for (const auto& n : log.posted())
      if (n.userInfo.is_object()) out.emplace_back(n.userInfo.value("event", ""), n.userInfo.value("attributes", Value()));
    return out;
  }

  // Time moves only when a test advances it, which makes the times exact: the first row begins at
  // 1700000000000 ms and ends at 1700000001500, and the second begins where the first ended.
  ManualClock clock{WallTime(std::chrono::seconds(1'700'000'000))};
  testbed::NotificationLog log{{kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}};
};

TEST_F(MeshAnalyticsTest, PairingRecordsFromStartToOutcome) {
  struct Row {
    const char* name;
    std::string mac, type;
    std::function<void(VanyxMeshLogEventService&)> fill;
    std::string startId;
    std::optional<std::string> outcomeId;  // none: only the summary follows
    Value expectedExtra;                    // the outcome's attributes beyond the common ones
    int maker;
  };
  // Which of these fields are sent depends on the outcome event: the standard kind's success
  // carries capability, eventVersion and time, the quick kind's only capability.
  auto success = [](VanyxMeshLogEventService& r) {
    r.setIsSuccess(true);
    r.setPid("p-1");
    r.setCapability(6);
    r.setEventVersion("2");
  };
  // The code is set as a number but expected in the event as the text "5". No pid is set, so the
  // expected pid is whatever the record holds by default.
  auto failure = [](VanyxMeshLogEventService& r) {
    r.setStep("mesh_invite");
    r.setErrorCode(5);
    r.setErrorMsg("no invite");
  };
  // The start id follows the maker flag: both rows with flag 1 open with one id, the three with
  // flag 0 with another. The third row has a MAC without the dc23 prefix, so its flag can come
  // only from its kind.
  const std::vector<Row> rows = {
      {"maker MAC, standard, success", "dc2300000001", "ble_config_sigmesh", success,
       "bc78b0af622a504d8d1d7dc12bf84f0c", "3c99d3ab3debaf41d896296b490d2a85",
       {{"capability", 6}, {"eventVersion", "2"}, {"time", 1500}, {"result", "success"}}, 1},
      {"other MAC, quick, failure", "112233445566", "ble_config_sigmesh_quick", failure,
       "vanyx_zi34p0r9qfrqm3poqqh2c4nzing5dmlq", "vanyx_x8m5lss7n2cxigxdi33pyot41lvibosg",
       {{"step", "mesh_invite"}, {"errorMsg", "no invite"}, {"errorCode", "5"}, {"result", "failure"}}, 0},
      {"vendor mesh kind: the maker flag", "112233445566", "ble_config_bluemesh", failure,
       "bc78b0af622a504d8d1d7dc12bf84f0c", "f22f53893cedc95aa34844b792f341ba",
       {{"step", "mesh_invite"}, {"errorMsg", "no invite"}, {"errorCode", "5"}, {"result", "failure"}}, 1},
      {"other MAC, quick, success: no time", "112233445566", "ble_config_sigmesh_quick", success,
       "vanyx_zi34p0r9qfrqm3poqqh2c4nzing5dmlq", "vanyx_nurywu2vmuli13jgx1gw0dkn1qx6aqur",
       {{"capability", 6}, {"result", "success"}}, 0},
      {"success with a failed step: only the summary", "112233445566", "ble_config_sigmesh",
       [](VanyxMeshLogEventService& r) {
         // Success together with a step contradicts itself, so no outcome event is due, and the
         // summary carries no "result" either.
         r.setIsSuccess(true);
         r.setStep("mesh_bind_model");
       },
       "vanyx_zi34p0r9qfrqm3poqqh2c4nzing5dmlq", std::nullopt, Value::object(), 0},
  };
  auto& manager = VanyxSmartMeshEventManager::sharedInstance();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = events().size();
    const int64_t begin = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::wallNow().time_since_epoch()).count();
    manager.startPairEventWithDiscoveryDeviceMac(row.mac, row.type, "tok-1");
    // The record is held here because logging removes it from the manager, while its pid is still
    // read afterwards.
    auto record = manager.fetchEventFromMac(row.mac);
    ASSERT_TRUE(record);
    row.fill(*record);
    clock.advanceSeconds(1.5);
    manager.logEventForMac(row.mac);
    auto sent = events();
    sent.erase(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(before));
    // Three events are the start, the outcome and the summary; two mean that the outcome was left
    // out. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(sent.size(), row.outcomeId ? 3u : 2u);
    EXPECT_EQ(sent[0], (std::pair<std::string, Value>{row.startId, Value{{"type", row.type}, {"token", "tok-1"}}}));
    Value common{{"beginTime", std::to_string(begin)},
                 {"endTime", std::to_string(begin + 1500)},
                 {"pid", record->pid()},
                 {"isVanyxDevice", row.maker},
                 {"firmwareVersion", ""},
                 {"type", row.type},
                 {"token", "tok-1"}};
    // The extras are laid over the common attributes, and the comparisons are exact, so an
    // attribute too many fails as surely as a missing one.
    for (const auto& [k, v] : row.expectedExtra.items()) common[k] = v;
    if (row.outcomeId) {
      EXPECT_EQ(sent[1].first, *row.outcomeId);
      EXPECT_EQ(sent[1].second, common);
    }
    // The summary comes last under one id for every row, with the same attributes as the outcome.
    EXPECT_EQ(sent.back().first, "e6b5236772babeeddbe2f95e5b760eae");
    EXPECT_EQ(sent.back().second, common);
    EXPECT_FALSE(manager.fetchEventFromMac(row.mac)) << "closed";
  }
  const size_t before = events().size();
  manager.logEventForMac("aabbccddeeff");
  manager.startPairEventWithDiscoveryDeviceMac("", "ble_config_sigmesh", "t");
  EXPECT_EQ(events().size(), before) << "no record, no event; an empty MAC opens none";
}

TEST_F(MeshAnalyticsTest, TheGroupRecordWithItsDefaultsAndReset) {
  VanyxMeshLogEventService group;
  group.setIsSuccess(true);
  // The free date is the group record's begin time: the send 0.25 s later reports 250 ms.
  group.setFreeDate(Clock::wallNow());
  clock.advanceSeconds(0.25);
  group.logGroupEvent();
  // The same object is sent again without a new free date, so this event shows what the first send
  // cleared.
  group.setIsSuccess(false);
  group.setGroupType("mesh");
  group.logGroupEvent();
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "vanyx_wmllpfyj9yhqxglcxenywjvoalf4t167");
  EXPECT_EQ(sent[0].second["groupType"], "gateWay");
  EXPECT_EQ(sent[0].second["eventVersion"], "1");
  EXPECT_EQ(sent[0].second["time"], 250);
  EXPECT_EQ(sent[1].first, "vanyx_7kuep89b2w83l2d74z3w3r77kya29j1g");
  EXPECT_EQ(sent[1].second["groupType"], "mesh");
  EXPECT_EQ(sent[1].second["time"], 0) << "the begin time was reset after the first send";
  // "mesh" was set before the second send, so an empty type here shows that sending resets it.
  EXPECT_TRUE(group.groupType().empty());
  EXPECT_FALSE(group.freeDate());
}

}  // namespace
}  // namespace vanyx
