#include "mqtt/relay/cloud_net_service.h"

#include <gtest/gtest.h>

#include "../channel/channel_test_support.h"
#include "mqtt/codec/error_vanyx_mqtt.h"
#include "mqtt/relay/assembly_message_helper.h"
#include "mqtt/relay/qel_net_coder.h"
#include "sdk/module_registry.h"
#include "testbed/relay/relay_frame.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using namespace channeltest;
using testbed::TestBroker;

const std::string kCloudNetKey = "0123456789abcdef-mesh";

// The relay's cloud path on a channel of its own, and a plain session on the broker playing the other
// phones: it reads "qel/mb/out/home1" and writes "qel/mb/in/home1".
class CloudNetServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vanyxsdk_resetAllSingletons();
    testbed::BrokerOptions options;
    options.users = {{"app", "app-secret"}, {"phone", "phone-secret"}};
    broker = std::make_unique<TestBroker>(options);
    channel = VanyxSmartMQTTChannel::create();
    channel->setUseSystemTrustStore(false);
    channel->setTrustedCertificateFiles({broker->caCertPath()});
    channel->addDelegate(states);
    service = VanyxCloudNetService::create({"home1", kCloudNetKey, "iOS_me"}, channel.get());
    service->setDataRecvSuccessBlock([this](const std::optional<VanyxQelNetMessageModel>& m) {
      std::lock_guard lock(mutex);
      received.push_back(m);
      arrived.notify_all();
    });
  }
  void TearDown() override {
    service->close();
    channel->close();
    vanyxsdk_resetAllSingletons();
  }
  // The other phone listens first, so that it sees what the connection republishes.
  void connect() {
    phone = DeviceSession::connect(*broker, "phone", "phone-secret");
    phone->subscribe("qel/mb/out/home1");
    channel->startConnectToHostWithMqttConfig(brokerLogin("iOS_me", broker->port()));
    ASSERT_TRUE(states->waitForState(2));
    // The service subscribes its inbound topic once connected: frames the other phones send before the
    // broker granted it would never reach this session.
    ASSERT_TRUE(testbed::waitUntil([&] { return channel->hasSubscribedTopic("qel/mb/in/home1"); }));
  }
  // Waits (bounded: the broker is a real peer) for `n` frames handed to the relay.
  bool waitForReceived(size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 30s, [&] { return received.size() >= n; });
  }

  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<VanyxSmartMQTTChannel> channel;
  std::shared_ptr<RecordingDelegate> states = std::make_shared<RecordingDelegate>();
  std::shared_ptr<VanyxCloudNetService> service;
  std::shared_ptr<DeviceSession> phone;
  VanyxAssemblyMessageHelper builder{"iOS_me"};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::optional<VanyxQelNetMessageModel>> received;
};

TEST_F(CloudNetServiceTest, OnlyTheNewestFullAnnouncementWaitsForTheConnection) {
  Outcome report;
  service->publishGeneralMessage(builder.buildReportWithDps(Value::array()), report.success(), report.failure());
  auto error = report.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 6000);  // not connected: fails at once rather than waiting unseen

  service->publishGeneralMessage(builder.buildMoblieOnlineStatusWithType("clear_and_add", Value::array(), true),
                                 nullptr, nullptr);
  Outcome newest;
  auto announcement = builder.buildMoblieOnlineStatusWithType("clear_and_add", Value::array(), true);
  service->publishGeneralMessage(announcement, newest.success(), newest.failure());
  EXPECT_TRUE(service->hasQueuedAnnouncement());

  connect();
  EXPECT_FALSE(newest.get());
  ASSERT_TRUE(phone->waitForMessages(1));
  auto body = testbed::openRelayFrame(phone->payload(0), kCloudNetKey);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["seq"], announcement->seq);
  EXPECT_FALSE(service->hasQueuedAnnouncement());  // republished once, then gone

  // Nothing else went out before the next message.
  Outcome marker;
  service->publishGeneralMessage(builder.buildMasterHeartBeart(), marker.success(), marker.failure());
  EXPECT_FALSE(marker.get());
  ASSERT_TRUE(phone->waitForMessages(2));
  EXPECT_EQ((*testbed::openRelayFrame(phone->payload(1), kCloudNetKey))["type"], "heartbeat");
  EXPECT_EQ(phone->received.size(), 2u);
}

TEST_F(CloudNetServiceTest, FramesAreTakenOnlyFromTheOwnInboundTopic) {
  connect();
  // The channel is shared: whatever else it is subscribed to reaches every delegate, so the broker's
  // subscription does not keep other topics away; the service's own topic check must.
  channel->subscribeToTopic("qel/mb/in/home2", Value(), nullptr, nullptr);
  ASSERT_TRUE(testbed::waitUntil([&] { return channel->hasSubscribedTopic("qel/mb/in/home2"); }));
  Value body = VanyxQelNetCoder::bodyFromMessage(*builder.buildMasterHeartBeart());
  body["from"] = "iOS_other";
  phone->publish("qel/mb/in/home2", testbed::sealRelayFrame(body, kCloudNetKey));
  phone->publish("qel/mb/in/home1", Bytes{1, 2, 3});
  phone->publish("qel/mb/in/home1", testbed::sealRelayFrame(body, kCloudNetKey));
  ASSERT_TRUE(waitForReceived(2));
  testbed::drainMainQueue();
  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);  // the other home's frame never arrives
  EXPECT_FALSE(received[0]);       // undecodable
  ASSERT_TRUE(received[1]);
  EXPECT_EQ(received[1]->from, "iOS_other");

  // After close nothing reaches the channel any more.
  service->close();
  service->close();
}

}  // namespace
}  // namespace vanyx
