// The fixture of the BLE Wi-Fi activator suites: the BLE manager fixture (SDK, test cloud, signed-in user
// with a home, virtual air, manual clock) with simulated dual-mode devices whose Wi-Fi side registers them
// in the test cloud, an app delegate that records what the activator told it, and the analytics the
// activator posted.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../manager/ble_manager_fixture.h"
#include "ble/wifi_pairing/ble_poll_device_service.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"
#include "ble/wifi_pairing/ble_wifi_point_helper.h"
#include "foundation/sdk_log_utils.h"
#include "testbed/ble/dual_mode_wifi_join.h"
#include "testbed/ble/security_dual_mode_ble_device.h"
#include "testbed/ble/security_pairing_world.h"

namespace vanyx::blewifitest {

using blemanagertest::BleManagerTest;
using testbed::DualModeAdvertKind;
using testbed::DualModeBehaviour;
using testbed::DualModeWifiJoin;
using testbed::SecurityDualModeBleDevice;

inline constexpr const char* kSsid = "HomeNet";
inline constexpr const char* kWifiPassword = "wifi-secret-9";

// What the activator told the app: "device <devId>" or "error <code>" (with "+device" when a device model
// came with the error), the error user infos, the middle states, and whether every call came on main.
class RecordingWifiDelegate : public VanyxSmartBLEWifiActivatorDelegate {
 public:
  void bleWifiActivatorDidReceiveBLEWifiConfigDevice(VanyxSmartBLEWifiActivator&,
                                                     const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                     const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex);
    onMain = onMain && isMainThread();
    if (error) {
      results.push_back("error " + std::to_string(error->code) + (device && !device->devId().empty() ? "+device" : ""));
      errorInfos.push_back(error->userInfo);
    } else {
      results.push_back("device " + (device ? device->devId() : std::string("none")));
      models.push_back(device);
    }
  }
  void bleWifiActivatorDidScanWifiList(VanyxSmartBLEWifiActivator&, const std::vector<VanyxBLEWifiModel>& list,
                                       const std::string& uuid, const std::optional<VanyxError>& error) override {
    std::lock_guard lock(mutex);
    lists.push_back(std::to_string(list.size()) + " " + uuid + (error ? " " + std::to_string(error->code) : ""));
  }
  void bleWifiActivatorDidReceiveConfigMiddleStateModel(VanyxSmartBLEWifiActivator&,
                                                        const VanyxBLEConfigStateModel& model) override {
    std::lock_guard lock(mutex);
    middles.push_back(std::to_string(model.configStage) + " " + std::to_string(model.status));
  }
  bool implementsConfigMiddleState() const override { return resumeFeature; }

  std::vector<std::string> taken() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    return results;
  }

  bool resumeFeature = false;
  std::mutex mutex;
  std::vector<std::string> results;
  std::vector<Value> errorInfos;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> models;
  std::vector<std::string> lists;
  std::vector<std::string> middles;
  bool onMain = true;
};

// Analytics events ("event" ids, and "track:<step>" for the track events) in the order they were posted.
class ActivatorEvents {
 public:
  ActivatorEvents() {
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2,
                      kVanyxSmartAPMBeginEventNotification, kVanyxSmartAPMTrackEventNotification,
                      kVanyxSmartAPMEndEventNotification}) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        if (!n.userInfo.is_object()) return;
        std::lock_guard lock(mutex_);
        const std::string event = n.userInfo.value("event", "");
        const Value infos = n.userInfo.value("infos", Value());
        if (event == kVanyxBLEWifiTrackEvent) {
          ids_.push_back("track:" + (infos.is_object() ? infos.value("step", "") : std::string()));
        } else {
          ids_.push_back(event);
        }
        attributes_.push_back(n.userInfo.value("attributes", Value()));
      }));
    }
  }
  std::vector<std::string> ids() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return ids_;
  }
  // The attributes of the first event with that id.
  Value attributesOf(std::string_view id) {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] == id) return attributes_[i];
    return Value();
  }
  size_t count(std::string_view id) {
    auto all = ids();
    return static_cast<size_t>(std::count(all.begin(), all.end(), std::string(id)));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> ids_;
  std::vector<Value> attributes_;
  std::vector<ObserverToken> tokens_;
};

class BleWifiActivatorTest : public BleManagerTest {
 protected:
  void SetUp() override {
    BleManagerTest::SetUp();
    activator().resetForTesting();
    manager().scan()->agent();
    settle();
    activator().setBleWifiDelegate(appDelegate);
  }
  void TearDown() override {
    activator().stopDiscover();
    manager().stopListening(true);
    settle();
    waitForCloud();
    activator().resetForTesting();
    VanyxSmartBLEWifiPointHelper::setForceUploadHandler(nullptr);
  }

  VanyxSmartBLEWifiActivator& activator() { return VanyxSmartBLEWifiActivator::sharedInstance(); }

  static testbed::SecurityDeviceKeys dualKeys(const std::string& uuid) {
    testbed::SecurityDeviceKeys keys;
    keys.uuid = uuid;
    // A dual-mode device is activated under its uuid over BLE; its cloud keys come with its registration.
    keys.devId = uuid;
    keys.localKey = "";
    keys.secretKey = "SecretKey0123456";
    keys.signHex = "a1b2c3d4";
    keys.authKey = Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    keys.srand = Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    keys.registeredKey1Hex = "00112233445566778899aabbccddeeff";
    return keys;
  }

  // The record a device registers with in the cloud once it joined Wi-Fi.
  static Value wifiRecord(const std::string& uuid, const std::string& devId) {
    return Value{{"devId", devId}, {"uuid", uuid}, {"productId", "pidtest1"}, {"name", "Dual lamp"},
                 {"localKey", "LocalKey0123abcd"}, {"pv", "2.3"}, {"capability", 1}};
  }

  struct DualPeer {
    std::shared_ptr<SecurityDualModeBleDevice> device;
    std::shared_ptr<DualModeWifiJoin> join;
    std::string uuid;
    std::string devId;
  };

  // A dual-mode device of `kind` on the air, known to the BLE world, listed by the manager's listening scan;
  // its Wi-Fi side registers it with `joinOptions` (record and expected credentials filled in).
  DualPeer dualPeer(const std::string& uuid, DualModeAdvertKind kind = DualModeAdvertKind::wifi6,
                    DualModeBehaviour behaviour = {}, DualModeWifiJoin::Options joinOptions = {},
                    bool dropsLinkToJoin = true) {
    DualPeer peer;
    peer.uuid = uuid;
    peer.devId = "vwifi" + uuid.substr(uuid.size() - 8);
    auto keys = dualKeys(uuid);
    auto profile = SecurityDualModeBleDevice::dualModeProfile(kind);
    profile.featureBits = peerFeatureBits;
    auto known = testbed::securityPairingDevice(profile, keys);
    if (peerKeyExtra.is_object()) known.key.update(peerKeyExtra);
    ble.addPairingDevice(known);
    if (joinOptions.ssid.empty()) joinOptions.ssid = kSsid;
    if (joinOptions.password.empty()) joinOptions.password = kWifiPassword;
    if (joinOptions.record.is_null()) joinOptions.record = wifiRecord(uuid, peer.devId);
    peer.join = DualModeWifiJoin::create(pairing, joinOptions);
    behaviour.joinWifiAfterCredentials = dropsLinkToJoin;
    behaviour.onCredentials = peer.join->credentialsHandler();
    peer.device = SecurityDualModeBleDevice::create(*air, profile, keys, std::move(behaviour));
    keepAlive(peer.device);
    settle();
    manager().startListening(false);
    EXPECT_TRUE(pacedUntil([&] {
      auto device = registry().findDeviceInfoWithUUID(uuid);
      return device && device->state() == VanyxBLEDeviceStateKnown;
    }));
    return peer;
  }

  // Start blocks of one standard start: "success" / "failure" as they ran.
  struct StartCall {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    VanyxSmartBLEWifiActivator::StartSuccess success() const {
      return [l = lines, m = mutex] {
        std::lock_guard lock(*m);
        l->push_back("success");
      };
    }
    VanyxSmartBLEWifiActivator::StartFailure failure() const {
      return [l = lines, m = mutex] {
        std::lock_guard lock(*m);
        l->push_back("failure");
      };
    }
    std::vector<std::string> taken() const {
      testbed::drainMainQueue();
      std::lock_guard lock(*mutex);
      return *lines;
    }
  };

  StartCall start(const std::string& uuid, double timeout = 120, int64_t homeId = kHomeId,
                  const std::string& password = kWifiPassword) {
    StartCall call;
    activator().startConfigBLEWifiDeviceWithUUID(uuid, homeId, "pidtest1", kSsid, password, timeout, call.success(),
                                                 call.failure());
    return call;
  }

  // Moves the clock `seconds` in 10 ms steps, letting the cloud and the air answer on the way.
  void runFor(double seconds) {
    for (double moved = 0; moved < seconds; moved += 0.25) {
      advance(0.25);
      waitForCloud();
    }
  }
  bool resultsWithin(size_t n, double seconds) {
    for (double moved = 0; moved < seconds; moved += 0.25) {
      if (appDelegate->taken().size() >= n) return true;
      advance(0.25);
      waitForCloud();
    }
    return appDelegate->taken().size() >= n;
  }

  // Moves the clock `seconds` in steps of `step`, letting the cloud and the air answer after each.
  void runFor(double seconds, double step) {
    for (double moved = 0; moved < seconds; moved += step) {
      advance(step);
      waitForCloud();
    }
  }

  // What the device's dual-mode features say (0x01 list, 0x02 stage reports, 0x04 log) for peers made next.
  uint8_t peerFeatureBits = 0x03;
  // Merged into the cloud's key answer for peers made next (a bind refusal, say).
  Value peerKeyExtra;
  std::shared_ptr<RecordingWifiDelegate> appDelegate = std::make_shared<RecordingWifiDelegate>();
};

}  // namespace vanyx::blewifitest
