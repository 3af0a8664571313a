// The shared-list tests' set-up: a signed-in user whose MQTT channel is connected to the real broker, the
// test cloud's homes and sharing worlds, a cloud publisher on the broker, and a log of the two shared-list
// notifications.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/account_test_support.h"
#include "device/device_service.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/notification_center.h"
#include "home/cache/home_cache_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "services/sharing/share_message_handle.h"
#include "testbed/broker/test_broker.h"
#include "testbed/cloud/cloud_publisher.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_sharing.h"

namespace vanyx::servicestest {

// The shared-list notifications in the order they arrived: (name, object).
class SharedListNotificationLog {
 public:
  SharedListNotificationLog() {
    for (auto name : {kNotificationSharedListUpdate, kNotificationSharedListUpdateWithUUID}) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        std::lock_guard lock(mutex_);
        entries_.emplace_back(n.name, n.object);
      }));
    }
  }
  std::vector<std::pair<std::string, Value>> entries() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return entries_;
  }
  size_t size() { return entries().size(); }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Value>> entries_;
  std::vector<ObserverToken> tokens_;
};

class SharingBrokerTest : public AccountTest {
 protected:
  static constexpr const char* kPartner = "p1000000";
  static constexpr int64_t kHome = 5300;

  void SetUp() override {
    AccountTest::SetUp();
    testbed::BrokerOptions options;
    options.users = {{"sim-device", "sim-password"}, {"cloud", "cloud-password"}};
    broker = startSdkWithUserBroker(options);
    homes.installProductBatch(fixture.cloud());
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    homes.addHome({{"gid", kHome}, {"name", "Flat"}, {"role", 1}});
  }
  void TearDown() override {
    testbed::drainMainQueue();
    stopUserBrokerDns();
  }

  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }
  static VanyxCoreCacheService& core() { return VanyxCoreCacheService::sharedInstance(); }
  static std::string userTopic() { return std::string(kPartner) + "/mb/" + kUid; }

  // Signs in and waits until the channel is connected and the user's own topic is subscribed.
  void signInAndConnect() {
    channel().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(subscribed(userTopic()));
    publisher = std::make_unique<testbed::CloudPublisher>(*broker, "cloud", "cloud-password");
  }

  bool subscribed(const std::string& topic) {
    return testbed::waitUntil([&] { return channel().hasSubscribedTopic(topic); }, std::chrono::seconds(20));
  }
  // Subscriptions are sent from the main queue and the channel's own; a topic that is not subscribed once
  // those have run never will be.
  bool neverSubscribed(const std::string& topic) {
    testbed::drainMainQueue();
    waitForCacheQueue();
    testbed::drainMainQueue();
    return !channel().hasSubscribedTopic(topic);
  }
  static void waitForCacheQueue() {
    if (auto queue = core().serialQueue()) queue->sync([] {});
  }
  // A shared device as the cloud lists it, flagged as a share.
  static Value sharedDevice(const std::string& devId, const std::string& productId = "prodLight") {
    Value device = testbed::WorldHomes::sampleDevice(devId, productId);
    device["isShare"] = true;
    return device;
  }

  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldSharing sharing{fixture.cloud(), homes};
  std::unique_ptr<testbed::TestBroker> broker;
  std::unique_ptr<testbed::CloudPublisher> publisher;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
  std::shared_ptr<VanyxDeviceService> service = std::make_shared<VanyxDeviceService>();
  SharedListNotificationLog notifications;
};

}  // namespace vanyx::servicestest
