// VanyxOTATask: the base of the update task kinds. One task carries out the update of one firmware for its
// executor: it holds what the executor gives every task, reports its end once to its listener, and offers
// the firmware download with its checks (https only, a size cap, the MD5 of the whole file).
//
// Threads: a task is driven on the main queue only and has no lock; every answer it waits for (downloads,
// cloud calls, device messages, timers) is delivered or moved there before it touches the task.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/firmware_status_model.h"
#include "device/firmware_upgrade_model.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/once.h"

namespace vanyx {

class HttpTask;
class VanyxOTATask;
class VanyxOTATaskEventService;

// The executor's side of a task.
class VanyxOTATaskListner {
 public:
  virtual ~VanyxOTATaskListner() = default;
  // The task ended (or, for error 5005, warns and waits for continueWarningTask()). Once per end.
  virtual void VanyxOTATaskSuccess(VanyxOTATask& task, bool success, const std::optional<VanyxError>& error) = 0;
  // The task changed the progress of its status record.
  virtual void VanyxOTATaskProgressChanged(VanyxOTATask& task, int64_t progress) = 0;
};

using VanyxOTADownloadSuccess = std::function<void(const Bytes& data)>;

// The task contract the executor drives.
class VanyxOTATaskProtocol {
 public:
  virtual ~VanyxOTATaskProtocol() = default;
  virtual void start() = 0;
  // Goes on after a 5005 warning.
  virtual void continueWarningTask() {}
  // Cancels the update where the task kind can; the base refuses with 5099 "not support cancel".
  virtual void cancelWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) = 0;
  // Downloads and checks the task's firmware file.
  virtual void downloadFirmware(const std::string& url, VanyxOTADownloadSuccess success,
                                VanyxFailureError failure) = 0;
  // Drops the task: it ends once as cancelled, releases its timers, observers, download and own cloud
  // requests, and calls neither its listener nor a pending block. Idempotent.
  virtual void stop() = 0;
};

class VanyxOTATask : public VanyxOTATaskProtocol, public std::enable_shared_from_this<VanyxOTATask> {
 public:
  // The size cap of a firmware file (a setting; 16 MiB by default): a record announcing more is refused
  // before the download and a transfer stops as soon as it passes the cap. Any thread.
  static constexpr size_t kDefaultMaxFirmwareBytes = size_t{16} << 20;
  static void setMaxFirmwareBytes(size_t bytes);
  static size_t maxFirmwareBytes();

  // Makes a task of kind T for the device and runs its set-up (initWithDevId).
  template <class T>
  static std::shared_ptr<T> taskWithDevId(const std::string& devId) {
    auto task = std::shared_ptr<T>(new T(devId));
    task->didInit();
    return task;
  }
  ~VanyxOTATask() override;

  const std::string& devId() const { return devId_; }
  const VanyxFirmwareUpgradeModelPtr& firmware() const { return firmware_; }
  void setFirmware(VanyxFirmwareUpgradeModelPtr firmware) { firmware_ = std::move(firmware); }
  // Shared with the executor.
  const std::shared_ptr<VanyxSmartFirmwareUpgradeStatusModel>& status() const { return status_; }
  void setStatus(std::shared_ptr<VanyxSmartFirmwareUpgradeStatusModel> status) { status_ = std::move(status); }
  uint64_t method() const { return method_; }
  void setMethod(uint64_t method) { method_ = method; }
  std::shared_ptr<VanyxOTATaskListner> listner() const { return listner_.lock(); }
  void setListner(std::weak_ptr<VanyxOTATaskListner> listner) { listner_ = std::move(listner); }
  const std::shared_ptr<VanyxOTATaskEventService>& event() const { return event_; }
  void setEvent(std::shared_ptr<VanyxOTATaskEventService> event) { event_ = std::move(event); }
  const VanyxFirmwareUpgradeModelList& inqueueFirmwares() const { return inqueueFirmwares_; }
  void setInqueueFirmwares(VanyxFirmwareUpgradeModelList list) { inqueueFirmwares_ = std::move(list); }

  void start() override {}
  void continueWarningTask() override {}
  void cancelWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) override;
  // Fetches `url` (https with a host only, TLS verified, no redirects) into memory over the shared HTTP
  // session and hands on exactly the bytes whose MD5 (32 lower-case hex digits) equals the firmware's `md5`.
  // Failures: 5003 for another URL, a record or transfer over the cap, or a failed transfer (status other
  // than 2xx included); 5009 for an empty `md5` (nothing fetched) or another digest. One block runs, on the
  // main queue, unless the task is stopped first; a new download replaces a pending one, whose blocks are
  // then dropped.
  void downloadFirmware(const std::string& url, VanyxOTADownloadSuccess success, VanyxFailureError failure) override;
  void stop() override;

  // Whether stop() was called.
  bool isStopped() const { return stopped_; }
  // Whether a download is in flight.
  bool isDownloading() const { return static_cast<bool>(session_); }
  // Whether the task reported its end (or was stopped).
  bool isEnded() const { return endSlot_.isClaimed(); }

 protected:
  explicit VanyxOTATask(std::string devId);
  // Set-up that needs the task's own shared pointer.
  virtual void didInit() {}
  // Reports to the listener: a final end claims the task's one end (later ends do nothing); a 5005 warning
  // passes without claiming it. Nothing after stop().
  void endWithResult(bool success, const std::optional<VanyxError>& error);
  bool hasEnded() const { return endSlot_.isClaimed(); }

 private:
  void finishDownload(uint64_t download, const std::optional<VanyxError>& error, Bytes data);

  const std::string devId_;
  VanyxFirmwareUpgradeModelPtr firmware_;
  std::shared_ptr<VanyxSmartFirmwareUpgradeStatusModel> status_ = std::make_shared<VanyxSmartFirmwareUpgradeStatusModel>();
  uint64_t method_ = 0;
  std::weak_ptr<VanyxOTATaskListner> listner_;
  std::shared_ptr<VanyxOTATaskEventService> event_;
  VanyxFirmwareUpgradeModelList inqueueFirmwares_;

  std::shared_ptr<HttpTask> session_;  // the download in flight
  uint64_t downloadId_ = 0;            // which download the pending blocks belong to
  VanyxOTADownloadSuccess downloadSuccess_;
  VanyxFailureError downloadFailure_;
  OnceSlot endSlot_;
  bool stopped_ = false;
};

}  // namespace vanyx
