/*
 * Sends the analytics points of one pairing and uses a small list of steps as its state. A start
 * resets the list to one entry; an outcome is sent only while pointEnable finds exactly that
 * entry, and then empties the list, so later outcomes are ignored until the next start. The upload
 * handler is separate from this: it is one per process, guarded by its own mutex and used after a
 * failure.
 */
#include "ble/wifi_pairing/ble_wifi_point_helper.h"

#include <mutex>

#include "ble/manager/smart_ble_manager.h"
#include "foundation/sdk_config.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

// A function-local static is built on first use, so registering a handler during static
// initialisation elsewhere works too.
std::mutex& forceUploadMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& forceUploadHandler() {
  static std::function<void()> handler;
  return handler;
}

}  // namespace

void VanyxSmartBLEWifiPointHelper::setForceUploadHandler(std::function<void()> handler) {
  std::lock_guard lock(forceUploadMutex());
  forceUploadHandler() = std::move(handler);
}

void VanyxSmartBLEWifiPointHelper::pairStartWithAttributes(const Value& attributes) {
  // A start during an open record drops that record without sending an outcome for it.
  pointSteps_.clear();
  pointSteps_.emplace_back(kVanyxBLEWifiPointStart);
  if (vanyxsdk_toString(attributes.value("type", Value())) != "wifi_config_ble_wifi_2") {
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEWifiPointStart, attributes);
    return;
  }
  // Captures a copy of the attributes and not the helper, so the answer may arrive after the
  // helper is gone. The record is already open by then, so an outcome does not wait for this
  // point.
  auto send = [attributes](const std::string& productId) {
    Value with = attributes;
    with["productId"] = productId;
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEWifiPointStart, with);
  };
  VanyxSmartBLEManager::sharedInstance().queryDeviceInfoWithUUID(
      vanyxsdk_toString(attributes.value("uuid", Value())), vanyxsdk_toString(attributes.value("pid", Value())),
      [send](const Value& answer) {
        send(answer.is_object() ? vanyxsdk_toString(answer.value("productId", Value())) : std::string());
      },
      [send](const VanyxError&) { send(std::string()); });
}

bool VanyxSmartBLEWifiPointHelper::pointEnable() const {
  return pointSteps_.size() == 1 && pointSteps_.front() == kVanyxBLEWifiPointStart;
}

Value VanyxSmartBLEWifiPointHelper::updateAttr(Value attributes) {
  const std::string uuid = vanyxsdk_toString(attributes.value("uuid", Value()));
  // Works on its own copy; for a listed uuid the attributes pass through unchanged.
  if (!VanyxSDKConfig::sharedInstance().dualListContains(uuid)) attributes["is_compensate"] = "true";
  return attributes;
}

void VanyxSmartBLEWifiPointHelper::pairSuccessWithAttributes(const Value& attributes) {
  if (!pointEnable()) return;
  pointSteps_.emplace_back(kVanyxBLEWifiPointSuccess);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEWifiPointSuccess, updateAttr(attributes));
  finishPoint();
}

void VanyxSmartBLEWifiPointHelper::pairFailWithAttributes(const Value& attributes) {
  // Without an open record the forced upload is skipped as well, not just the point.
  if (!pointEnable()) return;
  pointSteps_.emplace_back(kVanyxBLEWifiPointFailure);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEWifiPointFailure, attributes);
  finishPoint();
  std::function<void()> handler;
  {
    std::lock_guard lock(forceUploadMutex());
    // Copied under the lock but called after its release, so the handler may itself register
    // another one without a deadlock. The record is closed by then, so it may also start a new
    // pairing.
    handler = forceUploadHandler();
  }
  if (handler) handler();
}

void VanyxSmartBLEWifiPointHelper::pairCancelWithAttributes(const Value& attributes) {
  if (!pointEnable()) return;
  pointSteps_.emplace_back(kVanyxBLEWifiPointCancel);
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxBLEWifiPointCancel, attributes);
  finishPoint();
}

void VanyxSmartBLEWifiPointHelper::finishPoint() { pointSteps_.clear(); }

}  // namespace vanyx
