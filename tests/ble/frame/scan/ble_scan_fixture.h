// The fixture of the scanner suites: a fresh virtual air as the SDK's radio, the manual clock, a temporary
// settings store, an empty status registry and advertising scheduler, and a scanner that records every
// session it hands out.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ble/scanner/ble_scan.h"
#include "ble/scanner/pairing_scan.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/peripheral_advertising_manager.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/virtual_air.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"
#include "testbed/ble/scan_adverts.h"
#include "testbed/ble/settle.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/notification_log.h"

namespace vanyx::blescantest {

// What a scanner handed to one of its handlers, in order; read from any thread.
class HandedOut {
 public:
  VanyxBLEScanDeviceHandler handler() {
    return [this](const VanyxBLEDevicePtr& device, bool) {
      std::lock_guard lock(mutex_);
      devices_.push_back(device);
    };
  }
  std::vector<VanyxBLEDevicePtr> devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
  }
  size_t countOf(const std::string& uuid) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& d : devices_) n += d && d->uuid() == uuid;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<VanyxBLEDevicePtr> devices_;
};


class BleScanTest : public ::testing::Test {
 protected:
  BleScanTest() {
    VanyxSDKPaths::setDataDirectory(data_.path());
    AppLifecycle::shared().resetForTesting();
    vanyxsdk_setHostBackgroundModes({});
    VanyxSDKConfig::sharedInstance().setUseCacheAdv(false);
    VanyxSDKConfig::sharedInstance().setUseCacheCB(false);
    installBleRadio(air);
    VanyxBLEAgentHub::hub().resetForTesting();
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    VanyxSmartPeripheralAdvertisingManager::sharedInstance().resetForTesting();
    vanyxBLEResetPairingScannerForTesting();
  }
  ~BleScanTest() override {
    if (scanner_) scanner_->stopScan();
    settle();
    scanner_.reset();
    vanyxBLEResetPairingScannerForTesting();
    vanyxInstallSmartBLEManagerHooks({});
    VanyxBLEStatusService::sharedInstance().resetForTesting();
    VanyxSmartPeripheralAdvertisingManager::sharedInstance().resetForTesting();
    VanyxBLEAgentHub::hub().resetForTesting();
    installBleRadio(nullptr);
    AppLifecycle::shared().resetForTesting();
    vanyxBLESetScanAdvCacheLimit(kVanyxBLEScanAdvCacheDefaultLimit);
  }

  std::shared_ptr<VanyxBLEScan>& scanner() {
    if (!scanner_) {
      scanner_ = VanyxBLEScan::create();
      scanner_->agent();  // the radio reports its power before the scanner starts, as on a running phone
      settle();
    }
    return scanner_;
  }

  void settle() { testbed::settleAir(*air); }
  void advance(double seconds) {
    clock.advanceSeconds(seconds);
    settle();
  }
  // Waits for a real peer while the clock moves 10 ms a poll, so work that runs off the main queue (the
  // advertisement read) keeps pace with the timers.
  bool pacedUntil(const std::function<bool()>& condition) {
    return testbed::waitUntil([&] {
      advance(0.01);
      return condition();
    });
  }
  // Moves the clock in steps of 50 ms until the condition holds (at most `seconds`).
  bool advanceUntil(const std::function<bool()>& condition, double seconds = 5) {
    for (double t = 0; t < seconds; t += 0.05) {
      if (condition()) return true;
      advance(0.05);
    }
    return condition();
  }

  std::shared_ptr<testbed::AdvertisingDevice> put(const BleAdvertisementData& advertisement) {
    auto device = testbed::AdvertisingDevice::create(*air, advertisement);
    devices_.push_back(device);
    return device;
  }

  // The wrapper the scanner's agent keeps for a device, once the scan has seen it.
  std::shared_ptr<VanyxBLEPeripheral> wrapperOf(const testbed::SimulatedBlePeripheral& device) {
    for (const auto& p : scanner()->agent()->cManager()->discoveredDevices()) {
      if (p->UUIDString() == device.identifier()) return p;
    }
    return nullptr;
  }

  static std::string macHex(const Bytes& mac) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : mac) {
      out += digits[b >> 4];
      out += digits[b & 0x0F];
    }
    return out;
  }

  ManualClock clock;
  testbed::TempDir data_{"vanyx-blescan"};
  std::shared_ptr<VirtualAir> air = VirtualAir::create();
  std::vector<std::shared_ptr<testbed::SimulatedBlePeripheral>> devices_;
  std::shared_ptr<VanyxBLEScan> scanner_;
};

}  // namespace vanyx::blescantest
