// A signed-in user's home end to end: the MQTT channel connects to the real broker, opening the home
// subscribes its topics there, and signing out leaves no trace of the home in the caches or on disk.
#include <filesystem>

#include <gtest/gtest.h>

#include "account/account_test_support.h"
#include "account/channel_reg_entry.h"
#include "cloud_api/cloud_environment.h"
#include "cloud_api/smart_core.h"
#include "cloud_api/smart_httpdns.h"
#include "foundation/sdk_file.h"
#include "home/api/smart_home.h"
#include "home/cache/home_cache_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "mqtt/channel/mqtt_channel.h"
#include "sdk/module_router.h"
#include "sdk/smart_sdk.h"
#include "testbed/cloud/world_homes.h"

namespace vanyx {
namespace {

constexpr int64_t kBrokerHome = 5200;

class HomeBrokerTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    broker = startSdkWithUserBroker();

    homes.addHome({{"gid", kBrokerHome}, {"name", "Lake house"}, {"role", 1}});
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    homes.addDevice(kBrokerHome, testbed::WorldHomes::sampleDevice("lake1", "prodLight"));
    homes.addGroup(kBrokerHome, {{"id", 7700}, {"name", "Lights"}, {"productId", "prodLight"}, {"localKey", "gk"}, {"pv", 2.2}});
  }
  void TearDown() override { stopUserBrokerDns(); }

  static VanyxSmartMQTTChannel& channel() { return VanyxSmartMQTTChannel::sharedInstance(); }

  // Signs in; once the broker knows the session's credentials the MQTT login is started again (the first
  // attempt, made at sign-in, is refused by the broker).
  void signInAndConnect() {
    channel().addDelegate(delegate);
    ASSERT_FALSE(signIn());
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(delegate->waitForState(2)) << broker->log();
  }

  bool subscribed(const std::string& topic) {
    return testbed::waitUntil([&] { return channel().hasSubscribedTopic(topic); }, std::chrono::seconds(20));
  }

  testbed::WorldHomes homes{fixture.cloud()};
  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> delegate = std::make_shared<channeltest::RecordingDelegate>();
};

TEST_F(HomeBrokerTest, OpeningAHomeSubscribesItsTopicsOnTheBrokerAndSignOutClearsIt) {
  signInAndConnect();
  // The connection subscribed the user's own topic.
  EXPECT_TRUE(subscribed("p1000000/mb/" + std::string(kUid)));

  auto home = VanyxSmartHome::homeWithHomeId(kBrokerHome);
  std::promise<bool> built;
  home->getHomeDataWithSuccess([&] { built.set_value(true); }, [&](const VanyxError&) { built.set_value(false); });
  ASSERT_TRUE(built.get_future().get());
  EXPECT_EQ(home->deviceList().size(), 1u);
  for (const char* topic : {"m/ug/5200", "m/dg/7700", "smart/mb/in/lake1"}) EXPECT_TRUE(subscribed(topic)) << topic;

  // The build is saved; signing out empties the caches and deletes the snapshot folder.
  auto& cache = VanyxHomeCacheService::sharedInstance();
  ASSERT_TRUE(testbed::waitUntil([&] { return cache.snapshotWriteCount() >= 1; }));
  const auto folder = VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(kHomeFolder);
  EXPECT_TRUE(std::filesystem::exists(folder));
  ASSERT_FALSE(signOut());
  testbed::drainMainQueue();
  cache.serialQueue()->sync([] {});
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(home->homeModel(), nullptr);
  EXPECT_TRUE(home->deviceList().empty());
  EXPECT_EQ(VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("lake1"), nullptr);
}

}  // namespace
}  // namespace vanyx
