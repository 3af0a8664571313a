// The update method choice on cached device records: which firmware goes next and by which method, for the
// device kinds whose answer the phone decides alone (the gateway's own answer is in the broker tests).
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_online_rules.h"
#include "device_model/records/device_model.h"
#include "ota/ota_test_support.h"
#include "ota/tasks/ota_task_ota_method.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

VanyxFirmwareUpgradeModelList firmwaresOfTypes(const std::vector<int64_t>& types) {
  VanyxFirmwareUpgradeModelList list;
  for (int64_t t : types) list.push_back(VanyxSmartFirmwareUpgradeModel::modelWithJSON(Value{{"type", t}}));
  return list;
}

std::vector<int64_t> typesOf(const VanyxFirmwareUpgradeModelList& list) {
  std::vector<int64_t> out;
  for (const auto& f : list) out.push_back(f->type());
  return out;
}

class OtaMethodChoiceTest : public otatest::OtaCloudTest {
 protected:
  static void cacheDevice(const std::string& devId, const std::function<void(VanyxSmartDeviceModel&)>& edit) {
    registerDeviceOnlineRules();
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", devId}, {"productId", "pid"}});
    ASSERT_TRUE(model);
    edit(*model);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
  }
  static uint64_t methodOf(const std::string& devId, const VanyxFirmwareUpgradeModelList& list) {
    auto promise = std::make_shared<std::promise<uint64_t>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    asyncQueryOTAMethod(devId, list, [promise, calls](uint64_t method) {
      if (++*calls == 1) promise->set_value(method);
    });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    testbed::drainMainQueue();
    EXPECT_EQ(calls->load(), 1);
    return future.get();
  }
};

TEST(OtaFirmwareOrderTest, BleOrderGroupsTypesAndWifiOrderSortsThem) {
  auto list = firmwaresOfTypes({0, 12, 1, 9, 30, 10, 9});
  EXPECT_EQ(typesOf(_getBLESortFirmware(list)), (std::vector<int64_t>{9, 9, 12, 10, 1, 0, 30}));
  EXPECT_EQ(typesOf(_getWiFiSortFirmware(list)), (std::vector<int64_t>{0, 1, 9, 9, 10, 12, 30}));
  EXPECT_TRUE(hasBleUpgradeModule(list));
  EXPECT_FALSE(isOnlyBleUpgradeModule(list));
  EXPECT_TRUE(isOnlyBleUpgradeModule({}));
  EXPECT_TRUE(isOnlyBleUpgradeModule(firmwaresOfTypes({1, 19, 9})));
  EXPECT_FALSE(hasBleUpgradeModule(firmwaresOfTypes({0, 20, 8})));
  EXPECT_EQ(p_getBLEOTAFirmware({}), nullptr);
  EXPECT_EQ(p_getWiFiOTAFirmware({}), nullptr);
}

TEST_F(OtaMethodChoiceTest, DeviceKindsAndFirmwareListsGiveThePreferredFirmwareAndTheMethod) {
  struct Row {
    const char* label;
    std::function<void(VanyxSmartDeviceModel&)> edit;
    std::vector<int64_t> types;
    int64_t preferredType;
    uint64_t method;
  };
  const std::vector<Row> rows = {
      {"wifi device", [](auto& m) { m.setCapability(1); }, {12, 0, 9, 1}, 0, 1},
      {"directly connected LAN device", [](auto& m) { m.setMeta(Value{{"isSupportDirectlyDevice", true}}); },
       {9, 1}, 1, 6},
      // The gateway rules refuse an offline BLE device at once: the phone updates it.
      {"BLE-only device, offline", [](auto& m) { m.setCapability(1024); m.setDeviceType(1); }, {0, 1, 9, 12}, 9, 2},
      {"vendor mesh, only Wi-Fi firmwares", [](auto& m) { m.setDeviceType(6); }, {0, 2}, 0, 1},
      {"vendor mesh with a BLE module firmware", [](auto& m) { m.setDeviceType(6); }, {0, 1}, 1, 3},
      {"SIG mesh with election", [](auto& m) { m.setDeviceType(12); m.setMeta(Value{{"supportElection", true}}); },
       {9, 0}, 0, 5},
      {"SIG mesh without election or gateway", [](auto& m) { m.setDeviceType(12); m.setIsOnline(true); }, {0, 9}, 9,
       4},
      {"beacon without gateway", [](auto& m) { m.setDeviceType(13); m.setIsOnline(true); }, {1}, 1, 2},
      {"extension module, own node, online over BLE",
       [](auto& m) {
         m.setCapability(1024 | 1);
         m.setMeta(Value{{"ext_module_in", 1}});
         VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(m.devId(), true);
       },
       {0, 1}, 1, 2},
      {"extension module, own node, not on BLE",
       [](auto& m) {
         m.setCapability(1024 | 1);
         m.setMeta(Value{{"ext_module_in", 1}});
         VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(m.devId(), false);
       },
       {0, 1}, 1, 1},
      {"extension module behind a gateway with a Wi-Fi firmware",
       [](auto& m) {
         m.setCapability(1024 | 1);
         m.setMeta(Value{{"ext_module_in", 1}});
         m.setParentId("gw-x");
         m.setCommunication(VanyxSmartCommunication::modelWithJSON(Value{{"communicationNode", "gw-x"}}));
       },
       {0, 1}, 1, 1},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string devId = "choice-" + std::to_string(++n);
    cacheDevice(devId, row.edit);
    auto list = firmwaresOfTypes(row.types);
    auto preferred = queryPreferredFirmware(devId, list);
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->type(), row.preferredType);
    EXPECT_EQ(methodOf(devId, list), row.method);
  }
  EXPECT_EQ(methodOf("", firmwaresOfTypes({1})), 1u);
  EXPECT_EQ(queryPreferredFirmware("", firmwaresOfTypes({9, 0}))->type(), 0);
}

}  // namespace
}  // namespace vanyx

namespace vanyx {
namespace {

// Types 10 to 19 are the channel modules that follow the main BLE module; 20 is no longer one of them and
// goes with every other type, after type 1.
TEST(OtaFirmwareOrderTest, TheChannelModuleGroupEndsAtNineteen) {
  struct Case {
    std::vector<int64_t> types, bleOrder;
  };
  const Case cases[] = {
      {{20, 1, 19, 9}, {9, 19, 1, 20}},
      {{1, 20, 10}, {10, 1, 20}},
      {{21, 20, 0}, {21, 20, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typesOf(_getBLESortFirmware(firmwaresOfTypes(c.types))), c.bleOrder) << c.types.front();
  }
}

}  // namespace
}  // namespace vanyx
