// VanyxBPeripheralManager: where beacon commands meet the air. It keeps the advertising tasks in a
// priority-ordered waiting list, lets one task advertise at a time (handing its advertisement to the shared
// advertising scheduler at level 1 for 3 s, identifier "Beacon"), and ends the task when the device's answer
// comes back through the advert receiver, when it times out, or when Bluetooth stays off. It also owns the
// version 1 send serials, the replay check of quick-beacon answers, the acknowledgement of quick-beacon
// reports that ask for one and the upload of the DP reports heard in quick-beacon answers.
//
// Threads: the running slot and the waiting list change only on the task queue
// "com.zv.beacon.task.serialQueue-<UUID>"; every operation hops onto it (inline when already there). The task
// queue never waits for the main queue: what must run on main is posted.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/peripheral_manager/b_adversting_task.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "beacon/receiver/b_serial_number_generator.h"
#include "foundation/notification_center.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class DispatchQueue;
class VanyxBNodeSnConfig;
class VanyxBPeripheralManager;

// A task taken out by a stop-and-remove operation answers with this code once (a superseded command, told
// apart from a silent device).
inline constexpr int64_t VanyxBeaconErrorTaskCancelled = 150;
inline constexpr std::string_view kVanyxBMsgTaskCancelled = "beacon task cancelled";
// Key of the running-task slot.
inline constexpr std::string_view KBeaconDataSyncTaskIdentifier = "KBeaconDataSyncTaskIdentifier";
// The scheduler identifier of every beacon advertisement.
inline constexpr std::string_view kVanyxBAdvertiseIdentifier = "Beacon";

class VanyxBPeripheralManagerDelegate {
 public:
  virtual ~VanyxBPeripheralManagerDelegate() = default;
  virtual void managerDidUpdateState(VanyxBPeripheralManager&, BleManagerState) {}
  // The owner starts scanning here, so that the device's answer is heard.
  virtual void managerWillStartAdvertising(VanyxBPeripheralManager&, const BleAdvertisementData&) {}
  virtual void managerDidStartAdvertising(VanyxBPeripheralManager&, const BleAdvertisementData&) {}
};

// Where DP reports heard in quick-beacon answers go (the beacon cloud upload; tests record them).
class VanyxBQuickBeaconUploadSink {
 public:
  virtual ~VanyxBQuickBeaconUploadSink() = default;
  virtual void uploadQucikBeaconDpData(const Bytes& dpData, const std::string& deviceId, uint64_t sn) = 0;
};

class VanyxBPeripheralManager : public BlePeripheralManagerDelegate,
                                public VanyxBAdverstingReceiverProtocol,
                                public VanyxBTaskAdverstingDelegate,
                                public std::enable_shared_from_this<VanyxBPeripheralManager> {
 public:
  static constexpr double kAdvertiseSeconds = 3.0;
  static constexpr uint64_t kAdvertiseLevel = 1;
  static constexpr double kPowerCheckSeconds = 2.0;
  // Stored quick serial p, new serial s below it: s is refused while p - s is below this (a wrapped 16-bit
  // counter is accepted again).
  static constexpr uint32_t kSnWrapDistance = 55537;

  // Makes the platform peripheral manager (for its state only) on the installed radio and observes the
  // app's activation.
  static std::shared_ptr<VanyxBPeripheralManager> create();
  ~VanyxBPeripheralManager() override;

  // The process-wide task queue.
  static std::shared_ptr<DispatchQueue> taskQueue();

  void setDelegate(std::weak_ptr<VanyxBPeripheralManagerDelegate> delegate);
  void setNodeSnConfig(std::shared_ptr<VanyxBNodeSnConfig> config);
  std::shared_ptr<VanyxBNodeSnConfig> nodeSnConfig() const;
  void setCloudUpload(std::shared_ptr<VanyxBQuickBeaconUploadSink> sink);
  VanyxBSerialNumberGenerator& serialNumGenerator() { return serialNumGenerator_; }

  // ---- the queue ----
  // Starts the task at once when none runs (whatever the Bluetooth state), else puts it in the waiting list
  // sorted by priority (higher first), then creation time (older first); a task of a device being paired is
  // put last without sorting.
  void scheduleTask(const std::shared_ptr<VanyxBAdverstingTask>& task);
  // Starts the first waiting task when none runs and Bluetooth is on.
  void startNextTaskIfNecessary();
  void safelyStartNextTaskIfNecessary();
  // Starts the running task again (new serial, new timers), else the next one.
  void safelyResumeTask();
  // Empties the waiting list; each task dropped answers once, with `error` (150 when none is given).
  void safelyRemoveAllQueuedTasks(const std::optional<VanyxError>& error = std::nullopt);

  // Stop-and-remove: every task taken out answers 150 once; none starts the next task.
  void stopAndRemoveTaskByCommandType(uint8_t commandType, std::string_view macId);
  void stopAndRemoveTaskByCommandType(uint8_t commandType);
  void stopAndRemoveTaskByActivation(bool activation, std::string_view headerCmd, uint8_t subCmd,
                                     std::string_view dstAddr);

  std::shared_ptr<VanyxBAdverstingTask> queryTaskByContentMD5(const std::optional<std::string>& md5);
  bool isSchedulingTasks();
  bool hasTasksInQueue();
  bool isAdvertising() const;
  BleManagerState state() const;
  // The running task and the waiting list, in order (for tests and diagnostics).
  std::shared_ptr<VanyxBAdverstingTask> runningTask();
  std::vector<std::shared_ptr<VanyxBAdverstingTask>> queuedTasks();

  // ---- the hand-over to the scheduler ----
  void startAdvertising(const BleAdvertisementData& advertisement);
  void stopAdvertising() {}

  // The replay check of quick-beacon answers, per home and node; true stores the serial.
  bool snValidateWithSn(uint64_t sn, int64_t homeId, const std::string& nodeId);

  // ---- VanyxBTaskAdverstingDelegate ----
  std::optional<uint32_t> taskDidAssignNewSerialNumber(VanyxBAdverstingTask&, bool isGroup) override;
  void taskWillStartAdvertising(VanyxBAdverstingTask&, const BleAdvertisementData&) override;
  void taskDidStartAdvertising(VanyxBAdverstingTask&, const BleAdvertisementData&) override;
  void taskDidStopAdvertising(VanyxBAdverstingTask&, const BleAdvertisementData&) override;
  void taskDidFinishedWithResponse(VanyxBAdverstingTask&, const Value& response) override;
  void taskDidFailedWithError(VanyxBAdverstingTask&, const VanyxError& error) override;

  // ---- VanyxBAdverstingReceiverProtocol ----
  void receiverDidReceivedAdvModel(VanyxBAdverstingReceiver&, const std::shared_ptr<VanyxBLEAdvModel>&) override;
  void receiverDidReceivedResponseAdverstingFrame(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) override;
  void receiverDidReceivedSerialNumber(VanyxBAdverstingReceiver&, const Bytes& data, const VanyxBFramePtr&) override;
  void receiverDidReceivedActivateSuccessResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) override;
  void receiverDidReceivedBeaconKeyResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) override;
  void receiverDidReceivedCRCErrorResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) override;
  void receiverDidReceivedResetSuccessResponse(VanyxBAdverstingReceiver&, const VanyxBFramePtr&) override;
  void receiverDidReceivedDpData(VanyxBAdverstingReceiver&, const Bytes& data, const VanyxBFramePtr&) override;
  void receiverDidReceivedGroupAddress(VanyxBAdverstingReceiver&, const Bytes& data, const VanyxBFramePtr&) override;
  void receiverDidReceivedCodeMatchingAddress(VanyxBAdverstingReceiver&, const Bytes& data,
                                              const VanyxBFramePtr&) override;
  void receiverDidReceivedRemoteControlHandleResponse(VanyxBAdverstingReceiver&, const Bytes& data,
                                                      const VanyxBFramePtr&) override;
  void receiverDidReceivedActivationResponseInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) override;
  void receiverDidReceivedManagerResponseUpInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) override;
  void receiverDidReceivedDpResponseInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) override;
  void receiverDidReceivedQueryUpResponsInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) override;
  void receiverDidReceivedAutoUpInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) override;
  void receiverDidReceivedAutoUpWithResponseInQuickFrame(VanyxBAdverstingReceiver&, const VanyxBQuickFramePtr&) override;

  // ---- BlePeripheralManagerDelegate ----
  void peripheralManagerDidUpdateState(BlePeripheralManager&) override;
  void peripheralManagerDidStartAdvertising(BlePeripheralManager&, const std::optional<VanyxError>& error) override;

 private:
  // Tells the delegate, on the main queue, while this manager lives.
  void tellDelegateOnMain(std::function<void(VanyxBPeripheralManagerDelegate&, VanyxBPeripheralManager&)> tell);
  enum class QuickKind { manager, dp, queryUp, autoUp, autoUpWithResponse };
  VanyxBPeripheralManager() = default;
  void onTaskQueue(const std::function<void()>& work);
  // Everything below runs on the task queue.
  bool isRunning(const VanyxBAdverstingTask& task) const;
  bool sameDevice(const VanyxBFramePtr& frame) const;
  void finishRunning(const Value& response);
  void failRunning(const VanyxError& error);
  void startTask(const std::shared_ptr<VanyxBAdverstingTask>& task);
  void cancelTask(const std::shared_ptr<VanyxBAdverstingTask>& task, bool running);
  void handleQuick(QuickKind kind, const VanyxBQuickFramePtr& frame);
  void processQuick(QuickKind kind, const VanyxBQuickFramePtr& frame, const std::shared_ptr<VanyxBAdverstingTask>& running,
                    bool matchedBefore, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                    const std::shared_ptr<VanyxBNodeSnModel>& record);
  void finishCaptured(const std::shared_ptr<VanyxBAdverstingTask>& task, const Value& response);
  void acknowledge(const VanyxBQuickFramePtr& frame, const Bytes& payload, const VanyxSmartDeviceModel& device,
                   const std::shared_ptr<VanyxBNodeSnModel>& record);
  void upload(const Bytes& payload, const std::string& devId, uint64_t sn);
  void powerCheck();

  mutable std::mutex configLock_;  // guards the platform manager, the delegate and the collaborators below
  std::shared_ptr<BlePeripheralManager> peripheralManager_;
  std::weak_ptr<VanyxBPeripheralManagerDelegate> delegate_;
  std::shared_ptr<VanyxBNodeSnConfig> nodeSnConfig_;
  std::shared_ptr<VanyxBQuickBeaconUploadSink> cloudUpload_;
  VanyxBSerialNumberGenerator serialNumGenerator_;
  // Task queue only.
  std::map<std::string, std::shared_ptr<VanyxBAdverstingTask>> mergedTasks_;
  std::vector<std::shared_ptr<VanyxBAdverstingTask>> queuedMergedTasks_;
  std::map<std::string, uint32_t> filterSNDict_;
  std::set<std::shared_ptr<VanyxBAdverstingTask>> ackTasks_;
  ObserverToken becameActive_;
};

}  // namespace vanyx
