// The test cloud-work delegate with the pre-shared-key information of security levels, as the BLE manager
// fetches it for dual-mode devices: each level's answer is a test's choice (or an error), and an answer is
// kept in the registry's table under the level in decimal, as the manager does.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ble/session/status_service.h"
#include "testbed/ble/test_cloud_work_delegate.h"

namespace vanyx::testbed {

class DualModeCloudWorkDelegate : public TestCloudWorkDelegate {
 public:
  // The information the cloud holds for `level`.
  void setPskInfo(uint64_t level, Value info) {
    std::lock_guard lock(pskMutex_);
    psk_[level] = std::move(info);
  }
  // Every request fails with `error` while set.
  void setPskError(std::optional<VanyxError> error) {
    std::lock_guard lock(pskMutex_);
    pskError_ = std::move(error);
  }
  // The levels asked for, in order.
  std::vector<Value> pskRequests() const {
    std::lock_guard lock(pskMutex_);
    return pskRequests_;
  }

  void transferPSKInfoWithSL(const Value& securityLevel, VanyxSuccessDict handler, VanyxFailureError failure) override {
    std::optional<VanyxError> error;
    Value info = Value::object();
    {
      std::lock_guard lock(pskMutex_);
      pskRequests_.push_back(securityLevel);
      error = pskError_;
      const auto found = securityLevel.is_number_unsigned() ? psk_.find(securityLevel.get<uint64_t>()) : psk_.end();
      if (found != psk_.end() && found->second.is_object()) info = found->second;
    }
    if (error) {
      if (failure) failure(*error);
      return;
    }
    if (securityLevel.is_number_unsigned()) {
      VanyxBLEStatusService::sharedInstance().setPskSecurityConfigInfo(info, std::to_string(securityLevel.get<uint64_t>()));
    }
    if (handler) handler(info);
  }

 private:
  mutable std::mutex pskMutex_;
  std::map<uint64_t, Value> psk_;
  std::optional<VanyxError> pskError_;
  std::vector<Value> pskRequests_;
};

}  // namespace vanyx::testbed
