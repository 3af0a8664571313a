// Batch beacon pairing: quick beacons first, up to four requests at once, the failed ones retried in up to
// five passes 1 s apart with the pass number as serial, then the version 1 devices one at a time. Every
// device is reported once (success or failure) and the batch ends with one finish call, also when the
// overall time-out or a cancel of all stops it. The whole batch is a state machine on the main queue driven
// by the SDK's timers; nothing blocks a thread while a device answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxBLEGCDTimer;
class VanyxBNodeSnConfig;
class VanyxBPeripheralManager;
class VanyxSmartDeviceModel;

// The app's parameters of one batch.
struct VanyxSmartBeaconActiveParamsModel {
  int64_t homeId = 0;
  int64_t timeout = 0;  // seconds, the batch's overall time-out
  // None: the batch finishes at once with 110 "advModelList is nil"; an empty list is accepted.
  std::optional<std::vector<std::shared_ptr<VanyxBLEAdvModel>>> advModelList;
};

class VanyxBBatchActivatorRequest : public std::enable_shared_from_this<VanyxBBatchActivatorRequest> {
 public:
  using DeviceSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>& device)>;
  using DeviceFailure = std::function<void(const std::shared_ptr<VanyxBLEAdvModel>& model, const VanyxError& error)>;
  using Finish = std::function<void(const std::optional<VanyxError>& error)>;
  // Pairs one version 1 device (the public manager's single pairing); exactly one block runs, on the main
  // queue.
  using V1Pairing = std::function<void(const std::shared_ptr<VanyxBLEAdvModel>& model, int64_t homeId,
                                       DeviceSuccess success, std::function<void(const VanyxError&)> failure)>;

  // Bounds of the waits, in seconds.
  static constexpr double kFirstPassWaitSeconds = 120.0;
  static constexpr double kRetryDelaySeconds = 1.0;
  static constexpr double kRequestWaitSeconds = 10.0;
  static constexpr int kFirstPassWidth = 4;
  static constexpr int64_t kRetryPasses = 5;

  static std::shared_ptr<VanyxBBatchActivatorRequest> create(V1Pairing v1Pairing);

  // Starts a batch; the callbacks run on the main queue, each device's once, then the finish once. A batch
  // still running on this object goes on with its own state (the public manager never starts two).
  void activateBeaconListWithParams(const VanyxSmartBeaconActiveParamsModel& params,
                                    std::shared_ptr<VanyxBNodeSnConfig> nodeSnConfig,
                                    std::shared_ptr<VanyxBPeripheralManager> peripheralManager,
                                    DeviceSuccess activatedDeviceSuccess, DeviceFailure activatedDeviceFailure,
                                    Finish activatedFinish);
  // Cancels the quick-beacon request of the model's MAC.
  void cancelRequestSetNet(const std::shared_ptr<VanyxBLEAdvModel>& model);
  // Stops the running batch where it stands (it finishes with the BLE cancel error) and cancels every
  // quick-beacon request.
  void cancelAllRequest();
  void timeoutCancelActive() { cancelAllRequest(); }
  // The running batch was stopped by its time-out or a cancel of all.
  bool bCancelNetwork() const { return bCancelNetwork_.load(); }
  // The current time in milliseconds, for logs.
  static std::string currentTimeStr();

  struct Batch;

 private:
  explicit VanyxBBatchActivatorRequest(V1Pairing v1Pairing) : v1Pairing_(std::move(v1Pairing)) {}
  void stop(const std::shared_ptr<Batch>& batch, const VanyxError& reason);
  // The steps of the state machine (main queue).
  void startFirstPass(const std::shared_ptr<Batch>& batch);
  void fillFirstPass(const std::shared_ptr<Batch>& batch);
  void settleFirstPass(const std::shared_ptr<Batch>& batch);
  void checkBeacon2(const std::shared_ptr<Batch>& batch);
  void scheduleRetry(const std::shared_ptr<Batch>& batch, int64_t retryIndex);
  void retryNext(const std::shared_ptr<Batch>& batch);
  void endRetryPass(const std::shared_ptr<Batch>& batch);
  void activateBeacon1(const std::shared_ptr<Batch>& batch);
  void beacon1Next(const std::shared_ptr<Batch>& batch);
  void endWithStop(const std::shared_ptr<Batch>& batch);
  void finish(const std::shared_ptr<Batch>& batch, const std::optional<VanyxError>& error);

  const V1Pairing v1Pairing_;
  std::atomic<bool> bCancelNetwork_{false};
  std::shared_ptr<Batch> current_;  // main queue only
};

}  // namespace vanyx
