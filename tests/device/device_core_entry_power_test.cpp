#include <gtest/gtest.h>

#include "device/device_core_entry.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"

namespace vanyx {
namespace {

class HighPowerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { VanyxCoreCacheService::sharedInstance().reset(); }
  void TearDown() override {
    VanyxSmartDeviceCoreEntry::setQelNetAbilityCheck({});
    VanyxCoreCacheService::sharedInstance().reset();
  }

  static void cache(const std::string& devId, int64_t homeId, uint64_t capability, bool relay) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setHomeId(homeId);
    model->setCapability(capability);
    model->setConfigMetas(relay ? Value{{"relayCode", "x"}} : Value::object());
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    // A started SDK (an earlier test's) queues cache writes: wait for this one.
    if (auto queue = VanyxCoreCacheService::sharedInstance().serialQueue()) queue->sync([] {});
  }

  static std::optional<bool> check(int64_t homeId) {
    std::optional<bool> answer;
    VanyxSmartDeviceCoreEntry::sharedInstance().reqeusetDeviceHightPowerWithHomeId(
        homeId, [&](bool v) { answer = v; }, [](const VanyxError&) { ADD_FAILURE() << "failure called"; });
    return answer;  // answered at once, on this thread
  }
};

TEST_F(HighPowerCheckTest, AnswersWhetherAHomeHasABleDeviceWithTheRelayAbility) {
  VanyxSmartDeviceCoreEntry::setQelNetAbilityCheck(
      [](const VanyxSmartDeviceModel& model) { return model.configMetas().contains("relayCode"); });
  EXPECT_EQ(check(1), false);  // empty cache
  cache("ble-no-relay", 1, 1u << 10, false);
  cache("relay-no-ble", 1, 1u << 3, true);
  cache("ble-relay-elsewhere", 2, 1u << 10, true);
  EXPECT_EQ(check(1), false);
  EXPECT_EQ(check(2), true);
  cache("ble-relay", 1, (1u << 10) | 1u, true);
  EXPECT_EQ(check(1), true);

  // Without the relay facade no device has the ability.
  VanyxSmartDeviceCoreEntry::setQelNetAbilityCheck({});
  EXPECT_EQ(check(1), false);
}

TEST_F(HighPowerCheckTest, CategoryCheckMatchesTheListExactly) {
  for (const char* code : {"ms", "photolock", "gyms", "small_lock"}) {
    EXPECT_TRUE(VanyxSmartDeviceCoreEntry::_isCategoryMS(code)) << code;
  }
  for (const char* code : {"", "photolocks", "xms", "MS", "videolock2"}) {
    EXPECT_FALSE(VanyxSmartDeviceCoreEntry::_isCategoryMS(code)) << code;
  }
}

}  // namespace
}  // namespace vanyx
