// A scripted firmware kit for the update task tests: a kit subclass of VanyxSmartDevice that claims the
// device types it is registered for and answers the two update hooks as its script says. Preparation
// succeeds at attempt k (earlier attempts fail with -1 "connect failure"), reports Bluetooth off (5014),
// never answers, or holds its answers for the test to release late; the transfer hands the image to a sink
// that compares it byte for byte with the file the test cloud served, then succeeds, fails or stays silent.
// Progress goes out in either kit's form (BLE {"devId", "progress"}, mesh {"nodeId", "progress"}).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/device_class_registry.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "foundation/notification_center.h"

namespace vanyx::otatest {

struct FirmwareKitScript {
  enum class Prepare { SucceedAtAttempt, BluetoothOff, Never, Hold };
  enum class Send { Succeed, Fail, Silent };

  std::mutex mutex;
  bool implementsPrepare = true;
  bool implementsSend = true;
  Prepare prepare = Prepare::SucceedAtAttempt;
  int succeedAt = 1;  // with SucceedAtAttempt; 0: every attempt fails with -1
  Send send = Send::Succeed;
  int failAtSend = 0;  // this transfer (1-based) and later ones fail whatever `send` says; 0: none
  std::optional<Bytes> expectedImage;  // what the sink must receive

  // What the kit saw.
  int prepareCalls = 0;
  std::vector<std::pair<VanyxSuccessHandler, VanyxFailureError>> held;  // with Hold, one per attempt
  std::vector<Bytes> images;  // every image handed to the transfer
  int wrongImages = 0;        // images that were not the expected one
  std::vector<std::pair<VanyxSuccessHandler, VanyxFailureError>> silentSends;

  int prepares() {
    std::lock_guard lock(mutex);
    return prepareCalls;
  }
  size_t sends() {
    std::lock_guard lock(mutex);
    return images.size();
  }
  // Answers the held preparation of attempt `attempt` (1-based) with success or a -1 failure.
  void answerHeld(size_t attempt, bool success) {
    std::pair<VanyxSuccessHandler, VanyxFailureError> blocks;
    {
      std::lock_guard lock(mutex);
      if (attempt == 0 || attempt > held.size()) return;
      blocks = held[attempt - 1];
    }
    if (success) {
      if (blocks.first) blocks.first();
    } else if (blocks.second) {
      blocks.second(VanyxError("com.kit", -1, "connect failure"));
    }
  }
  // Ends a silent transfer (the first one) now.
  void finishSilentSend(bool success) {
    std::pair<VanyxSuccessHandler, VanyxFailureError> blocks;
    {
      std::lock_guard lock(mutex);
      if (silentSends.empty()) return;
      blocks = silentSends.front();
    }
    if (success) {
      if (blocks.first) blocks.first();
    } else if (blocks.second) {
      blocks.second(VanyxError("com.kit", 77, "kit transfer failed"));
    }
  }
};

class FirmwareKitDevice : public VanyxSmartDevice {
 public:
  static std::shared_ptr<VanyxSmartDevice> make(const std::string& devId, std::shared_ptr<FirmwareKitScript> script) {
    if (!VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return nullptr;
    std::shared_ptr<FirmwareKitDevice> d(new FirmwareKitDevice(devId, std::move(script)));
    d->didInit();
    return d;
  }
  bool implementsPrepareForOTA() const override {
    std::lock_guard lock(script_->mutex);
    return script_->implementsPrepare;
  }
  bool implementsSendOTAData() const override {
    std::lock_guard lock(script_->mutex);
    return script_->implementsSend;
  }
  void prepareForOTAWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) override {
    FirmwareKitScript::Prepare mode;
    int attempt, succeedAt;
    {
      std::lock_guard lock(script_->mutex);
      attempt = ++script_->prepareCalls;
      mode = script_->prepare;
      succeedAt = script_->succeedAt;
      if (mode == FirmwareKitScript::Prepare::Hold) script_->held.emplace_back(success, failure);
    }
    switch (mode) {
      case FirmwareKitScript::Prepare::SucceedAtAttempt:
        if (succeedAt > 0 && attempt >= succeedAt) {
          success();
        } else {
          failure(VanyxError("com.kit", -1, "connect failure"));
        }
        break;
      case FirmwareKitScript::Prepare::BluetoothOff:
        failure(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorBluetoothOff));
        break;
      case FirmwareKitScript::Prepare::Never:
      case FirmwareKitScript::Prepare::Hold:
        break;
    }
  }
  void sendOTAData(const Bytes& image, const VanyxFirmwareUpgradeModelPtr&, VanyxSuccessHandler success,
                   VanyxFailureError failure) override {
    FirmwareKitScript::Send mode;
    {
      std::lock_guard lock(script_->mutex);
      script_->images.push_back(image);
      if (script_->expectedImage && *script_->expectedImage != image) ++script_->wrongImages;
      mode = script_->send;
      if (script_->failAtSend > 0 && static_cast<int>(script_->images.size()) >= script_->failAtSend) {
        mode = FirmwareKitScript::Send::Fail;
      }
      if (mode == FirmwareKitScript::Send::Silent) script_->silentSends.emplace_back(success, failure);
    }
    if (mode == FirmwareKitScript::Send::Succeed) success();
    if (mode == FirmwareKitScript::Send::Fail) failure(VanyxError("com.kit", 77, "kit transfer failed"));
  }

 private:
  FirmwareKitDevice(std::string devId, std::shared_ptr<FirmwareKitScript> script)
      : VanyxSmartDevice(std::move(devId)), script_(std::move(script)) {}
  std::shared_ptr<FirmwareKitScript> script_;
};

// Registers the scripted kit as the only device class, for `types`.
inline std::shared_ptr<FirmwareKitScript> registerFirmwareKit(std::set<uint64_t> types) {
  VanyxResetDeviceClassesForTesting();
  auto script = std::make_shared<FirmwareKitScript>();
  VanyxSmartDeviceClass cls;
  cls.name = "FirmwareKit";
  cls.canHandleMessage = [types](uint64_t type) { return types.count(type) > 0; };
  cls.deviceWithDeviceId = [script](const std::string& devId) { return FirmwareKitDevice::make(devId, script); };
  VanyxRegisterDevice(cls);
  return script;
}

// Progress as the BLE kit posts it, and as the mesh kits post it (asynchronously on the main queue).
inline void postBleProgress(const Value& devId, const Value& progress) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgressInfo,
                                                      Value{{"devId", devId}, {"progress", progress}});
}
inline void postMeshProgress(const Value& nodeId, const Value& progress) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMeshUpgradeProgressInfo,
                                                      Value{{"nodeId", nodeId}, {"progress", progress}});
}

}  // namespace vanyx::otatest
