// A kit subclass of VanyxSmartDevice for tests: it claims the device types it is given and answers every
// publish, removal, reset, connection and accessory call as the test says, recording what it was asked.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/device_class_registry.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"

namespace vanyx {

struct FakeKitLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, Value>> published;  // device id, DPs
  bool fail = false;
  bool answerTwice = false;  // a faulty kit: calls back a second time, with the other outcome
  // The other kit calls in order, as "remove <devId>", "resetFactory <devId>", "connect <devId> <ms>",
  // "disconnect <devId>", "authLocal <devId> <cloudResult>", "localGroup <devId>".
  std::vector<std::string> calls;
  bool failKitOps = false;
  // Called with each kit call after it was recorded (a test may look at the cloud meanwhile).
  std::function<void(const std::string& call)> onCall;
};

class FakeKitDevice : public VanyxSmartDevice {
 public:
  static std::shared_ptr<VanyxSmartDevice> make(const std::string& devId, std::shared_ptr<FakeKitLog> log) {
    if (!VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return nullptr;
    std::shared_ptr<FakeKitDevice> d(new FakeKitDevice(devId, std::move(log)));
    d->didInit();
    return d;
  }
  void remove(VanyxSuccessHandler success, VanyxFailureError failure) override {
    answer("remove " + devId(), std::move(success), std::move(failure));
  }
  void resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) override {
    answer("resetFactory " + devId(), std::move(success), std::move(failure));
  }
  void connectDeviceWithParams(const VanyxDeviceConnectParams& params, VanyxSuccessHandler success,
                               VanyxFailureError failure) override {
    answer("connect " + devId() + " " + std::to_string(params.connectTimeoutMills()), std::move(success),
           std::move(failure));
  }
  void disconnect(const VanyxDeviceDisconnectParams&) override { record("disconnect " + devId()); }
  void authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>&, bool cloudResult) override {
    record("authLocal " + devId() + " " + (cloudResult ? "true" : "false"));
  }
  void handleLocalGroupWithRemoteControlModel(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>&,
                                              VanyxSuccessID success, VanyxFailureError failure) override {
    answer(
        "localGroup " + devId(),
        [success] {
          if (success) success(Value(true));
        },
        std::move(failure));
  }
  void publishDps(const Value& dps, uint64_t, VanyxSuccessHandler success, VanyxFailureError failure) override {
    bool fail, twice;
    {
      std::lock_guard lock(log_->mutex);
      log_->published.emplace_back(devId(), dps);
      fail = log_->fail;
      twice = log_->answerTwice;
    }
    for (int answer = 0; answer < (twice ? 2 : 1); ++answer, fail = !fail) {
      if (fail) {
        if (failure) failure(VanyxError("com.kit", 77, "kit send failed"));
      } else if (success) {
        success();
      }
    }
  }

 private:
  bool record(const std::string& call) {
    bool fail;
    std::function<void(const std::string&)> onCall;
    {
      std::lock_guard lock(log_->mutex);
      log_->calls.push_back(call);
      fail = log_->failKitOps;
      onCall = log_->onCall;
    }
    if (onCall) onCall(call);
    return !fail;
  }
  void answer(const std::string& call, VanyxSuccessHandler success, VanyxFailureError failure) {
    if (!record(call)) {
      if (failure) failure(VanyxError("com.kit", 78, "kit call failed"));
    } else if (success) {
      success();
    }
  }

  FakeKitDevice(std::string devId, std::shared_ptr<FakeKitLog> log) : VanyxSmartDevice(std::move(devId)), log_(std::move(log)) {}
  std::shared_ptr<FakeKitLog> log_;
};

// Registers a kit class for `types` (or, with matter, for Matter devices) and answers its log.
inline std::shared_ptr<FakeKitLog> registerFakeKit(std::set<uint64_t> types, bool matter = false) {
  auto log = std::make_shared<FakeKitLog>();
  VanyxSmartDeviceClass cls;
  cls.name = matter ? "FakeMatterKit" : "FakeKit";
  if (matter) {
    cls.canHandleMatterMessage = [](bool isMatter, bool) { return isMatter; };
  } else {
    cls.canHandleMessage = [types](uint64_t type) { return types.count(type) > 0; };
  }
  cls.deviceWithDeviceId = [log](const std::string& devId) { return FakeKitDevice::make(devId, log); };
  VanyxRegisterDevice(cls);
  return log;
}

}  // namespace vanyx
