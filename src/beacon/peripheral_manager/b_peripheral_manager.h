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
#include <unordered_map>
#include <vector>

#include "beacon/cloud/b_quick_beacon_upload_sink.h"
#include "beacon/peripheral_manager/b_adversting_task.h"
#include "beacon/peripheral_manager/b_quick_window_keeper.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "beacon/receiver/b_quick_serial_window.h"
#include "beacon/receiver/b_serial_number_generator.h"
#include "foundation/notification_center.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx {

class VanyxKeptMarks;
class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;
class VanyxBNodeSnModel;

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

class VanyxBPeripheralManager : public BlePeripheralManagerDelegate,
                                public VanyxBAdverstingReceiverProtocol,
                                public VanyxBTaskAdverstingDelegate,
                                public std::enable_shared_from_this<VanyxBPeripheralManager> {
 public:
  static constexpr double kAdvertiseSeconds = 3.0;
  static constexpr uint64_t kAdvertiseLevel = 1;
  static constexpr double kPowerCheckSeconds = 2.0;
  // Quick serials are 16-bit. Stored serial p, new serial s below it: s is refused while p - s is below
  // this (a wrapped counter is accepted again); after the wrap the serials heard before it stay refused.
  static constexpr uint64_t kSnModulus = VanyxBQuickSerialWindow::kModulus;
  static constexpr uint64_t kSnWrapDistance = VanyxBQuickSerialWindow::kWrapDistance;
  // The quick windows outlive the process, kept marks sealed under a keychain secret (each track
  // of a window its own mark, written this far above its last serial).
  static constexpr std::string_view kKeptWindowsRecordKey = "beaconQuickWindows";
  static constexpr std::string_view kKeptWindowsSecretName = "beaconReplayKey";
  static constexpr std::string_view kKeptWindowsPurpose = "beacon/quick-windows-v1";
  static constexpr uint64_t kKeptWindowsStep = 32;

  // Makes the platform peripheral manager (for its state only) on the installed radio and observes the
  // app's activation.
  static std::shared_ptr<VanyxBPeripheralManager> create();
  ~VanyxBPeripheralManager() override;
  // Writes the exact last serials of every kept quick window (a clean stop; the destructor does it too).
  void flushKeptWindows();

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

  // Stop-and-remove of the quick tasks of one kind to one target: header command, sub-command and
  // destination (either case) agree, and the management code too when one is given. Every task taken out
  // answers 150 once; none starts the next task.
  void stopAndRemoveQuickTaskByTarget(std::string_view headerCmd, uint8_t subCmd, std::optional<uint8_t> subCmdManage,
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

  // ---- device operations (b_peripheral_manager_invoke.cpp, b_peripheral_manager_groups.cpp,
  // b_peripheral_manager_quick_beacon.cpp) ----
  // Every operation answers its result once, on the main queue: (false, null, error) at once for a refused
  // request, else when its task ends (a task that awaits no answer succeeds with null when its advert ends).
  // A null result is allowed: the request is still sent. Callable from any thread; the caller waits until
  // the task is scheduled or the request refused. Ids are cloud device ids (none: a missing argument); the
  // generation (version 1 or quick beacon) is read from the cached record.

  // A command with this fingerprint already running or waiting takes `result` too (true); false otherwise.
  // Task queue only.
  bool isTaskScheduledByQueryContentMD5(const std::optional<std::string>& md5, const VanyxBTaskHandler& result);
  // Takes out the running and waiting tasks with this fingerprint; each answers 150 once. Task queue only.
  void stopAndRemoveTaskByContentMD5(const std::optional<std::string>& md5);

  // Version 1 beacon key (32 hex digits); the same key already on its way takes the result; another key to
  // the device is superseded. Finished by the device's beacon-key or activation-success answer.
  void sendBeaconKey(const std::optional<std::string>& beaconKey, const std::optional<std::string>& devId,
                     VanyxBTaskHandler result);
  // Withdraws it (the withdrawn request answers 150).
  void stopSendingBeaconKeyToDevice(const std::optional<std::string>& devId);
  // Version 1: serial query (response: the answer's parameters as hex), activation success.
  void querySerialNumber(const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void sendActiveSuccess(const std::optional<std::string>& devId, VanyxBTaskHandler result);
  // Either generation: finished by the device's answer (quick beacon: the decrypted management answer).
  void sendPING(const std::optional<std::string>& devId, VanyxBTaskHandler result);
  // A ping to every device of the device's kind (version 1 under the home's beacon key); no answer
  // finishes it: it ends with 149, the answers serve the online state.
  void sendAllPINGWithDeviceId(const std::optional<std::string>& devId, VanyxBTaskHandler result);
  // Version 1: succeeds when its advert ends; quick beacon: finished by the reset answer.
  void resetDevice(const std::optional<std::string>& devId, VanyxBTaskHandler result);
  // The DP command of either generation; supersedes the unfinished DP command to the same device.
  // `accepted` (when given) runs once the command's task exists, on the task queue, before it is scheduled;
  // never for a refused request.
  void sendDps(const Value& dps, const std::optional<std::string>& devId, VanyxBTaskHandler result,
               std::function<void()> accepted = {});

  // Version 1 group tables (command 8): at most eight addresses (a longer list is cut), each the low byte
  // of its number. Finished by the device's group-address or code-matching answer; response: its
  // parameters as hex. Address texts hold two hex digits per address.
  void addGroupWithAddress(const std::optional<std::string>& groupAddress, const std::optional<std::string>& devId,
                           VanyxBTaskHandler result);
  void addGroupToDevice(const std::optional<std::string>& groupId, const std::optional<std::string>& devId,
                        VanyxBTaskHandler result);
  void deleteGroupFromDevice(const std::optional<std::string>& groupAddress, const std::optional<std::string>& devId,
                             VanyxBTaskHandler result);
  void queryGroupFromDevice(const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void queryCodeMatchingAdress(const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void addCodeMatchingAddress(const std::optional<std::string>& codeAddress, const std::optional<std::string>& devId,
                              VanyxBTaskHandler result);
  void codeMatchToAddGroup(const std::optional<std::string>& groupAddress, const std::optional<std::string>& devId,
                           VanyxBTaskHandler result);
  void codeMatchToDeleteGroup(const std::optional<std::string>& groupAddress, const std::optional<std::string>& devId,
                              VanyxBTaskHandler result);
  // A DP command to a whole group (version 1 or quick beacon, by the group's beacon version); the member
  // gives the schema and the home. Succeeds when its advert ends; supersedes the unfinished DP command to
  // the same group. `accepted` (when given) runs once the command's task exists, before it is scheduled;
  // never for a refused request.
  void sendGroupDps(const Value& dps, const std::optional<std::string>& firstDevId,
                    const std::optional<std::string>& groupId, VanyxBTaskHandler result,
                    std::function<void()> accepted = {});
  // Version 1: removes the group from every member in one advert; succeeds when the advert ends.
  void deleteGroupFromAllAssociatedDevices(const std::optional<std::string>& groupId, VanyxBTaskHandler result);
  // Two hex digits per address; none for a missing or empty text.
  static std::optional<std::vector<uint32_t>> p_addressToList(const std::optional<std::string>& hex);

  // Remote-control agent channel (version 1): the results succeed when their advert ends; the group
  // requests are finished by the device's handling answer echoing their action (response: its first byte).
  void sendAgentAuthResult(bool success, uint8_t offset, const std::optional<std::string>& rcMac,
                           const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void sendAgentCheckResult(bool success, uint8_t offset, const std::optional<std::string>& rcMac,
                            const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void subscribeRemoteControlGroup(const std::optional<std::string>& rcMac, uint8_t offset,
                                   const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void deleteRemoteControlGroup(const std::optional<std::string>& rcMac, uint8_t offset,
                                const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void queryRemoteControlGroup(const std::optional<std::string>& rcMac, uint8_t offset,
                               const std::optional<std::string>& devId, VanyxBTaskHandler result);

  // Quick beacons. The pairing key command: the home's beacon key (32 hex digits) encrypted under the
  // device's local key (32 hex digits) with the node address (4 hex digits) given to the device and a
  // serial 0-255; finished by the device's pairing answer from that node address (response: the answer's
  // encrypted payload as hex). `homeId` and `encryptKey` only reach the log (redacted).
  void sendBeaconKey(const std::optional<std::string>& beaconKey, const std::string& localKey, int64_t homeId,
                     const std::optional<std::string>& mac, const std::string& nodeId, const std::string& encryptKey,
                     uint32_t sn, VanyxBTaskHandler result);
  // The group table of one quick beacon; finished by its management answer beginning 0xA1 or 0xA3
  // (response: the decrypted answer as hex, the slots in bytes 1 to 8).
  void addGroupToQuickBeaconDevice(const std::optional<std::string>& groupId, const std::optional<std::string>& devId,
                                   VanyxBTaskHandler result);
  void deleteGroupFromQuickBeaconDevice(const std::optional<std::string>& groupId,
                                        const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void deleteGroupListFromQuickBeaconDevice(const std::optional<std::string>& groupAddress,
                                            const std::optional<std::string>& devId, VanyxBTaskHandler result);
  void queryGroupFromQucikBeaconDevice(const std::optional<std::string>& devId, VanyxBTaskHandler result);
  // Removes the group from every quick-beacon member in one advert; succeeds when the advert ends.
  void deleteGroupFromAllQuickBeaconDevicesWithGroupId(const std::optional<std::string>& groupId,
                                                       VanyxBTaskHandler result);

  // The source address of a quick command: the phone's node id as four hex digits.
  static std::string quickSourceAddress(const std::string& nodeId);

  // The replay check of quick-beacon answers, per home and node; true when the window takes the serial (it
  // then counts). A serial alone (the frame path adds what its payload shows, see VanyxBQuickSerialWindow).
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
  using QuickKind = VanyxBQuickKind;
  using HeldQuickFrame = VanyxBHeldQuickFrame;
  using QuickSerials = VanyxBQuickSerials;

  // ---- device operation steps (task queue unless said otherwise) ----
  // The guards report their error to `result` (on main) and answer false.
  bool isBlePowerOnWithErrorCallback(const VanyxBTaskHandler& result, std::string_view function);
  bool isDeviceModelValid(const std::shared_ptr<VanyxSmartDeviceModel>& device, const std::optional<std::string>& devId,
                          const VanyxBTaskHandler& result, std::string_view function);
  // A cached group with a local address 1-254 (0 marks a free slot; a larger value would address another
  // group by its low byte); `code` is the caller's error code (407, or 205503 for quick requests).
  bool isGroupModelValid(const std::shared_ptr<VanyxSmartGroupModel>& group, const std::optional<std::string>& groupId,
                         const VanyxBTaskHandler& result, int64_t code, std::string_view function);
  // The node record of the home, then `next` on the task queue; a failed query answers its error.
  void withNodeRecord(int64_t homeId, const VanyxBTaskHandler& result, std::string_view function,
                      std::function<void(const std::shared_ptr<VanyxBNodeSnModel>&)> next);
  void scheduleOperationTask(const std::shared_ptr<VanyxBAdverstingTask>& task, std::string_view function,
                             VanyxBTaskHandler result);
  void p_sendChannelRequest(int64_t subCmd, const std::optional<std::string>& devId, std::string_view function,
                            double advTime, double timeout, bool toAllDevice, VanyxBTaskHandler result);
  void p_sendSubCmdManage(uint8_t code, const std::shared_ptr<VanyxSmartDeviceModel>& device, std::string_view function,
                          double timeout, VanyxBTaskHandler result);
  void p_sendToAllSubCmdManage(uint8_t code, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                               std::string_view function, VanyxBTaskHandler result);
  void p_sendGroupRequest(int64_t action, const std::optional<std::vector<uint32_t>>& addresses,
                          const std::optional<std::string>& devId, std::string_view function, VanyxBTaskHandler result);
  void p_sendAgentResult(bool success, uint8_t offset, const std::optional<std::string>& rcMac,
                         const std::optional<std::string>& devId, uint8_t subCmd, std::string_view function,
                         VanyxBTaskHandler result);
  void p_handleRemoteControlGroup(const std::optional<std::string>& rcMac, uint8_t offset, uint8_t action,
                                  const std::optional<std::string>& devId, std::string_view function,
                                  VanyxBTaskHandler result);
  void p_sendQuickGroupRequest(int64_t action, const std::optional<std::vector<uint32_t>>& addresses,
                               const std::optional<std::string>& devId, std::string_view function,
                               VanyxBTaskHandler result);

  // Tells the delegate, on the main queue, while this manager lives.
  void tellDelegateOnMain(std::function<void(VanyxBPeripheralManagerDelegate&, VanyxBPeripheralManager&)> tell);
  VanyxBPeripheralManager() = default;
  void onTaskQueue(const std::function<void()>& work);
  // Everything below runs on the task queue.
  bool isRunning(const VanyxBAdverstingTask& task) const;
  // A task runs for the frame's device and the frame is newer than the task.
  bool sameDevice(const VanyxBFramePtr& frame) const;
  void noteFrameSerial(const VanyxBFramePtr& frame);
  void finishRunning(const Value& response);
  void failRunning(const VanyxError& error);
  void startTask(const std::shared_ptr<VanyxBAdverstingTask>& task);
  void cancelTask(const std::shared_ptr<VanyxBAdverstingTask>& task, bool running);
  void handleQuick(QuickKind kind, const VanyxBQuickFramePtr& frame);
  void processQuick(QuickKind kind, const VanyxBQuickFramePtr& frame, const std::shared_ptr<VanyxBAdverstingTask>& running,
                    bool matchedBefore, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                    const std::shared_ptr<VanyxBNodeSnModel>& record);
  // What a decrypted frame that the window took does: the online mark, the task it finishes, the upload.
  void deliverQuick(const HeldQuickFrame& taken);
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
  // The quick windows and what of them outlives the process; task queue only.
  std::unique_ptr<VanyxBQuickWindowKeeper> quickWindows_;
  std::set<std::shared_ptr<VanyxBAdverstingTask>> ackTasks_;
  // Version 1 answers echo nothing of the command that asked (but the serial query's serial and the
  // remote-control action), so the serial under the device's key orders them: the last one heard per MAC,
  // and what the device had said last when the running task started. An answer at or below that is older
  // than the task (a recording of an earlier answer) and finishes nothing.
  std::unordered_map<std::string, uint32_t> lastFrameSerial_;
  std::optional<uint32_t> runningTaskFloor_;
  ObserverToken becameActive_;
};

}  // namespace vanyx
