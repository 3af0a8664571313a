#include "mqtt/channel/mqtt_channel.h"

#include <gtest/gtest.h>

#include <sstream>

#include "channel_test_support.h"
#include "foundation/clock.h"
#include "mqtt/channel/mqtt_tcp_ssl_transport.h"
#include "mqtt/channel/reconnect_timer.h"
#include "mqtt/codec/core_mq_model.h"
#include "mqtt/codec/error_vanyx_mqtt.h"
#include "mqtt/codec/mq_test_support.h"
#include "mqtt/codec/publish_message_model.h"
#include "platform/net/net_stream.h"
#include "sdk/module_registry.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/free_port.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using namespace channeltest;
using testbed::TestBroker;

constexpr const char* kDevId = "vdev23";
constexpr const char* kLocalKey = "0123456789abcdef";

testbed::BrokerOptions brokerOptions() {
  testbed::BrokerOptions options;
  options.users = {{"app", "app-secret"}, {"device", "device-secret"}};
  options.deniedTopics = {"denied/#"};
  return options;
}

// A channel of its own (not the shared one) against the test broker, trusting the test CA only.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_resetAllSingletons();
    broker = std::make_unique<TestBroker>(brokerOptions());
  }
  void TearDown() override {
    for (auto& c : channels) c->close();
    vanyxsdk_resetAllSingletons();
  }

  std::shared_ptr<VanyxSmartMQTTChannel> newChannel() {
    auto channel = VanyxSmartMQTTChannel::create();
    channel->setUseSystemTrustStore(false);
    channel->setTrustedCertificateFiles({broker->caCertPath()});
    channel->addDelegate(delegate);
    channels.push_back(channel);
    return channel;
  }

  std::shared_ptr<VanyxSmartMQTTConfigModel> model(std::string mbHost, std::optional<std::string> mbIp,
                                                   std::optional<uint16_t> port = std::nullopt) {
    return channeltest::brokerLogin("iOS_test_" + std::to_string(channels.size()), port.value_or(broker->port()),
                                    std::move(mbHost), std::move(mbIp));
  }

  std::shared_ptr<VanyxSmartMQTTChannel> connected() {
    auto channel = newChannel();
    channel->startConnectToHostWithMqttConfig(model(TestBroker::kHostName, "127.0.0.1"));
    EXPECT_TRUE(delegate->waitForState(2)) << broker->log();
    EXPECT_TRUE(channel->isConnected());
    return channel;
  }

  static Value devInfo() { return Value{{"gwId", kDevId}, {"pv", 2.3}, {"localKey", kLocalKey}}; }

  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::vector<std::shared_ptr<VanyxSmartMQTTChannel>> channels;
};

TEST_F(ChannelTest, TlsIsAlwaysOnAndTheCertificateMustBeValidForTheBrokerHost) {
  const uint16_t closedPort = testbed::freeTcpPort();
  struct Case {
    const char* what;
    std::string mbHost;
    std::optional<std::string> mbIp;
    bool useSSL;
    std::optional<uint16_t> port;
    int64_t errorCode;  // 0: connects
  } cases[] = {
      {"resolved address, certificate for the host, useSSL off", TestBroker::kHostName, "127.0.0.1", false, {}, 0},
      {"resolved address, certificate for another host", "other.test.vanyx.example", "127.0.0.1", true, {},
       kVanyxNetErrorServerTrust},
      {"address only: the certificate is not for it", "127.0.0.1", std::nullopt, true, {}, kVanyxNetErrorServerTrust},
      {"nothing listens", TestBroker::kHostName, "127.0.0.1", true, closedPort, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delegate = std::make_shared<RecordingDelegate>();
    auto channel = newChannel();
    auto m = model(c.mbHost, c.mbIp, c.port);
    m->useSSL = c.useSSL;
    channel->startConnectToHostWithMqttConfig(m);
    ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return !d.states.empty(); })) << broker->log();
    auto first = delegate->locked([](RecordingDelegate& d) { return d.states.front(); });
    if (c.errorCode == 0) {
      EXPECT_EQ(first.state, 2);
      EXPECT_FALSE(first.error);
      EXPECT_TRUE(channel->isConnected());
    } else {
      EXPECT_EQ(first.state, 5);
      ASSERT_TRUE(first.error);
      EXPECT_EQ(first.error->domain, kVanyxMQTTTCPErrorDomain);
      EXPECT_EQ(first.error->code, c.errorCode) << first.error->message;
      // A failed resolved address is degraded for the broker host (on main, after the state).
      testbed::drainMainQueue();
      EXPECT_EQ(delegate->locked([](RecordingDelegate& d) { return d.degraded; }),
                std::vector<std::string>{c.mbHost});
      EXPECT_TRUE(channel->reconnectTimer()->isScheduled());
    }
    EXPECT_TRUE(delegate->locked([](RecordingDelegate& d) { return d.allOnMain; }));
    channel->close();
    EXPECT_FALSE(channel->reconnectTimer()->isScheduled());
  }
}

TEST_F(ChannelTest, Version23MessagesTravelBetweenTheChannelAndTheDevice) {
  auto device = DeviceSession::connect(*broker, "device", "device-secret");
  device->subscribe(std::string("smart/mb/out/") + kDevId);
  auto channel = connected();
  Outcome subscribed;
  channel->subscribeToTopic(std::string("smart/mb/in/") + kDevId, devInfo(), subscribed.success(), subscribed.failure());
  EXPECT_FALSE(subscribed.get());
  EXPECT_TRUE(subscribed.onMain_);
  EXPECT_TRUE(channel->hasSubscribedTopic(std::string("smart/mb/in/") + kDevId));

  // App to device.
  VanyxSmartPublishMessageModel command;
  command.setDevId(kDevId);
  command.setPv(2.3);
  command.setProtocol(5);
  command.setLocalKey(kLocalKey);
  command.setTime(1700000000);
  command.setPublishS(11);
  command.setPublishR(4242);
  command.setBody(Value{{"dps", {{"1", true}, {"2", 25}}}});
  Outcome published;
  channel->publishMessageWithMessageModel(command, std::string("smart/mb/out/") + kDevId, published.success(),
                                          published.failure());
  EXPECT_FALSE(published.get());
  ASSERT_TRUE(device->waitForMessages(1));
  auto [topic, payload] = device->received.front();
  EXPECT_EQ(topic, std::string("smart/mb/out/") + kDevId);
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 3), "2.3");
  auto decoded = VanyxCoreMQModel::decodePayloadData(payload, topic, 2.3, Value(kLocalKey));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->protocol(), 5);
  EXPECT_EQ(decoded->data(), command.body());
  EXPECT_EQ(decoded->s(), 11);
  EXPECT_EQ(decoded->r(), 4242);

  // Device to app: raw data first, then the decoded message, both on main.
  Value report = {{"dps", {{"1", false}}}, {"devId", kDevId}};
  auto encoded = VanyxCoreMQModel::encodePayload(2.3, kDevId, report, Value(kLocalKey), 4, 1700000005, 3, 77);
  ASSERT_TRUE(encoded);
  device->publish(std::string("smart/mb/in/") + kDevId, *encoded);
  ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return !d.messages.empty(); }));
  delegate->locked([&](RecordingDelegate& d) {
    ASSERT_EQ(d.origin.size(), 1u);
    EXPECT_EQ(d.origin[0].second, *encoded);
    const auto& message = *d.messages[0].model;
    EXPECT_EQ(d.messages[0].topic, std::string("smart/mb/in/") + kDevId);
    EXPECT_EQ(message.protocol(), 4);
    EXPECT_EQ(message.devId(), kDevId);
    EXPECT_EQ(message.message(), report);
    EXPECT_EQ(message.responseS(), 3);
    EXPECT_EQ(message.responseR(), 77);
    EXPECT_EQ(message.time(), 1700000005000.0);
    EXPECT_TRUE(d.allOnMain);
  });

  // A payload the codec refuses reaches the raw listeners and is logged without the device's key.
  mqtest::LogCapture log;
  device->publish(std::string("smart/mb/in/") + kDevId, Bytes{'2', '.', '3', 0, 1, 2, 3});
  ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.origin.size() == 2; }));
  channel->internalQueue()->sync([] {});
  bool logged = false;
  for (const auto& line : log.lines()) {
    if (line.rfind("no mqtt message.", 0) != 0) continue;
    logged = true;
    EXPECT_EQ(line.find(kLocalKey), std::string::npos) << line;
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(delegate->locked([](RecordingDelegate& d) { return d.messages.size(); }), 1u);

  // A link topic is read as JSON by the channel itself; text that is no JSON gives no data and time 0.
  Outcome linked;
  channel->subscribeToTopic(std::string("zvlink/") + kDevId + "/vanyx/property/report", Value(), linked.success(),
                            linked.failure());
  EXPECT_FALSE(linked.get());
  device->publish(std::string("zvlink/") + kDevId + "/vanyx/property/report", Bytes{'{', 'x'});
  ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.messages.size() == 2; }));
  delegate->locked([&](RecordingDelegate& d) {
    const auto& link = *d.messages[1].model;
    EXPECT_EQ(link.devId(), kDevId);
    EXPECT_EQ(link.protocol(), -1);
    EXPECT_TRUE(link.message().is_null());
    EXPECT_EQ(link.time(), 0);
  });
}

TEST_F(ChannelTest, PublishingFirstSubscribesTheAnswerTopic) {
  auto channel = connected();
  const std::string answer = std::string("smart/mb/in/") + kDevId;
  EXPECT_FALSE(channel->hasSubscribedTopic(answer));
  Outcome published;
  channel->publishMessage(Bytes{'x'}, std::string("smart/mb/out/") + kDevId, published.success(), published.failure());
  EXPECT_FALSE(published.get());
  EXPECT_TRUE(testbed::waitUntil([&] { return channel->hasSubscribedTopic(answer); }));
  EXPECT_EQ(VanyxMQTopicHelper::subscribeTopicForPublish("qel/mb/out/r1"), "qel/mb/in/r1");
  EXPECT_EQ(VanyxMQTopicHelper::subscribeTopicForPublish("qel/mb/outx"), "qel/mb/outx");
  EXPECT_FALSE(VanyxMQTopicHelper::subscribeTopicForPublish("m/dg/1"));
  EXPECT_FALSE(VanyxMQTopicHelper::subscribeTopicForPublish(""));
}

TEST_F(ChannelTest, OperationsFailWithTheChannelsCodes) {
  auto channel = newChannel();
  // Not connected: 6000, at once, on main, for every operation.
  Outcome subscribe, unsubscribe, publish, publishModel;
  channel->subscribeToTopic("a/b", Value(), subscribe.success(), subscribe.failure());
  channel->unsubscribeToTopic("a/b", unsubscribe.success(), unsubscribe.failure());
  EXPECT_EQ(channel->publishMessage(Bytes{'x'}, "a/b", publish.success(), publish.failure()), 0);
  channel->publishMessageWithMessageModel(VanyxSmartPublishMessageModel(), "a/b", publishModel.success(),
                                          publishModel.failure());
  struct Expect {
    Outcome* outcome;
    const char* key;
  } notConnected[] = {{&subscribe, "mqtt_subscribe_fail"},
                      {&unsubscribe, "mqtt_unsubscribe_fail"},
                      {&publish, "mqtt_publish_fail"},
                      {&publishModel, "mqtt_publish_fail"}};
  for (auto& e : notConnected) {
    auto error = e.outcome->get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kVanyxMQTTErrorDomain);
    EXPECT_EQ(error->code, 6000);
    EXPECT_EQ(error->failureReason(), e.key);
    EXPECT_TRUE(e.outcome->onMain_);
  }

  channel->startConnectToHostWithMqttConfig(model(TestBroker::kHostName, "127.0.0.1"));
  ASSERT_TRUE(delegate->waitForState(2));
  // The broker's access list refuses the topic: 6001, and the topic counts as failed.
  Outcome denied;
  channel->subscribeToTopic("denied/x", Value(), denied.success(), denied.failure());
  auto error = denied.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 6001);
  EXPECT_EQ(error->failureReason(), "mqtt_subscribe_fail_ack");
  EXPECT_FALSE(channel->hasSubscribedTopic("denied/x"));

  // A version the codec does not know: 6002 "mqtt_encode_fail".
  VanyxSmartPublishMessageModel unknown;
  unknown.setDevId(kDevId);
  unknown.setPv(3.0);
  unknown.setBody(Value{{"dps", {{"1", true}}}});
  Outcome encode;
  channel->publishMessageWithMessageModel(unknown, std::string("smart/mb/out/") + kDevId, encode.success(),
                                          encode.failure());
  error = encode.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 6002);
  EXPECT_EQ(error->failureReason(), "mqtt_encode_fail");

  // After the broker drops the session every topic counts as not subscribed until granted again.
  Outcome granted;
  channel->subscribeToTopic("a/b", Value(), granted.success(), granted.failure());
  EXPECT_FALSE(granted.get());
  EXPECT_TRUE(channel->hasSubscribedTopic("a/b"));
  broker->stop();
  ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.states.size() >= 2; }));
  EXPECT_FALSE(channel->hasSubscribedTopic("a/b"));
  Outcome down;
  channel->publishMessage(Bytes{'x'}, "a/b", down.success(), down.failure());
  EXPECT_EQ(down.get()->code, 6000);
  EXPECT_EQ(subscribe.calls() + unsubscribe.calls() + publish.calls() + publishModel.calls(), 4);
}

TEST_F(ChannelTest, APublishWhoseSessionEndsBeforeTheAcknowledgementFailsOnce) {
  auto channel = connected();
  broker->pause();  // the publish goes out, its acknowledgement never comes
  Outcome published;
  EXPECT_NE(channel->publishMessage(Bytes{'x'}, "app/topic", published.success(), published.failure()), 0);
  channel->close();
  auto error = published.get();
  broker->resume();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kVanyxMQTTErrorDomain);
  EXPECT_EQ(error->code, 6005);
  testbed::drainMainQueue();
  EXPECT_EQ(published.calls(), 1);
}

TEST_F(ChannelTest, TopicsThatAnIdBentOutOfShapeNeverReachTheBroker) {
  auto channel = connected();
  const std::string hostile[] = {
      "smart/mb/in/#", "smart/mb/in/+", "smart/mb/out/a/b", "m/m/i/#", "m/m/i/", "m/dg/+", "m/ug/..",
      std::string("smart/mb/in/a\0b", 15), "zvlink/#/vanyx/property/report", "zvlink/a/b/vanyx/property/report",
      "zvlink/a/#", "qel/mb/in/x/y", "#", "+/mb/u1", "a//b", "/a", "a/../b",
  };
  VanyxSmartPublishMessageModel message;
  message.setDevId(kDevId);
  message.setPv(2.2);
  message.setLocalKey(kLocalKey);
  message.setBody(Value{{"dps", {{"1", true}}}});
  for (const std::string& topic : hostile) {
    SCOPED_TRACE(topic);
    Outcome subscribe, unsubscribe, publish, publishModel;
    channel->subscribeToTopic(topic, devInfo(), subscribe.success(), subscribe.failure());
    channel->unsubscribeToTopic(topic, unsubscribe.success(), unsubscribe.failure());
    EXPECT_EQ(channel->publishMessage(Bytes{'x'}, topic, publish.success(), publish.failure()), 0);
    channel->publishMessageWithMessageModel(message, topic, publishModel.success(), publishModel.failure());
    for (Outcome* outcome : {&subscribe, &unsubscribe, &publish, &publishModel}) {
      auto error = outcome->get();
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain, kVanyxErrorDomain);
      EXPECT_EQ(error->code, 1501);
    }
    testbed::drainMainQueue();
    EXPECT_EQ(subscribe.calls() + unsubscribe.calls() + publish.calls() + publishModel.calls(), 4);
  }
  // A topic of the right shape still goes through, and the broker saw it but no wildcard at all.
  Outcome good;
  const std::string goodTopic = std::string("smart/mb/in/") + kDevId;
  channel->subscribeToTopic(goodTopic, devInfo(), good.success(), good.failure());
  ASSERT_FALSE(good.get());
  ASSERT_TRUE(testbed::waitUntil([&] { return broker->log().find(goodTopic) != std::string::npos; }))
      << broker->log();
  std::istringstream lines(broker->log());
  for (std::string line; std::getline(lines, line);) {
    const std::string lastWord = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(lastWord.find_first_of("#+"), std::string::npos) << line;
  }
}

TEST_F(ChannelTest, EachDelegateIsHeldOnceAndWeaklyAndGetsItsOwnMessageModel) {
  auto device = DeviceSession::connect(*broker, "device", "device-secret");
  auto channel = newChannel();
  auto second = std::make_shared<RecordingDelegate>();
  auto released = std::make_shared<RecordingDelegate>();
  channel->addDelegate(delegate);  // already added by newChannel()
  channel->addDelegate(second);
  channel->addDelegate(released);
  std::weak_ptr<RecordingDelegate> gone = released;
  released.reset();
  EXPECT_TRUE(gone.expired());
  channel->startConnectToHostWithMqttConfig(model(TestBroker::kHostName, "127.0.0.1"));
  ASSERT_TRUE(second->waitForState(2));
  Outcome subscribed;
  channel->subscribeToTopic("m/dg/77", Value{{"gwId", "77"}, {"pv", 2.2}, {"localKey", kLocalKey}},
                            subscribed.success(), subscribed.failure());
  ASSERT_FALSE(subscribed.get());
  auto payload = VanyxCoreMQModel::encodePayload(2.2, "77", Value{{"dps", {{"1", 1}}}}, Value(kLocalKey), 4, 1, 1, 2);
  ASSERT_TRUE(payload);
  device->publish("m/dg/77", *payload);
  ASSERT_TRUE(second->waitFor([](RecordingDelegate& d) { return !d.messages.empty(); }));
  ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return !d.messages.empty(); }));
  EXPECT_EQ(delegate->locked([](RecordingDelegate& d) { return d.states.size(); }), 1u);
  auto mine = delegate->locked([](RecordingDelegate& d) { return d.messages[0].model; });
  auto theirs = second->locked([](RecordingDelegate& d) { return d.messages[0].model; });
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(mine->message(), theirs->message());
  channel->removeDelegate(second.get());
  device->publish("m/dg/77", *payload);
  ASSERT_TRUE(delegate->waitFor([](RecordingDelegate& d) { return d.messages.size() == 2; }));
  EXPECT_EQ(second->locked([](RecordingDelegate& d) { return d.messages.size(); }), 1u);
}

TEST_F(ChannelTest, BodyFilterDropsNaNAtEveryDepth) {
  const double nan = std::nan("");
  Value body = {{"a", nan}, {"b", {1, nan, 2}}, {"c", {{"d", nan}, {"e", "x"}}}, {"f", INFINITY}};
  Value filtered = VanyxSmartMQTTChannel::messageBodyFilter(body);
  EXPECT_FALSE(filtered.contains("a"));
  EXPECT_EQ(filtered["b"], Value({1, 2}));
  EXPECT_EQ(filtered["c"], Value({{"e", "x"}}));
  EXPECT_TRUE(filtered.contains("f"));
  EXPECT_EQ(VanyxSmartMQTTChannel::messageBodyFilter(Value("text")), Value("text"));
}

}  // namespace
}  // namespace vanyx
