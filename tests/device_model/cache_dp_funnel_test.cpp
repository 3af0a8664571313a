/*
 * Sends data point reports through VanyxDeviceCacheService and checks the three places they reach:
 * the cached model's dps and dpsTime, the memory of earlier reports, and the notifications. The
 * core cache is the shared instance and the hooks are static, so SetUp() stores a fresh dev1 and
 * clears the hooks before a test. The core has no queue here, so writes land during the call,
 * while notifications wait on the main queue until it is drained.
 */
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "foundation/notification_center.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

constexpr double kLanTime = 1700000005000;

class DpFunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VanyxDeviceCacheService::hooks() = {};
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId("dev1");
    model->setDps(Value{{"1", false}});
    model->setDpsTime(Value::object());
    core.addDeviceModel(model);  // no queue handed over: stored at once
    device = model;
    observer = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationDeviceDpsUpdate), [this](const Notification& n) {
          std::lock_guard l(m);
          notes.push_back(n.object);
        });
  }
  // The hooks outlive the fixture, and a test's hook can refer to its locals, so it must not stay
  // installed.
  void TearDown() override { VanyxDeviceCacheService::hooks() = {}; }
  std::vector<Value> takeNotes() {
    testbed::drainMainQueue();
    std::lock_guard l(m);
    return std::exchange(notes, {});
  }

  VanyxCoreCacheService& core = VanyxCoreCacheService::sharedInstance();
  VanyxDeviceDpsCacheHelper memory{std::nullopt};
  // Built from core and memory, so it has to be declared after both.
  VanyxDeviceCacheService funnel{core, memory};
  std::shared_ptr<VanyxSmartDeviceModel> device;
  std::mutex m;
  std::vector<Value> notes;
  ObserverToken observer;
};

TEST_F(DpFunnelTest, OlderCloudReportKeepsTheLanValueAndIsAnnouncedAsCloud) {
  funnel.updateDpsFromLAN("dev1", Value{{"1", true}}, Value{{"1", kLanTime}});
  // DP 1 is stamped five seconds before the LAN value, so that value and its time stay; DP 2 has
  // no LAN value and is taken. The notification carries the corrected result, not what the cloud
  // sent.
  funnel.updateDpsFromCloud("dev1", Value{{"1", false}, {"2", 7}}, Value{{"1", kLanTime - 5000}, {"2", kLanTime}});
  EXPECT_EQ(device->dps(), (Value{{"1", true}, {"2", 7}}));
  EXPECT_EQ(device->dpsTime(), (Value{{"1", kLanTime}, {"2", kLanTime}}));
  auto notes = takeNotes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], (Value{{"gwId", "dev1"},
                             {"devId", "dev1"},
                             {"dps", {{"1", true}, {"2", 7}}},
                             {"dpsTime", {{"1", kLanTime}, {"2", kLanTime}}},
                             {"tag", "cloud"}}));
  EXPECT_EQ(notes[0]["tag"], "lan");
}

TEST_F(DpFunnelTest, ReportsWithoutARealOrOlderTimeAreNeverCorrected) {
  struct Case {
    const char* what;
    Value cloudTimes;
  };
  // The cloud's false has to win in each row. An equal stamp is not older; the next two are
  // smaller numbers than the LAN time but do not count as real times; in the last row the stamp is
  // for DP 9, so DP 1 has none.
  const Case cases[] = {
      {"equal stamps", Value{{"1", kLanTime}}},
      {"start of 2001", Value{{"1", 978307200000.0}}},
      {"zero", Value{{"1", 0}}},
      {"no time for the DP", Value{{"9", kLanTime - 1}}},
  };
  for (const auto& c : cases) {
    // Drops what the previous row left behind, so each row starts from its own LAN report.
    memory.clearAll();
    funnel.updateDpsFromLAN("dev1", Value{{"1", true}}, Value{{"1", kLanTime}});
    funnel.updateDpsFromCloud("dev1", Value{{"1", false}}, c.cloudTimes);
    EXPECT_EQ(device->dps()["1"], false) << c.what;
  }
  // A report delivered twice is written and announced twice.
  takeNotes();
  funnel.updateDpsFromBle("dev1", Value{{"3", 1}}, Value{{"3", kLanTime}});
  funnel.updateDpsFromBle("dev1", Value{{"3", 1}}, Value{{"3", kLanTime}});
  EXPECT_EQ(takeNotes().size(), 2u);
}

TEST_F(DpFunnelTest, SchemaFilterRunsForEverySourceButTheRelay) {
  std::vector<std::string> failures;
  // Plays a schema that does not know DP 99: the DP is dropped and the error set, which is what
  // makes the service call reportFilterFailure.
  VanyxDeviceCacheService::hooks().filterDps = [](const Value& dps, const std::string&,
                                                  const VanyxSmartSchemaModelList&, bool isPublish,
                                                  std::optional<VanyxError>& error) {
    EXPECT_FALSE(isPublish);
    Value kept = dps;
    if (kept.erase("99")) error = VanyxError{"com.vanyx.smart.devicecorekit", 3005, "dp 99 unknown", nullptr};
    return kept;
  };
  VanyxDeviceCacheService::hooks().reportFilterFailure = [&](const std::string& devId, const Value&,
                                                             const VanyxError& e) {
    failures.push_back(devId + " " + std::to_string(e.code));
  };
  const Value dps{{"1", true}, {"99", 1}};
  using Entry = void (VanyxDeviceCacheService::*)(const std::string&, Value, Value);
  const std::pair<Entry, bool> entries[] = {
      {&VanyxDeviceCacheService::updateDpsFromLAN, true},
      {&VanyxDeviceCacheService::updateDpsFromCloud, true},
      {&VanyxDeviceCacheService::updateDpsFromBle, true},
      {&VanyxDeviceCacheService::updateDeviceDpsFromQelNet, true},  // another phone's DPs: filtered too
  };
  for (auto [entry, filtered] : entries) {
    device->setDps(Value::object());
    (funnel.*entry)("dev1", dps, Value::object());
    EXPECT_EQ(device->dps().contains("99"), !filtered);
  }
  device->setDps(Value::object());
  funnel.updateDeviceDpsToLocal("gw", std::nullopt, dps, nullptr);  // written under the gateway id: uncached
  funnel.updateDeviceDpsToLocal("gw", std::string("dev1"), dps, nullptr);
  EXPECT_EQ(device->dps(), (Value{{"1", true}}));
  // Six calls but five failures and five notifications: the write under the uncached "gw" adds to
  // neither.
  EXPECT_EQ(failures.size(), 5u);
  auto notes = takeNotes();
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[3]["tag"], "qel_net");
  EXPECT_EQ(notes[4]["tag"], "common");
  // A report passed without times is announced with an empty object, not null.
  EXPECT_EQ(notes[4]["dpsTime"], Value::object());
}

TEST_F(DpFunnelTest, UncachedDeviceOnlySeedsTheMemoryAndOverwriteOffKeepsItEmpty) {
  funnel.updateDpsFromCloud("ghost", Value{{"1", true}}, Value{{"1", kLanTime}});
  EXPECT_TRUE(takeNotes().empty());
  ASSERT_TRUE(memory.getCacheDps("ghost"));
  EXPECT_EQ(memory.getCacheDps("ghost")->dps, (Value{{"1", true}}));

  // With the switch off nothing is remembered, so a cloud report five seconds older than the LAN
  // one overwrites it.
  VanyxDeviceDpsCacheHelper off{false};
  VanyxDeviceCacheService plain{core, off};
  plain.updateDpsFromLAN("dev1", Value{{"1", true}}, Value{{"1", kLanTime}});
  plain.updateDpsFromCloud("dev1", Value{{"1", false}}, Value{{"1", kLanTime - 5000}});
  EXPECT_EQ(device->dps()["1"], false);
  EXPECT_FALSE(off.getCacheDps("dev1"));
}

TEST_F(DpFunnelTest, LogoutForgetsTheMemory) {
  funnel.updateDpsFromLAN("dev1", Value{{"1", true}}, Value{{"1", kLanTime}});
  // Nothing clears the memory by hand; the logout notification alone has to do it.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLogout);
  testbed::drainMainQueue();
  testbed::drainMainQueue();  // the observer runs from a second main-queue hop
  EXPECT_FALSE(memory.getCacheDps("dev1"));
}

TEST_F(DpFunnelTest, HeldBackDpsCompareWholeSeconds) {
  device->setDpsTime(Value{{"1", 1700000000900.0}, {"2", 1700000000900.0}});
  // DP 1 is 800 ms older than the stored time but falls in the same second, so it is written and
  // its stored time even moves back. DP 2's stamp falls in second 1699999999, one earlier than the
  // stored one, and is dropped. This path posts no notification.
  funnel.updateDeviceDpsCompareTimeToLocal(device, Value{{"1", true}, {"2", 5}},
                                           Value{{"1", 1700000000100.0}, {"2", 1699999999900.0}});
  EXPECT_EQ(device->dps(), (Value{{"1", true}}));
  EXPECT_EQ(device->dpsTime()["1"], 1700000000100.0);
  EXPECT_TRUE(takeNotes().empty());
}

TEST_F(DpFunnelTest, GroupDpsAreMergedAndAnnouncedUnderTheDecimalId) {
  auto group = std::make_shared<VanyxSmartGroupModel>();
  group->setGroupId("42");
  group->setDps(Value{{"1", false}});
  core.addGroupModel(group);
  std::vector<Value> groupNotes;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationGroupDpsUpdate), [&](const Notification& n) { groupNotes.push_back(n.object); });
  funnel.updateGroupDpsWithGroupId(42, Value{{"2", 3}});
  testbed::drainMainQueue();
  // The model ends up with both DPs, whereas the notification carries just the one written.
  EXPECT_EQ(group->dps(), (Value{{"1", false}, {"2", 3}}));
  ASSERT_EQ(groupNotes.size(), 1u);
  EXPECT_EQ(groupNotes[0], (Value{{"groupId", "42"}, {"dps", {{"2", 3}}}}));
}

}  // namespace
}  // namespace vanyx
