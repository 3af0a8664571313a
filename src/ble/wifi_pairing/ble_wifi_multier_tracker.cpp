/*
 * Turns the time stamps of one pairing run into attribute objects for analytics events. The
 * setters store optional dates under one mutex; the builders begin with the caller's attributes in
 * common, read the stamps through the locking getters, let secondsText make them text and finish
 * with the extend parameters. The start event goes a longer way: it waits for a product lookup and
 * hands its object to a completion. The mutex is not recursive, so no builder may hold it while
 * calling a getter.
 */
#include "ble/wifi_pairing/ble_wifi_multier_tracker.h"

#include <fmt/format.h>

#include "ble/manager/smart_ble_manager.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

double trackerSecondsSince1970(WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

std::string trackerText(const Value& attr, const char* key) {
  // Attributes that are not an object give the empty text, so the product lookup is still made,
  // with empty arguments.
  if (!attr.is_object()) return {};
  return vanyxsdk_toString(attr.value(key, Value()));
}

}  // namespace

// Each generated getter and setter locks for its own single access, so a builder that reads
// several stamps may see one set by another thread in between.
#define VANYX_TRACKER_DATE(getter, setter, field)                   \
  VanyxSmartBLEWifiMultierTracker::Date VanyxSmartBLEWifiMultierTracker::getter() const { \
    std::lock_guard lock(mutex_);                                   \
    return field;                                                   \
  }                                                                 \
  void VanyxSmartBLEWifiMultierTracker::setter(Date v) {            \
    std::lock_guard lock(mutex_);                                   \
    field = v;                                                      \
  }
VANYX_TRACKER_DATE(add_time, setAdd_time, add_time_)
VANYX_TRACKER_DATE(pair_time, setPair_time, pair_time_)
VANYX_TRACKER_DATE(rcv_time, setRcv_time, rcv_time_)
VANYX_TRACKER_DATE(poll_time, setPoll_time, poll_time_)
VANYX_TRACKER_DATE(cancel_time, setCancel_time, cancel_time_)
VANYX_TRACKER_DATE(fail_time, setFail_time, fail_time_)
#undef VANYX_TRACKER_DATE

Value VanyxSmartBLEWifiMultierTracker::extendParams() const {
  std::lock_guard lock(mutex_);
  return extendParams_;
}

void VanyxSmartBLEWifiMultierTracker::setExtendParams(Value v) {
  std::lock_guard lock(mutex_);
  extendParams_ = std::move(v);
}

std::string VanyxSmartBLEWifiMultierTracker::pairIdOf(WallTime startDate) {
  // Rounded to whole seconds: a start at 1700000000.4 gives pairID_1700000000. The id depends on
  // startDate alone, so the events of one run share it only when each builder is given the same
  // start.
  return fmt::format("pairID_{:.0f}", trackerSecondsSince1970(startDate));
}

std::string VanyxSmartBLEWifiMultierTracker::secondsText(WallTime startDate, Date milestone) {
  // A milestone never stamped counts as 0 seconds, not as the distance from 1970.
  const double seconds = milestone ? std::chrono::duration<double>(*milestone - startDate).count() : 0.0;
  // The format rounds instead of cutting off: 2.6 seconds become 3. A milestone 0.3 seconds before
  // the start prints as -0, which the next line turns into 0.
  std::string text = fmt::format("{:.0f}", seconds);
  return text == "-0" ? "0" : text;
}

Value VanyxSmartBLEWifiMultierTracker::common(WallTime startDate, const Value& attr) const {
  Value out = attr.is_object() ? attr : Value::object();
  out["type"] = std::string(kVanyxBLEWifiMultierEventType);
  out["pair_id"] = pairIdOf(startDate);
  return out;
}

Value VanyxSmartBLEWifiMultierTracker::withExtend(Value attributes) const {
  const Value extend = extendParams();
  // Works on a copy, so the lock is already released here. Anything but an object adds nothing; an
  // equal key is overwritten, even type or pair_id.
  if (extend.is_object()) {
    for (auto it = extend.begin(); it != extend.end(); ++it) attributes[it.key()] = it.value();
  }
  return attributes;
}

Value VanyxSmartBLEWifiMultierTracker::eventSuceessWithStartDate(WallTime startDate, const Value& attr) const {
  Value out = common(startDate, attr);
  out["add_time"] = secondsText(startDate, add_time());
  out["pair_time"] = secondsText(startDate, pair_time());
  out["rcv_time"] = secondsText(startDate, rcv_time());
  out["poll_time"] = secondsText(startDate, poll_time());
  return withExtend(std::move(out));
}

Value VanyxSmartBLEWifiMultierTracker::eventFailWithStartDate(WallTime startDate, const Value& attr) const {
  Value out = common(startDate, attr);
  out["add_time"] = secondsText(startDate, add_time());
  out["pair_time"] = secondsText(startDate, pair_time());
  out["fail_time"] = secondsText(startDate, fail_time());
  return withExtend(std::move(out));
}

Value VanyxSmartBLEWifiMultierTracker::eventCancelWithStartDate(WallTime startDate, const Value& attr) const {
  Value out = common(startDate, attr);
  out["cancel_time"] = secondsText(startDate, cancel_time());
  return withExtend(std::move(out));
}

void VanyxSmartBLEWifiMultierTracker::eventStartWithStartDate(WallTime startDate, const Value& attr,
                                                              std::function<void(Value)> completion) const {
  Value base = common(startDate, attr);
  base["start_time"] = fmt::format("{:.0f}", trackerSecondsSince1970(startDate));
  // Taken before the lookup, so a setExtendParams call made while the answer is pending does not
  // change this event.
  const Value extend = extendParams();
  // Both answer blocks hold a copy of finish; the shared pointer makes these copies use one
  // completion object.
  auto shared = std::make_shared<std::function<void(Value)>>(std::move(completion));
  auto finish = [base, extend, shared](std::optional<std::string> productId) {
    Value out = base;
    auto addExtend = [&] {
      if (extend.is_object())
        for (auto it = extend.begin(); it != extend.end(); ++it) out[it.key()] = it.value();
    };
    if (productId) {
      // The looked-up product wins over an extend entry of the same name.
      addExtend();
      out["productId"] = *productId;
    } else {
      // Set before the extend entries so that one of the same name replaces it. With an extend
      // productId of "x", a failed lookup yields "x", while an answer of "p1" yields "p1".
      out["productId"] = "";
      addExtend();
    }
    if (*shared) (*shared)(std::move(out));
  };
  VanyxSmartBLEManager::sharedInstance().queryDeviceInfoWithUUID(
      trackerText(attr, "uuid"), trackerText(attr, "pid"),
      [finish](const Value& answer) {
        // An answer without a text productId still counts as an answer: finish gets an empty
        // string, not nullopt, and that empty string replaces an extend entry.
        const Value pid = answer.is_object() ? answer.value("productId", Value()) : Value();
        finish(pid.is_string() ? pid.get<std::string>() : std::string());
      },
      [finish](const VanyxError&) { finish(std::nullopt); });
}

}  // namespace vanyx
