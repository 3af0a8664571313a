// VanyxBAdverstingTask: one beacon command on its way to a device, a group or every device. It builds its
// advertisement from a version 1 command or a quick-beacon command, advertises it for its time (at least
// 3 s), waits for the answer up to its time-out, tells its delegate (the peripheral manager) when it starts,
// stops, finishes or fails, and calls its result handlers once, on the main queue. A version 1 beacon key
// goes out in two packets that alternate on the air, with 8 s for the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

class VanyxBLEGCDTimer;
class VanyxBeaconAdvCommand;
class VanyxBAdvQuickCommand;
class VanyxBNodeSnModel;
class VanyxBAdverstingTask;

// A result of a task: (success, response or null, error).
using VanyxBTaskHandler = std::function<void(bool success, const Value& response, const std::optional<VanyxError>& error)>;

// One attached result handler.
class VanyxBTaskAdverstingCallbackDelegate {
 public:
  std::string identifier;      // a fresh UUID text
  std::string handlerAddress;  // where the handler lives, for logs
  VanyxBTaskHandler callbackHandler;
  std::string description() const;
};

// The task's events; every method has a default that does nothing.
class VanyxBTaskAdverstingDelegate {
 public:
  virtual ~VanyxBTaskAdverstingDelegate() = default;
  // The serial of a version 1 advertisement; none: the delegate does not hand out serials (the task keeps
  // its own).
  virtual std::optional<uint32_t> taskDidAssignNewSerialNumber(VanyxBAdverstingTask&, bool /*isGroup*/) {
    return std::nullopt;
  }
  virtual void taskWillStartAdvertising(VanyxBAdverstingTask&, const BleAdvertisementData&) {}
  virtual void taskDidStartAdvertising(VanyxBAdverstingTask&, const BleAdvertisementData&) {}
  virtual void taskDidStopAdvertising(VanyxBAdverstingTask&, const BleAdvertisementData&) {}
  virtual void taskDidFinishedWithResponse(VanyxBAdverstingTask&, const Value& /*response*/) {}
  virtual void taskDidFailedWithError(VanyxBAdverstingTask&, const VanyxError&) {}
};

// Parameters of a version 1 task: the 9 parameter bytes, or for the beacon key (command 2) its 32 hex
// digits; a number is carried for the fingerprint only.
using VanyxBTaskParams = std::variant<std::monostate, Bytes, std::string, int64_t>;

// The fingerprint of a command to one device (MAC with or without colons, either case): MD5 of
// "<mac>-<command>-<params>"; none for a missing MAC or parameters.
std::optional<std::string> VanyxBTaskGenerateContentMD5(const std::optional<std::string>& macId, uint8_t command,
                                                        const VanyxBTaskParams& params);

class VanyxBAdverstingTask : public std::enable_shared_from_this<VanyxBAdverstingTask> {
 public:
  static constexpr double kMinimumAdvertisingSeconds = 3.0;
  static constexpr double kBeaconKeyTimeoutSeconds = 8.0;

  // A version 1 task.
  static std::shared_ptr<VanyxBAdverstingTask> taskWithCmd(uint8_t cmd, int64_t subCmd, const std::string& macId,
                                                           const std::string& devId, VanyxBTaskParams params,
                                                           double advTimeInterval, double timeoutInterval,
                                                           const std::string& sessionKey, int64_t taskPriority,
                                                           bool isGroupControl = false, uint8_t groupAddress = 0);
  // A quick-beacon task; the creator then sets snModel.
  static std::shared_ptr<VanyxBAdverstingTask> taskWithQuickCmd(std::shared_ptr<VanyxBAdvQuickCommand> command,
                                                                const std::string& devId, double advTimeInterval,
                                                                double timeoutInterval, int64_t taskPriority,
                                                                bool isGroupControl);
  ~VanyxBAdverstingTask();
  VanyxBAdverstingTask(const VanyxBAdverstingTask&) = delete;
  VanyxBAdverstingTask& operator=(const VanyxBAdverstingTask&) = delete;

  // Attaches a result handler (an empty one is ignored).
  void addTaskAdverstingCallbackHandler(VanyxBTaskHandler handler);

  // Starts (or starts again, with a new serial and fresh timers).
  void startAdvertising();
  // Cancels both timers and tells the delegate the advertisement stopped.
  void stopAdvertising();
  // Schedules both timers again when the task has been started (not for the beacon key).
  void refresh();
  void stopAllTimer();
  void scheduleAdverstingTimer();
  void scheduleTimeoutTimer();

  // Calls every attached handler once with the result (on the main queue) and detaches them all.
  void callbackWithResponse(const Value& response);
  void callbackWithError(const VanyxError& error);
  void endTaskAndCallbackWithResponse(const Value& response);
  void endTaskAndCallbackWithError(const VanyxError& error);

  // The given advertisement is (the start of) this task's: same local name, and its first UUID among ours.
  bool isAdversting(const BleAdvertisementData& advertisement) const;
  // JSON text for logs; the session key appears only redacted.
  std::string description() const;

  // ---- fields (set at creation; the manager reads them) ----
  uint8_t commandType = 0;
  bool bActivingDevice = false;
  bool isGroupControl = false;
  uint8_t groupAddress = 0;
  uint32_t reserve = 0;
  uint32_t sn = 0;
  std::string identifier;
  std::weak_ptr<VanyxBTaskAdverstingDelegate> delegate;
  std::optional<std::string> contentMD5;
  std::string macId;
  int64_t subCommand = -1;
  double createTime = 0;
  double sendingTime = 0;
  int64_t taskPriority = 0;
  std::string devId;
  std::string function;
  int64_t bAdvTaskType = 0;  // 0 version 1, 1 quick beacon
  std::shared_ptr<VanyxBeaconAdvCommand> advCommander;
  std::shared_ptr<VanyxBNodeSnModel> snModel;
  VanyxBTaskParams params;
  std::string sessionKey;
  double timeoutInterval = 0;
  double adverstingTimeInterval = 0;
  BleAdvertisementData advertisementData;

  // The quick command of a quick task, or null.
  std::shared_ptr<VanyxBAdvQuickCommand> quickCommand() const;

 private:
  VanyxBAdverstingTask();
  void startBeaconKey();
  void failWith(int64_t code, std::string_view message);
  std::shared_ptr<VanyxBTaskAdverstingDelegate> liveDelegate() const { return delegate.lock(); }

  std::mutex lock_;  // guards the handlers and the timers
  std::vector<VanyxBTaskAdverstingCallbackDelegate> callbackDelegatesArray_;
  std::shared_ptr<VanyxBLEGCDTimer> adverstingTimer_;
  std::shared_ptr<VanyxBLEGCDTimer> timeoutTimer_;
};

}  // namespace vanyx
