// A kit subclass of VanyxSmartDevice for tests: it claims the device types it is given and answers every
// publish as the test says, recording what it was asked.
#pragma once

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
};

class FakeKitDevice : public VanyxSmartDevice {
 public:
  static std::shared_ptr<VanyxSmartDevice> make(const std::string& devId, std::shared_ptr<FakeKitLog> log) {
    if (!VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return nullptr;
    std::shared_ptr<FakeKitDevice> d(new FakeKitDevice(devId, std::move(log)));
    d->didInit();
    return d;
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
