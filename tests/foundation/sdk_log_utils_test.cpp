/*
 * Sends log events through VanyxSDKLogUtils and compares the notifications they turn into. The
 * fixture's observer collects those whose name starts with VanyxSmartAPM, and drain() runs the
 * main queue before handing them over, so a test posts first, drains once and then checks by
 * position. The list of important types is static state shared between tests, so it is emptied
 * after each fixture test. The identifier test needs no observer and works under a manual clock.
 */
#include "foundation/sdk_log_utils.h"

#include <gtest/gtest.h>

#include <any>
#include <cctype>

#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class SDKLogUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token = NotificationCenter::defaultCenter().addObserver("", [this](const Notification& n) {
      // rfind with position 0 can match at the start alone, so this is a prefix test.
      if (n.name.rfind("VanyxSmartAPM", 0) == 0) seen.push_back(n);
    });
  }
  void TearDown() override { VanyxSDKLogUtils::setImportantEventTypes({}); }
  std::vector<Notification> drain() {
    testbed::drainMainQueue();
    // Leaves seen empty, so a second drain returns just what arrived since.
    return std::exchange(seen, {});
  }
  std::vector<Notification> seen;
  ObserverToken token;
};

TEST_F(SDKLogUtilsTest, PlainEventsAndTheImportantList) {
  VanyxSDKLogUtils::vanyxsdk_eventWithType("t1", {{"a", 1}});
  VanyxSDKLogUtils::vanyxsdk_eventWithType("t1", nullptr);
  // Set before the drain, yet n[0] and n[1] are still expected under the plain name: the list
  // counts when an event is logged.
  VanyxSDKLogUtils::setImportantEventTypes({"t1"});
  VanyxSDKLogUtils::vanyxsdk_eventWithType("t1", {{"a", 1}});
  // t1 is on the list here too, but attributes that are no dictionary lead to the plain name.
  VanyxSDKLogUtils::vanyxsdk_eventWithType("t1", "not a dictionary");
  auto n = drain();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].name, "VanyxSmartAPMEventNotification");
  EXPECT_EQ(n[0].userInfo, (Value{{"event", "t1"}, {"attributes", {{"a", 1}}}}));
  EXPECT_TRUE(n[0].object.is_null());
  EXPECT_EQ(n[1].userInfo, (Value{{"event", "t1"}}));  // no attributes given: none posted
  EXPECT_EQ(n[2].name, "VanyxSmartAPMEventNotification_2");
  EXPECT_EQ(n[3].name, "VanyxSmartAPMEventNotification");
}

TEST_F(SDKLogUtilsTest, IdentifiedLimitedAndTrackedEvents) {
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeIdentify("t2", {{"b", 2}}, "name", 20,
                                                   [](const Value& collected) { return Value{{"n", collected.size()}}; });
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeIdentifier("t3", {{"c", 3}}, "eid-1-abcd");
  // "bogus" posts nothing, hence 2 + 3 = 5 notifications.
  for (auto type : {"begin", "track", "end", "bogus"}) {
    VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos("t4", {{"d", 4}}, {{"step", "s"}}, type, "link");
  }
  auto n = drain();
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0].name, "VanyxSmartAPMEventNotification");
  EXPECT_EQ(n[0].userInfo, (Value{{"event", "t2"}, {"attributes", {{"b", 2}}}, {"eventId", "name"}, {"limit", 20}}));
  // The handler is a callable, not a Value, so it travels in userInfoObjects as a std::any.
  auto handler = std::any_cast<VanyxSDKEventHandler>(n[0].userInfoObjects.at("handler"));
  EXPECT_EQ(handler(Value::array({1, 2})), (Value{{"n", 2}}));
  EXPECT_EQ(n[1].userInfo, (Value{{"event", "t3"}, {"attributes", {{"c", 3}}}, {"eventId", "eid-1-abcd"}}));
  const char* names[] = {"VanyxSmartAPMBeginEventNotification", "VanyxSmartAPMTrackEventNotification",
                         "VanyxSmartAPMEndEventNotification"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(n[2 + i].name, names[i]);
    EXPECT_EQ(n[2 + i].userInfo,
              (Value{{"event", "t4"}, {"attributes", {{"d", 4}}}, {"infos", {{"step", "s"}}}, {"identifier", "link"}}));
  }
}

TEST(SDKLogUtilsIdTest, EventIdentifierHasSecondsAndFourRandomCharacters) {
  // At 900 ms past the second, rounding up would give 1767225601; the identifier must cut the
  // fraction off.
  ManualClock clock(WallTime(std::chrono::seconds(1'767'225'600)) + std::chrono::milliseconds(900));
  auto id = VanyxSDKLogUtils::vanyxsdk_eventIdentifiter();
  // 15 characters of prefix plus 4 make 19; asserted first because the substr calls rely on it.
  ASSERT_EQ(id.size(), std::string("eid-1767225600-").size() + 4) << id;
  EXPECT_EQ(id.substr(0, 15), "eid-1767225600-");
  for (char c : id.substr(15)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  EXPECT_NE(VanyxSDKLogUtils::vanyxsdk_eventIdentifiter(), VanyxSDKLogUtils::vanyxsdk_eventIdentifiter());
}

}  // namespace
}  // namespace vanyx
