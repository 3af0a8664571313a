// The fixture of the extension-module suites: the BLE manager's world with the module report cloud, and a
// simulated device carrying a module, paired (and so connected) through the manager. The app's calls end
// in an Outcome that records which block ran, how often and whether on the main queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../manager/ble_manager_fixture.h"
#include "ble/extras/ext_module/ext_module_formats.h"
#include "ble/extras/ext_module/smart_ext_module_manager.h"
#include "foundation/hex.h"
#include "mqtt/messaging/message_notifications.h"
#include "testbed/ble/ext_module_ble_device.h"
#include "testbed/ble/security_pairing_world.h"
#include "testbed/cloud/world_ext_modules.h"

namespace vanyx::extmoduletest {

using testbed::NotificationLog;

// What one call ended with.
struct ExtOutcome {
  std::atomic<int> successes{0};
  std::atomic<int> failures{0};
  std::atomic<bool> offMain{false};
  std::mutex mutex;
  VanyxError error;

  int ends() const { return successes.load() + failures.load(); }
  VanyxSuccessHandler success() {
    return [this] {
      if (!isMainThread()) offMain = true;
      ++successes;
    };
  }
  VanyxFailureError failure() {
    return [this](const VanyxError& e) {
      if (!isMainThread()) offMain = true;
      {
        std::lock_guard lock(mutex);
        error = e;
      }
      ++failures;
    };
  }
  std::string message() {
    std::lock_guard lock(mutex);
    return error.message;
  }
  int64_t code() {
    std::lock_guard lock(mutex);
    return error.code;
  }
  std::string domain() {
    std::lock_guard lock(mutex);
    return error.domain;
  }
};

// A plug-status listener recording "devId state" per call.
class RecordingPlugListener : public VanyxSmartExtModuleStatusListeningDelegate {
 public:
  void extendedModule(const std::string& devId, int64_t state) override {
    std::lock_guard lock(mutex);
    calls.push_back(devId + " " + std::to_string(state));
    if (!isMainThread()) allOnMain = false;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  std::atomic<bool> allOnMain{true};
};

class BleExtModuleTest : public blemanagertest::BleManagerTest {
 protected:
  static constexpr const char* kDevId = "vdevextmodule0000001";
  static constexpr const char* kUuid = "extmoduuid0000000001";

  void SetUp() override {
    BleManagerTest::SetUp();
    if (HasFatalFailure()) return;
    manager().scan()->agent();
    settle();
  }
  void TearDown() override {
    manager().stopListening(true);
    VanyxSmartExtModuleManager::sharedInstance().resetForTesting();
  }

  static testbed::SecurityDeviceKeys moduleKeys() {
    testbed::SecurityDeviceKeys keys;
    keys.uuid = kUuid;
    keys.devId = kDevId;
    keys.localKey = "LocalKey0123abcd";
    keys.secretKey = "SecretKey0123456";
    keys.signHex = "a1b2c3d4";
    keys.authKey = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    keys.srand = Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
    return keys;
  }

  // An unbound module device on the air, paired through the manager; `capability` is its 24-bit capability
  // word (bit 4: the extension module, which makes pairing and connecting activate it).
  std::shared_ptr<testbed::ExtModuleBleDevice> pairedModuleDevice(testbed::ExtModuleBehaviour behaviour,
                                                                   uint32_t capability = 0) {
    testbed::SecurityDeviceProfile profile;
    profile.pv = "4.8";
    profile.gattVersion = 4;
    profile.advertVersion = 4;
    profile.bound = false;
    profile.capability = capability;
    const auto keys = moduleKeys();
    auto pairingDevice = testbed::securityPairingDevice(profile, keys);
    ble.addPairingDevice(pairingDevice);
    auto peer = testbed::ExtModuleBleDevice::create(*air, profile, keys, std::move(behaviour));
    keepAlive(peer);
    manager().startListening(false);
    EXPECT_TRUE(pacedUntil([&] {
      auto device = registry().findDeviceInfoWithUUID(keys.uuid);
      return device && device->state() == VanyxBLEDeviceStateKnown;
    }));
    auto paired = std::make_shared<std::atomic<int>>(0);
    manager().activeBLEWithUUID(
        keys.uuid, kHomeId, "pidtest1", [paired](const std::shared_ptr<VanyxSmartDeviceModel>&) { *paired = 1; },
        [paired] { *paired = 2; });
    EXPECT_TRUE(pacedUntil([&] { return paired->load() != 0; }));
    waitForCloud();
    EXPECT_EQ(paired->load(), 1);
    manager().stopListening(false);
    settle();
    return peer;
  }

  void setQueryAnswer(const std::shared_ptr<testbed::ExtModuleBleDevice>& peer, std::optional<Bytes> record) {
    auto b = peer->behaviour();
    b.queryAnswer = std::move(record);
    peer->setBehaviour(b);
  }
  void setActivationStatus(const std::shared_ptr<testbed::ExtModuleBleDevice>& peer, std::optional<uint8_t> status) {
    auto b = peer->behaviour();
    b.activationStatus = status;
    peer->setBehaviour(b);
  }
  // The cloud's confirmation, as the MQTT device messages post it.
  static void confirm(const std::string& devId) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationExtModuleAdded, nullptr, Value{{"devId", devId}});
  }
  static std::string hexWithoutFlag(const Bytes& record) {
    return vanyxsdk_hexString(Bytes(record.begin() + 1, record.end()));
  }
  VanyxSmartExtModuleManager& modules() { return VanyxSmartExtModuleManager::sharedInstance(); }

  testbed::WorldExtModules extCloud{fixture.cloud()};
};

}  // namespace vanyx::extmoduletest
