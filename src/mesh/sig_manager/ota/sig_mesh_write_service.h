// VanyxSIGMeshWriteService: writes the secure update's frames to the node, one request at a time in
// arrival order, cut into sub-packets by the mesh transmitter, as writes without response. Its serial
// queue paces itself with timers: 10 ms after its 1st, 4th, 7th... sub-packet (counted over its life);
// nothing sleeps.
//
// VanyxSIGMeshSecurityNotifyService: puts the node's notified sub-packets together on its own serial queue
// and hands each whole frame to its delegate there.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"

namespace vanyx {

class VanyxSIGMeshWriteService : public std::enable_shared_from_this<VanyxSIGMeshWriteService> {
 public:
  static constexpr Duration kPause = std::chrono::milliseconds(10);
  // The secure update's firmware data command: its frames stop when the link is gone.
  static constexpr uint32_t kDataCommand = 15;

  static std::shared_ptr<VanyxSIGMeshWriteService> create();
  ~VanyxSIGMeshWriteService();

  // Whether the link is up (asked before each sub-packet); without one the link counts as up.
  void setConnectionCheck(std::function<bool()> check);
  // Queues a request: its `data` (the whole frame) goes out through `writeCharacteristic` in sub-packets
  // of at most `packageSize` bytes (20 when 0) with `bleProtocolV` as version. Any thread.
  void addRequest(std::shared_ptr<VanyxSIGMeshRequest> request);
  // Sub-packets written so far.
  int64_t count() const;
  const std::string& queueName() const { return queueName_; }
  const std::shared_ptr<DispatchQueue>& writeQueue() const { return writeQueue_; }

 private:
  VanyxSIGMeshWriteService();
  void startNext();
  void writeNext();
  // The link dropped under `request`: a data command's frames stop with the update's end notification.
  void linkGone(const VanyxSIGMeshRequest& request);

  const std::string queueName_;
  const std::shared_ptr<DispatchQueue> writeQueue_;
  mutable std::mutex mutex_;
  std::function<bool()> connected_;
  std::deque<std::shared_ptr<VanyxSIGMeshRequest>> queueList_;
  // The rest is touched on the write queue only.
  std::shared_ptr<VanyxSIGMeshRequest> current_;
  std::unique_ptr<SecTrsmitrProc> secWriteTrsmitrProc_;
  std::optional<Bytes> refused_;  // the current sub-packet the link refused, written again once it has room
  bool refusedIsLast_ = false;
  int64_t count_ = 0;
  TimerHandle pause_;
};

class VanyxSIGMeshSecurityNotifyServiceDelegate {
 public:
  virtual ~VanyxSIGMeshSecurityNotifyServiceDelegate() = default;
  // One whole frame the node sent, on the notify queue.
  virtual void didNotifyData(const Bytes& frame) = 0;
};

class VanyxSIGMeshSecurityNotifyService : public std::enable_shared_from_this<VanyxSIGMeshSecurityNotifyService> {
 public:
  static std::shared_ptr<VanyxSIGMeshSecurityNotifyService> create();

  void setDelegate(std::weak_ptr<VanyxSIGMeshSecurityNotifyServiceDelegate> delegate);
  // The longest sub-packet taken (20 until set; never above the transmitter's 1024-byte buffer).
  void setMtuLength(uint32_t length);
  uint32_t mtuLength() const;
  // Queues one notified value and takes it in on the notify queue. Any thread.
  void addNotifyData(const Bytes& value);
  const std::string& queueName() const { return queueName_; }
  const std::shared_ptr<DispatchQueue>& notifyQueue() const { return notifyQueue_; }

 private:
  VanyxSIGMeshSecurityNotifyService();
  void takeOne();

  const std::string queueName_;
  const std::shared_ptr<DispatchQueue> notifyQueue_;
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxSIGMeshSecurityNotifyServiceDelegate> delegate_;
  uint32_t mtuLength_ = 20;
  std::deque<Bytes> queueList_;
  // Touched on the notify queue only.
  std::unique_ptr<SecTrsmitrProc> notifyTrsmitrProc_;
  Bytes totalData_;
};

}  // namespace vanyx
