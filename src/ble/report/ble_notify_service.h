// VanyxBLENotifyService: the history channel's serial queue. Each notified value of the channel is queued
// and handed to the delegate one at a time, in arrival order, split into its code (two hex digits) and its
// data; the Bluetooth callback only enqueues.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/bytes.h"
#include "foundation/dispatch.h"

namespace vanyx {

// The notify type of the history channel (values of other types are ignored).
inline constexpr uint64_t kVanyxBLENotifyTypeChannel = 4;

class VanyxBLENotifyServiceDelegate {
 public:
  virtual ~VanyxBLENotifyServiceDelegate() = default;
  // One frame: its code as two lower-case hex digits, the rest.
  virtual void didNotifyChannelDataWithCode(const std::string& /*code*/, const Bytes& /*data*/) {}
};

class VanyxBLENotifyService : public std::enable_shared_from_this<VanyxBLENotifyService> {
 public:
  static std::shared_ptr<VanyxBLENotifyService> create();

  std::shared_ptr<VanyxBLENotifyServiceDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxBLENotifyServiceDelegate> delegate);
  const std::string& queueName() const { return queueName_; }
  const std::shared_ptr<DispatchQueue>& notifyQueue() const { return notifyQueue_; }

  // Queues a value of `type` (only the channel's type is taken); empty values are dropped.
  void addNotifyData(const Bytes& data, uint64_t type);
  // On the queue: hands the oldest waiting value to the delegate.
  void handleBLEChannelNotifyRequest();

 private:
  VanyxBLENotifyService();
  std::string queueName_;
  std::shared_ptr<DispatchQueue> notifyQueue_;
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxBLENotifyServiceDelegate> delegate_;
  std::deque<Bytes> channelQueueList_;
};

}  // namespace vanyx
