// The fixture of the Bluetooth wrapper-layer suites: a fresh virtual air installed as the SDK's radio, the
// manual clock, a temporary settings store, the agent hub and the app life cycle reset, and simulated
// peripherals with the standard database under FD50.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ble/ble_scan_support.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/platform/ble_core_error.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/settle.h"
#include "testbed/bluez/radio_bench.h"
#include "testbed/ble/simulated_ble_peripheral.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::bleplatformtest {

using testbed::SimulatedBlePeripheral;

inline const BleUuid kFd50 = BleUuid::from16(0xFD50);
inline const BleUuid kNotifyUuid = BleUuid::from16(0x2B10);      // notify
inline const BleUuid kWriteUuid = BleUuid::from16(0x2B11);       // write, write without response
inline const BleUuid kReadUuid = BleUuid::from16(0x2B12);        // read
inline const BleUuid kReadNotifyUuid = BleUuid::from16(0x2B13);  // read, notify

// "ok" or the error as "<code>".
inline std::string outcomeText(const std::optional<VanyxError>& error) {
  return error ? std::to_string(error->code) : "ok";
}

// Lines recorded from callbacks on any thread.
class Lines {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class BlePlatformTest : public ::testing::Test {
 protected:
  // The phone's radio is the virtual one unless a suite asks for BlueZ (over a private bus to the stand-in).
  explicit BlePlatformTest(testbed::RadioKind radioKind = testbed::RadioKind::virtualRadio) : bench_(radioKind, air) {
    VanyxSDKPaths::setDataDirectory(data_.path());
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(bench_.radio());
    VanyxBLEAgentHub::hub().resetForTesting();
  }
  ~BlePlatformTest() override {
    settle();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
  }

  void settle() { bench_.settle(); }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    settle();
  }

  // A connectable device advertising `name` with manufacturer data, the FD50 database published.
  std::shared_ptr<SimulatedBlePeripheral> device(const std::string& name, bool withManufacturerData = true) {
    auto sim = SimulatedBlePeripheral::create(*air);
    sim->addService(kFd50)
        .addCharacteristic(kFd50, kNotifyUuid, kBlePropertyNotify)
        .addCharacteristic(kFd50, kWriteUuid, kBlePropertyWrite | kBlePropertyWriteWithoutResponse)
        .addCharacteristic(kFd50, kReadUuid, kBlePropertyRead, Bytes{0x01, 0x02})
        .addCharacteristic(kFd50, kReadNotifyUuid, kBlePropertyRead | kBlePropertyNotify, Bytes{0x0A});
    sim->publish();
    BleAdvertisementData advert;
    advert.localName = name;
    advert.serviceUuids = {kFd50};
    if (withManufacturerData) advert.manufacturerData = Bytes{0xD0, 0x07, 0x01};
    advert.isConnectable = true;
    sim->advertise(advert);
    return sim;
  }

  // The central's wrapper of a device, entered through a scan of `agent`.
  std::shared_ptr<VanyxBLEPeripheral> discovered(const std::shared_ptr<VanyxBLEAgent>& agent,
                                                 const SimulatedBlePeripheral& sim) {
    return blescantest::discoveredThroughScan(agent, bench_.identifierOf(sim.identifier()), [&] {
      settle();  // a radio behind IPC scans once its stack took the request
      advance(0.3);
      agent->stopDiscovering();
      settle();
    });
  }

  std::shared_ptr<VanyxBLEAgent> agent(std::string_view key = Vanyx_BLE_AGENT_BLE_BEACON) {
    auto made = VanyxBLEAgentHub::hub().getAgentWithAgentKey(key);
    settle();
    return made;
  }

  // Starts a connect through `agent` with the FD50 write characteristic as target; the outcome lands in
  // `lines` as "connect <outcome>".
  void startConnect(const std::shared_ptr<VanyxBLEAgent>& agent, const std::shared_ptr<VanyxBLEPeripheral>& p,
                    double timeout, const std::shared_ptr<Lines>& lines, std::string_view charact = "2b11") {
    agent->connectPeripheral(p, charact, "fd50", timeout, [lines](const auto&, const std::optional<VanyxError>& e) {
      lines->add("connect " + outcomeText(e));
    });
  }
  // Connects without time-out and answers the outcome ("ok", an error code, or nothing while pending).
  std::vector<std::string> connect(const std::shared_ptr<VanyxBLEAgent>& agent,
                                   const std::shared_ptr<VanyxBLEPeripheral>& p, std::string_view charact = "2b11") {
    auto lines = std::make_shared<Lines>();
    startConnect(agent, p, -1, lines, charact);
    settle();
    return lines->take();
  }

  // Devices connected all at once straight through a central of the radio (retrieved, not scanned), each
  // with its wrapper and its FD50 service's characteristics discovered, in the devices' order.
  struct DirectLinks {
    std::shared_ptr<BleCentralManagerDelegate> events;
    std::shared_ptr<BleCentralManager> phone;
    std::vector<std::shared_ptr<BlePeripheral>> handles;
    std::vector<std::shared_ptr<VanyxBLEPeripheral>> peripherals;
    std::vector<std::shared_ptr<VanyxBLEService>> services;  // FD50 of each; null where it was not found
  };
  DirectLinks connectDirectly(const std::vector<std::shared_ptr<SimulatedBlePeripheral>>& sims) {
    struct NoEvents : BleCentralManagerDelegate {};
    DirectLinks links;
    links.events = std::make_shared<NoEvents>();
    links.phone = bench_.radio()->makeCentralManager(links.events, mainQueue());
    settle();
    std::vector<std::string> identifiers;
    for (const auto& sim : sims) identifiers.push_back(bench_.identifierOf(sim->identifier()));
    links.handles = links.phone->retrievePeripherals(identifiers);
    for (const auto& handle : links.handles) {
      links.peripherals.push_back(VanyxBLEPeripheral::initWithCBPeripheral(handle));
      links.phone->connect(handle);
    }
    settle();
    for (const auto& peripheral : links.peripherals) peripheral->discoverServicesWithCompletion(nullptr);
    settle();
    for (const auto& peripheral : links.peripherals) {
      links.services.push_back(peripheral->retrieveServiceByUUID("fd50"));
      if (links.services.back()) links.services.back()->discoverCharacteristicsWithCompletion(nullptr);
    }
    settle();
    return links;
  }
  void disconnect(const DirectLinks& links) {
    for (const auto& handle : links.handles) links.phone->cancelPeripheralConnection(handle);
    settle();
  }

  ManualClock clock;
  testbed::TempDir data_{"vanyx-bleplat"};
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  testbed::RadioBench bench_;
};

}  // namespace vanyx::bleplatformtest
