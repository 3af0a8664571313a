// The fixture of the Classic and Plus session suites: a simulated Classic or Plus device on the virtual air,
// found by a scan of the wrapper layer, its session object equipped by the factory and registered as a bound
// device of the older GATT layout, the shared packet dispatcher and a recording cloud-work delegate that also
// unbinds devices and hands out removal keys; and the manual clock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/frame/base_cryptology.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/classic_new_config.h"
#include "ble/session/plus_new_config.h"
#include "ble_secret_fixture.h"
#include "testbed/ble/classic_ble_device.h"
#include "testbed/ble/plus_ble_device.h"

namespace vanyx::bleoldertest {

using blesecrettest::SecretOutcomes;
using testbed::ClassicBleDevice;
using testbed::ClassicDeviceKeys;
using testbed::PlusBleDevice;
using testbed::PlusDeviceKeys;

inline const std::string kOlderUuid = "older0uuid0000000001";
inline const std::string kOlderDevId = "vdev-older-0001";
inline const std::string kOlderLoginKey = "LoginKey9876zyxw";

inline const Value kOlderSchema = Value::parse(
    R"([{"id":"1","type":"obj","property":{"type":"bool"}},{"id":"2","type":"obj","property":{"type":"value","min":0,"max":1000}}])");
// DP 1 true.
inline const Bytes kOlderReportKlv{0x01, 0x01, 0x01, 0x01};

// The cloud side, also answering unbind and key requests as a test scripts them.
class OlderGenerationCloud : public testbed::TestCloudWorkDelegate {
 public:
  struct TimedReport {
    Value dps;
    std::string dpsTime;
  };
  void reportDps(const Value& dps, const std::string& devId, const std::string& dpsTime, uint64_t mode,
                 uint64_t type) override {
    {
      std::lock_guard lock(olderMutex_);
      times_.push_back({dps, dpsTime});
    }
    TestCloudWorkDelegate::reportDps(dps, devId, dpsTime, mode, type);
  }
  void unbindDevice(const VanyxBLEDevicePtr&, VanyxSuccessHandler success, VanyxFailureError failure) override {
    std::optional<VanyxError> error;
    {
      std::lock_guard lock(olderMutex_);
      ++unbinds_;
      error = unbindError_;
    }
    if (error) {
      if (failure) failure(*error);
    } else if (success) {
      success();
    }
  }
  void transEncKeyWithAdvModel(const std::shared_ptr<VanyxBLEAdvModel>&, uint64_t encKeyType, VanyxSuccessDict success,
                               VanyxFailureError failure) override {
    std::optional<VanyxError> error;
    {
      std::lock_guard lock(olderMutex_);
      keyTypes_.push_back(encKeyType);
      error = keyError_;
    }
    if (error) {
      if (failure) failure(*error);
    } else if (success) {
      success(Value{{"encryptedAuthKey", "00112233445566778899aabbccddeeff"}, {"random", "0a0b0c0d"}});
    }
  }
  void setUnbindError(std::optional<VanyxError> error) {
    std::lock_guard lock(olderMutex_);
    unbindError_ = std::move(error);
  }
  void setKeyError(std::optional<VanyxError> error) {
    std::lock_guard lock(olderMutex_);
    keyError_ = std::move(error);
  }
  std::vector<TimedReport> timedReports() const {
    std::lock_guard lock(olderMutex_);
    return times_;
  }
  std::vector<uint64_t> keyTypes() const {
    std::lock_guard lock(olderMutex_);
    return keyTypes_;
  }
  int unbinds() const {
    std::lock_guard lock(olderMutex_);
    return unbinds_;
  }

 private:
  mutable std::mutex olderMutex_;
  std::vector<TimedReport> times_;
  std::vector<uint64_t> keyTypes_;
  std::optional<VanyxError> unbindError_;
  std::optional<VanyxError> keyError_;
  int unbinds_ = 0;
};

template <typename Device>
struct OlderLink {
  std::shared_ptr<Device> peer;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  VanyxBLEDevicePtr device;
  std::shared_ptr<VanyxBLEBaseNewConfig> config;
  std::shared_ptr<VanyxBLEBaseCryptology> codec() const {
    return std::dynamic_pointer_cast<VanyxBLEBaseCryptology>(config->cryptologyManager());
  }
};

class BleOlderGenerationTest : public blelinktest::BleLinkTest {
 protected:
  explicit BleOlderGenerationTest(testbed::RadioKind radioKind = testbed::RadioKind::virtualRadio)
      : BleLinkTest(radioKind) {}
  static ClassicDeviceKeys classicKeys() {
    ClassicDeviceKeys keys;
    keys.uuid = kOlderUuid;
    keys.loginKey = kOlderLoginKey;
    return keys;
  }
  static PlusDeviceKeys plusKeys() {
    PlusDeviceKeys keys;
    keys.uuid = kOlderUuid;
    keys.loginKey = kOlderLoginKey;
    return keys;
  }

  // A bound device of `bleType`, scanned, its session object equipped and registered in state 1.
  template <typename Device, typename Keys>
  OlderLink<Device> make(int64_t bleType, Keys keys) {
    OlderLink<Device> link;
    link.peer = Device::create(*air, std::move(keys));
    auto agent = sessionAgent();
    settle();
    link.peripheral = scanFor(agent, link.peer->identifier());
    EXPECT_TRUE(link.peripheral);
    auto device = VanyxBLEDeviceInfo::initWithUUID(kOlderUuid, "");
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      auto model = std::make_shared<VanyxBLEAdvModel>();
      model->bleType = bleType;
      model->isActive = true;
      f.advModel = model;
      f.agent = agent;
      f.peripheral = link.peripheral;
      f.devId = kOlderDevId;
      f.pairUuid = kOlderUuid;
      f.bleProtocolV = 2;
      f.state = VanyxBLEDeviceStateKnown;
      f.bondState = true;
    });
    device->configSchemaDict(kOlderSchema);
    link.device = device;
    link.config = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(equipAndRegister(device, cloud));
    EXPECT_TRUE(link.config);
    return link;
  }

  template <typename Device>
  void connect(const OlderLink<Device>& link, const std::string& name = "connect") {
    link.config->connectWithDeviceInfo(link.device, kOlderLoginKey, outcomes.success(name), outcomes.failure(name));
  }
  bool outcomeCount(size_t n) {
    return pacedUntil([&] {
      testbed::drainMainQueue();
      return outcomes.lines().size() >= n;
    });
  }
  // Moves the clock a second at a time (the link's guard timers) until `n` outcomes are in.
  bool outcomeCountWithin(size_t n, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      testbed::drainMainQueue();
      if (outcomes.lines().size() >= n) return true;
      advance(1);
    }
    return outcomeCount(n);
  }
  // Connects `link`, has the device report, then re-injects that notification byte for byte: it is applied
  // once only, and the device's next frame is taken.
  template <typename Device>
  void expectAReInjectedReportDropped(const OlderLink<Device>& link) {
    connect(link);
    ASSERT_TRUE(outcomeCount(1));
    ASSERT_EQ(outcomes.lines()[0], "connect ok");
    const size_t before = cloud->timedReports().size();
    link.peer->sendReport(kOlderReportKlv);
    ASSERT_TRUE(pacedUntil([&] { return cloud->timedReports().size() == before + 1; }));
    link.peer->replayLastFrame();
    for (int i = 0; i < 20; ++i) advance(0.01);
    EXPECT_EQ(cloud->timedReports().size(), before + 1);
    EXPECT_EQ(link.peer->commandsOfType(3).size(), 1u);
    link.peer->sendReport(kOlderReportKlv);
    EXPECT_TRUE(pacedUntil([&] { return cloud->timedReports().size() == before + 2; }));
  }
  uint64_t registryState() const {
    auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(kOlderUuid);
    return device ? device->state() : 999;
  }

  std::shared_ptr<OlderGenerationCloud> cloud = std::make_shared<OlderGenerationCloud>();
  SecretOutcomes outcomes;
};

}  // namespace vanyx::bleoldertest
