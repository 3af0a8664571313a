// VanyxOTATaskMeshSub: the update of a mesh node from the phone, a vendor-mesh node (method 3) or a SIG
// mesh node (method 4). Like the BLE task it drives the node's kit object, but it gives the preparation one
// 30 s chance, keeps the cloud told of the update status and (throttled) progress, and reports the new
// version to the cloud before it declares success. Main queue only.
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
class VanyxFirmwareService;

class VanyxOTATaskMeshSub : public VanyxOTATask {
 public:
  // How long the kit object has to make the node ready.
  static constexpr Duration kPrepareTimeout = std::chrono::seconds(30);
  // Progress goes to the cloud when it moved by this much since the previous report, or this long after the
  // last value sent.
  static constexpr int64_t kProgressStep = 10;
  static constexpr Duration kProgressInterval = std::chrono::seconds(15);

  ~VanyxOTATaskMeshSub() override;

  void start() override;
  // Also drops the kit object, the pending time-out, the progress observer and the task's cloud calls.
  void stop() override;

  void prepare(VanyxSuccessHandler ready);
  void download(std::function<void(const Bytes& data)> block);
  void sendData(const Bytes& data);
  void onProgressChanged(const Notification& notification);

  // Made on first read when none is set.
  std::shared_ptr<VanyxFirmwareService> service();
  void setService(std::shared_ptr<VanyxFirmwareService> service) { service_ = std::move(service); }
  bool prepareLinked() const { return prepareLinked_; }
  const std::shared_ptr<VanyxSmartDevice>& batchedDevice() const { return batchedDevice_; }

 protected:
  friend class VanyxOTATask;
  explicit VanyxOTATaskMeshSub(std::string devId);

 private:
  void _prepareLinkTimeOut();
  void _reportUpdateVersion();
  void p_uploadUpgradeStatus(uint64_t status);
  void p_uploadProgressIfNeeded(int64_t progress);
  void uploadProgress(int64_t progress);
  bool matchesNode(const std::string& nodeId) const;
  void _callback(bool success, const std::optional<VanyxError>& error);
  void release();

  bool prepareLinked_ = false;
  std::shared_ptr<VanyxSmartDevice> batchedDevice_;
  std::shared_ptr<VanyxFirmwareService> service_;
  MonoTime uploadProgressDate_{};
  TimerHandle prepareTimeout_;
  ObserverToken progressObserver_;
};

}  // namespace vanyx
