/*
 * Sends the analytics events of a pairing run and gates them with a small record of event ids. A
 * start resets the record to its own id; single results and the multi-device failure go out only
 * while that is the sole entry, then clear or extend the record, so a repeated result is dropped.
 * The failure flush handler is shared by all instances and is the only state here under a lock.
 */
#include "pairing/front/activator_point_helper.h"

#include <mutex>

#include "foundation/log.h"
#include "foundation/redact.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/pairing_log.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

struct FlushHandler {
  std::mutex mutex;
  std::function<void()> handler;
};

// Allocated once and never deleted, so the mutex and handler stay usable while static objects are
// destroyed at exit.
FlushHandler& flushHandler() {
  static FlushHandler* holder = new FlushHandler();
  return *holder;
}

void flushAnalytics() {
  // The handler is copied under the lock and run after its release, so a handler that calls
  // setFailureFlushHandler does not deadlock on the non-recursive mutex.
  std::function<void()> handler;
  {
    auto& holder = flushHandler();
    std::lock_guard lock(holder.mutex);
    handler = holder.handler;
  }
  if (handler) handler();
}

}  // namespace

void VanyxActivatorPointHelper::setFailureFlushHandler(std::function<void()> handler) {
  auto& holder = flushHandler();
  std::lock_guard lock(holder.mutex);
  holder.handler = std::move(handler);
}

// Works on a copy, and attributes that are not an object count as empty. The token is cut after
// the merge, so one brought in by extendParams is cut too.
Value VanyxActivatorPointHelper::updateAttr(const Value& attributes) const {
  Value out = attributes.is_object() ? attributes : Value::object();
  if (extendParams_.is_object() && !extendParams_.empty()) {
    for (const auto& [key, value] : extendParams_.items()) out[key] = value;
    // The uuid is read from the caller's attributes, not from the merged result, so one given only
    // in extendParams is not looked up.
    const std::string uuid = vanyxsdk_toString(attributes.is_object() ? attributes.value("uuid", Value()) : Value());
    if (!uuid.empty() && VanyxSDKConfig::sharedInstance().dualListContains(uuid)) out["is_compensate"] = "true";
  }
  // Whatever a caller put under "token" (often the whole register string), the event carries the token only.
  if (auto it = out.find("token"); it != out.end() && it->is_string()) {
    *it = vanyxsdk_pairingTokenForEvent(it->get<std::string>());
  }
  return out;
}

void VanyxActivatorPointHelper::post(std::string_view event, const Value& attributes, std::string_view logTag) {
  const Value merged = updateAttr(attributes);
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[VanyxActivatorPointHelper] ==> {} {}", logTag,
             vanyxsdk_redacted(merged).dump());
  VanyxSDKLogUtils::vanyxsdk_eventWithType(event, merged);
}

void VanyxActivatorPointHelper::pairStartWithAttributes(const Value& attributes) {
  post(kVanyxActivatorEventStart, attributes, "START");
  pointSteps_ = {std::string(kVanyxActivatorEventStart)};
}

void VanyxActivatorPointHelper::pairSuccessWithAttributes(const Value& attributes) {
  if (!pointEnable()) return;
  post(kVanyxActivatorEventSuccess, attributes, "SUCCESS");
  pointSteps_.clear();
}

// Sent even without a start. After a start the record then holds two ids, pointEnable turns false,
// and a later single result, cancel or multi-device failure is dropped until the next start.
void VanyxActivatorPointHelper::multiPairSuccessWithAttributes(const Value& attributes) {
  post(kVanyxActivatorEventSuccess, attributes, "MULTI SUCCESS");
  pointSteps_.emplace_back(kVanyxActivatorEventSuccess);
}

void VanyxActivatorPointHelper::pairFailWithAttributes(const Value& attributes) {
  if (!pointEnable()) return;
  post(kVanyxActivatorEventFailure, attributes, "FAIL");
  // Runs after the post, so the failure event has been handed over before the host flushes.
  flushAnalytics();
  pointSteps_.clear();
}

void VanyxActivatorPointHelper::multiPairFailWithAttributes(const Value& attributes) {
  if (!pointEnable()) return;
  post(kVanyxActivatorEventFailure, attributes, "MULTI FAIL");
  pointSteps_.emplace_back(kVanyxActivatorEventFailure);
}

void VanyxActivatorPointHelper::pairCancelWithAttributes(const Value& attributes) {
  if (!pointEnable()) return;
  post(kVanyxActivatorEventCancel, attributes, "CANCEL");
  pointSteps_.clear();
}

void VanyxActivatorPointHelper::finishPoint() { pointSteps_.clear(); }

bool VanyxActivatorPointHelper::pointEnable() const {
  return pointSteps_.size() == 1 && pointSteps_.front() == kVanyxActivatorEventStart;
}

}  // namespace vanyx
