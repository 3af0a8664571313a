// VanyxSmartBLEWifiMultierTracker: the milestones of one device in a multi-device BLE Wi-Fi pairing run and
// the attributes of the run's analytics events. Every time attribute is the whole number of seconds from the
// run's start to the milestone ("%.0f"; negative for a device appended before the start; a milestone never
// stamped reads 0). Stamps and builders may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "foundation/clock.h"
#include "foundation/value.h"

namespace vanyx {

// The analytics type of every multi-pairing event.
inline constexpr std::string_view kVanyxBLEWifiMultierEventType = "wifi_config_ble_wifi_2";

class VanyxSmartBLEWifiMultierTracker {
 public:
  using Date = std::optional<WallTime>;

  // The device was appended to the ordinary road.
  Date add_time() const;
  void setAdd_time(Date v);
  // Its operation started the BLE step.
  Date pair_time() const;
  void setPair_time(Date v);
  // It received the Wi-Fi credentials.
  Date rcv_time() const;
  void setRcv_time(Date v);
  // The cloud poll reported it paired.
  Date poll_time() const;
  void setPoll_time(Date v);
  // It was removed while pending.
  Date cancel_time() const;
  void setCancel_time(Date v);
  // Its BLE step failed or its time-out fired.
  Date fail_time() const;
  void setFail_time(Date v);
  // Extra attributes from the run configuration, added last to every event (they win on equal keys).
  Value extendParams() const;
  void setExtendParams(Value v);

  // Each copies `attr`, adds its own keys (replacing the caller's), then the extend parameters.
  Value eventSuceessWithStartDate(WallTime startDate, const Value& attr) const;
  Value eventFailWithStartDate(WallTime startDate, const Value& attr) const;
  Value eventCancelWithStartDate(WallTime startDate, const Value& attr) const;
  // Asks the BLE manager for the product of `attr`'s "uuid" and "pid"; the completion receives the start
  // attributes with "start_time" and "productId" (the answer's, or the empty text when the lookup failed; on
  // failure an extend entry "productId" survives). The completion runs once, on the thread of the answer.
  void eventStartWithStartDate(WallTime startDate, const Value& attr, std::function<void(Value)> completion) const;

  // "pairID_<start as seconds since 1970>".
  static std::string pairIdOf(WallTime startDate);
  // The seconds text of `milestone` − `startDate` (0 for a milestone never stamped).
  static std::string secondsText(WallTime startDate, Date milestone);

 private:
  Value common(WallTime startDate, const Value& attr) const;
  Value withExtend(Value attributes) const;

  mutable std::mutex mutex_;
  Date add_time_, pair_time_, rcv_time_, poll_time_, cancel_time_, fail_time_;
  Value extendParams_;
};

}  // namespace vanyx
