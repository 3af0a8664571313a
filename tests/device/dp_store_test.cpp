#include <gtest/gtest.h>

#include "device/device_dp_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"

namespace vanyx {
namespace {

class DpStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<VanyxSmartDeviceModel> record(uint64_t type, Value dps) {
    auto m = std::make_shared<VanyxSmartDeviceModel>();
    m->setDevId("ble1");
    m->setDeviceType(type);
    m->setDps(std::move(dps));
    return m;
  }
  ManualClock clock;
  VanyxDeviceDpService store;
};

TEST_F(DpStoreTest, RecentBleWritesWinOverTheCloudAndOldOnesAreDropped) {
  store.saveDpsWithDevId("ble1", Value{{"1", true}, {"3", 7}});
  clock.advanceSeconds(1);
  auto fresh = record(1, Value{{"1", false}, {"2", "x"}});
  // The recent values win and a DP the cloud lacks is added.
  EXPECT_EQ(store.filterServerBleDps(*fresh), (Value{{"1", true}, {"2", "x"}, {"3", 7}}));
  EXPECT_EQ(fresh->dps(), (Value{{"1", true}, {"2", "x"}, {"3", 7}}));

  clock.advanceSeconds(2);  // 3 s after the write: no longer recent
  auto later = record(1, Value{{"1", false}});
  EXPECT_EQ(store.filterServerBleDps(*later), (Value{{"1", false}}));
  EXPECT_TRUE(store.entries("ble1").empty());
}

TEST_F(DpStoreTest, OtherDeviceTypesAndDevicesWithoutEntriesKeepTheCloudValues) {
  store.saveDpsWithDevId("ble1", Value{{"1", true}});
  clock.advanceSeconds(1);
  auto wifi = record(0, Value{{"1", false}});
  EXPECT_EQ(store.filterServerBleDps(*wifi), (Value{{"1", false}}));
  EXPECT_EQ(store.entries("ble1").size(), 1u);  // left as it was

  auto unknown = record(1, Value());
  unknown->setDevId("other");
  EXPECT_TRUE(store.filterServerBleDps(*unknown).is_null());
}

TEST_F(DpStoreTest, ALaterWriteReplacesTheEntryWithItsOwnTimeAndClearForgetsAll) {
  store.saveDpsWithDevId("ble1", Value{{"2", 1}});
  clock.advanceSeconds(2);
  store.saveDpsWithDevId("ble1", Value{{"2", 5}});
  auto entries = store.entries("ble1");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries["2"].dps, (Value{{"2", 5}}));
  EXPECT_DOUBLE_EQ(entries["2"].dpsTime, Clock::wallSecondsSince1970());
  store.saveDpsWithDevId("ble1", Value::array({1}));  // not a dictionary: nothing stored
  store.clear();
  EXPECT_TRUE(store.entries("ble1").empty());
}

}  // namespace
}  // namespace vanyx

#include "sdk/user_notifications.h"
#include "device/device_test_support.h"
#include "device_model/cache/device_cache_service.h"

namespace vanyx {
namespace {

class DpStoreWiringTest : public DeviceTest {};

TEST_F(DpStoreWiringTest, TheFunnelsWritesAreStoredAndSignOutClearsThem) {
  Value json = wifiDeviceJson("w1");
  cacheDevice(json);
  VanyxDeviceCacheService::sharedInstance().updateDpsFromCloud("w1", Value{{"1", true}}, Value{{"1", 1700000000000.0}});
  auto entries = VanyxDeviceDpService::sharedInstance().entries("w1");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries["1"].dps, (Value{{"1", true}}));
  NotificationCenter::defaultCenter().post(kNotificationLogout);
  EXPECT_TRUE(VanyxDeviceDpService::sharedInstance().entries("w1").empty());
}

}  // namespace
}  // namespace vanyx
