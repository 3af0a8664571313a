// The registry of session objects and its connection-state service: replacement, Bluetooth-off state,
// firmware-update status and the limit of six linked devices.
#include <gtest/gtest.h>

#include "ble/manager/smart_ble_manager_hooks.h"
#include "ble/manager/status_service.h"
#include "ble/session/base_new_config.h"
#include "ble/session/device_info.h"

namespace vanyx::blestatustest {
namespace {

// A session manager that counts the registry's calls.
class StatusCountingSession : public VanyxBLEBaseNewConfig {
 public:
  void resetAllparameters() override { ++resets; }
  void disconnectWithDeviceInfo(const VanyxBLEDevicePtr&, VanyxSuccessHandler, VanyxFailureError) override {
    ++disconnects;
  }
  int resets = 0;
  int disconnects = 0;
};

class BleStatusServiceTest : public ::testing::Test {
 protected:
  BleStatusServiceTest() {
    VanyxSmartBLEManagerHooks hooks;
    hooks.isPoweredOn = [this] { return powered; };
    hooks.isOfflineNoticeSuppressed = [](const std::string&) { return true; };
    vanyxInstallSmartBLEManagerHooks(hooks);
    registry.resetForTesting();
  }
  ~BleStatusServiceTest() override {
    registry.resetForTesting();
    vanyxInstallSmartBLEManagerHooks({});
  }
  std::pair<VanyxBLEDevicePtr, std::shared_ptr<StatusCountingSession>> session(const std::string& uuid,
                                                                                uint64_t state, double activeTime) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    auto config = std::make_shared<StatusCountingSession>();
    device->setConfigManager(config);
    device->updateFields([&](auto& f) {
      f.state = state;
      f.activeTime = activeTime;
    });
    registry.addDeviceInfo(device);
    return {device, config};
  }

  bool powered = true;
  VanyxBLEStatusService& registry = VanyxBLEStatusService::sharedInstance();
};

TEST_F(BleStatusServiceTest, RegistryReplacesResetsAndForcesOfflineWhileBluetoothIsOff) {
  auto [first, firstConfig] = session("u1", 1, 0);
  auto [second, secondConfig] = session("u1", 1, 0);
  EXPECT_EQ(firstConfig->resets, 1);  // replaced
  EXPECT_EQ(registry.findDeviceInfoWithUUID("u1"), second);
  registry.updateDeviceInfo("u1", VanyxBLEDeviceStateConnected);
  EXPECT_EQ(second->state(), 3u);
  powered = false;
  registry.updateDeviceInfo("u1", VanyxBLEDeviceStateConnected);
  EXPECT_EQ(second->state(), 6u);
  registry.updateDeviceInfo("nobody", 3);  // unregistered: nothing
  registry.removeDevcieInfo(first);        // not the registered one: nothing
  EXPECT_EQ(registry.findDeviceInfoWithUUID("u1"), second);
  registry.removeDevcieInfo(second);
  EXPECT_EQ(secondConfig->resets, 1);
  EXPECT_FALSE(registry.findDeviceInfoWithUUID("u1"));
  auto [byMac, macConfig] = session("aabbcc", 1, 0);
  EXPECT_EQ(registry.findDeviceInfoWithUUID("other", "AA:BB:CC"), byMac);
}

TEST_F(BleStatusServiceTest, FirmwareStatusAndTheConnectionLimit) {
  auto& handler = VanyxBLEStatusHandler::sharedInstance();
  registry.addOtaStatusDevice(VanyxBLEOTAStatusRunning, "u1");
  registry.addOtaStatusDevice(std::nullopt, "u2");
  EXPECT_TRUE(handler.isOTA("u1"));
  EXPECT_EQ(handler.getOTAStatus("u2"), 0);

  std::vector<std::shared_ptr<StatusCountingSession>> configs;
  for (int i = 0; i < 5; ++i) configs.push_back(session("d" + std::to_string(i), 3, 100 + i).second);
  EXPECT_FALSE(handler.handleConnectedDevices("new"));  // five linked: room left
  auto [oldest, oldestConfig] = session("old", 2, 50);
  EXPECT_FALSE(handler.handleConnectedDevices("old"));  // already among them
  EXPECT_TRUE(handler.handleConnectedDevices("new"));   // six: the oldest makes room
  EXPECT_EQ(oldestConfig->disconnects, 0);              // it was connecting, not connected
  auto [upgrading, upgradingConfig] = session("ota", 5, 10);
  handler.disconnectDevice(upgrading);
  EXPECT_EQ(upgradingConfig->disconnects, 1);
  EXPECT_EQ(handler.getOTAStatus("ota"), VanyxBLEOTAStatusFailed);
}

}  // namespace
}  // namespace vanyx::blestatustest
