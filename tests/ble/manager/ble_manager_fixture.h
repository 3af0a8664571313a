// The fixture of the BLE manager suites, shared by the BLE suites built on the manager: the SDK started by its
// own start-up list against the test cloud (users, homes, pairing and BLE worlds), signed in as a user with a
// built home, a fresh virtual air as the radio for simulated BLE devices, and the manual clock for all time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/smart_user.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/scanner/pairing_scan.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/session/base_new_config.h"
#include "ble/session/device_info.h"
#include "device_model/cache/core_cache_service.h"
#include "testbed/ble/security_pairing_world.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_config.h"
#include "home/api/smart_home.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/http/http_session.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/scan_adverts.h"
#include "testbed/ble/security_ble_device.h"
#include "testbed/ble/settle.h"
#include "testbed/cloud/world_ble.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_pairing.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/notification_log.h"
#include "testbed/support/main_queue.h"

namespace vanyx::blemanagertest {

// The Security device the manager tests pair: one key set, under the uuid and device id a test names.
inline testbed::SecurityDeviceKeys managerPairingKeys(const std::string& uuid = "sec0uuid000000000064",
                                                      const std::string& devId = "vdev0000000000000064") {
  testbed::SecurityDeviceKeys keys;
  keys.uuid = uuid;
  keys.devId = devId;
  keys.localKey = "LocalKey0123abcd";
  keys.secretKey = "SecretKey0123456";
  keys.signHex = "a1b2c3d4";
  keys.authKey = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  keys.srand = Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
  return keys;
}


// A session manager that counts what the manager and the registry ask of it.
class CountingSession : public VanyxBLEBaseNewConfig {
 public:
  void resetAllparameters() override { ++resets; }
  void disconnectWithDeviceInfo(const VanyxBLEDevicePtr&, VanyxSuccessHandler success, VanyxFailureError) override {
    ++disconnects;
    if (success) success();
  }
  std::atomic<int> resets{0};
  std::atomic<int> disconnects{0};
};

// The app's manager delegate: records Bluetooth states (and whether each came on the main queue) and offers
// a device list when one is set.
class RecordingManagerDelegate : public VanyxSmartBLEManagerDelegate {
 public:
  void bluetoothDidUpdateState(bool on) override {
    std::lock_guard lock(mutex);
    states.push_back(on);
    allOnMain = allOnMain && isMainThread();
  }
  std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> bleManagerDeviceListDataSource() override {
    std::lock_guard lock(mutex);
    return list;
  }
  std::mutex mutex;
  std::vector<bool> states;
  bool allOnMain = true;
  std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> list;
};

using testbed::NotificationLog;

class BleManagerTest : public ::testing::Test {
 protected:
  static constexpr int64_t kHomeId = 8100;
  static constexpr const char* kUid = "12";
  static constexpr const char* kEmail = "ble@example.org";
  static constexpr const char* kPassword = "pw";

  BleManagerTest() {
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
  }
  ~BleManagerTest() override {
    if (auto scanner = vanyxBLEPairingScannerIfMade()) scanner->stopScan();
    settle();
    waitForCloud();
    devices_.clear();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
  }

  // Starts the SDK against the test cloud (a suite with a broker starts it first).
  virtual void startSdk() { fixture.startSdk(); }

  void SetUp() override {
    startSdk();
    testbed::WorldUsers::User user;
    user.email = kEmail;
    user.password = kPassword;
    user.uid = kUid;
    user.domain = testbed::WorldUsers::domainFor(fixture.cloud(), mqttHost, "EU");
    users.addUser(user);
    ASSERT_TRUE(signIn(kEmail, kPassword));
    homes.addHome({{"gid", kHomeId}, {"name", "BLE flat"}, {"role", 2}});
    homes.addProduct(testbed::WorldHomes::sampleProduct("pidtest1"));
    ASSERT_TRUE(run([](VanyxSuccessHandler ok, VanyxFailureError fail) {
      VanyxSmartHome::homeWithHomeId(kHomeId)->getHomeDataWithSuccess([ok](const auto&) { ok(); }, fail);
    }));
    settle();
  }

  // Runs `start` with a success and a failure block and waits (moving the clock 10 ms a poll) for the end.
  bool run(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& start) {
    auto outcome = std::make_shared<std::atomic<int>>(0);  // 1 success, 2 failure
    start([outcome] { *outcome = 1; }, [outcome](const VanyxError&) { *outcome = 2; });
    EXPECT_TRUE(pacedUntil([&] { return outcome->load() != 0; }));
    return outcome->load() == 1;
  }
  bool signIn(const std::string& email, const std::string& password) {
    return run([&](VanyxSuccessHandler ok, VanyxFailureError fail) {
      VanyxSmartUser::sharedInstance().loginByEmail("49", email, password, ok, fail);
    });
  }

  // Returns once the air and the main queue are idle.
  void settle() {
    testbed::settleAir(*air);
    testbed::drainMainQueue();
    testbed::settleAir(*air);
  }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    settle();
  }
  // Waits for a real peer (the cloud, the air) while the clock moves 10 ms a poll.
  bool pacedUntil(const std::function<bool()>& condition) {
    return testbed::waitUntil([&] {
      advance(0.01);
      return condition();
    });
  }
  // Waits until no cloud call is in flight and what their answers queued on main has run.
  void waitForCloud() {
    for (int quiet = 0; quiet < 3;) {
      testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
      testbed::drainMainQueue();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      quiet = HttpSession::shared()->activeCount() == 0 ? quiet + 1 : 0;
    }
  }

  VanyxSmartBLEManager& manager() { return VanyxSmartBLEManager::sharedInstance(); }
  VanyxBLEStatusService& registry() { return VanyxBLEStatusService::sharedInstance(); }
  VanyxBLEStatusHandler& statusHandler() { return VanyxBLEStatusHandler::sharedInstance(); }

  // A registered session of `uuid` in `state` with a counting session manager.
  std::shared_ptr<CountingSession> session(const std::string& uuid, uint64_t state,
                                           const std::function<void(VanyxBLEDeviceFields&)>& setup = {}) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(uuid, "");
    auto config = std::make_shared<CountingSession>();
    device->setConfigManager(config);
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.state = state;
      if (setup) setup(f);
    });
    registry().addDeviceInfo(device);
    return config;
  }

  // A device model put into the device cache (the current home's list without an app delegate).
  std::shared_ptr<VanyxSmartDeviceModel> cacheDevice(const std::string& devId, const std::string& uuid,
                                                     const std::string& mac = "", uint64_t capability = 0) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setUuid(uuid);
    model->setMac(mac);
    model->setCapability(capability);
    model->setHomeId(kHomeId);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return model;
  }

  // A device advertising `advertisement` on the air.
  void advertise(const BleAdvertisementData& advertisement) {
    devices_.push_back(testbed::AdvertisingDevice::create(*air, advertisement));
  }
  // Keeps a simulated device on the air until the test ends.
  void keepAlive(std::shared_ptr<testbed::SimulatedBlePeripheral> device) { devices_.push_back(std::move(device)); }
  // A simulated Security device on the air.
  std::shared_ptr<testbed::SecurityBleDevice> securityDevice(testbed::SecurityDeviceProfile profile,
                                                             testbed::SecurityDeviceKeys keys) {
    auto device = testbed::SecurityBleDevice::create(*air, std::move(profile), std::move(keys));
    devices_.push_back(device);
    return device;
  }

  ManualClock clock;
  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
  testbed::WorldHomes homes{fixture.cloud()};
  // The broker host of the signed-in user's region.
  std::string mqttHost = "127.0.0.1";
  testbed::WorldPairing pairing{fixture.cloud(), homes};
  testbed::WorldBle ble{fixture.cloud(), homes, pairing};
  std::shared_ptr<VirtualAir> air = VirtualAir::create();

 private:
  std::vector<std::shared_ptr<testbed::SimulatedBlePeripheral>> devices_;
};

}  // namespace vanyx::blemanagertest
