// The cloud side of BLE pairing and reporting as the BLE manager plays it towards the sessions: it answers the
// chip-certificate step at once (or with a chosen error) and records every DP report, online change and call
// it gets, for tests to read from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/session/pairing/active_protocols.h"

namespace vanyx::testbed {

class TestCloudWorkDelegate : public VanyxSmartBLEActiveDelegate {
 public:
  struct Report {
    Value dps;
    std::string devId;
    uint64_t mode = 0;
  };

  void setChipEncryptError(std::optional<VanyxError> error) {
    std::lock_guard lock(mutex_);
    chipError_ = std::move(error);
  }
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<bool> onlineChanges() const {
    std::lock_guard lock(mutex_);
    return online_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void handleChipEncrypt(const VanyxBLEDevicePtr&, VanyxSuccessHandler success, VanyxFailureError failure) override {
    std::optional<VanyxError> error;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back("handleChipEncrypt");
      error = chipError_;
    }
    if (error) {
      if (failure) failure(*error);
    } else if (success) {
      success();
    }
  }
  void validateBLEBeaconCapability(const VanyxBLESecurityDevInfo&) override { record("validateBLEBeaconCapability"); }
  void updateDeviceInfo(const VanyxBLEDevicePtr&) override { record("updateDeviceInfo"); }
  void discoverBleChannel(const VanyxBLEDevicePtr&, const Value&) override { record("discoverBleChannel"); }
  void updateBLEOnlineStatus(const VanyxBLEDevicePtr&, bool isOnline) override {
    std::lock_guard lock(mutex_);
    online_.push_back(isOnline);
  }
  void reportDps(const Value& dps, const std::string& devId, const std::string&, uint64_t mode, uint64_t) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({dps, devId, mode});
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::optional<VanyxError> chipError_;
  std::vector<Report> reports_;
  std::vector<bool> online_;
  std::vector<std::string> calls_;
};

}  // namespace vanyx::testbed
