// Signing in again and again against one test cloud, as a host that is started many times against the same
// world does: every sign-in succeeds, each with its own live session, and the cloud lets each new session's
// MQTT login into its broker before it answers (as the demo world does).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "account_test_support.h"
#include "cloud_api/smart_core.h"
#include "mqtt/channel/mqtt_channel.h"

namespace vanyx {
namespace {

class RepeatedSignInTest : public AccountTest {};

TEST_F(RepeatedSignInTest, TwentySignInsInARowAgainstOneCloudAllSucceed) {
  auto broker = startSdkWithUserBroker();
  letEverySessionIntoBroker(*broker);
  auto& channel = VanyxSmartMQTTChannel::sharedInstance();
  std::set<std::string> sids;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(signIn(), std::nullopt);
    EXPECT_TRUE(world.isSessionLive(user().sid()));
    sids.insert(user().sid());
    EXPECT_TRUE(testbed::waitUntil([&] { return channel.isConnected(); }, std::chrono::seconds(20)));
    ASSERT_EQ(signOut(), std::nullopt);
  }
  EXPECT_EQ(sids.size(), 20u);
  stopUserBrokerDns();
}

}  // namespace
}  // namespace vanyx
