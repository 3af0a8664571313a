// VanyxOTATaskBLE: the update of a device the phone reaches over Bluetooth LE. The task knows no transfer
// protocol: it asks the device's kit object to get ready (up to 12 attempts, 5 s apart), downloads and
// checks the image, hands it whole to the kit object and follows the kit's progress notification for its
// own device. Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "ota/tasks/ota_task.h"

namespace vanyx {

class VanyxSmartDevice;

class VanyxOTATaskBLE : public VanyxOTATask {
 public:
  // Preparation attempts before the task gives up, and the time between two of them.
  static constexpr int64_t kMaxPrepareAttempts = 12;
  static constexpr Duration kPrepareInterval = std::chrono::seconds(5);

  ~VanyxOTATaskBLE() override;

  // The checks, then the preparation loop, the download and the transfer; one end.
  void start() override;
  // Also drops the kit object, the pending retry step and the progress observer.
  void stop() override;

  void tryPrepare();
  void retryPrepare();
  void download(std::function<void(const Bytes& data)> block);
  void sendData(const Bytes& data);
  void onProgressChanged(const Notification& notification);

  const std::shared_ptr<VanyxSmartDevice>& batchedDevice() const { return batchedDevice_; }
  int64_t reconectTime() const { return reconectTime_; }
  bool isRetrying() const { return isRetrying_; }

 protected:
  friend class VanyxOTATask;
  explicit VanyxOTATaskBLE(std::string devId);

 private:
  void _callback(bool success, const std::optional<VanyxError>& error);
  void release();

  std::shared_ptr<VanyxSmartDevice> batchedDevice_;
  int64_t reconectTime_ = 0;
  VanyxSuccessHandler linkSuccess_;
  VanyxFailureError linkFailure_;
  bool isRetrying_ = false;
  TimerHandle retryStep_;
  ObserverToken progressObserver_;
};

}  // namespace vanyx
