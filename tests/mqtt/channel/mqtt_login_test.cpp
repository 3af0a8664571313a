// The MQTT login end to end: a user signs in on the test cloud, the account layer hands the login inputs to
// the device-core entry, the login configuration builds the legacy credentials and the shared channel
// connects to the real broker; signing out stops it all.
#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "account/channel_reg_entry.h"
#include "channel_test_support.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/smart_core.h"
#include "cloud_api/smart_httpdns.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_config.h"
#include "mqtt/channel/reconnect_timer.h"
#include "platform/mqtt/mqtt_error.h"
#include "sdk/module_router.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

using namespace channeltest;

class MqttLoginTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    broker = startSdkWithUserBroker();
  }
  void TearDown() override { stopUserBrokerDns(); }

  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }

  // Signs in and starts the MQTT login. The sign-in starts it at once (through the device message service),
  // before the broker knows the new session's credentials: that attempt is refused, which also degrades the
  // resolved address. Once the broker accepts the credentials the login is started again, as the account
  // layer does when asked.
  void signInAndStartMqtt() {
    channel().addDelegate(delegate);
    const size_t before = reportCount();
    ASSERT_FALSE(signIn());
    ASSERT_TRUE(delegate->waitFor([&](RecordingDelegate& d) { return d.states.size() > before; }));
    auto refused = delegate->locked([&](RecordingDelegate& d) { return d.states[before]; });
    EXPECT_EQ(refused.state, 5);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, kMqttErrorDomain);
    testbed::drainMainQueue();
    EXPECT_EQ(delegate->locked([](RecordingDelegate& d) { return d.degraded.back(); }), kUserMqttHost);
    EXPECT_FALSE(VanyxSmartHTTPDNS::sharedInstance().getIpWithHost(kUserMqttHost));

    letSessionIntoBroker(*broker);
  }

  size_t reportCount() { return delegate->locked([](RecordingDelegate& d) { return d.states.size(); }); }

  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(MqttLoginTest, SignInConnectsWithTheLegacyCredentialsToTheResolvedAddressAndSignOutStopsEverything) {
  signInAndStartMqtt();
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  auto config = channel().mqttConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->clientId.rfind("iOS_" + VanyxSmartSDK::sharedInstance().uuid() + "_", 0), 0u);
  EXPECT_EQ(config->mbHost, kUserMqttHost);
  EXPECT_EQ(config->mbIp, "127.0.0.1");
  EXPECT_EQ(channel().mqttSession()->transport()->host(), "127.0.0.1");
  EXPECT_EQ(config->port, broker->port());

  // Sign-out: the device message service closes the login configuration.
  const size_t reports = reportCount();
  ASSERT_FALSE(signOut());
  ASSERT_TRUE(testbed::waitUntil([] { return channel().connectState() == 4; }));
  channel().internalQueue()->sync([] {});
  EXPECT_FALSE(channel().mqttConfig());
  EXPECT_FALSE(VanyxSmartMQTTConfig::sharedInstance().configuration());
  EXPECT_FALSE(channel().reconnectTimer()->isScheduled());
  EXPECT_FALSE(channel().isPingWatchdogArmed());
  auto last = channel().mqttSession();
  broker->kill();
  channel().reconnect();
  channel().internalQueue()->sync([] {});
  testbed::drainMainQueue();
  EXPECT_EQ(channel().mqttSession(), last);
  EXPECT_EQ(reportCount(), reports);
}

TEST_F(MqttLoginTest, ASignInRightAfterASignOutEndsConnected) {
  signInAndStartMqtt();
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  ASSERT_FALSE(signOut());
  // The sign-out's close runs on the channel's queue and lets every delegate go; listeners join again after
  // the next sign-in.
  testbed::drainMainQueue();
  channel().internalQueue()->sync([] {});
  EXPECT_EQ(channel().connectState(), 4);
  delegate = std::make_shared<RecordingDelegate>();
  signInAndStartMqtt();
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  channel().internalQueue()->sync([] {});
  testbed::drainMainQueue();
  EXPECT_TRUE(channel().isConnected());
  ASSERT_TRUE(channel().mqttConfig());
  EXPECT_EQ(VanyxSmartMQTTConfig::sharedInstance().configuration()->token, user().record()->sid);
}

}  // namespace
}  // namespace vanyx
