// VanyxBLESecurityNotifyService: puts the sized sub-packets of the Security generation (at most 20 bytes
// each) back together, one notification at a time on its own serial queue, and hands every complete frame
// to its delegate there. A notification it refuses (too long, out of order, malformed) drops the frame in
// progress; the next first sub-packet starts afresh.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "ble/frame/transmitter.h"
#include "foundation/bytes.h"
#include "foundation/dispatch.h"

namespace vanyx {

// The largest sub-packet the reassembler takes.
inline constexpr uint32_t kVanyxBLESecurityNotifyMaxSubpacket = 20;

class VanyxBLESecurityNotifyServiceDelegate {
 public:
  virtual ~VanyxBLESecurityNotifyServiceDelegate() = default;
  // A complete frame (on the service's queue).
  virtual void didNotifyData(const Bytes& data) = 0;
};

class VanyxBLESecurityNotifyService : public std::enable_shared_from_this<VanyxBLESecurityNotifyService> {
 public:
  static std::shared_ptr<VanyxBLESecurityNotifyService> create();

  void setDelegate(std::weak_ptr<VanyxBLESecurityNotifyServiceDelegate> delegate);
  // Queues one received notification and works it on the service's queue.
  void addNotifyData(const Bytes& data);
  // Works the oldest queued notification (on the service's queue).
  void handleNotifyRequest();

  const std::string& queueName() const { return queueName_; }
  std::shared_ptr<DispatchQueue> notifyQueue() const { return notifyQueue_; }

 private:
  VanyxBLESecurityNotifyService();

  std::string queueName_;
  std::shared_ptr<DispatchQueue> notifyQueue_;
  mutable std::mutex mutex_;  // guards the delegate and the list; the receiver state is the queue's alone
  std::weak_ptr<VanyxBLESecurityNotifyServiceDelegate> delegate_;
  std::deque<Bytes> queueList_;
  std::unique_ptr<VanyxSecTrsmitrContext> notifyTrsmitrProc_;
  Bytes totalData_;
};

}  // namespace vanyx
