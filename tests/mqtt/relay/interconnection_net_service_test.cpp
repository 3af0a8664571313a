/*
 * Drives the relay facade through registration, app lifecycle calls, publishing and dps parsing,
 * with no broker involved. The facade reaches the channel singleton through an entry it gets from
 * the module router, so the tests check both the facade's answers and the configuration that
 * arrives in the channel. That configuration is read inside a block run with sync on the main
 * queue, behind the work the facade's calls have queued there. One test takes the entry away from
 * the router to see how the facade copes, then puts it back.
 */
#include "mqtt/relay/interconnection_net_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "mqtt/relay/qel_net_channel.h"
#include "mqtt/relay/qel_net_reg_entry.h"
#include "sdk/module_registry.h"
#include "sdk/module_router.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class InterconnectionNetServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_resetAllSingletons();
    VanyxSmartQelNetRegEntry::registerWithRouter();
  }
  void TearDown() override {
    vanyxsdk_resetAllSingletons();
    // A test may have replaced the router's registration with one that answers null, so the real
    // entry is put back for whatever runs next in this process.
    VanyxSmartQelNetRegEntry::registerWithRouter();
  }
  VanyxInterconnectionNetService& relay() { return VanyxInterconnectionNetService::sharedInstance(); }
};

TEST_F(InterconnectionNetServiceTest, RegistrationRefusesUnsafeIdsAndShortKeys) {
  struct Case {
    const char* meshId;
    const char* key;
    bool accepted;
  } cases[] = {
      {"mesh/other", "0123456789abcdef", false},
      {"mesh+", "0123456789abcdef", false},
      {"", "0123456789abcdef", false},
      {"mesh1", "0123456789abcde", false},  // 15 bytes
      {"mesh1", "0123456789abcdef", true},
  };
  // Ids containing "/" or "+", which have a special meaning in MQTT topics, are refused, as is an
  // empty id. A key of 15 bytes is refused and one of 16 accepted. The accepted case has to stay
  // last: enabled() is checked after every case, and a relay already on would blur the result of a
  // later refusal.
  for (const auto& c : cases) {
    EXPECT_EQ(relay().registerQelNetServiceWithMeshId(c.meshId, c.key, "iOS_me"), c.accepted) << c.meshId;
    EXPECT_EQ(relay().enabled(), c.accepted) << c.meshId;
  }
  mainQueue()->sync([] { EXPECT_EQ(VanyxSmartQelNetChannel::sharedInstance().config()->qelId, "mesh1"); });

  relay().unRegisterQelNetService();
  EXPECT_FALSE(relay().enabled());
  mainQueue()->sync([] { EXPECT_FALSE(VanyxSmartQelNetChannel::sharedInstance().config()); });
  relay().didBecomeActive();  // the values are kept: registers again
  EXPECT_TRUE(relay().enabled());

  relay().logoutAction();  // forgets the values
  // The same call turned the relay back on above, while the values were still kept; after the
  // logout it must not.
  relay().didBecomeActive();
  relay().reachabilityChanged();
  EXPECT_FALSE(relay().enabled());
}

TEST_F(InterconnectionNetServiceTest, WithoutTheRelayEntryNothingIsCalledAndTheGapIsLogged) {
  // The router answers no entry for the relay protocol.
  VanyxSmartModuleRouter::router().registerClass(kVanyxSmartQelNetRegEntryProtocol, [] { return nullptr; });
  // Log lines are posted as notifications while this is on, which is how the observer below gets
  // to see them.
  VanyxLogSettings::setForwardingEnabled(true);
  std::mutex mutex;
  std::vector<std::string> lines;
  // The token is declared after the mutex and the list, so it is destroyed before them and the
  // callback never outlives what it captures.
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxSmartLogNotification), [&](const Notification& n) {
        std::lock_guard lock(mutex);
        lines.push_back(n.userInfo.value("message", ""));
      });

  EXPECT_FALSE(relay().registerQelNetServiceWithMeshId("mesh1", "0123456789abcdef", "iOS_me"));
  EXPECT_FALSE(relay().enabled());
  EXPECT_FALSE(relay().entry());
  EXPECT_EQ(relay().getCurrentVersion(), 0);
  relay().enterBackground();  // schedules no close
  mainQueue()->sync([] { EXPECT_FALSE(VanyxSmartQelNetChannel::sharedInstance().config()); });
  // Forwarded lines may still be waiting on the main queue, so they are let through before
  // forwarding stops and the list is read.
  testbed::drainMainQueue();
  VanyxLogSettings::setForwardingEnabled(false);
  {
    // The inner scope gives the mutex back before the test goes on, because the observer is still
    // registered and takes the same one.
    std::lock_guard lock(mutex);
    for (const char* expected : {
             "Not impl 'VanyxSmartQelNetRegEntry' - 'registQelNetWithQelId:qelKey:clientId:delegate:'",
             "Not impl 'VanyxSmartQelNetRegEntry' - 'getCurrentVersion'",
             "Not impl 'VanyxSmartQelNetRegEntry' - 'closeCloudService'"}) {
      // Compares whole lines, so a changed log text fails here; their order and any extra lines do
      // not matter.
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "[qel] will close in 10s"), lines.end());
  }

  // Once the router has the entry, the facade asks again, keeps it and reaches the channel through it.
  VanyxSmartQelNetRegEntry::registerWithRouter();
  EXPECT_TRUE(relay().registerQelNetServiceWithMeshId("mesh1", "0123456789abcdef", "iOS_me"));
  auto kept = relay().entry();
  ASSERT_TRUE(kept);
  EXPECT_EQ(relay().entry(), kept);
  EXPECT_TRUE(kept->moduleEntry());
  mainQueue()->sync([] { EXPECT_EQ(VanyxSmartQelNetChannel::sharedInstance().config()->clientId, "iOS_me"); });

  // Each lookup makes a new entry; releasing one closes the channel's sides.
  auto other = VanyxSmartModuleRouter::router().entryForProtocol(kVanyxSmartQelNetRegEntryProtocol);
  EXPECT_NE(other, kept);
  // The channel is shared by the entries: letting go of this one clears the configuration although
  // the facade's own entry is still held.
  other.reset();
  mainQueue()->sync([] { EXPECT_FALSE(VanyxSmartQelNetChannel::sharedInstance().config()); });
}

TEST_F(InterconnectionNetServiceTest, PublishingWithTheRelayOffFailsAtOnce) {
  std::optional<VanyxError> error;
  // The callbacks capture by reference and the error is checked with no wait in between, so the
  // failure has to be reported before this call returns.
  relay().publishMessageWithDevId("d1", {{"1", true}}, true, [] { ADD_FAILURE(); },
                                  [&](const VanyxError& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1501);
}

// An object passes through, and text is parsed but kept only if it holds an object. "[1]" and
// "null" are valid JSON of another type, "{bad" does not parse, and a number or a null value is
// neither object nor text, so all of these give an empty object.
TEST_F(InterconnectionNetServiceTest, DpsAsObjectOrText) {
  struct Case {
    Value in;
    Value out;
  } cases[] = {
      {Value{{"1", true}}, Value{{"1", true}}},
      {Value("{\"1\":true}"), Value{{"1", true}}},
      {Value("[1]"), Value::object()},
      {Value("null"), Value::object()},
      {Value("{bad"), Value::object()},
      {Value(3), Value::object()},
      {Value(), Value::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(VanyxInterconnectionNetService::dpsFormaterWithString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vanyx
