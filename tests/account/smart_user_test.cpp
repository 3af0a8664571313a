/*
 * Drives the shared user object through sign-in, restart, sign-out and session loss against a test
 * cloud. The checks compare places that must agree: the user object, the session id that cloud
 * calls carry, the session file on disk and the log of notifications. Set-up adds the account to
 * the cloud and starts the SDK; a test that needs different conditions at start-up simulates a
 * restart, changes files or settings, and starts again. The user object and the settings are
 * reached through process-wide accessors, so the order of these steps matters.
 */
#include "account/smart_user.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/user_session_store.h"
#include "account_test_support.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/smart_request.h"
#include "foundation/atomic_file.h"
#include "foundation/error_table.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "foundation/clock.h"
#include "platform/system/keychain.h"
#include "sdk/session_end.h"
#include "sdk/smart_sdk.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;
using testbed::SdkFixture;

// What the log holds after one sign-in or one resumed session, with nothing before or after it.
const std::vector<std::string> kLoginOnly = {std::string(kNotificationLoginSuccess)};

class SmartUserTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // The SDK is already running when a test body begins, so a test that must set something ahead
    // of the start has to simulate a restart first.
    fixture.startSdk();
  }
  // Looks at the disk itself, so a session gone from memory but left in its file is noticed.
  bool storedSessionExists() const { return std::filesystem::exists(VanyxUserSessionStore::filePath()); }
};

TEST_F(SmartUserTest, SignInFillsTheUserAndSwitchesToItsHosts) {
  EXPECT_FALSE(user().isLogin());
  EXPECT_EQ(user().mbHost(), SdkFixture::kDefaultMqttHost);  // the region's broker before sign-in

  ASSERT_EQ(signIn(), std::nullopt);

  EXPECT_TRUE(user().isLogin());
  EXPECT_EQ(user().uid(), kUid);
  EXPECT_EQ(user().email(), kEmail);
  EXPECT_EQ(user().ecode(), "ecode00000000001");
  EXPECT_EQ(user().partnerIdentity(), "p1000000");
  EXPECT_EQ(user().regionCode(), "EU");
  EXPECT_TRUE(world.isSessionLive(user().sid()));
  EXPECT_EQ(user().gwHost(), fixture.cloudApiUrl() + "/gw.json");
  EXPECT_EQ(user().domain()["mobileMqttsUrl"], kUserMqttHost);
  EXPECT_EQ(user().mbHost(), kUserMqttHost);
  EXPECT_EQ(VanyxSmartSDK::sharedInstance().mbHost(), kUserMqttHost);
  EXPECT_EQ(user().port(), 8883);
  EXPECT_TRUE(user().useSSL());
  EXPECT_TRUE(user().useQUIC());
  // Every later cloud call carries the session.
  EXPECT_EQ(VanyxCloudEnvironment::shared().sessionId(), user().sid());
  EXPECT_EQ(log.names(), kLoginOnly);
  EXPECT_TRUE(log.allOnMain());
  EXPECT_TRUE(storedSessionExists());

  auto login = fixture.cloud().callsTo(std::string(VanyxSmartUser::kEmailPasswordLoginApi));
  ASSERT_EQ(login.size(), 1u);
  // Compares the whole body, so an extra field fails as well as a missing one.
  EXPECT_EQ(login[0].postData, (Value{{"countryCode", "49"}, {"email", kEmail}, {"passwd", kPassword}}));
}

TEST_F(SmartUserTest, ARestartResumesTheStoredSessionWithoutSigningIn) {
  ASSERT_EQ(signIn(), std::nullopt);
  const auto before = user().record();
  log.clear();

  // The restart drops the user from memory, as the next check shows, but leaves the session file,
  // from which the second start resumes.
  fixture.simulateRestart();
  EXPECT_FALSE(user().isLogin());
  // Emptied before the second start, because the login call of the first sign-in would otherwise
  // break the check that none was made.
  fixture.cloud().clearCalls();
  fixture.startSdk();

  EXPECT_TRUE(user().isLogin());
  // The whole record is compared, session id included, so a resume that obtained a new session
  // would fail.
  EXPECT_EQ(user().record(), before);
  EXPECT_EQ(user().mbHost(), kUserMqttHost);
  EXPECT_EQ(log.names(), kLoginOnly);
  EXPECT_TRUE(log.allOnMain());
  EXPECT_TRUE(fixture.cloud().callsTo(std::string(VanyxSmartUser::kEmailPasswordLoginApi)).empty());
  // The first call after start-up already carries the resumed session.
  ASSERT_TRUE(testbed::waitUntil([&] { return !fixture.cloud().callsTo("vanyx.p.time.get").empty(); }));
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.p.time.get")[0].query["sid"], before->sid);
}

TEST_F(SmartUserTest, AWrongPasswordFailsWithTheCloudsCode) {
  struct Case {
    const char* name;
    const char* email;
    const char* password;
  } cases[] = {
      {"wrong password", kEmail, "wrong"},
      {"empty password", kEmail, ""},
      {"unknown account", "mallory@example.org", kPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = signIn(c.email, c.password);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, kVanyxErrorDomain);
    EXPECT_EQ(error->code, VanyxErrorCodeGeneralFailure);  // a code text outside the error table
    // An unknown account gets the same code as a wrong password, so the answer does not tell
    // whether the account exists.
    EXPECT_EQ(error->failureReason(), testbed::WorldUsers::kWrongPasswordCode);
    EXPECT_FALSE(user().isLogin());
    EXPECT_TRUE(VanyxCloudEnvironment::shared().sessionId().empty());
    EXPECT_FALSE(storedSessionExists());
  }
  EXPECT_TRUE(log.names().empty());
}

TEST_F(SmartUserTest, AnAnswerThatIsNoUsableUserFailsAndChangesNothing) {
  struct Case {
    const char* name;
    Value result;
  } cases[] = {
      {"no result", nullptr},
      {"no sid", {{"uid", "u1"}}},
      {"uid with a topic wildcard", {{"uid", "u1/#"}, {"sid", "s1"}}},
      {"domain not a dictionary", {{"uid", "u1"}, {"sid", "s1"}, {"domain", "eu"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler stays with the cloud, which outlives the locals of this test, so it captures a
    // copy and no reference into `cases`.
    Value result = c.result;
    fixture.cloud().on(std::string(VanyxSmartUser::kEmailPasswordLoginApi), "1.0",
                       [result](const CloudCall&) { return CloudReply::ok(result); });
    auto error = signIn();
    ASSERT_TRUE(error.has_value());
    // Each of these answers, though a success to the cloud, must end in this one error and leave
    // neither a user in memory nor a file.
    EXPECT_EQ(error->code, 2001);
    EXPECT_FALSE(user().isLogin());
    EXPECT_FALSE(storedSessionExists());
  }
  EXPECT_TRUE(log.names().empty());
}

TEST_F(SmartUserTest, ATamperedOrForeignStoredSessionReadsAsSignedOut) {
  ASSERT_EQ(signIn(), std::nullopt);
  const auto path = VanyxUserSessionStore::filePath();
  const Bytes good = *vanyxsdk_readFile(path);
  // Works on a copy, so `good` stays intact for the later cases and the final resume. XOR with
  // 0x20 toggles one bit, so the byte is sure to differ.
  auto flip = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0x20;
    return b;
  };
  // The uid starts at offset 7 and has 23 characters, so the header ends at 30. flip(10) therefore
  // hits the uid's fourth character, and headerEnd + 3 is offset 33, in the IV.
  const size_t headerEnd = 4 + 1 + 2 + std::string(kUid).size();
  const std::string installationId0 = VanyxSmartSDK::sharedInstance().uuid();
  const Bytes storeKey = VanyxKeychain::shared()->secret(VanyxUserSessionStore::kStoreKeySecret);
  ASSERT_EQ(storeKey.size(), VanyxKeychain::kSecretLength);
  // Opening the good file first proves that this key and installation id are the right ones. The
  // forged record sealed with them below is then refused for its content and not for a wrong key.
  auto stored = VanyxUserSessionStore::open(good, std::string(storeKey.begin(), storeKey.end()), installationId0);
  ASSERT_TRUE(stored);
  VanyxSmartUserRecord mallory = *stored;
  mallory.uid = "mallory-uid";
  const Bytes otherUsersRecord = VanyxUserSessionStore::sealText(
      kUid, mallory.toJson().dump(), std::string(storeKey.begin(), storeKey.end()), installationId0);
  // Only the version byte changes; the rest keeps the layout of the current form.
  Bytes olderForm = good;
  olderForm[4] = 1;  // the version byte
  struct Case {
    const char* name;
    Bytes file;
    // Changes the surroundings instead of the file, and runs after the file is written but before
    // the SDK starts. It is empty in cases that alter the bytes alone, and calling an empty
    // std::function would throw, so the loop tests it first.
    std::function<void()> alsoBeforeStart;
  } cases[] = {
      {"uid in the header", flip(10), {}},
      {"IV", flip(headerEnd + 3), {}},
      {"ciphertext", flip(good.size() - 40), {}},
      {"MAC", flip(good.size() - 1), {}},
      {"truncated", Bytes(good.begin(), good.end() - 7), {}},
      {"empty", Bytes(), {}},
      {"another installation", good,
       [] { VanyxSDKUserDefault::vanyxsdk_removeUserDefault(VanyxSmartSDK::kInstallationIdKey); }},
      {"another store key", good,
       [] { VanyxSmartSDK::sharedInstance().setValue("the host's own key", VanyxUserSessionStore::kStoreKeySetting); }},
      // The data directory copied to another machine: the keychain there holds other secrets.
      {"the data directory without its key directory", good,
       [this] { VanyxSDKPaths::setKeyDirectory(fixture.keyDir() / "elsewhere"); }},
      // A file whose MAC holds (made with the right key) but whose record names another user than its header.
      {"record of another user under this uid", otherUsersRecord, {}},
      {"the older form of the file", olderForm, {}},
  };
  // Read before the loop, because one case removes the id. Each round puts it back, or later cases
  // would be refused for a foreign installation and not for their own change.
  const std::string installationId = VanyxSmartSDK::sharedInstance().uuid();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.simulateRestart();
    VanyxSDKUserDefault::vanyxsdk_setUserDefault(installationId, VanyxSmartSDK::kInstallationIdKey);
    // Written anew in each round, since a start that refuses the file also deletes it.
    ASSERT_TRUE(vanyxsdk_writeFileAtomically(path, c.file));
    if (c.alsoBeforeStart) c.alsoBeforeStart();
    log.clear();
    fixture.startSdk();
    EXPECT_FALSE(user().isLogin());
    EXPECT_EQ(user().uid(), "");
    EXPECT_EQ(user().mbHost(), SdkFixture::kDefaultMqttHost);
    EXPECT_TRUE(VanyxCloudEnvironment::shared().sessionId().empty());
    EXPECT_FALSE(std::filesystem::exists(path));  // discarded, not kept half-read
    EXPECT_TRUE(log.names().empty());
  }

  // The untouched file under the same installation and key resumes.
  fixture.simulateRestart();
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(installationId, VanyxSmartSDK::kInstallationIdKey);
  // This resume would fail if the store key or the key directory of an earlier case were still in
  // force, so it also shows that the refusals above came from their own changes.
  ASSERT_TRUE(vanyxsdk_writeFileAtomically(path, good));
  fixture.startSdk();
  EXPECT_EQ(user().uid(), kUid);
}

TEST_F(SmartUserTest, ASessionKeyFromTheSettingsIsUsed) {
  // Set-up has already started the SDK, and the key has to be in the settings before the start
  // that will use it.
  fixture.simulateRestart();
  VanyxSmartSDK::sharedInstance().setValue("the host's own key", VanyxUserSessionStore::kStoreKeySetting);
  fixture.startSdk();
  ASSERT_EQ(signIn(), std::nullopt);
  const Bytes file = *vanyxsdk_readFile(VanyxUserSessionStore::filePath());
  const auto installationId = VanyxSmartSDK::sharedInstance().uuid();
  EXPECT_TRUE(VanyxUserSessionStore::open(file, "the host's own key", installationId).has_value());
  const Bytes secret = VanyxKeychain::shared()->secret(VanyxUserSessionStore::kStoreKeySecret);
  // The keychain's secret must not open the file: the host's key replaces it and is not merely
  // accepted beside it.
  EXPECT_FALSE(
      VanyxUserSessionStore::open(file, std::string(secret.begin(), secret.end()), installationId).has_value());
}

TEST_F(SmartUserTest, SignOutPostsLogoutAndLeavesNoStoredSession) {
  struct Case {
    const char* name;
    // Arranges how the cloud will treat the sign-out, after sign-in and after the log is cleared.
    // Empty means the cloud behaves normally.
    std::function<void(const std::string& sid)> cloudSide;
    bool succeeds;
    std::vector<std::string> posted;
  } cases[] = {
      {"live session", {}, true, {std::string(kNotificationLogout)}},
      // The cloud's answer to the sign-out is itself the session-invalid event.
      {"session the cloud already ended", [this](const std::string&) { world.endSessions(kUid); }, true,
       {std::string(VanyxSmartUserNotificationUserSessionInvalid), std::string(kNotificationLogout)}},
      {"cloud refuses", [this](const std::string&) {
         fixture.cloud().on(std::string(VanyxSmartUser::kLogoutApi), "1.0",
                            [](const CloudCall&) { return CloudReply::fail("SYSTEM_ERROR", "busy"); });
       }, false, {std::string(kNotificationLogout)}},
  };
  // The refusing case has to stay last, because the logout handler it installs is not taken out
  // again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(signIn(), std::nullopt);
    // Read now, since the sign-out clears the user and the cloud is asked about this session
    // afterwards.
    const std::string sid = user().sid();
    log.clear();
    if (c.cloudSide) c.cloudSide(sid);

    auto error = signOut();

    // A refusal is reported to the caller, yet the checks below are the same for it: the user is
    // signed out locally whatever the cloud answered.
    EXPECT_EQ(!error.has_value(), c.succeeds);
    EXPECT_FALSE(user().isLogin());
    EXPECT_EQ(world.isSessionLive(sid), !c.succeeds);  // a cloud that refused still holds it
    EXPECT_FALSE(storedSessionExists());
    EXPECT_TRUE(VanyxCloudEnvironment::shared().sessionId().empty());
    EXPECT_EQ(user().mbHost(), SdkFixture::kDefaultMqttHost);  // back to the region's hosts
    EXPECT_EQ(log.names(), c.posted);
    EXPECT_TRUE(log.allOnMain());
  }
  // Nobody signed in: nothing to tell anyone.
  log.clear();
  // The refusing logout handler is still installed, so success here means that no refusal from the
  // cloud reached the caller.
  EXPECT_EQ(signOut(), std::nullopt);
  EXPECT_TRUE(log.names().empty());
}

// Sign-out's closing on the SDK clock: the cloud hears of the sign-out once the take-backs under way have
// answered (a hold released), or once the bound passed for one that never answers; the user stays signed in
// until then, and the answer comes once.
class SmartUserClosingTest : public SmartUserTest {
 protected:
  // Made before the SDK starts; the cloud checks the requests' time against its own.
  ManualClock clock{std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now())};
};

TEST_F(SmartUserClosingTest, SignOutTellsTheCloudOnceTheTakeBacksAnsweredOrTheBoundPassed) {
  struct Case {
    const char* what;
    bool released;
  };
  const Case cases[] = {{"the take-back answers", true}, {"the take-back never answers", false}};
  const std::string logoutApi(VanyxSmartUser::kLogoutApi);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(signIn(), std::nullopt);
    // The cloud's call list grows over both rounds, so the test counts from here: 0 to 1 in the
    // first round, 1 to 2 in the second.
    const size_t logoutsBefore = fixture.cloud().callsTo(logoutApi).size();
    // Taken before loginOut, so that the sign-out finds a hold to wait for.
    auto hold = vanyxsdk_holdSignOut();
    // Shared with the callbacks, which may still run after a failed assertion has ended the test.
    auto answers = std::make_shared<std::atomic<int>>(0);
    user().loginOut([answers] { ++*answers; }, [answers](const VanyxError&) { ++*answers; });
    // Drains main first, so that an answer already queued there is counted and cannot pass for
    // silence.
    const auto waiting = [&] {
      testbed::drainMainQueue();
      return answers->load() == 0 && user().isLogin() && fixture.cloud().callsTo(logoutApi).size() == logoutsBefore;
    };
    EXPECT_TRUE(waiting());
    // Stops one second short of the bound. The two seconds added below for the hold that is not
    // released then end one second past it.
    clock.advance(kVanyxSessionClosingWait - std::chrono::seconds(1));
    EXPECT_TRUE(waiting()) << "the cloud heard of the sign-out before the bound";
    if (c.released) {
      hold->release();
    } else {
      clock.advance(std::chrono::seconds(2));
    }
    ASSERT_TRUE(testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return answers->load() != 0;
    }));
    EXPECT_EQ(fixture.cloud().callsTo(logoutApi).size(), logoutsBefore + 1);
    EXPECT_FALSE(user().isLogin());
    // Letting go of the hold after the answer must not bring a second one, hence the further drain
    // and the exact count of 1.
    hold.reset();
    testbed::drainMainQueue();
    EXPECT_EQ(answers->load(), 1);
  }
}

class SessionInvalidHandler : public VanyxSmartSDKEventHandler {
 public:
  // A promise can be set once and a second set_value throws, so a handler serves one event and
  // each round makes its own.
  void didReceivedSessionInvalidEvent() override { called.set_value(); }
  std::promise<void> called;
};

TEST_F(SmartUserTest, AnInvalidSessionSignsTheUserOutInOrder) {
  // An API of the test world that checks the session as every user API of the cloud does.
  fixture.cloud().on("vanyx.m.test.homes", "1.0", [this](const CloudCall& call) {
    // at() throws for a missing key, so a call without a sid is looked up as the empty string.
    return world.isSessionLive(call.query.count("sid") ? call.query.at("sid") : "") ? CloudReply::ok(Value::array())
                                                                                    : CloudReply::fail("USER_SESSION_INVALID");
  });
  fixture.cloud().on("vanyx.m.test.lost", "1.0", [](const CloudCall&) { return CloudReply::fail("USER_SESSION_LOSS"); });
  for (const char* api : {"vanyx.m.test.homes", "vanyx.m.test.lost"}) {
    SCOPED_TRACE(api);
    auto handler = std::make_shared<SessionInvalidHandler>();
    VanyxSmartSDK::sharedInstance().setEventHandler(handler);
    ASSERT_EQ(signIn(), std::nullopt);
    // Ends the session in the cloud alone; the SDK still takes the user for signed in until its
    // next call is answered.
    world.endSessions(kUid);
    log.clear();

    std::promise<std::optional<VanyxError>> outcome;
    VanyxSmartRequest request;
    request.requestWithApiName(
        api, nullptr, "1.0", [&](const Value&) { outcome.set_value(std::nullopt); },
        [&](const VanyxError& error) { outcome.set_value(error); });
    auto error = wait(outcome);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->code == VanyxErrorCodeUserSessionInvalid || error->code == VanyxErrorCodeUserSessionLoss);

    // The event need not have arrived when the request's error does, so it is waited for before
    // the user's state is checked.
    EXPECT_EQ(handler->called.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Nobody called loginOut here: the failed request alone must bring both notifications, the
    // invalid session first and the logout second.
    EXPECT_EQ(log.names(), (std::vector<std::string>{std::string(VanyxSmartUserNotificationUserSessionInvalid),
                                                     std::string(kNotificationLogout)}));
    EXPECT_TRUE(log.allOnMain());
    EXPECT_FALSE(user().isLogin());
    EXPECT_FALSE(storedSessionExists());
    EXPECT_TRUE(VanyxCloudEnvironment::shared().sessionId().empty());
  }
}

TEST_F(SmartUserTest, SigningInAsAnotherUserFirstSignsTheFirstOneOut) {
  testbed::WorldUsers::User bob;
  bob.email = "bob@example.org";
  bob.password = "bob's password";
  bob.uid = "eu1600000000000bobuid";
  world.addUser(bob);
  ASSERT_EQ(signIn(), std::nullopt);
  log.clear();
  ASSERT_EQ(signIn(bob.email, "bob's password"), std::nullopt);
  EXPECT_EQ(user().uid(), bob.uid);
  // The order matters to observers: the first user's logout arrives before the second user's
  // login, so the two sessions do not overlap for them.
  EXPECT_EQ(log.names(), (std::vector<std::string>{std::string(kNotificationLogout), std::string(kNotificationLoginSuccess)}));
  // Only the new user's session is stored.
  fixture.simulateRestart();
  fixture.startSdk();
  EXPECT_EQ(user().uid(), bob.uid);
}

}  // namespace
}  // namespace vanyx
