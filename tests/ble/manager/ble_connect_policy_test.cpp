// Entering a device's panel connects it when the first field of its "bluetooth_connection" meta says so
// (1, 2 or 3); policy 4 leaves it to the app. The manager's connect is seen by the trigger it records.
#include "ble_manager_fixture.h"

#include <fmt/format.h>

#include "ble/session/event_connect_helper.h"
#include "ble/manager/smart_ble_connect_manager.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/records/device_model.h"

namespace vanyx::blemanagertest {
namespace {

class BleConnectPolicyTest : public BleManagerTest {
 protected:
  BleConnectPolicyTest() { VanyxBleEventConnectHelper::sharedInstance().resetForTesting(); }
  ~BleConnectPolicyTest() override { VanyxBleEventConnectHelper::sharedInstance().resetForTesting(); }
};

TEST_F(BleConnectPolicyTest, EnteringThePanelConnectsUnderPoliciesOneToThreeOnly) {
  struct Case {
    const char* meta;
    bool connects;
  };
  const Case cases[] = {{"1|1", true}, {"2|2", true}, {"3|3", true}, {"4|2", false}};
  manager().scan()->agent();
  ASSERT_TRUE(pacedUntil([&] { return manager().isPoweredOn(); }));
  auto policy = std::make_shared<VanyxSmartBleConnectManager>();
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta);
    ++i;
    const std::string devId = fmt::format("blepanel0000000{}", i);
    const std::string uuid = fmt::format("blepaneluuid0000{}", i);
    auto model = cacheDevice(devId, uuid, "", uint64_t{1} << 10);
    model->setConfigMetas(Value{{"bluetooth_connection", c.meta}});
    VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(devId, true);
    session(uuid, VanyxBLEDeviceStateConnected);
    policy->didEnterConsoleConnectWithDeviceId(devId);
    settle();
    const auto connect = VanyxBleEventConnectHelper::sharedInstance().eventOf(uuid);
    ASSERT_EQ(connect.has_value(), c.connects);
    if (connect) { EXPECT_EQ(connect->src, kVanyxBleConnectSourceManager); }
  }
}

}  // namespace
}  // namespace vanyx::blemanagertest
