// The extended commands of Classic and Plus devices through the packet dispatcher: the millisecond and
// calendar time answers read back by the device, the history channel's launch, and the Plus firmware status.
#include <atomic>

#include "account/smart_user.h"
#include "ble/manager/ble_time_stamp.h"
#include "ble/report/config_package_notify_rows.h"
#include "ble/session/ble_older_generation_fixture.h"
#include "foundation/time_util.h"
#include "testbed/ble/ble_answer_reader.h"
#include "testbed/cloud/world_ble_answers.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::bleoldertest {
namespace {

// Drives a simulated Classic or Plus device against a running SDK and checks the bytes that come
// back. The constructor starts the SDK and installs a row that counts launches; SetUp signs a user
// in and fixes the cloud time. A test then connects, sends one request at a time and waits for its
// answer through extendedAnswers, so the answers stand in request order. expectTimeAnswers relies
// on that order: the millisecond answer first, the calendar answer second.
class BleDispatcherOlderTest : public BleOlderGenerationTest {
 protected:
  BleDispatcherOlderTest() {
    installBleRadio(bench_.radio());
    VanyxBLEAgentHub::hub().resetForTesting();
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    sdk.startSdk();
    vanyxUpdateBLEConfigPackageNotifyRows([this](VanyxBLEConfigPackageNotifyRows& rows) {
      // Captures this fixture, so the destructor has to empty the table before `launches` is gone.
      rows.channelApplyLaunch = [this](const VanyxBLEDevicePtr&) { ++launches; };
    });
  }
  ~BleDispatcherOlderTest() override {
    vanyxUpdateBLEConfigPackageNotifyRows([](VanyxBLEConfigPackageNotifyRows& rows) { rows = {}; });
  }
  void SetUp() override {
    testbed::WorldUsers::User user;
    user.email = "older@example.org";
    user.password = "pw";
    user.uid = "32";
    user.domain = testbed::WorldUsers::domainFor(sdk.cloud(), "127.0.0.1", "EU");
    users.addUser(user);
    auto outcome = std::make_shared<std::atomic<int>>(0);
    VanyxSmartUser::sharedInstance().loginByEmail(
        "49", user.email, user.password, [outcome] { *outcome = 1; }, [outcome](const VanyxError&) { *outcome = 2; });
    ASSERT_TRUE(pacedUntil([&] { return outcome->load() != 0; }));
    ASSERT_EQ(outcome->load(), 1);
    // The half second shows that fractions survive, since the millisecond digits must end in 500.
    // It is set here so that it holds before a test connects its device.
    answers.setCloudTime(1767225600.5);  // 2026-01-01 00:00:00.5 UTC, a Thursday
  }
  // Returns all type 10 payloads so far, which may be more than n. After a timeout there may be
  // fewer, so callers check the size or use at().
  template <typename Device>
  std::vector<Bytes> extendedAnswers(const OlderLink<Device>& link, size_t n) {
    EXPECT_TRUE(pacedUntil([&] { return link.peer->commandsOfType(10).size() >= n; }));
    std::vector<Bytes> out;
    for (const auto& c : link.peer->commandsOfType(10)) out.push_back(c.payload);
    return out;
  }
  // Reads an answer as the device does: the mark, then the millisecond digits or the calendar, then the zone.
  static void expectTimeAnswers(const std::vector<Bytes>& got) {
    // The expected zone comes from the phone's own offset, so the test holds in whatever zone it
    // runs: "+05:30" would give 550.
    const int16_t zone = *testbed::bleAnswerTimeZone(VanyxBLETimeStamp::timeZoneFieldOfOffset(vanyxsdk_timeZone()), 0);
    // Exactly two, so a repeated or stray answer fails here. An ASSERT in this helper leaves only
    // the helper, and the calling test goes on.
    ASSERT_EQ(got.size(), 2u);
    // One mark byte, 13 digits and two zone bytes; hence the digits end before index 14, where the
    // zone starts.
    ASSERT_EQ(got[0].size(), 16u);
    EXPECT_EQ(got[0][0], 0x81);
    EXPECT_EQ(std::string(got[0].begin() + 1, got[0].begin() + 14), "1767225600500");
    EXPECT_EQ(testbed::bleAnswerTimeZone(got[0], 14), zone);
    // One mark byte, seven calendar bytes and two zone bytes, which puts the zone at index 8.
    ASSERT_EQ(got[1].size(), 10u);
    EXPECT_EQ(got[1][0], 0x82);
    const auto calendar = testbed::bleAnswerCalendar(got[1], 1);
    ASSERT_TRUE(calendar);
    // With false the calendar is in the phone's zone. At five hours behind UTC the instant falls
    // on 31 December at 19:00, so day and hour would both differ from the UTC reading.
    const auto local = testbed::bleAnswerCalendar(VanyxBLETimeStamp::calendarTimeOf(1767225600.5, false), 0);
    EXPECT_EQ(calendar->day, local->day) << "the phone's own zone";
    EXPECT_EQ(calendar->hour, local->hour);
    EXPECT_EQ(testbed::bleAnswerTimeZone(got[1], 8), zone);
  }

  testbed::SdkFixture sdk;
  testbed::WorldUsers users{sdk.cloud()};
  testbed::WorldBleAnswers answers{sdk.cloud()};
  std::atomic<int> launches{0};
};

TEST_F(BleDispatcherOlderTest, ClassicExtendedCommands) {
  auto link = make<ClassicBleDevice>(VanyxBLETypeClassic, classicKeys());
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines()[0], "connect ok");
  link.peer->sendExtended({0x81});
  // The result is not needed, only the wait: it makes sure the 0x81 answer is recorded before 0x82
  // is asked for.
  extendedAnswers(link, 1);
  link.peer->sendExtended({0x82});
  expectTimeAnswers(extendedAnswers(link, 2));
  link.peer->sendExtended({0x84});
  // Index 2 is the third answer, after the two time answers. at() throws if it did not come, where
  // [] would read past the end.
  EXPECT_EQ(extendedAnswers(link, 3).at(2), Bytes{0x84}) << "the launch request is echoed";
  EXPECT_EQ(launches.load(), 1);
}

TEST_F(BleDispatcherOlderTest, PlusExtendedCommandsAndFirmwareStatus) {
  auto link = make<PlusBleDevice>(VanyxBLETypePlus, plusKeys());
  connect(link);
  ASSERT_TRUE(outcomeCount(1));
  ASSERT_EQ(outcomes.lines()[0], "connect ok");
  link.peer->sendFunctionFrame(10, {0x81});
  extendedAnswers(link, 1);
  link.peer->sendFunctionFrame(10, {0x82});
  expectTimeAnswers(extendedAnswers(link, 2));
  link.peer->sendFunctionFrame(10, {0x84});
  EXPECT_EQ(extendedAnswers(link, 3).at(2), Bytes{0x84});
  EXPECT_EQ(launches.load(), 1);

  std::mutex mutex;
  std::vector<Value> statuses;
  // The callback refers to `mutex` and `statuses`, so both are declared first and outlive the
  // observer.
  auto observer = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLEDeviceOTAStatus), [&](const Notification& n) {
        std::lock_guard lock(mutex);
        statuses.push_back(n.userInfo);
      });
  // The two frames differ only in the last byte, which becomes the reported status: 01 gives 1 and
  // 00 gives 0.
  link.peer->sendFunctionFrame(0xFF, {0xAA, 0x55, 0xFF, 0x01});
  link.peer->sendFunctionFrame(0xFF, {0xAA, 0x55, 0xFF, 0x00});
  // The lock is held only for each check, so the callback can append between polls.
  ASSERT_TRUE(pacedUntil([&] {
    std::lock_guard lock(mutex);
    return statuses.size() == 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(statuses[0], (Value{{"status", 1}, {"uuid", kOlderUuid}}));
  // The default of -1 keeps a missing status from passing as 0.
  EXPECT_EQ(statuses[1].value("status", -1), 0);
}

}  // namespace
}  // namespace vanyx::bleoldertest
