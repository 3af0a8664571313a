// VanyxBLEBWPreActiveService: activates BLE devices in the cloud over their BLE session, without Wi-Fi
// credentials, for multi-device pairing. For each device: connect (the session's pre-activation), read its
// module information (command 26), ask the cloud to activate it under the run's token ("vanyx.m.dm.device.
// active"), write the cloud's answer to the device (transfer 27), sync the new record and hand it over. At
// most three devices at once; each frees its slot at the transfer's end or after 15 s. A device that fails is
// tried again 2 s later, at most `retryLimit` times, then dropped and reported through the failure callback.
//
// Entries may be called from any thread; the state is guarded by one lock; every wait is a timer on the
// SDK's clock. A stop drops the late completions of the devices in flight; the app's stop and sign-out also
// take back what the cloud registered for them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ble/frame/scan/dev_info_models.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/bytes.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxBLEPacketService;
class VanyxSmartBLEWifiConfiguration;
class VanyxSmartDeviceModel;
class VanyxSmartRequest;

// Command and transfer types, and the width of the service.
inline constexpr uint64_t kVanyxBLEPreActiveQueryType = 26;
inline constexpr uint64_t kVanyxBLEPreActiveTransferType = 27;
inline constexpr size_t kVanyxBLEPreActiveWidth = 3;

class VanyxBLEBWPreActiveService : public std::enable_shared_from_this<VanyxBLEBWPreActiveService> {
 public:
  using ActiveCallback = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>;
  // A dropped device: a model with its uuid only, and the last error.
  using FailureCallback =
      std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&, const VanyxError& lastError)>;

  static std::shared_ptr<VanyxBLEBWPreActiveService> create();
  ~VanyxBLEBWPreActiveService();

  void setConfig(std::shared_ptr<VanyxSmartBLEWifiConfiguration> config);
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config() const;
  void setActiveCallback(ActiveCallback callback);
  void setFailureCallback(FailureCallback callback);
  // Attempts after the first failure before a device is dropped (default 3).
  void setRetryLimit(int limit);

  // Queues the device once (object identity); while started, it starts at once.
  void appendDevice(const std::shared_ptr<VanyxBLEAdvModel>& device);
  void removeDevice(const std::shared_ptr<VanyxBLEAdvModel>& device);
  void start();
  // Drops every device (see unansweredUuids); nothing more reaches the cloud for them.
  void stop();
  // The same stop, taking back what the cloud registered for the devices on their way and not handed over:
  // at once when the activation answered, else on its answer (sign-out waits for it, sdk/session_end.h). A
  // device the home held before the run is left alone.
  void stopTakingBackRegistered();
  // False from the moment a device is enqueued until no device is queued, in an operation or waiting for
  // its retry.
  bool isFinish() const;
  // The uuids of the devices appended that have had no outcome yet (neither handed over nor reported
  // dropped): pending, queued, in an operation or waiting for a retry, in the order they were appended. A
  // stop drops them silently, so whoever stops the service for good tells them their end first.
  std::vector<std::string> unansweredUuids() const;

  // The activation answer as the device receives it: pretty-printed JSON text and one zero byte.
  static Bytes transferDataOf(const Value& answer);
  // The activation answer read: none with the error for an answer whose "errorCode" is non-empty text.
  struct ActiveAnswer {
    std::string devId, localKey, secKey, sign;
  };
  static std::optional<ActiveAnswer> readActiveAnswer(const Value& answer, VanyxError* error);
  // The post data of a device: the shared plug-and-play builder, with "ignoreSchema" 1 in "options" for a
  // beacon-Wi-Fi device.
  static Value activePostParam(const VanyxBLEDevicePtr& session, const std::optional<VanyxBLEPlugPlayDevInfo>& info,
                               const std::string& token);

  // ---- state, for tests ----
  bool acting() const;
  size_t pendingCount() const;
  size_t runningCount() const;

 private:
  VanyxBLEBWPreActiveService();
  struct Run;

  void pump();
  void runOperation(uint64_t generation, uint64_t slotId, const std::shared_ptr<VanyxBLEAdvModel>& device);
  void releaseSlot(uint64_t slotId);
  void connectToDevice(const std::shared_ptr<Run>& run);
  void queryDevInfo(const std::shared_ptr<Run>& run);
  void requestDMActive(const std::shared_ptr<Run>& run, const std::optional<VanyxBLEPlugPlayDevInfo>& info);
  void activeDev(const std::shared_ptr<Run>& run, const Bytes& data, const std::string& devId, const std::string& secKey);
  void syncDevice(const std::shared_ptr<Run>& run, const std::string& devId, const std::string& secKey);
  void failed(const std::shared_ptr<Run>& run, const VanyxError& error);
  // The cloud activation answered (`devId` empty for a refusal): true when a stop came first, the device
  // then taken back.
  bool activationAnswered(const std::shared_ptr<Run>& run, const std::string& devId);
  // The outcome of a synced device: false when the run was stopped or already ended.
  bool handOver(const std::shared_ptr<Run>& run);
  bool current(uint64_t generation) const;
  void forgetUnanswered(const std::shared_ptr<VanyxBLEAdvModel>& device);  // lock_ held

  mutable std::mutex lock_;
  bool acting_ = false;
  bool isFinish_ = false;
  uint64_t generation_ = 1;
  int retryLimit_ = 3;
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config_;
  ActiveCallback activeCallback_;
  FailureCallback failureCallback_;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> pendingList_;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> queued_;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> unanswered_;  // appended, no outcome yet
  std::set<uint64_t> runningSlots_;
  std::vector<std::shared_ptr<Run>> live_;  // on their way, no outcome yet
  uint64_t nextSlotId_ = 1;
  size_t retriesWaiting_ = 0;
  std::map<const VanyxBLEAdvModel*, int> failures_;
  std::vector<std::shared_ptr<VanyxBLEPacketService>> services_;
  std::shared_ptr<VanyxSmartRequest> request_;
  DelayedCalls delayed_;
};

}  // namespace vanyx
