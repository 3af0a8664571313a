// Home and room objects of an ended session, and a home id the user has no home of, against the test cloud:
// the held objects fail every call with 1530 and make no cloud call, in the next session too; a build of an
// unknown home fails with 1520 instead of handing over no home.
#include <gtest/gtest.h>

#include "foundation/error_table.h"
#include "home/api/smart_room.h"
#include "home_cloud_fixture.h"
#include "sdk/session_end.h"

namespace vanyx::hometest {
namespace {

// Turns sign-out and sign-in into blocking steps, so a test can take objects in one session and
// use them in the next.
class HomeSessionEndTest : public HomeCloudTest {
 protected:
  // Both handlers fulfil the one promise, so a failed sign-out ends the wait as well. The test has
  // to check for itself that the session ended. The wait also keeps the local promise alive until
  // a handler has run.
  void signOut() {
    std::promise<void> done;
    VanyxSmartUser::sharedInstance().loginOut([&] { done.set_value(); }, [&](const VanyxError&) { done.set_value(); });
    done.get_future().wait();
    settle();
  }
  void signInAgain() {
    std::promise<bool> signedIn;
    VanyxSmartUser::sharedInstance().loginByEmail("49", "carol@example.org", "pw", [&] { signedIn.set_value(true); },
                                                  [&](const VanyxError&) { signedIn.set_value(false); });
    // An ASSERT in a helper leaves only the helper. The test is marked failed, but its body goes
    // on after the call.
    ASSERT_TRUE(signedIn.get_future().get());
    settle();
  }
};

TEST_F(HomeSessionEndTest, AnUnknownHomeFailsWithNotExistsAndAKnownOneHandsOverItsRecord) {
  using Read = void (VanyxSmartHome::*)(VanyxSmartHome::HomeModelSuccess, VanyxFailureError);
  // Both reads share one signature, so pointers to members let the same checks run on each.
  const std::pair<const char*, Read> reads[] = {{"data", &VanyxSmartHome::getHomeDataWithSuccess},
                                                {"detail", &VanyxSmartHome::getHomeDetailWithSuccess}};
  for (const auto& [what, read] : reads) {
    SCOPED_TRACE(what);
    VanyxHomeModelPtr handed;
    // The init capture makes a plain copy of read, because a structured binding cannot be captured
    // portably. The test keeps no pointer to the home, so the answer has to arrive without the
    // caller holding the object.
    auto unknown = run([&, read = read](auto ok, auto fail) {
      (VanyxSmartHome::homeWithHomeId(999999).get()->*read)([ok, &handed](const VanyxHomeModelPtr& m) {
        handed = m;
        ok();
      }, fail);
    });
    ASSERT_FALSE(unknown.succeeded);
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->domain, kVanyxErrorDomain);
    EXPECT_EQ(unknown.error->code, VanyxErrorCodeNotExists);
    // The message has to name the id that was asked for, so a caller with several homes can tell
    // which one failed.
    EXPECT_NE(unknown.error->message.find("999999"), std::string::npos);

    // The same read on a home the user has shows that the failure above comes from the id and not
    // from the read.
    auto known = run([&, read = read](auto ok, auto fail) {
      (VanyxSmartHome::homeWithHomeId(kCloudHome).get()->*read)([ok, &handed](const VanyxHomeModelPtr& m) {
        handed = m;
        ok();
      }, fail);
    });
    EXPECT_TRUE(known.succeeded);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->homeId(), kCloudHome);
  }
}

TEST_F(HomeSessionEndTest, HeldHomeAndRoomObjectsFailEveryCallWithSignedOutAndCallNoCloud) {
  auto room = VanyxSmartRoom::roomWithRoomId(kKitchen, kCloudHome);
  ASSERT_TRUE(room);
  // Checked before the sign-out too, so that the true below can only come from the session ending.
  EXPECT_FALSE(home->sessionEnded());
  signOut();
  EXPECT_TRUE(home->sessionEnded());
  EXPECT_TRUE(room->sessionEnded());
  signInAgain();  // the next session: the old objects stay out of it
  // Forgets the calls recorded so far, so the list checked after the loop holds only what the held
  // objects caused.
  fixture.cloud().clearCalls();

  using Call = std::function<void(VanyxSuccessHandler, VanyxFailureError)>;
  // The success handlers differ in type. Where a call hands over a value, a small lambda drops it,
  // so every entry fits the one Call type.
  const std::pair<const char*, Call> cases[] = {
      {"home data", [&](auto ok, auto fail) { home->getHomeDataWithSuccess([ok](const VanyxHomeModelPtr&) { ok(); }, fail); }},
      {"room list", [&](auto ok, auto fail) { home->getRoomListWithSuccess(ok, fail); }},
      {"add room", [&](auto ok, auto fail) { home->addHomeRoomWithName("Attic", ok, fail); }},
      {"remove room", [&](auto ok, auto fail) { home->removeHomeRoomWithRoomId(kHall, ok, fail); }},
      {"rename home", [&](auto ok, auto fail) { home->updateHomeInfoWithName("Old flat", std::nullopt, 0, 0, ok, fail); }},
      {"dismiss home", [&](auto ok, auto fail) { home->dismissHomeWithSuccess(ok, fail); }},
      {"members", [&](auto ok, auto fail) { home->getHomeMemberListWithSuccess([ok](const auto&) { ok(); }, fail); }},
      {"sort", [&](auto ok, auto fail) { home->sortDeviceOrGroupWithOrderList(Value::array(), ok, fail); }},
      {"weather", [&](auto ok, auto fail) { home->getHomeWeatherSketchWithSuccess([ok](const auto&) { ok(); }, fail); }},
      {"rename room", [&](auto ok, auto fail) { room->updateRoomName("Pantry", ok, fail); }},
      {"room device", [&](auto ok, auto fail) { room->addDeviceWithDeviceId("light2", ok, fail); }},
      {"room group", [&](auto ok, auto fail) { room->removeGroupWithGroupId("9001", ok, fail); }},
      {"room batch", [&](auto ok, auto fail) { room->saveBatchRoomRelationWithDeviceGroupList({"light1"}, ok, fail); }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    auto outcome = run(call);
    EXPECT_FALSE(outcome.succeeded);
    // Stops before the error is read, since an empty optional must not be dereferenced.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kVanyxErrorDomain);
    EXPECT_EQ(outcome.error->code, VanyxErrorCodeSignedOut);
  }
  // Checked once after the whole table. Signing in again must not revive the old objects, even
  // though there is a valid session by now.
  EXPECT_TRUE(fixture.cloud().calls().empty());
  EXPECT_TRUE(delegate->take().empty());

  // Objects of the new session work.
  EXPECT_TRUE(succeeds([&](auto ok, auto fail) { VanyxSmartHome::homeWithHomeId(kCloudHome)->getRoomListWithSuccess(ok, fail); }));
  // Shows that the recorder does see calls, so the empty list above means something.
  EXPECT_FALSE(fixture.cloud().calls().empty());
}

}  // namespace
}  // namespace vanyx::hometest
