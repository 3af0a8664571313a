// The registry of session objects and its connection-state service: replacement, Bluetooth-off state,
// firmware-update status, the limit of six linked devices, look-up through the MAC delegate and the clearing
// of the listed unpaired devices.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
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

// The BLE manager's side of look-up by MAC: a table of uuid to MAC, counting the questions.
class StatusMacBook : public VanyxBLEFindMacDelegate {
 public:
  std::string findDeviceMacFromUUID(const std::string& uuid) override {
    ++asked;
    auto it = macs.find(uuid);
    return it == macs.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> macs;
  int asked = 0;
};

TEST_F(BleStatusServiceTest, LookUpByUuidFallsBackToTheMacDelegateOnlyWhenEnabled) {
  auto [byMac, macConfig] = session("a1b2c3d4e5f6", 1, 0);
  auto [byUuid, uuidConfig] = session("u-known", 1, 0);
  auto book = std::make_shared<StatusMacBook>();
  book->macs = {{"u-phone", "A1:B2:C3:D4:E5:F6"}, {"u-known", "A1:B2:C3:D4:E5:F6"}};
  registry.setFindMacDelegate(book);

  EXPECT_FALSE(registry.findDeviceInfoWithUUID("u-phone"));  // off by default: the delegate is not asked
  EXPECT_EQ(book->asked, 0);
  registry.setBleMacFind_enable(true);
  EXPECT_EQ(registry.findDeviceInfoWithUUID("u-phone"), byMac);
  EXPECT_EQ(registry.findDeviceInfoWithUUID("u-known"), byUuid);  // a registered uuid wins, nothing asked
  EXPECT_EQ(book->asked, 1);
  EXPECT_FALSE(registry.findDeviceInfoWithUUID("u-stranger"));  // the delegate knows no MAC for it
  // A state change names the session under the uuid itself, never one found through its MAC.
  registry.updateDeviceInfo("u-phone", VanyxBLEDeviceStateConnected);
  EXPECT_EQ(byMac->state(), VanyxBLEDeviceStateKnown);

  book.reset();  // held weakly: a delegate gone answers nothing
  EXPECT_FALSE(registry.findDeviceInfoWithUUID("u-phone"));
}

TEST_F(BleStatusServiceTest, ClearUnactiveListForgetsListedDevicesThatNobodyHolds) {
  struct Case {
    const char* uuid;
    uint64_t state;
    std::optional<bool> advertisedBound;  // none: no advertisement
    uint64_t businessType;
    bool stays;
  };
  const Case cases[] = {
      {"listed-unbound", VanyxBLEDeviceStateKnown, false, 0, false},
      {"listed-no-advert", VanyxBLEDeviceStateKnown, std::nullopt, 0, false},
      {"listed-bound-shared", VanyxBLEDeviceStateKnown, true, kVanyxBLEBusinessTypeMultiUser, false},
      {"listed-bound-own", VanyxBLEDeviceStateKnown, true, 0, true},
      {"connected-unbound", VanyxBLEDeviceStateConnected, false, 0, true},
      {"offline-shared", VanyxBLEDeviceStateOffline, true, kVanyxBLEBusinessTypeMultiUser, true},
      {"stored-unbound", VanyxBLEDeviceStateStored, false, 0, true},
  };
  std::map<std::string, std::shared_ptr<StatusCountingSession>> configs;
  for (const auto& c : cases) {
    auto [device, config] = session(c.uuid, c.state, 0);
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.businessType = c.businessType;
      if (c.advertisedBound) {
        f.advModel = std::make_shared<VanyxBLEAdvModel>();
        f.advModel->isActive = *c.advertisedBound;
      }
    });
    configs[c.uuid] = config;
  }
  auto& handler = VanyxBLEStatusHandler::sharedInstance();
  EXPECT_EQ(handler.getUnActivedListInfo().size(), 4u);
  handler.clearUnactiveList();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    EXPECT_EQ(static_cast<bool>(registry.findDeviceInfoWithUUID(c.uuid)), c.stays);
    EXPECT_EQ(configs[c.uuid]->resets, c.stays ? 0 : 1);  // a removed session's link state is cleared
  }
}

}  // namespace
}  // namespace vanyx::blestatustest
