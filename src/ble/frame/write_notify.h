// VanyxBLEWriteNotify: a packet layer's funnel for notifications (handed on to its delegate) and its write
// primitive. Writes never block: a write with response reports once, when the platform confirms it or when
// its time-out passes first.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "ble/frame/write_notify_protocol.h"
#include "foundation/bytes.h"
#include "foundation/executor.h"

namespace vanyx {

class VanyxBLECharacteristic;

// Whether a write was confirmed (false: refused by the platform or no answer in time).
using VanyxBLEWriteDone = std::function<void(bool confirmed)>;

class VanyxBLEWriteNotify {
 public:
  std::shared_ptr<VanyxBLENotifyDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxBLENotifyDelegate> delegate);

  // Forwards one notification to the delegate.
  void didNotifyData(const Bytes& data);

  // Without response when the characteristic allows it (property 0x04), else with response and `timeout`
  // seconds. `done` runs once on `queue`: at once for a write without response, with false when the link is
  // down and nothing went out. Returns whether the link took the write (false: no characteristic, the link
  // down or its backlog full; `done` hears false too).
  static bool writeData(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data,
                        double timeout, const std::shared_ptr<Executor>& queue, VanyxBLEWriteDone done);
  // Returns whether the packet went out: false without a characteristic or with its link down.
  static bool writeDataWithoutResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic,
                                       const Bytes& data);
  // Returns whether the link took the write; `done` hears false for one it did not.
  static bool writeDataWithResponse(const std::shared_ptr<VanyxBLECharacteristic>& characteristic, const Bytes& data,
                                    double timeout, const std::shared_ptr<Executor>& queue, VanyxBLEWriteDone done);

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxBLENotifyDelegate> delegate_;
};

}  // namespace vanyx
