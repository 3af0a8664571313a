// The fixture of the packet-layer and session suites: a fresh virtual air under the SDK's radio (the virtual
// radio itself, or the BlueZ radio over a private bus to the BlueZ stand-in, by the constructor's choice), the
// manual clock, a temporary settings store and an empty status registry, and GATT echo peripherals connected through
// the wrapper layer, each with a session object equipped by the factory for a chosen bleType.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ble/ble_scan_support.h"
#include "ble/frame/base_write_notify.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/report/config_package_notify_handler.h"
#include "ble/session/base_new_config.h"
#include "ble/session/ble_factory.h"
#include "ble/core/config_protocol.h"
#include "ble/session/device_info.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/ble_subpackets.h"
#include "testbed/ble/gatt_echo_peripheral.h"
#include "testbed/ble/settle.h"
#include "testbed/bluez/radio_bench.h"
#include "testbed/support/main_queue.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::blelinktest {

using testbed::GattEchoPeripheral;

inline const std::string kLinkWriteUuidText = "00000001-0000-1001-8001-00805f9b07d0";
inline const std::string kLinkNotifyUuidText = "00000002-0000-1001-8001-00805f9b07d0";

// Frames a packet layer handed up, with the type nibble where the layer gives one.
class FrameRecorder : public VanyxBLEWriteNotifyDelegate {
 public:
  void didPackagedNotifyData(const Bytes& frame) override { add(-1, frame); }
  void didPackagedNotifyType(uint8_t type, const Bytes& frame) override { add(type, frame); }
  std::vector<std::pair<int, Bytes>> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  void add(int type, const Bytes& frame) {
    std::lock_guard lock(mutex_);
    frames_.emplace_back(type, frame);
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<int, Bytes>> frames_;
};

struct EchoLink {
  std::shared_ptr<GattEchoPeripheral> peer;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  VanyxBLEDevicePtr device;
  std::shared_ptr<VanyxBLEConfigProtocol> config;
  std::shared_ptr<VanyxBLEBaseWriteNotify> layer;
};

class BleLinkTest : public ::testing::Test {
 protected:
  explicit BleLinkTest(testbed::RadioKind radioKind = testbed::RadioKind::virtualRadio)
      : bench_(radioKind, air) {
    VanyxSDKPaths::setDataDirectory(data_.path());
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(bench_.radio());
    VanyxBLEAgentHub::hub().resetForTesting();
    VanyxBLEStatusService::sharedInstance().resetForTesting();
  }
  ~BleLinkTest() override {
    settle();
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
    vanyxBLESetMaxFrameLength(kVanyxBLEDefaultMaxFrameLength);
  }

  // Returns once the air, the main queue and the watched sessions' queues are idle. A frame on its way to or
  // from a device also passes the session's write and notify queues: a paced wait that moved the manual
  // clock while one was still there let a loaded machine time out an answer already on its way.
  void settle() {
    constexpr int kMaxRounds = 50;
    for (int round = 0; round < kMaxRounds; ++round) {
      bench_.settle();
      const uint64_t settled = bench_.activity();
      // A queue held up past the drain limit fails the test here, named, instead of hanging the suite.
      if (!drainSessionQueues() || !testbed::drainMainQueue() || !drainSessionQueues()) {
        ADD_FAILURE() << "a queue did not settle (see the line above naming it)";
        return;
      }
      if (bench_.activity() == settled) return;
    }
  }
  // Puts another queue the SDK works on under settle().
  void watchQueue(std::shared_ptr<DispatchQueue> queue) {
    if (queue) sessionQueues_.push_back(std::move(queue));
  }
  // Puts a session's queues under settle().
  void watchSessionQueues(const std::shared_ptr<VanyxBLEConfigProtocol>& config) {
    if (auto base = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(config)) {
      if (auto queue = base->writeQueue()) sessionQueues_.push_back(queue);
    }
    if (auto layer = std::dynamic_pointer_cast<VanyxBLEBaseWriteNotify>(config ? config->writeNotifyManager() : nullptr)) {
      sessionQueues_.push_back(layer->writeQueue());
      sessionQueues_.push_back(layer->notifyQueue());
    }
  }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    settle();
  }
  // Waits for a real peer's state while the clock moves 10 ms a poll, so paced writes go on.
  bool pacedUntil(const std::function<bool()>& condition) {
    return testbed::waitUntil([&] {
      advance(0.01);
      return condition();
    });
  }

  // An echo peripheral connected through the wrapper layer, its session object made for `bleType`, equipped
  // by the factory, registered, and subscribed to the notify characteristic.
  EchoLink open(uint32_t bleType, uint32_t writeProperties, const std::function<void(VanyxBLEDeviceFields&)>& setup,
                size_t maximumMtu = 23) {
    EchoLink link;
    link.peer = GattEchoPeripheral::create(*air, "echo", writeProperties, maximumMtu);
    auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
    settle();
    link.peripheral = discovered(agent, *link.peer);
    EXPECT_TRUE(link.peripheral);
    if (!link.peripheral) return link;
    auto connected = std::make_shared<std::atomic<bool>>(false);
    agent->connectPeripheral(link.peripheral, kLinkWriteUuidText, "fd50", -1,
                             [connected](const auto&, const std::optional<VanyxError>& e) { *connected = !e; });
    settle();
    EXPECT_TRUE(*connected);
    auto service = link.peripheral->retrieveServiceByUUID("fd50");
    auto write = service ? service->retrieveCharacteristicByUUID(kLinkWriteUuidText) : nullptr;
    auto notify = service ? service->retrieveCharacteristicByUUID(kLinkNotifyUuidText) : nullptr;
    EXPECT_TRUE(write && notify);

    auto device = VanyxBLEDeviceInfo::initWithUUID("echo-" + std::to_string(++opened_), "");
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      auto model = std::make_shared<VanyxBLEAdvModel>();
      model->bleType = bleType;
      f.advModel = model;
      f.peripheral = link.peripheral;
      f.writeCharacteristic = write;
      f.notifyCharacteristic = notify;
      f.state = VanyxBLEDeviceStateConnected;
      setup(f);
    });
    VanyxBLEFactory::distributionMgr(device);
    link.device = device;
    link.config = device->configManager();
    link.layer = std::dynamic_pointer_cast<VanyxBLEBaseWriteNotify>(link.config->writeNotifyManager());
    watchSessionQueues(link.config);
    std::weak_ptr<VanyxBLEBaseWriteNotify> weakLayer = link.layer;
    if (notify) {
      notify->notifyValue(true, [weakLayer](const Bytes& value, const std::optional<VanyxError>&) {
        auto layer = weakLayer.lock();
        if (layer && !value.empty()) layer->writeNotify()->didNotifyData(value);
      });
    }
    settle();
    VanyxBLEStatusService::sharedInstance().addDeviceInfo(device);
    links_.push_back(link);
    return link;
  }

  std::shared_ptr<VanyxBLEPeripheral> discovered(const std::shared_ptr<VanyxBLEAgent>& agent,
                                                 const GattEchoPeripheral& sim) {
    return scanFor(agent, sim.identifier());
  }
  // The peripheral of the simulated device `identifier`, found by a scan of `agent` while the clock moves.
  std::shared_ptr<VanyxBLEPeripheral> scanFor(const std::shared_ptr<VanyxBLEAgent>& agent,
                                              const std::string& identifier) {
    return blescantest::discoveredThroughScan(agent, bench_.identifierOf(identifier), [&] {
      settle();  // a radio behind IPC scans once its stack took the request
      advance(0.3);
      agent->stopDiscovering();
      settle();
    });
  }
  // The wrapper layer's agent a device session is scanned and connected with; the registry's agent is made
  // too, since the registry asks it whether Bluetooth is on.
  static std::shared_ptr<VanyxBLEAgent> sessionAgent() {
    auto agent = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_BLE_BEACON);
    VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);
    return agent;
  }
  // Equips the session object of `device` by the factory, hands it `cloud` and the shared packet dispatcher,
  // puts its queues under settle() and registers the device in state 1. Answers the session object.
  std::shared_ptr<VanyxBLEConfigProtocol> equipAndRegister(const VanyxBLEDevicePtr& device,
                                                           const std::shared_ptr<VanyxSmartBLEActiveDelegate>& cloud) {
    VanyxBLEFactory::distributionMgr(device);
    auto config = device->configManager();
    EXPECT_TRUE(config);
    if (!config) return nullptr;
    config->setHandlerDelegate(cloud);
    config->setPackageNotify(VanyxBLEConfigPackageNotifyHandler::sharedInstance());
    watchSessionQueues(config);
    VanyxBLEStatusService::sharedInstance().addDeviceInfo(device);
    VanyxBLEStatusService::sharedInstance().updateDeviceInfo(device->uuid(), VanyxBLEDeviceStateKnown);
    return config;
  }

  // Sub-packets of the plain or sized family as a device cuts them (the first with the type nibble and
  // `seq`), independently of the SDK's transmitter.
  static std::vector<Bytes> subpacketsOf(const Bytes& frame, uint8_t nibble, size_t packetSize, uint8_t seq = 0) {
    return testbed::bleSubpackets(frame, static_cast<uint8_t>((nibble << 4) | (seq & 0x0F)), packetSize);
  }

  ManualClock clock;
  testbed::TempDir data_{"vanyx-blelink"};
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  testbed::RadioBench bench_;
  std::vector<EchoLink> links_;
  int opened_ = 0;

 private:
  bool drainSessionQueues() {
    for (const auto& queue : sessionQueues_) {
      if (!testbed::drainQueue(*queue)) return false;
    }
    return true;
  }
  std::vector<std::shared_ptr<DispatchQueue>> sessionQueues_;
};

}  // namespace vanyx::blelinktest
