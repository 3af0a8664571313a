// The fixture of the dual-mode suites: the Security session fixture with simulated dual-mode and Zigbee-module
// devices in place of the single-mode one, and a cloud-work delegate that also hands out the pre-shared-key
// information of security levels.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ble/session/pairing/dual_mode_notifications.h"
#include "ble_secret_fixture.h"
#include "testbed/ble/dual_mode_cloud_work_delegate.h"
#include "testbed/ble/security_dual_mode_ble_device.h"

namespace vanyx::blesecrettest {

using testbed::DualModeAdvertKind;
using testbed::DualModeBehaviour;
using testbed::SecurityDualModeBleDevice;

struct DualLink {
  std::shared_ptr<SecurityDualModeBleDevice> peer;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  VanyxBLEDevicePtr device;
  std::shared_ptr<VanyxBLESecretNewConfig> config;
};

// Notifications of one name with their objects (their user information when they carry no object), as
// the main queue delivered them.
class DualPostedObjects {
 public:
  explicit DualPostedObjects(std::string_view name)
      : token_(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
          std::lock_guard lock(mutex_);
          objects_.push_back(n.object.is_null() ? n.userInfo : n.object);
        })) {}
  std::vector<Value> objects() const {
    std::lock_guard lock(mutex_);
    return objects_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Value> objects_;
  ObserverToken token_;
};

class BleDualModeTest : public BleSecretSessionTest {
 protected:
  BleDualModeTest() { cloud = dualCloud; }

  // A dual-mode device of `profile`, scanned, its session object made for `bleType` and registered in
  // state 1, with the advertisement model the scan interpreted from its advertisement.
  DualLink makeDual(SecurityDeviceProfile profile, int64_t bleType, DualModeBehaviour behaviour = {}) {
    DualLink link;
    link.peer = SecurityDualModeBleDevice::create(*air, profile, keys, std::move(behaviour));
    auto agent = sessionAgent();
    settle();
    link.peripheral = scanFor(agent, link.peer->identifier());
    EXPECT_TRUE(link.peripheral);
    auto scanned = link.peripheral ? VanyxBLEDeviceInfo::initWithBLEPeripheral(link.peripheral, agent) : nullptr;
    auto model = scanned && scanned->fields().advModel ? scanned->fields().advModel
                                                       : std::make_shared<VanyxBLEAdvModel>();
    model->bleType = static_cast<uint32_t>(bleType);
    model->uuid = keys.uuid;
    auto device = sessionDevice(profile, model, agent, link.peripheral, {});
    link.device = device;
    link.config = equipSecretSession(device, dualCloud);
    dualLinks_.push_back(link);
    return link;
  }

  // Connects with the cloud keys; true once the connect reported success.
  bool connectDual(const DualLink& link) {
    const size_t before = outcomes.lines().size();
    link.config->connectWithDeviceInfo(link.device, keys.localKey, keys.secretKey, keys.signHex,
                                       outcomes.success("connect"), outcomes.failure("connect"));
    if (!outcomeCount(before + 1)) return false;
    EXPECT_EQ(outcomes.lines().back(), "connect ok");
    if (outcomes.lines().back() != "connect ok") return false;
    // The DP state query that follows the connect is answered before anything else is sent.
    for (int i = 0; i < 20; ++i) advance(0.01);
    testbed::drainMainQueue();
    return true;
  }

  std::shared_ptr<testbed::DualModeCloudWorkDelegate> dualCloud = std::make_shared<testbed::DualModeCloudWorkDelegate>();

 private:
  std::vector<DualLink> dualLinks_;
};

}  // namespace vanyx::blesecrettest
