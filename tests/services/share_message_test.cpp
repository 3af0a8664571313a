// The share message listener: messages the cloud publisher sends on the broker, and the topic rules on
// decoded messages handed to the listener as the channel hands them.
#include "device_model/cache/ble_online_status.h"
#include "device_model/records/device_model.h"
#include "mqtt/codec/response_message_model.h"
#include "services/services_test_support.h"
#include "services/sharing/share_request.h"
#include "services/sharing_broker_support.h"

namespace vanyx::servicestest {
namespace {

class ShareMessageTest : public SharingBrokerTest {
 protected:
  void SetUp() override {
    SharingBrokerTest::SetUp();
    sharing.addSharer({{"id", 42}, {"name", "Dave"}}, Value::array({sharedDevice("s1"), sharedDevice("s2")}));
  }

  // Signs in, loads the shared lists as the home build would, and caches a device of one of the user's homes.
  void signInWithShares() {
    signInAndConnect();
    Probe loaded;
    getSharedDeviceList(service, loaded, loaded);
    ASSERT_TRUE(loaded.wait());
    ASSERT_FALSE(loaded.error());
    auto own = VanyxSmartDeviceModel::modelWithJSON(testbed::WorldHomes::sampleDevice("own1", "prodLight"));
    own->setHomeId(kHome);
    own->setUuid("uuid-own1");
    core().addDeviceModel(own);
    waitForCacheQueue();
    core().getDeviceInfoWithDevId("s1")->setUuid("uuid-s1");
    VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId("s1", true);
    fixture.cloud().clearCalls();
  }

  size_t refreshes() { return fixture.cloud().callsTo("vanyx.m.my.shared.device.list").size(); }
  bool waitForNotifications(size_t count) {
    return testbed::waitUntil([&] { return notifications.size() >= count; });
  }
  bool cached(const std::string& devId) {
    waitForCacheQueue();
    return core().getDeviceInfoWithDevId(devId) != nullptr;
  }
  void deliver(const std::string& topic, int64_t protocol, const std::string& type, const std::string& devId) {
    auto model = std::make_shared<VanyxSmartResponseMessageModel>();
    model->setProtocol(protocol);
    model->setType(type);
    model->setDevId(devId);
    VanyxSmartShareMessageHandle::sharedInstance()->mqttChannelDidReceiveMessage(channel(), model, topic);
  }
  static Value del(const std::string& devId) { return {{"devId", devId}}; }
};

TEST_F(ShareMessageTest, ADeleteOnTheUserTopicDropsTheShareRefreshesAndAnnounces) {
  signInWithShares();
  sharing.addSharer({{"id", 43}, {"name", "Erin"}}, Value::array({sharedDevice("s3")}));
  homes.removeSharedDevice("s1");
  publisher->publishToUser(kPartner, kUid, 0, "del", del("s1"));
  ASSERT_TRUE(waitForNotifications(2));
  EXPECT_EQ(notifications.entries(),
            (std::vector<std::pair<std::string, Value>>{{std::string(kNotificationSharedListUpdate), Value()},
                                                        {std::string(kNotificationSharedListUpdateWithUUID), "uuid-s1"}}));
  EXPECT_FALSE(cached("s1"));
  EXPECT_TRUE(cached("s3"));  // the refetched list
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.my.shared.device.group.list").size(), 1u);
  EXPECT_FALSE(VanyxBLEOnlineStatus::sharedInstance().isOnline("s1"));
}

TEST_F(ShareMessageTest, AnUncachedDeviceIsAnnouncedWithAnEmptyUuidAndAHomeDeviceStays) {
  signInWithShares();
  publisher->publishToUser(kPartner, kUid, 0, "del", del("unknown1"));
  ASSERT_TRUE(waitForNotifications(2));
  EXPECT_EQ(notifications.entries()[1].second, "");
  publisher->publishToUser(kPartner, kUid, 0, "del", del("own1"));
  ASSERT_TRUE(waitForNotifications(4));
  EXPECT_EQ(notifications.entries()[3].second, "uuid-own1");
  ASSERT_TRUE(cached("own1"));  // a device of the user's home is not a share to drop
  EXPECT_EQ(core().getDeviceInfoWithDevId("own1")->homeId(), kHome);
}

TEST_F(ShareMessageTest, OtherTopicsAndProtocolsAreIgnored) {
  signInWithShares();
  // On the broker: the same message on a home topic reaches the channel but not the listener's action.
  channel().subscribeToTopic("m/ug/5300", Value::object(), nullptr, nullptr);
  ASSERT_TRUE(subscribed("m/ug/5300"));
  publisher->publishToHome(kHome, 0, "del", del("s1"));
  ASSERT_TRUE(delegate->waitFor([](channeltest::RecordingDelegate& d) {
    for (const auto& m : d.messages) {
      if (m.topic == "m/ug/5300") return true;
    }
    return false;
  }));
  // As the channel hands decoded messages over.
  deliver("smart/mb/in/s1", 0, "del", "s1");
  deliver("smart/mb/out/s1", 0, "del", "s1");
  deliver("m/dg/801", 0, "del", "s1");
  deliver("m/ug/5300", 0, "del", "s1");
  deliver("p1000000/mb/anotheruid", 0, "del", "s1");
  deliver("m/m/i/s2", 0, "del", "s1");              // a device speaking for another
  deliver("zvlink/s2/vanyx/event/trigger", 0, "del", "s1");
  deliver(userTopic(), 5, "del", "s1");             // not a share message
  testbed::drainMainQueue();
  EXPECT_TRUE(cached("s1"));
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_EQ(notifications.size(), 0u);

  // A device withdrawing itself on its data channel: removed, no refresh.
  deliver("m/m/i/s2", 0, "del", "s2");
  EXPECT_FALSE(cached("s2"));
  EXPECT_TRUE(cached("s1"));
  testbed::drainMainQueue();
  EXPECT_EQ(refreshes(), 0u);
  // On its link topic: removed and refreshed.
  deliver("zvlink/s1/vanyx/event/trigger", 0, "del", "s1");
  EXPECT_FALSE(cached("s1"));
  ASSERT_TRUE(waitForNotifications(2));
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(ShareMessageTest, AFailingRefreshAnnouncesNothing) {
  signInWithShares();
  homes.removeSharedDevice("s1");
  homes.failApi("vanyx.m.my.shared.device.group.list");
  publisher->publishToUser(kPartner, kUid, 0, "del", del("s1"));
  ASSERT_TRUE(testbed::waitUntil([&] { return fixture.cloud().arrivedCount("vanyx.m.my.shared.device.group.list") >= 1; }));
  testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(notifications.size(), 0u);
  EXPECT_FALSE(cached("s1"));  // the removal happened before the refresh
  EXPECT_TRUE(VanyxBLEOnlineStatus::sharedInstance().isOnline("s1"));
}

TEST_F(ShareMessageTest, SignOutStopsTheListenerAndANewSignInListensOnce) {
  signInWithShares();
  ASSERT_FALSE(signOut());
  testbed::drainMainQueue();
  deliver(userTopic(), 0, "del", "s1");
  testbed::drainMainQueue();
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_EQ(notifications.size(), 0u);

  signInWithShares();
  publisher->publishToUser(kPartner, kUid, 0, "upd", del("s1"));
  ASSERT_TRUE(waitForNotifications(2));
  testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(notifications.size(), 2u);
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_TRUE(cached("s1"));  // not a "del"
}

}  // namespace
}  // namespace vanyx::servicestest
