// The channel's timers on the manual clock: the reconnect back-off, the ping watchdog, and recovery from a
// broker that went away. The broker is real; only the SDK's time is driven by the test.
#include <gtest/gtest.h>

#include "channel_test_support.h"
#include "foundation/clock.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_concurrent_transport.h"
#include "mqtt/channel/mqtt_event_util.h"
#include "mqtt/channel/mqtt_tcp_ssl_transport.h"
#include "mqtt/channel/reconnect_timer.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "platform/system/app_lifecycle.h"
#include "sdk/module_registry.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using namespace channeltest;
using testbed::TestBroker;

class ChannelTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_resetAllSingletons();
    testbed::BrokerOptions options;
    options.users = {{"app", "app-secret"}};
    broker = std::make_unique<TestBroker>(options);
    channel->setUseSystemTrustStore(false);
    channel->setTrustedCertificateFiles({broker->caCertPath()});
    channel->addDelegate(delegate);
  }
  void TearDown() override {
    channel->close();
    AppLifecycle::shared().resetForTesting();
    broker.reset();
    vanyxsdk_resetAllSingletons();
  }

  std::shared_ptr<VanyxSmartMQTTConfigModel> model() { return channeltest::brokerLogin("iOS_timing", broker->port()); }

  size_t stateCount() { return delegate->locked([](RecordingDelegate& d) { return d.states.size(); }); }
  int lastState() { return delegate->locked([](RecordingDelegate& d) { return d.states.back().state; }); }

  // Waits for the attempt under way to be reported and the back-off to be armed again.
  void waitForFailedAttempt(size_t reports) {
    ASSERT_TRUE(delegate->waitFor([&](RecordingDelegate& d) { return d.states.size() >= reports; }));
    ASSERT_TRUE(testbed::waitUntil([&] { return channel->reconnectTimer()->isScheduled(); }));
  }

  ManualClock clock{std::chrono::system_clock::now()};
  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<VanyxSmartMQTTChannel> channel = VanyxSmartMQTTChannel::create();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(ChannelTimingTest, FailedAttemptsBackOffDoublingToFortyEightSecondsAndAConnectionResetsIt) {
  broker->stop();  // the port refuses connections
  channel->startConnectToHostWithMqttConfig(model());
  waitForFailedAttempt(1);
  size_t reports = 1;
  for (double wait : {3.0, 6.0, 12.0, 24.0, 48.0, 48.0}) {
    SCOPED_TRACE(wait);
    clock.advance(secondsToDuration(wait) - std::chrono::milliseconds(1));
    testbed::drainMainQueue();
    channel->internalQueue()->sync([] {});
    EXPECT_EQ(stateCount(), reports) << "an attempt before the back-off ran out";
    clock.advance(std::chrono::milliseconds(1));
    waitForFailedAttempt(++reports);
    EXPECT_EQ(lastState(), 5);
  }

  // The broker is back: the next attempt connects, and a later loss starts the back-off at 3 s again.
  broker->restart();
  clock.advance(std::chrono::seconds(48));
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  broker->stop();
  waitForFailedAttempt(reports + 2);
  EXPECT_EQ(channel->reconnectTimer()->currentRetryInterval(), 3.0);
  broker->restart();
  clock.advance(std::chrono::seconds(3));
  EXPECT_TRUE(delegate->waitForState(2, 2)) << broker->log();
}

TEST_F(ChannelTimingTest, APingWithoutAnswerFor140SecondsOpensANewSession) {
  channel->setKeepAliveInterval(150);  // the client's own keep-alive gives up only after 300 s
  channel->startConnectToHostWithMqttConfig(model());
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  auto first = channel->mqttSession();

  // An answered ping disarms the watchdog.
  clock.advance(std::chrono::seconds(150));
  EXPECT_TRUE(testbed::waitUntil([&] { return !channel->isPingWatchdogArmed(); }));
  EXPECT_EQ(channel->mqttSession(), first);

  // A broker that stops answering: at 139 s the watchdog still waits, at 140 s a new session is opened.
  const size_t armedBefore = TimerService::shared().armedCount();
  broker->pause();
  clock.advance(std::chrono::seconds(150));
  ASSERT_TRUE(testbed::waitUntil([&] { return channel->isPingWatchdogArmed(); }));
  // The PINGREQ has left the socket (its write time-out is cancelled) before the clock jumps ahead.
  ASSERT_TRUE(testbed::waitUntil([&] { return TimerService::shared().armedCount() == armedBefore + 1; }));
  clock.advance(std::chrono::seconds(139));
  testbed::drainMainQueue();
  EXPECT_EQ(channel->mqttSession(), first);
  clock.advance(std::chrono::seconds(1));
  testbed::drainMainQueue();
  EXPECT_NE(channel->mqttSession(), first);
  broker->resume();
  EXPECT_TRUE(delegate->waitForState(2, 2)) << broker->log();
  EXPECT_TRUE(channel->isConnected());
  EXPECT_FALSE(channel->isPingWatchdogArmed());
}

TEST_F(ChannelTimingTest, AKilledAndRestartedBrokerIsReconnectedAfterTheBackOff) {
  channel->startConnectToHostWithMqttConfig(model());
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  broker->kill();
  waitForFailedAttempt(2);
  const int lost = lastState();
  EXPECT_TRUE(lost == 4 || lost == 5) << lost;  // closed by the broker, or a reset connection
  broker->restart();
  clock.advance(std::chrono::seconds(3));
  EXPECT_TRUE(delegate->waitForState(2, 2)) << broker->log();
  EXPECT_TRUE(channel->isConnected());
}

TEST_F(ChannelTimingTest, CloseStopsTheTimersAndNothingReconnectsAfterwards) {
  channel->startConnectToHostWithMqttConfig(model());
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  broker->stop();
  waitForFailedAttempt(2);
  auto last = channel->mqttSession();
  channel->close();
  EXPECT_FALSE(channel->reconnectTimer()->isScheduled());
  EXPECT_FALSE(channel->mqttConfig());
  broker->restart();
  clock.advance(std::chrono::seconds(600));
  testbed::drainMainQueue();
  EXPECT_EQ(channel->mqttSession(), last);
  channel->reconnect();  // asked by another component: nothing to connect with
  testbed::drainMainQueue();
  channel->internalQueue()->sync([] {});
  testbed::drainMainQueue();
  EXPECT_EQ(channel->mqttSession(), last);
  EXPECT_EQ(stateCount(), 2u);
}

// Offers a model of its own before each reconnect.
class RefreshingDelegate : public RecordingDelegate {
 public:
  std::shared_ptr<VanyxSmartMQTTConfigModel> mqttChannelWillReconnectAndChangeConfig(VanyxSmartMQTTChannel&) override {
    std::lock_guard lock(mutex);
    ++asked;
    return next;
  }
  std::mutex mutex;
  std::shared_ptr<VanyxSmartMQTTConfigModel> next;
  int asked = 0;
};

TEST_F(ChannelTimingTest, AReconnectTakesADelegatesModelOnlyWhenItIsComplete) {
  auto refresher = std::make_shared<RefreshingDelegate>();
  channel->addDelegate(refresher);
  broker->stop();
  auto original = model();
  channel->startConnectToHostWithMqttConfig(original);
  waitForFailedAttempt(1);
  EXPECT_EQ(channel->mqttConfig(), original);  // the model itself is kept, not a copy

  auto incomplete = model();
  incomplete->password.clear();
  {
    std::lock_guard lock(refresher->mutex);
    refresher->next = incomplete;
  }
  clock.advance(std::chrono::seconds(3));
  waitForFailedAttempt(2);
  EXPECT_EQ(channel->mqttConfig(), original);

  auto fresh = model();
  fresh->clientId = "iOS_fresh";
  fresh->quicEnabled = true;
  {
    std::lock_guard lock(refresher->mutex);
    refresher->next = fresh;
  }
  clock.advance(std::chrono::seconds(6));
  waitForFailedAttempt(3);
  auto used = channel->mqttConfig();
  ASSERT_TRUE(used);
  EXPECT_NE(used, fresh);  // a copy
  EXPECT_EQ(used->clientId, "iOS_fresh");
  EXPECT_FALSE(used->quicEnabled);
  std::lock_guard lock(refresher->mutex);
  EXPECT_EQ(refresher->asked, 2);
}

TEST_F(ChannelTimingTest, LateAcknowledgementsAreReportedWhenTheirEventsAreSwitchedOn) {
  std::mutex mutex;
  std::vector<Value> acks;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kVanyxSmartAPMEventNotification), [&](const Notification& n) {
        if (n.userInfo.value("event", "") != kVanyxMQTTEventAck) return;
        std::lock_guard lock(mutex);
        acks.push_back(n.userInfo.value("attributes", Value()));
      });
  auto ackCount = [&] {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return acks.size();
  };
  channel->setEventPubAckEnable(true);
  channel->startConnectToHostWithMqttConfig(model());
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  // The broker's address is looked up for the events.
  auto transport = std::dynamic_pointer_cast<VanyxMQTTConcurrentTransport>(channel->mqttSession()->transport());
  ASSERT_TRUE(transport);
  EXPECT_TRUE(testbed::waitUntil([&] { return transport->tcpTransport()->serverIp() == "127.0.0.1"; }));

  // Acknowledged in time: one event, and the check is cancelled.
  Outcome first;
  uint16_t id = channel->publishMessage(Bytes{'x'}, "a/b", first.success(), first.failure());
  ASSERT_NE(id, 0);
  EXPECT_FALSE(first.get());
  ASSERT_TRUE(testbed::waitUntil([&] { return ackCount() == 1; }));
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(ackCount(), 1u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(acks[0]["type"], "pub_ack");
    EXPECT_EQ(acks[0]["timeout"], "0");
  }

  // Not acknowledged within 5 s: a time-out event for that message id; the publish itself stays pending.
  broker->pause();
  Outcome late;
  id = channel->publishMessage(Bytes{'y'}, "a/b", late.success(), late.failure());
  ASSERT_NE(id, 0);
  channel->internalQueue()->sync([] {});
  clock.advance(std::chrono::milliseconds(4900));
  EXPECT_EQ(ackCount(), 1u);
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_EQ(ackCount(), 2u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(acks[1]["timeout"], "1");
    EXPECT_EQ(acks[1]["mid"], id);
  }
  EXPECT_EQ(late.calls(), 0);
  broker->resume();
  EXPECT_FALSE(late.get());
  EXPECT_TRUE(testbed::waitUntil([&] { return ackCount() == 3; }));
}

TEST_F(ChannelTimingTest, BecomingActiveDuringTheFirstAttemptStartsNoSecondOne) {
  auto& app = AppLifecycle::shared();
  app.didEnterBackground();
  broker->pause();  // the first attempt stays under way
  channel->startConnectToHostWithMqttConfig(model());
  auto first = channel->mqttSession();
  ASSERT_TRUE(first);
  app.didBecomeActive();
  testbed::drainMainQueue();
  channel->internalQueue()->sync([] {});
  testbed::drainMainQueue();
  EXPECT_EQ(channel->mqttSession(), first);
  broker->resume();
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  EXPECT_EQ(channel->mqttSession(), first);
  EXPECT_EQ(stateCount(), 1u);
}

TEST_F(ChannelTimingTest, InTheBackgroundALostConnectionWaitsForAPublishOrTheForeground) {
  auto& app = AppLifecycle::shared();
  channel->setBackgroundEnabled(true);
  app.didEnterBackground();
  channel->startConnectToHostWithMqttConfig(model());  // a start in the background still connects
  ASSERT_TRUE(delegate->waitForState(2)) << broker->log();

  // Lost in the background: no retry on its own.
  broker->stop();
  ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.states.size() == 2; }));
  testbed::drainMainQueue();
  EXPECT_FALSE(channel->reconnectTimer()->isScheduled());
  broker->restart();

  // A publish fails at once but wakes the channel once.
  Outcome publish;
  channel->publishMessage(Bytes{'x'}, "a/b", publish.success(), publish.failure());
  EXPECT_EQ(publish.get()->code, 6000);
  EXPECT_TRUE(channel->reconnectTimer()->isScheduled());
  clock.advance(std::chrono::seconds(3));
  ASSERT_TRUE(delegate->waitForState(2, 2)) << broker->log();

  // Background time running out closes the session without a retry; becoming active reconnects.
  app.didBecomeActive();
  app.didEnterBackground();
  ASSERT_EQ(app.backgroundTaskCount(), 1u);
  app.expireBackgroundTasks();
  ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.states.size() == 4; }));
  EXPECT_EQ(lastState(), 4);
  testbed::drainMainQueue();
  EXPECT_FALSE(channel->reconnectTimer()->isScheduled());
  EXPECT_EQ(app.backgroundTaskCount(), 0u);
  app.didBecomeActive();
  EXPECT_TRUE(delegate->waitForState(2, 3)) << broker->log();
}

}  // namespace
}  // namespace vanyx
