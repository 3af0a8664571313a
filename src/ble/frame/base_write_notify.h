// VanyxBLEBaseWriteNotify: what the four packet layers share. Outgoing sub-packets wait in the layer's write
// queue and go out one at a time: a write with response lets the next one go after the platform's
// confirmation or its time-out, and paced layers pause 10 ms after their first sub-packet and every third one
// after it. Incoming notifications are reassembled on the layer's own notify queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ble/frame/write_notify.h"
#include "ble/frame/write_notify_protocol.h"
#include "foundation/dispatch.h"

namespace vanyx {

// Frames the layers reassemble may announce at most this many bytes (a setting; the default lies well above
// the largest frame a device sends).
inline constexpr uint32_t kVanyxBLEDefaultMaxFrameLength = 64 * 1024;
uint32_t vanyxBLEMaxFrameLength();
void vanyxBLESetMaxFrameLength(uint32_t bytes);

// How long a sub-packet written with response waits for its confirmation.
inline constexpr double kVanyxBLEWriteTimeout = 5.0;

class VanyxBLEBaseWriteNotify : public VanyxBLENotifyDelegate,
                                public VanyxBLEWriteNotifyProtocol,
                                public std::enable_shared_from_this<VanyxBLEBaseWriteNotify> {
 public:
  // `labelStem` names the queues: "<stem>QueueName" ("SecretNewWriteNotifyQueueName").
  explicit VanyxBLEBaseWriteNotify(const std::string& labelStem);
  ~VanyxBLEBaseWriteNotify() override;

  // Call once the layer is held by a shared pointer: the write primitive's delegate becomes this layer.
  void attach();

  std::shared_ptr<VanyxBLEWriteNotify> writeNotify() const override { return writeNotify_; }
  std::shared_ptr<VanyxBLEWriteNotifyDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<VanyxBLEWriteNotifyDelegate> delegate) override;

  // The base layer writes nothing.
  void writeDataWithDeviceInfo(const VanyxBLEDevicePtr& /*device*/, uint64_t /*type*/, const Bytes& /*frame*/,
                               VanyxBLEDataSuccess /*success*/, VanyxFailureError /*failure*/) override {}

  // Hands the notification over to the notify queue, where reassemble() runs.
  void didNotifyData(const Bytes& data) override;

  const std::string& queueName() const { return queueName_; }
  // Sub-packets this layer paced so far.
  int64_t count() const { return count_.load(); }
  const std::shared_ptr<DispatchQueue>& writeQueue() const { return writeQueue_; }
  const std::shared_ptr<DispatchQueue>& notifyQueue() const { return notifyQueue_; }

 protected:
  enum class WriteMode { ByProperty, WithoutResponse };
  struct SubpacketWrite {
    Bytes packet;
    WriteMode mode = WriteMode::ByProperty;
    double timeout = kVanyxBLEWriteTimeout;
    bool paced = true;
  };

  // Queues one frame behind those already queued: `cut` runs on the write queue and answers its sub-packets
  // (none: the frame is not sent); `afterLast` (may be empty) runs there once the last one was written.
  // `onFailed` (may be empty) runs there instead when a sub-packet written with response was refused or
  // never confirmed, or one written without response could not go out (link down): the rest of that frame
  // is not sent. Call on any thread.
  void enqueueFrame(std::shared_ptr<VanyxBLECharacteristic> characteristic,
                    std::function<std::vector<SubpacketWrite>()> cut, std::function<void()> afterLast = {},
                    std::function<void()> onFailed = {});

  // One notification, on the notify queue.
  virtual void reassemble(const Bytes& /*notification*/) {}

  // The reassembly buffer (notify queue only).
  Bytes packagingData_;

 private:
  struct FrameJob {
    std::shared_ptr<VanyxBLECharacteristic> characteristic;
    std::deque<SubpacketWrite> packets;
    std::function<void()> afterLast;
    std::function<void()> onFailed;
  };
  // Both on the write queue.
  void pump();
  void finishSubpacket(bool paced, bool written = true);

  std::shared_ptr<VanyxBLEWriteNotify> writeNotify_ = std::make_shared<VanyxBLEWriteNotify>();
  mutable std::mutex delegateMutex_;
  std::weak_ptr<VanyxBLEWriteNotifyDelegate> delegate_;
  std::shared_ptr<DispatchQueue> notifyQueue_;
  std::shared_ptr<DispatchQueue> writeQueue_;
  std::string queueName_;
  std::atomic<int64_t> count_{0};
  // Write queue only.
  std::deque<FrameJob> jobs_;
  bool writing_ = false;
};

}  // namespace vanyx
