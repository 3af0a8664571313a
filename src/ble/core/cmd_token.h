// VanyxBLECMDToken: one command waiting for the device's answer. Its success and failure blocks sit in one
// once-slot, so an answer, a time-out and a cancel race for it and exactly one of them reports. A token whose
// time-out won stays queued as a dead entry for a grace period, to absorb the late answer that belongs to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/ble_gcd_timer.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/once.h"

namespace vanyx {

class VanyxBLEDeviceInfoProtocol;

// The success block of a device command: the answer's business data.
using VanyxBLEDataSuccess = std::function<void(const Bytes& data)>;

class VanyxBLECMDToken {
 public:
  VanyxBLECMDToken(uint64_t cmdType, Bytes data, std::weak_ptr<VanyxBLEDeviceInfoProtocol> deviceInfo,
                   VanyxBLEDataSuccess success, VanyxFailureError failure);

  uint64_t cmdType() const { return cmdType_; }
  const Bytes& data() const { return data_; }
  std::shared_ptr<VanyxBLEDeviceInfoProtocol> deviceInfo() const { return deviceInfo_.lock(); }

  // The time-out timer, when the command has one.
  std::shared_ptr<VanyxBLEGCDTimer> timer() const;
  void setTimer(std::shared_ptr<VanyxBLEGCDTimer> timer);

  // Calls the success (failure) block when no outcome was reported yet; answers whether this call reported.
  // The blocks run on the calling thread.
  bool succeed(const Bytes& data) const { return completion_.succeed(data); }
  bool fail(const VanyxError& error) const { return completion_.fail(error); }
  bool isDone() const { return completion_.isDone(); }

  // A dead entry (its outcome already reported) is dropped from its queue once `now` reaches this time.
  void setDroppedAt(MonoTime when);
  bool isDroppable(MonoTime now) const;

 private:
  const uint64_t cmdType_;
  const Bytes data_;
  const std::weak_ptr<VanyxBLEDeviceInfoProtocol> deviceInfo_;
  const OnceCompletion<const Bytes&> completion_;
  mutable std::mutex mutex_;
  std::shared_ptr<VanyxBLEGCDTimer> timer_;
  std::optional<MonoTime> droppedAt_;
};

}  // namespace vanyx
