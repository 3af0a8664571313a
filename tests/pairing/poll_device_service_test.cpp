// New-device polling against the test cloud on the manual clock: a registered device is announced once
// when it is online, failed polls and refreshes are retried every 2 s, the time-out is announced only when
// nothing was, and an answer of an earlier run is dropped.
#include <gtest/gtest.h>

#include <future>

#include "account/smart_user.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "pairing/front/poll_device_service.h"
#include "pairing/register_string.h"
#include "pairing_test_support.h"
#include "sdk/session_end.h"
#include "testbed/cloud/world_users.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::PairingTest;
using pairingtest::settleCloud;

constexpr const char* kListApi = "vanyx.m.device.list.token";

// The poll service's announcements: device id (empty without a model) and error code (0 without an error).
class Announcements {
 public:
  // The casts below need the exact types the service stored, a shared_ptr to the model and a plain
  // VanyxError; with another type any_cast throws. The lock is there because announcements may
  // arrive on another thread than the one that reads them.
  explicit Announcements(std::string name = std::string(kNotificationPollDeviceStateUpdate)) {
    token_ = NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
      std::lock_guard lock(mutex_);
      std::string devId;
      if (auto it = n.userInfoObjects.find("deviceModel"); it != n.userInfoObjects.end()) {
        devId = std::any_cast<std::shared_ptr<VanyxSmartDeviceModel>>(it->second)->devId();
      }
      int64_t code = 0;
      if (auto it = n.userInfoObjects.find("error"); it != n.userInfoObjects.end()) {
        code = std::any_cast<VanyxError>(it->second).code;
      }
      entries_.emplace_back(devId, code);
      // take() leaves this list alone, so a test can check the tokens of all its announcements at
      // the end.
      tokens_.push_back(n.userInfo.value("token", ""));
    });
  }
  // Empties the record, so each call gives what came since the one before. It does not drain the
  // main queue: tests call advance() or settleCloud() first.
  std::vector<std::pair<std::string, int64_t>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }
  std::vector<std::string> tokens() {
    std::lock_guard lock(mutex_);
    return tokens_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, int64_t>> entries_;
  std::vector<std::string> tokens_;
  ObserverToken token_;
};

class PollDeviceServiceTest : public PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    clock = std::make_unique<ManualClock>(std::chrono::system_clock::now());
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
  }
  void TearDown() override {
    // The order matters: the run is stopped first, the base class then lets calls still in flight
    // finish, and the clock is destroyed last, when no run is left to need it.
    onMain([&] { service->stopConfigWiFi(); });
    PairingTest::TearDown();
    clock.reset();
  }
  // A fresh token of the pairing world and its register string.
  std::pair<testbed::WorldPairing::Token, std::string> newToken() {
    auto t = pairing.issueToken(0);
    return {t, vanyxsdk_registerString("EU", t.token, t.secret)};
  }
  // Moves the clock and lets the cloud answer what that started.
  void advance(double seconds) {
    // Manual time stands still while the cloud answers, so advance(2) covers one poll turn
    // together with its answer and whatever that sets off.
    clock->advanceSeconds(seconds);
    settleCloud();
  }
  Value device(const std::string& devId, bool online) {
    Value d = testbed::WorldHomes::sampleDevice(devId, "prodLight");
    d["isOnline"] = online;
    return d;
  }

  std::unique_ptr<ManualClock> clock;
  std::shared_ptr<VanyxPollDeviceService> service = std::make_shared<VanyxPollDeviceService>();
  Announcements announcements;
};

TEST_F(PollDeviceServiceTest, ARegisteredDeviceIsAnnouncedOnceWhenItIsOnlineAndTheRunThenEndsWithoutTimeout) {
  auto [token, reg] = newToken();
  pairing.registerDevice(token.token, device("new1", false));
  // With a time-out of 9 s, the turns at 2, 4, 6 and 8 s may poll, and the one at 10 s is past the
  // end.
  onMain([&] { service->startDiscoverWithRegisterString(reg, 9); });
  EXPECT_EQ(service->token(), token.token);
  EXPECT_TRUE(cloud().callsTo(kListApi).empty());  // the first poll comes 2 s after the start

  advance(2);  // offline: neither recorded nor announced
  auto calls = cloud().callsTo(kListApi);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData, (Value{{"token", token.token}}));
  EXPECT_EQ(calls[0].query["bizDM"], "device_config_add");
  EXPECT_TRUE(announcements.take().empty());
  // The offline sighting must leave no trace, or the check against announcing twice would swallow
  // the device when it comes online at 4 s.
  EXPECT_FALSE(service->hasSuceess());

  pairing.updateDevice("new1", {{"isOnline", true}});
  advance(2);
  EXPECT_EQ(announcements.take(), (std::vector<std::pair<std::string, int64_t>>{{"new1", 0}}));
  EXPECT_TRUE(service->hasSuceess());
  advance(2);  // the same device again: not announced twice
  EXPECT_TRUE(announcements.take().empty());
  // Finding a device does not end the polling: the third call went out after the announcement.
  EXPECT_EQ(cloud().callsTo(kListApi).size(), 3u);

  advance(4);  // past the time-out: the run ends quietly
  advance(2);
  EXPECT_TRUE(announcements.take().empty());
  // The clock went from 6 to 12 s, which is three turns, yet one call was added: the run was over
  // at 9 s.
  EXPECT_EQ(cloud().callsTo(kListApi).size(), 4u);
  // Announcements carry the token, never the secret.
  for (const auto& t : announcements.tokens()) EXPECT_EQ(t, token.token);
  EXPECT_EQ(capture.allText().find(token.secret), std::string::npos) << token.secret;
}

TEST_F(PollDeviceServiceTest, OnlyAFourteenCharacterRegisterStringGivesAToken) {
  auto [token, reg] = newToken();
  // Lengths 13, 15 and 14. Each start replaces the run before it, and the count of one call shows
  // that the replaced run does not poll alongside.
  for (const std::string& text : {reg.substr(0, 13), reg + "x", reg}) {
    cloud().clearCalls();
    onMain([&] { service->startDiscoverWithRegisterString(text, 30); });
    advance(2);
    auto calls = cloud().callsTo(kListApi);
    ASSERT_EQ(calls.size(), 1u) << text;
    const bool whole = text.size() == 14;
    // A string of the wrong length does not stop the run; it polls with an empty token.
    EXPECT_EQ(calls[0].postData["token"], whole ? token.token : "") << text;
    EXPECT_EQ(service->registerString(), whole ? text : "") << text;
  }
}

TEST_F(PollDeviceServiceTest, FailuresAreRetriedEveryTwoSecondsAndATimeoutWithNothingAnnouncedIsReportedOnce) {
  auto [token, reg] = newToken();
  // This device never gets announced: the two polls that go out are refused, and the next turn
  // comes after the time-out.
  pairing.registerFailedDevice(token.token, {{"id", "bad1"}, {"errorCode", "DEVICE_ALREADY_BIND"}, {"errorMsg", "bound"}});
  pairing.failApi(kListApi);
  onMain([&] { service->startDiscoverWithRegisterString(reg, 5); });
  advance(2);
  advance(2);
  EXPECT_EQ(cloud().callsTo(kListApi).size(), 2u);
  EXPECT_EQ(service->step(), "token_failure");
  EXPECT_TRUE(announcements.take().empty());

  // The API works again before the 6 s turn, so the call count staying at 2 shows that the
  // time-out is checked before a request is sent.
  pairing.restoreApi(kListApi);
  advance(2);  // at 6 s the poll finds the run timed out: 1512, once
  auto notes = announcements.take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (std::pair<std::string, int64_t>{"", 1512}));
  advance(2);
  advance(2);
  EXPECT_TRUE(announcements.take().empty());
  EXPECT_EQ(cloud().callsTo(kListApi).size(), 2u);
}

TEST_F(PollDeviceServiceTest, FailedDevicesAreAnnouncedOnceWithTheirMappedError) {
  auto [token, reg] = newToken();
  pairing.registerFailedDevice(token.token, {{"id", "bad1"}, {"errorCode", "NOT_EXISTS"}, {"errorMsg", "gone"}});
  onMain([&] { service->startDiscoverWithRegisterString(reg, 30); });
  advance(2);
  // The second answer lists the same failed device again; the single note below shows that the
  // repeat is dropped.
  advance(2);
  auto notes = announcements.take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, "bad1");
  EXPECT_EQ(notes[0].second, 1520);  // the error table's number for the cloud's code
  // An announced failure does not count as a success.
  EXPECT_FALSE(service->hasSuceess());
}

TEST_F(PollDeviceServiceTest, WithAHomeTheDeviceIsRefreshedIntoItFirstAndAFailedRefreshIsRetried) {
  constexpr int64_t kHome = 7100;
  homes.addHome({{"gid", kHome}, {"name", "Flat"}, {"role", 2}});
  auto [token, reg] = newToken();
  pairing.registerDevice(token.token, device("new2", true));
  pairing.failApi("vanyx.m.device.get");
  // Set before the start. The tests that set no home get their announcement without this refresh.
  service->setHomeId(kHome);
  onMain([&] { service->startDiscoverWithRegisterString(reg, 60); });
  advance(2);
  EXPECT_TRUE(announcements.take().empty());
  // The refresh travels inside a batch call, so batches are counted here although the API made to
  // fail is the single device call.
  const size_t afterFirst = cloud().callsTo("vanyx.m.api.batch.invoke").size();
  advance(2);  // the refresh again (and the next poll, which finds the device already recorded)
  EXPECT_GT(cloud().callsTo("vanyx.m.api.batch.invoke").size(), afterFirst);
  EXPECT_TRUE(announcements.take().empty());

  pairing.restoreApi("vanyx.m.device.get");
  advance(2);
  EXPECT_EQ(announcements.take(), (std::vector<std::pair<std::string, int64_t>>{{"new2", 0}}));
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("new2");
  ASSERT_TRUE(cached);
  // The announced device is already in the cache under home 7100.
  EXPECT_EQ(cached->homeId(), kHome);
}

TEST_F(PollDeviceServiceTest, AnAnswerOfAnEarlierRunIsDroppedAndAStopEndsTheRun) {
  auto [first, firstReg] = newToken();
  auto [second, secondReg] = newToken();
  pairing.registerDevice(first.token, device("old1", true));
  // Keeps the first run's answer back in the cloud until the second run has started.
  cloud().hold(kListApi);
  onMain([&] { service->startDiscoverWithRegisterString(firstReg, 60); });
  // The clock is moved directly, because advance() would also wait for the cloud to fall quiet,
  // which it cannot do while the call is held.
  clock->advanceSeconds(2);
  // The request must have reached the cloud before the second start; otherwise there would be no
  // late answer to drop.
  ASSERT_TRUE(testbed::waitUntil([&] { return cloud().arrivedCount(kListApi) == 1; }));
  onMain([&] { service->startDiscoverWithRegisterString(secondReg, 60); });
  cloud().releaseHeld();
  settleCloud();
  EXPECT_TRUE(announcements.take().empty());  // old1 belongs to the first run

  advance(2);  // the second run polls its own token
  auto calls = cloud().callsTo(kListApi);
  // One call from each run: the first run's held one, then this one with the second token.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].postData["token"], second.token);
  EXPECT_TRUE(announcements.take().empty());

  onMain([&] { service->stopConfigWiFi(); });
  advance(2);
  advance(2);
  EXPECT_EQ(cloud().callsTo(kListApi).size(), 2u);
}

TEST_F(PollDeviceServiceTest, ATimeoutOfZeroPollsForOneHundredTwentySeconds) {
  auto [token, reg] = newToken();
  onMain([&] { service->startDiscoverWithRegisterString(reg, 0); });
  // Zero selects the default. Taken literally, it would make the run time out at its first turn,
  // with no call sent and an error announced.
  EXPECT_EQ(service->timeout(), VanyxPollDeviceService::kDefaultTimeout);
  advance(2);
  EXPECT_EQ(cloud().callsTo(kListApi).size(), 1u);
  EXPECT_TRUE(announcements.take().empty());
}


// The user signs out while the service polls: a run that announced nothing announces the sign-out once,
// before sign-out answers; one that announced its device ends quietly; neither polls or announces again.
TEST_F(PollDeviceServiceTest, ASignOutEndsTheRunBeforeSignOutAnswersAndNothingFollows) {
  testbed::WorldUsers users{fixture.cloud()};
  testbed::WorldUsers::User user;
  user.email = "poll-end@example.org";
  user.password = "pw-poll-end";
  user.uid = "uid-poll-end";
  users.addUser(user);
  struct Case {
    const char* what;
    bool announced;
  };
  const Case cases[] = {{"nothing announced yet", false}, {"the device announced", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case signs in anew, since the one before ended signed out.
    std::promise<bool> signedIn;
    VanyxSmartUser::sharedInstance().loginByEmail("49", user.email, user.password, [&] { signedIn.set_value(true); },
                                                  [&](const VanyxError&) { signedIn.set_value(false); });
    ASSERT_TRUE(signedIn.get_future().get());
    settleCloud();
    auto [token, reg] = newToken();
    const std::string devId = "pollend" + std::to_string(++n);
    if (c.announced) pairing.registerDevice(token.token, device(devId, true));
    onMain([&] { service->startDiscoverWithRegisterString(reg, 60); });
    advance(2);
    // This also empties the record, so what is taken at sign-out's answer belongs to the sign-out
    // alone.
    EXPECT_EQ(announcements.take().size(), c.announced ? 1u : 0u);
    // Calls add up over both cases, so the check at the end compares with this count and not with
    // a fixed number.
    const size_t polls = cloud().callsTo(kListApi).size();

    std::promise<std::vector<std::pair<std::string, int64_t>>> atAnswer;
    // The record is taken inside the answer itself. Reading it after the wait would also accept an
    // announcement that came later than the answer.
    VanyxSmartUser::sharedInstance().loginOut([&] { atAnswer.set_value(announcements.take()); },
                                              [&](const VanyxError&) { atAnswer.set_value({}); });
    const auto heard = atAnswer.get_future().get();
    if (c.announced) {
      EXPECT_TRUE(heard.empty());
    } else {
      EXPECT_EQ(heard, (std::vector<std::pair<std::string, int64_t>>{{"", VanyxErrorCodeSignedOut}}));
    }
    EXPECT_FALSE(service->isRunning());
    // A poll still running would now find an online device, so the four turns that follow would
    // show it.
    if (!c.announced) pairing.registerDevice(token.token, device(devId, true));
    for (int i = 0; i < 4; ++i) advance(2);
    EXPECT_TRUE(announcements.take().empty());
    EXPECT_EQ(cloud().callsTo(kListApi).size(), polls);
  }
}

}  // namespace
}  // namespace vanyx
