// The connection-attempt analytics through real connects of a Security session to a simulated Security
// device on the virtual radio, on the manual clock: which attempts are posted (only those the app asked for
// that came online), how the app's trigger joins the manager's, the timings of a device found before or after
// its trigger, Bluetooth off at the trigger and logout.
#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_analytics_events.h"
#include "ble/session/event_connect_helper.h"
#include "ble_secret_fixture.h"
#include "sdk/user_notifications.h"

namespace vanyx::blesecrettest {
namespace {

using bleanalyticstest::AnalyticsEvents;

class BleConnectEventTest : public BleSecretSessionTest {
 protected:
  BleConnectEventTest() { helper().resetForTesting(); }
  ~BleConnectEventTest() override {
    air->setPhoneState(BleManagerState::poweredOn);
    helper().resetForTesting();
  }

  static VanyxBleEventConnectHelper& helper() { return VanyxBleEventConnectHelper::sharedInstance(); }
  SecretLink ready() {
    SecurityDeviceProfile profile;
    profile.pv = "4.8";
    return make(profile);
  }
  void trigger(int64_t src, const std::string& actId) {
    helper().recordBleConnectEvent(keys.uuid, keys.devId, src, actId, Value{{"pid", "pidtest1"}});
  }
  // What the session's handling of the scanned peripheral records (the session here was made from the scan).
  void found(const SecretLink& link) { helper().updateFoundWithUUID(keys.uuid, link.peripheral->UUIDString()); }
  // The manager's keyed connect: stage 200, then the session's connect (299, 300, 399 or its failure).
  std::string connectAndWait(const SecretLink& link) {
    helper().updateStage(kVanyxBLEConnectStageConnectStarted, keys.devId, keys.uuid);
    const size_t before = outcomes.lines().size();
    connect(link, "connect");
    EXPECT_TRUE(outcomeCount(before + 1));
    settle();
    return outcomes.lines().empty() ? std::string() : outcomes.lines().back();
  }

  AnalyticsEvents events{kVanyxBleConnectAttemptEventId};
};

TEST_F(BleConnectEventTest, OnlyTheAppsTriggerIsPostedAndItJoinsTheManagersAttemptWithItsActionId) {
  // The manager alone: the device comes online and nothing is posted.
  {
    auto link = ready();
    trigger(kVanyxBleConnectSourceManager, "");
    found(link);
    EXPECT_EQ(connectAndWait(link), "connect ok");
    EXPECT_TRUE(events.taken().empty());
    EXPECT_FALSE(helper().eventOf(keys.uuid));
    link.config->disconnectWithDeviceInfo(link.device, nullptr, nullptr);
    settle();
  }
  // The app asks while the manager's attempt runs: one event, with the app's source and action id, timed from
  // the manager's trigger.
  VanyxBLEStatusService::sharedInstance().resetForTesting();
  auto link = ready();
  trigger(kVanyxBleConnectSourceManager, "");
  const int64_t triggeredAt = std::llround(Clock::wallSecondsSince1970() * 1000);
  clock.advanceSeconds(0.5);
  trigger(kVanyxBleConnectSourceApp, "act-app");
  trigger(kVanyxBleConnectSourceApp, "act-app");  // the same action id again changes nothing
  clock.advanceSeconds(0.5);
  found(link);
  const int64_t foundAt = std::llround(Clock::wallSecondsSince1970() * 1000);
  ASSERT_TRUE(helper().eventOf(keys.uuid));
  EXPECT_EQ(helper().eventOf(keys.uuid)->actIdArray, std::vector<std::string>{"act-app"});
  EXPECT_EQ(connectAndWait(link), "connect ok");
  const auto posted = events.taken();
  ASSERT_EQ(posted.size(), 1u);
  const Value& a = posted[0];
  EXPECT_EQ(a["devId"], keys.devId);
  EXPECT_EQ(a["pid"], "pidtest1");
  EXPECT_EQ(a["uuid"], keys.uuid);
  EXPECT_EQ(a["actId"], "act-app");
  EXPECT_EQ(a["src"], 1);
  EXPECT_EQ(a["result"], true);
  EXPECT_EQ(a["directly"], false);
  EXPECT_EQ(a["earlyFind"], false);
  EXPECT_EQ(a["trigger_d"], triggeredAt);
  EXPECT_EQ(a["find_d"], foundAt);
  EXPECT_EQ(a["dft"], 1000);
  EXPECT_EQ(a["cnt_s_d"], foundAt);
  const int64_t connectEnd = a["cnt_e_d"].get<int64_t>();
  EXPECT_GE(connectEnd, foundAt);
  EXPECT_EQ(a["ct"], connectEnd - foundAt);
  EXPECT_GE(a["act"].get<int64_t>(), 0);
  // Online end − trigger: the three spans together.
  EXPECT_EQ(a["time"], a["dft"].get<int64_t>() + a["ct"].get<int64_t>() + a["act"].get<int64_t>());
  EXPECT_FALSE(helper().eventOf(keys.uuid));
}

TEST_F(BleConnectEventTest, ADeviceFoundBeforeItsTriggerIsTimedFromTheFind) {
  auto link = ready();
  found(link);
  clock.advanceSeconds(2);
  trigger(kVanyxBleConnectSourceApp, "act-early");
  EXPECT_EQ(connectAndWait(link), "connect ok");
  const auto posted = events.taken();
  ASSERT_EQ(posted.size(), 1u);
  const Value& a = posted[0];
  EXPECT_EQ(a["earlyFind"], true);
  EXPECT_EQ(a["dft"], -1);
  EXPECT_EQ(a["trigger_d"].get<int64_t>() - a["find_d"].get<int64_t>(), 2000);
  EXPECT_EQ(a["time"], a["ct"].get<int64_t>() + a["act"].get<int64_t>());
  EXPECT_EQ(a["actId"], "act-early");
}

TEST_F(BleConnectEventTest, FailedAttemptsEndWithoutAnEvent) {
  // The device refuses the pairing step (the session fails the attempt), and the link connect fails (the
  // manager fails it at 299).
  {
    auto link = ready();
    link.peer->setPairAnswer({0x01});
    trigger(kVanyxBleConnectSourceApp, "act-refused");
    found(link);
    EXPECT_EQ(connectAndWait(link), "connect 105");
    EXPECT_FALSE(helper().eventOf(keys.uuid));
  }
  trigger(kVanyxBleConnectSourceApp, "act-link");
  helper().updateFoundWithUUID(keys.uuid, "peripheral-1");
  helper().updateStage(kVanyxBLEConnectStageConnectStarted, keys.devId, keys.uuid);
  helper().updateFailure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(105), kVanyxBLEConnectStageLinkUp,
                         keys.devId, keys.uuid);
  EXPECT_FALSE(helper().eventOf(keys.uuid));
  // Stages of an attempt that ended change nothing.
  helper().updateStage(kVanyxBLEConnectStagePairDone, keys.devId, keys.uuid);
  EXPECT_FALSE(helper().eventOf(keys.uuid));
  EXPECT_TRUE(events.taken().empty());
}

TEST_F(BleConnectEventTest, BluetoothOffAtTheTriggerFailsTheAttemptAtOnce) {
  sessionAgent();
  settle();
  air->setPhoneState(BleManagerState::poweredOff);
  settle();
  trigger(kVanyxBleConnectSourceApp, "act-off");
  EXPECT_FALSE(helper().eventOf(keys.uuid));
  air->setPhoneState(BleManagerState::poweredOn);
  settle();
  trigger(kVanyxBleConnectSourceApp, "act-on");
  ASSERT_TRUE(helper().eventOf(keys.uuid));
  EXPECT_EQ(helper().eventOf(keys.uuid)->stage, kVanyxBLEConnectStageTriggered);
  EXPECT_TRUE(events.taken().empty());
}

TEST_F(BleConnectEventTest, LogoutDropsEveryAttempt) {
  sessionAgent();
  settle();
  trigger(kVanyxBleConnectSourceApp, "act-1");
  helper().updateFoundWithUUID("other-uuid-0000001", "peripheral-2");
  ASSERT_TRUE(helper().eventOf(keys.uuid));
  ASSERT_TRUE(helper().eventOf("other-uuid-0000001"));
  NotificationCenter::defaultCenter().post(kNotificationLogout);
  EXPECT_FALSE(helper().eventOf(keys.uuid));
  EXPECT_FALSE(helper().eventOf("other-uuid-0000001"));
}

}  // namespace
}  // namespace vanyx::blesecrettest
