// The cloud side of BLE pairing and reporting as the BLE manager plays it towards the sessions: it answers the
// chip-certificate step at once (or with a chosen error), the pairing's key, registration, sync, product and
// module requests with the answers a test set, and records every DP report, online change and call it gets,
// for tests to read from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ble/core/active_protocols.h"

namespace vanyx::testbed {

class TestCloudWorkDelegate : public VanyxSmartBLEActiveDelegate {
 public:
  // One registration request as the pairing sent it.
  struct Registration {
    std::string uuid, devId, encryptedAuthKey, productKey, pv, sv, mac;
    bool isRegisterKey = false;
    bool isShare = false;
    Value options;
  };
  // What the cloud answers a pairing: the key material, the registration result, the synced device record and
  // the product; each may be an error instead, or (answer off) never come.
  struct PairingAnswers {
    Value key = Value::object();  // "encryptedAuthKey", "random", or "errorCode"/"errorMsg"
    std::optional<VanyxError> keyError;
    Value registration = Value::object();  // "devId", "localKey", "secKey", "sign", "uuid", "beaconKey"
    std::optional<VanyxError> registrationError;
    bool answerRegistration = true;
    Value record = Value::object();  // the synced device record
    std::optional<VanyxError> syncError;
    bool answerSync = true;
    Value product = Value::object();
    std::optional<VanyxError> moduleError;
  };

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
      noteCall("handleChipEncrypt");
      error = chipError_;
    }
    if (error) {
      if (failure) failure(*error);
    } else if (success) {
      success();
    }
  }
  void validateBLEBeaconCapability(const VanyxBLEDevicePtr&) override { record("validateBLEBeaconCapability"); }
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

  // ---- pairing ----
  void setPairingAnswers(PairingAnswers answers) {
    std::lock_guard lock(mutex_);
    pairing_ = std::move(answers);
  }
  std::vector<Registration> registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }
  std::vector<std::string> failedActivations() const {
    std::lock_guard lock(mutex_);
    return failedActivations_;
  }
  void transEncKeyWithAdvModel(const std::shared_ptr<VanyxBLEAdvModel>&, uint64_t encKeyType, VanyxSuccessDict success,
                               VanyxFailureError failure) override {
    std::unique_lock lock(mutex_);
    calls_.push_back("transEncKey " + std::to_string(encKeyType));
    const auto answers = pairing_;
    lock.unlock();
    if (answers.keyError) {
      if (failure) failure(*answers.keyError);
    } else if (success) {
      success(answers.key);
    }
  }
  void registerToServe(const std::string& uuid, const std::string& devId, const std::string& encryptedAuthKey,
                       const std::string& productKey, const std::string& pv, const std::string& sv,
                       const std::string& mac, bool isRegisterKey, bool isShare, const Value& options,
                       VanyxSuccessDict success, VanyxFailureError failure) override {
    std::unique_lock lock(mutex_);
    noteCall("registerToServe");
    registrations_.push_back({uuid, devId, encryptedAuthKey, productKey, pv, sv, mac, isRegisterKey, isShare, options});
    const auto answers = pairing_;
    lock.unlock();
    if (!answers.answerRegistration) {
      std::lock_guard relock(mutex_);
      pendingRegistration_ = {std::move(success), std::move(failure)};
      return;
    }
    if (answers.registrationError) {
      if (failure) failure(*answers.registrationError);
    } else if (success) {
      success(answers.registration);
    }
  }
  // Answers a registration held back (answerRegistration off): with the registration result, or the error.
  bool answerPendingRegistration(const std::optional<VanyxError>& error) {
    std::pair<VanyxSuccessDict, VanyxFailureError> pending;
    Value result;
    {
      std::lock_guard lock(mutex_);
      pending = std::exchange(pendingRegistration_, {});
      result = pairing_.registration;
    }
    if (!pending.first && !pending.second) return false;
    if (error) {
      if (pending.second) pending.second(*error);
    } else if (pending.first) {
      pending.first(result);
    }
    return true;
  }
  void syncDeviceInfo(const VanyxBLEDevicePtr&, const std::string& devId, VanyxSuccessID success,
                      VanyxFailureError failure) override {
    std::unique_lock lock(mutex_);
    calls_.push_back("syncDeviceInfo " + devId);
    const auto answers = pairing_;
    lock.unlock();
    if (!answers.answerSync) return;
    if (answers.syncError) {
      if (failure) failure(*answers.syncError);
    } else if (success) {
      success(answers.record);
    }
  }
  void activeFailed(const std::string& devId) override {
    std::lock_guard lock(mutex_);
    noteCall("activeFailed");
    failedActivations_.push_back(devId);
  }
  void activateExtendedModule(const std::string& devId, bool automatic, VanyxSuccessHandler success,
                              VanyxFailureError failure) override {
    std::unique_lock lock(mutex_);
    calls_.push_back("activateExtendedModule " + devId + (automatic ? " auto" : ""));
    const auto answers = pairing_;
    lock.unlock();
    if (answers.moduleError) {
      if (failure) failure(*answers.moduleError);
    } else if (success) {
      success();
    }
  }
  void queryDeviceProductInfo(const std::string&, const std::string&, VanyxSuccessID success,
                              VanyxFailureError) override {
    std::unique_lock lock(mutex_);
    noteCall("queryDeviceProductInfo");
    const auto answers = pairing_;
    lock.unlock();
    if (success) success(answers.product);
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Adds a call's name to the log; the caller holds mutex_. Out of line (test_cloud_work_delegate.cpp): g++ 12
  // inlines the string's construction into each caller and then misreads its bounds (-Warray-bounds).
  void noteCall(const char* call);
  mutable std::mutex mutex_;
  std::optional<VanyxError> chipError_;
  std::vector<Report> reports_;
  std::vector<bool> online_;
  std::vector<std::string> calls_;
  PairingAnswers pairing_;
  std::vector<Registration> registrations_;
  std::vector<std::string> failedActivations_;
  std::pair<VanyxSuccessDict, VanyxFailureError> pendingRegistration_;
};

}  // namespace vanyx::testbed
