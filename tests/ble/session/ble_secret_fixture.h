// The fixture of the Security session suites: a simulated Security device on the virtual air, found by a scan
// of the wrapper layer, its session object equipped by the factory and registered, the shared packet
// dispatcher and a recording cloud-work delegate installed, and the manual clock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ble/frame/cryptology_protocol.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/secret_new_config.h"
#include "ble_link_fixture.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "testbed/ble/security_ble_device.h"
#include "testbed/ble/test_cloud_work_delegate.h"
#include "testbed/support/main_queue.h"

namespace vanyx::blesecrettest {

using testbed::SecurityBleDevice;
using testbed::SecurityDeviceKeys;
using testbed::SecurityDeviceProfile;

// What the caller's blocks reported, in order.
class SecretOutcomes {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The last line, or none when nothing was reported (a wait for a line that failed then fails the test
  // instead of reading past the end).
  std::string last() const {
    std::lock_guard lock(mutex_);
    return lines_.empty() ? std::string() : lines_.back();
  }
  VanyxSuccessHandler success(const std::string& name) {
    return [this, name] { add(name + " ok"); };
  }
  VanyxFailureError failure(const std::string& name) {
    return [this, name](const VanyxError& e) { add(name + " " + std::to_string(e.code)); };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline SecurityDeviceKeys secretTestKeys() {
  SecurityDeviceKeys keys;
  keys.uuid = "sec0uuid000000000001";  // 20 characters: packed into the pairing id
  keys.devId = "vdev0000000000000001";
  keys.localKey = "LocalKey0123abcd";
  keys.secretKey = "SecretKey0123456";
  keys.signHex = "a1b2c3d4";
  keys.authKey = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  keys.srand = Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
  return keys;
}

struct SecretLink {
  std::shared_ptr<SecurityBleDevice> peer;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  VanyxBLEDevicePtr device;
  std::shared_ptr<VanyxBLESecretNewConfig> config;
};

class BleSecretSessionTest : public blelinktest::BleLinkTest {
 protected:
  explicit BleSecretSessionTest(testbed::RadioKind radioKind = testbed::RadioKind::virtualRadio)
      : BleLinkTest(radioKind) {
    // The Bluetooth state is the agent's until a fixture starts the SDK, not that of a manager an earlier
    // test's SDK installed (whose radio is gone).
    auto managerHooks = vanyxSmartBLEManagerHooks();
    managerHooks.isPoweredOn = nullptr;
    vanyxInstallSmartBLEManagerHooks(std::move(managerHooks));
    activeObserver_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationBLEActiveDeviceUpdate), [this](const Notification&) { ++activeUpdates_; });
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}) {
      eventObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
          std::string(name), [this](const Notification& n) {
            if (!n.userInfo.is_object() || n.userInfo.value("event", "") != kVanyxBLECompatEventId) return;
            std::lock_guard lock(compatMutex_);
            compatRecords_.push_back(n.userInfo.value("attributes", Value::object()));
          }));
    }
  }
  // The compatibility records sent so far.
  std::vector<Value> compatRecords() const {
    std::lock_guard lock(compatMutex_);
    return compatRecords_;
  }
  ~BleSecretSessionTest() override { vanyxBLESetSecretReplayProtection(true); }

  // A Security device of `profile`, scanned, with its session object made for `bleType` and registered in
  // state 1. The advertisement's V2 flags follow the profile unless `setup` changes them.
  SecretLink make(SecurityDeviceProfile profile, int64_t bleType = VanyxBLETypeSecurity,
                  const std::function<void(VanyxBLEDeviceFields&)>& setup = {}) {
    SecretLink link;
    link.peer = SecurityBleDevice::create(*air, profile, keys);
    auto agent = sessionAgent();
    settle();
    link.peripheral = scanFor(agent, link.peer->identifier());
    EXPECT_TRUE(link.peripheral);
    auto model = std::make_shared<VanyxBLEAdvModel>();
    model->bleType = bleType;
    model->isActive = profile.bound;
    model->isSupportV2Secret = profile.supportV2;
    model->isExecutedV2Secret = profile.executedV2;
    auto device = sessionDevice(profile, model, agent, link.peripheral, [&](VanyxBLEDeviceFields& f) {
      f.isSupportV2Secret = profile.supportV2;
      f.isExecutedV2Secret = profile.executedV2;
      if (setup) setup(f);
    });
    link.device = device;
    link.config = equipSecretSession(device, cloud);
    secretLinks_.push_back(link);
    return link;
  }

  // The device record of a scanned device of `profile` as the BLE manager makes it for the session: `model`
  // as its advertisement, the scan's agent and peripheral, the cloud's device id and pairing uuid, the GATT
  // layout and bond state of the profile, registry state 1; `setup` changes it last.
  VanyxBLEDevicePtr sessionDevice(const SecurityDeviceProfile& profile, const std::shared_ptr<VanyxBLEAdvModel>& model,
                                  const std::shared_ptr<VanyxBLEAgent>& agent,
                                  const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                  const std::function<void(VanyxBLEDeviceFields&)>& setup) {
    auto device = VanyxBLEDeviceInfo::initWithUUID(keys.uuid, "");
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.advModel = model;
      f.agent = agent;
      f.peripheral = peripheral;
      f.devId = keys.devId;
      f.pairUuid = keys.uuid;
      f.bleProtocolV = profile.gattVersion;
      f.state = VanyxBLEDeviceStateKnown;
      f.bondState = profile.bound;
      if (setup) setup(f);
    });
    return device;
  }
  // equipAndRegister() for a Security session, which also gets the cloud's registered key of the device, as
  // the BLE manager hands it over.
  std::shared_ptr<VanyxBLESecretNewConfig> equipSecretSession(
      const VanyxBLEDevicePtr& device, const std::shared_ptr<VanyxSmartBLEActiveDelegate>& delegate) {
    auto config = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(equipAndRegister(device, delegate));
    EXPECT_TRUE(config);
    if (config) config->cryptologyManager()->setSecretKey1(keys.registeredKey1Hex);
    return config;
  }

  // Connects with the cloud keys and waits for the outcome.
  void connect(const SecretLink& link, const std::string& name = "connect") {
    link.config->connectWithDeviceInfo(link.device, keys.localKey, keys.secretKey, keys.signHex,
                                       outcomes.success(name), outcomes.failure(name));
  }
  bool outcomeCount(size_t n) {
    return pacedUntil([&] {
      testbed::drainMainQueue();
      return outcomes.lines().size() >= n;
    });
  }
  uint64_t registryState() const {
    auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(keys.uuid);
    return device ? device->state() : 999;
  }

  SecurityDeviceKeys keys = secretTestKeys();
  std::shared_ptr<testbed::TestCloudWorkDelegate> cloud = std::make_shared<testbed::TestCloudWorkDelegate>();
  SecretOutcomes outcomes;
  std::atomic<int> activeUpdates_{0};

 private:
  mutable std::mutex compatMutex_;
  std::vector<Value> compatRecords_;
  std::vector<SecretLink> secretLinks_;
  // Last, so that they are removed (waiting for a call in flight) before what their blocks write is destroyed.
  ObserverToken activeObserver_;
  std::vector<ObserverToken> eventObservers_;
};

// The Security session's road (connect with the key exchange, DP publish, reports) on each radio.
class BleSecretRoadTest : public BleSecretSessionTest, public ::testing::WithParamInterface<testbed::RadioKind> {
 protected:
  BleSecretRoadTest() : BleSecretSessionTest(GetParam()) {}
};

}  // namespace vanyx::blesecrettest
