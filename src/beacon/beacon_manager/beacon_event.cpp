/*
 * Sends the start, success, failure, cancel and batch events of beacon pairing to the SDK's event
 * log. The version 1 and quick-beacon functions near the end are thin wrappers that hand their
 * type text, or a flag for failures, to shared helpers. The start helper makes a token and stores
 * it under the device uuid; the ending helpers read it back into their attributes, send, and then
 * queue its removal, in that order. The token map is touched only on one serial queue, where
 * stores and removals are asynchronous and reads wait, so a read sees any store queued before it.
 */
#include "beacon/beacon_manager/beacon_event.h"

#include <fmt/format.h>

#include <cmath>

#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

constexpr std::string_view kBeaconEventTypeV1 = "ble_config_beacon";
constexpr std::string_view kBeaconEventTypeV2 = "ble_config_beacon2";

// Keeps the fraction of a millisecond: 1700000000.1234 seconds gives about 1700000000123.4.
double beaconEventNowMs() { return Clock::wallSecondsSince1970() * 1000.0; }

bool beaconEventHasUuid(const std::optional<std::string>& uuid) { return uuid && !uuid->empty(); }

struct BeaconEventStep {
  const char* code;
  const char* message;
};

// Version 1 steps 1 to 4, quick-beacon steps 0 to 4; another step reads as unknown.
std::pair<std::string, std::string> beaconEventStep(bool quick, int64_t step) {
  // Indexed by step - 1, so step 3 reads v1[2], the activation failure, while step 0 falls through
  // to the unknown pair.
  static constexpr BeaconEventStep v1[] = {
      {"beacon_config_cancel", "VANYX_BEACON_CONFIG_CANCEL"},
      {"beacon_get_devinfo_failure", "VANYX_BEACON_GET_DEVINFO_FAILURE"},
      {"beacon_active_failure", "VANYX_BEACON_ACTIVE_FAILURE"},
      {"issue_beacon_key_failure", "VANYX_ISSUE_BEACON_KEY_FAILURE"},
  };
  // Indexed by the step itself, so step 3 reads v2[3], the device info failure. One number
  // therefore means different things in the two tables, and the range checks below must follow the
  // table sizes.
  static constexpr BeaconEventStep v2[] = {
      {"beacon_active_clouldPreActive", "VANYX_BEACON_ACTIVE_FAILURE"},
      {"issue_beacon_key_failure", "VANYX_ISSUE_BEACON_KEY_FAILURE"},
      {"beacon_active_clouldActive", "VANYX_ISSUE_BEACON_KEY_FAILURE"},
      {"beacon_get_devinfo_failure", "VANYX_BEACON_GET_DEVINFO_FAILURE"},
      {"beacon_config_cancel", "VANYX_BEACON_CONFIG_CANCEL"},
  };
  if (!quick && step >= 1 && step <= 4) return {v1[step - 1].code, v1[step - 1].message};
  if (quick && step >= 0 && step <= 4) return {v2[step].code, v2[step].message};
  // No table is indexed here; step 7 gives "unknown code 7", so the number still reaches the
  // event.
  return {fmt::format("unknown code {}", step), "unknown msg"};
}

void beaconEventStart(std::string_view type, const std::optional<std::string>& uuid) {
  // Rounds to whole milliseconds: 1700000000123.4 becomes "pairID_1700000000123".
  const std::string token = fmt::format("pairID_{:.0f}", beaconEventNowMs());
  // Without a uuid the start event still carries its token, but nothing is stored for the later
  // events to find. A second start for the same uuid replaces the earlier token.
  if (beaconEventHasUuid(uuid)) VanyxBeaconEvent::sharedInstance().setToken(token, uuid);
  Value attributes{{"type", type}, {"uuid", VanyxBeaconSafeString(uuid)}, {"beginTime", beaconEventNowMs()},
                   {"token", token}};
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBeaconEventStart, attributes);
}

void beaconEventSuccess(std::string_view type, const std::optional<std::string>& uuid,
                        const std::optional<std::string>& productId) {
  auto& events = VanyxBeaconEvent::sharedInstance();
  // The token has to be read here, before the removal at the end of the function is queued; with
  // none stored it is the empty text.
  Value attributes{{"uuid", VanyxBeaconSafeString(uuid)}, {"pid", VanyxBeaconSafeString(productId)},
                   {"type", type}, {"result", "success"}, {"endTime", beaconEventNowMs()},
                   {"token", events.getTokenforUUID(uuid)}};
  for (auto id : {kVanyxBeaconEventEnd, kVanyxBeaconEventEnd2, kVanyxBeaconEventSuccess})
    VanyxSDKLogUtils::vanyxsdk_eventWithType(id, attributes);
  events.removeTokenForUUID(uuid);
}

void beaconEventFailed(bool quick, const std::optional<std::string>& uuid, const std::optional<std::string>& productId,
                       int64_t step) {
  auto& events = VanyxBeaconEvent::sharedInstance();
  const auto [code, message] = beaconEventStep(quick, step);
  Value attributes = Value::object();
  attributes["uuid"] = VanyxBeaconSafeString(uuid);
  // A failure without a product id has no "pid" at all, whereas success and cancel send an empty
  // one.
  if (productId) attributes["pid"] = *productId;
  attributes["type"] = quick ? kBeaconEventTypeV2 : kBeaconEventTypeV1;
  attributes["result"] = "failure";
  attributes["endTime"] = beaconEventNowMs();
  attributes["step"] = code;
  // Version 1 alone repeats the step's code as "errorCode"; the quick beacon reports it under
  // "step" only.
  if (!quick) attributes["errorCode"] = code;
  attributes["errorMsg"] = message;
  attributes["token"] = events.getTokenforUUID(uuid);
  for (auto id : {kVanyxBeaconEventEnd, kVanyxBeaconEventEnd2, kVanyxBeaconEventFailure})
    VanyxSDKLogUtils::vanyxsdk_eventWithType(id, attributes);
  events.removeTokenForUUID(uuid);
}

void beaconEventCancel(std::string_view type, const std::optional<std::string>& uuid,
                       const std::optional<std::string>& productId) {
  auto& events = VanyxBeaconEvent::sharedInstance();
  // One clock reading serves both time attributes, so they are equal.
  const double now = beaconEventNowMs();
  Value attributes{{"uuid", VanyxBeaconSafeString(uuid)}, {"pid", VanyxBeaconSafeString(productId)},
                   {"type", type}, {"currentTime", now}, {"endTime", now},
                   {"token", events.getTokenforUUID(uuid)}};
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBeaconEventCancel, attributes);
  events.removeTokenForUUID(uuid);
}

}  // namespace

VanyxBeaconEvent& VanyxBeaconEvent::sharedInstance() {
  // Built once, on first use, even when several threads arrive together. Queued blocks hold a bare
  // `this`, so the instance has to outlive them.
  static NeverDestroyed<VanyxBeaconEvent> instance;
  return *instance;
}

VanyxBeaconEvent::VanyxBeaconEvent() : serialQueue_(DispatchQueue::create(std::string(kVanyxBeaconEventQueueLabel))) {}

void VanyxBeaconEvent::setToken(const std::string& token, const std::optional<std::string>& uuid) {
  if (!beaconEventHasUuid(uuid)) return;
  // The token and uuid are captured as copies because the block may run after the caller's strings
  // are gone.
  serialQueue_->async([this, token, key = *uuid] { beaconTokenInfo_[key] = token; });
}

std::string VanyxBeaconEvent::getTokenforUUID(const std::optional<std::string>& uuid) {
  if (!beaconEventHasUuid(uuid)) return "";
  std::string token;
  // Capturing locals by reference works because sync returns only after the block has run. An
  // unknown uuid leaves the token empty.
  serialQueue_->sync([&] {
    auto it = beaconTokenInfo_.find(*uuid);
    if (it != beaconTokenInfo_.end()) token = it->second;
  });
  return token;
}

void VanyxBeaconEvent::removeTokenForUUID(const std::optional<std::string>& uuid) {
  if (!beaconEventHasUuid(uuid)) return;
  // Runs after reads already queued; erasing a uuid that has no entry changes nothing.
  serialQueue_->async([this, key = *uuid] { beaconTokenInfo_.erase(key); });
}

void VanyxBeaconEvent::resetForTesting() {
  // Waits, so the map is already empty of earlier entries on return.
  serialQueue_->sync([this] { beaconTokenInfo_.clear(); });
}

std::string VanyxBeaconSafeString(const Value& value) {
  // A number, null or object is not converted to text; it gives the empty string.
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string VanyxBeaconSafeString(const std::optional<std::string>& value) { return value ? *value : std::string(); }

void VanyxBeaconActivateStart(const std::optional<std::string>& uuid) { beaconEventStart(kBeaconEventTypeV1, uuid); }
void VanyxBeaconActivateSuccess(const std::optional<std::string>& uuid, const std::optional<std::string>& productId) {
  beaconEventSuccess(kBeaconEventTypeV1, uuid, productId);
}
void VanyxBeaconActivateFailed(const std::optional<std::string>& uuid, const std::optional<std::string>& productId,
                               int64_t step) {
  beaconEventFailed(false, uuid, productId, step);
}
void VanyxBeaconActivateCancel(const std::optional<std::string>& uuid, const std::optional<std::string>& productId) {
  beaconEventCancel(kBeaconEventTypeV1, uuid, productId);
}
void VanyxBeacon2ActivateStart(const std::optional<std::string>& uuid) { beaconEventStart(kBeaconEventTypeV2, uuid); }
void VanyxBeacon2ActivateSuccess(const std::optional<std::string>& uuid, const std::optional<std::string>& productId) {
  beaconEventSuccess(kBeaconEventTypeV2, uuid, productId);
}
void VanyxBeacon2ActivateFailed(const std::optional<std::string>& uuid, const std::optional<std::string>& productId,
                                int64_t step) {
  beaconEventFailed(true, uuid, productId, step);
}
void VanyxBeacon2ActivateCancel(const std::optional<std::string>& uuid, const std::optional<std::string>& productId) {
  beaconEventCancel(kBeaconEventTypeV2, uuid, productId);
}

void VanyxBeacon2BtachActive(int64_t deviceNum, int64_t successNum, double timeConsumptionMs) {
  // Carries neither uuid nor token, as it describes no single device. A time of 1234.9 is sent as
  // 1234.
  Value attributes{{"deviceNum", deviceNum}, {"successNum", successNum},
                   {"time_consumption", static_cast<int64_t>(std::trunc(timeConsumptionMs))}};
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBeaconEventBatch, attributes);
}

}  // namespace vanyx
