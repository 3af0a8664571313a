/*
 * Checks which notifications the static posters of VanyxDeviceUtils send, with which dictionary
 * and in which order. A NotificationLog is built with the names of interest before the posters
 * run, and take() then hands back name and payload pairs. The fixture resets the shared core cache
 * around each test, because deviceDpsUpdate sends a second, timed notification when the cache
 * knows the device as type 1.
 */
#include "device/device_test_support.h"
#include "device_model/cache/device_utils.h"

namespace vanyx {
namespace {

class ChangeNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override { VanyxCoreCacheService::sharedInstance().reset(); }
  void TearDown() override { VanyxCoreCacheService::sharedInstance().reset(); }
};

TEST_F(ChangeNotificationsTest, EachPosterUsesItsNameAndDictionaryAndSkipsEmptyIds) {
  // The dp names are logged as well, so that the dp posts refused below would show up if they were
  // sent.
  NotificationLog log({kNotificationGatewayListAdded, KNotificationCreateGroup, kNotificationMatterControlUpdate,
                       kNotificationDeviceOnlineUpdate, kNotificationGroupUpdate, kNotificationGroupDpsUpdate,
                       kNotificationDeviceDpsUpdate, kNotificationDeviceDpsWithTimeUpdate});
  VanyxDeviceUtils::gatewayAdded("gw1");
  VanyxDeviceUtils::groupAdded("g1");
  VanyxDeviceUtils::deviceMatterControlUpdate("m1");
  VanyxDeviceUtils::deviceOnlineUpdate("d1");
  // A panel flag adds the key panelChanged even when it is false; without the argument the key is
  // absent.
  VanyxDeviceUtils::groupUpdate("g1", false);
  VanyxDeviceUtils::groupUpdate("g1");
  // None of these post.
  VanyxDeviceUtils::gatewayAdded("");
  VanyxDeviceUtils::groupAdded("");
  VanyxDeviceUtils::deviceMatterControlUpdate("");
  VanyxDeviceUtils::groupDpsUpdate("g1", Value());
  VanyxDeviceUtils::deviceDpsUpdate("", "d1", Value::object(), Value::object(), std::nullopt);
  auto entries = log.take();
  EXPECT_TRUE(log.allOnMain());
  const std::vector<std::pair<std::string, Value>> expected = {
      {"kNotificationGatewayListAdded", Value{{"gwId", "gw1"}}},
      {"KNotificationCreateGroup", Value{{"groupId", "g1"}}},
      {"kNotificationMatterControlUpdate", Value{{"devId", "m1"}}},
      {"kNotificationDeviceOnlineUpdate", Value{{"gwId", "d1"}}},
      {"kNotificationGroupUpdate", Value{{"groupId", "g1"}, {"panelChanged", false}}},
      {"kNotificationGroupUpdate", Value{{"groupId", "g1"}}},
  };
  EXPECT_EQ(entries, expected);
}

TEST_F(ChangeNotificationsTest, ABleDeviceGetsTheTimedDpNotificationToo) {
  auto ble = std::make_shared<VanyxSmartDeviceModel>();
  ble->setDevId("ble");
  ble->setDeviceType(1);
  VanyxCoreCacheService::sharedInstance().addDeviceModel(ble);
  // The device must be in the cache before the poster looks up its type.
  testbed::waitForCoreCacheWrites();
  NotificationLog log({kNotificationDeviceDpsUpdate, kNotificationDeviceDpsWithTimeUpdate});
  VanyxDeviceUtils::deviceDpsUpdate("ble", "ble", Value{{"1", true}}, Value{{"1", 5}}, std::nullopt);
  VanyxDeviceUtils::deviceDpsUpdate("wifi", "wifi", Value{{"1", true}}, Value{{"1", 5}}, std::string("lan"));
  auto entries = log.take();
  // Two entries for ble and one for wifi, which is not cached. A missing source becomes an empty
  // tag.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].second["tag"], "");
  EXPECT_EQ(entries[1].first, "kNotificationDeviceDpsWithTimeUpdate");
  EXPECT_EQ(entries[1].second["dpsSource"], "0");
  EXPECT_EQ(entries[2].second["tag"], "lan");
}

}  // namespace
}  // namespace vanyx
