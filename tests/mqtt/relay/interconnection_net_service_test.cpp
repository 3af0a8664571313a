#include "mqtt/relay/interconnection_net_service.h"

#include <gtest/gtest.h>

#include "foundation/dispatch.h"
#include "mqtt/relay/qel_net_channel.h"
#include "sdk/module_registry.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class InterconnectionNetServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { vanyxsdk_resetAllSingletons(); }
  void TearDown() override { vanyxsdk_resetAllSingletons(); }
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
  relay().didBecomeActive();
  relay().reachabilityChanged();
  EXPECT_FALSE(relay().enabled());
}

TEST_F(InterconnectionNetServiceTest, PublishingWithTheRelayOffFailsAtOnce) {
  std::optional<VanyxError> error;
  relay().publishMessageWithDevId("d1", {{"1", true}}, true, [] { ADD_FAILURE(); },
                                  [&](const VanyxError& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1501);
}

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
