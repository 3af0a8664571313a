/*
 * Follows each system-held device from pick-up to a single analytics event, keeping the state
 * twice: in memory (identifier and timer) and in the settings store (attributes and pending list),
 * so that an event can outlast the process. A connected notification, a time-out, a pick-up error
 * and the start-up sweep all end in uploadEvent(), which clears both copies before posting.
 * Removal from the in-memory list decides between a connection and a time-out. The mutex guards
 * that list, the timers and changes to the stored list, and is never held while posting.
 */
#include "ble/scanner/system_device_log_service.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "ble/frame/ble_utils.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/core/config_protocol.h"
#include "device_model/device_notifications.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/user_default.h"

namespace vanyx {

namespace {

// Rounds to whole milliseconds without an exponent: 1500.2 becomes "1500".
std::string systemDeviceLogMillisText(double milliseconds) { return fmt::format("{:.0f}", milliseconds); }

std::string systemDeviceLogNowText() { return systemDeviceLogMillisText(Clock::wallSecondsSince1970() * 1000); }

// The attributes kept for an identifier while its event is pending (an empty dictionary when none are).
Value systemDeviceLogStoredAttributes(const std::string& identifier) {
  if (identifier.empty()) return Value::object();
  Value stored = VanyxSDKUserDefault::vanyxsdk_getUserDefault(identifier);
  // Anything but a dictionary counts as nothing stored, so callers can add attributes by name
  // without checking.
  return stored.is_object() ? stored : Value::object();
}

// A position past the end reads as not set, so a short or empty capability text declares nothing:
// in "01" position 1 is set, and position 2 is not.
bool systemDeviceLogCapabilityBit(const std::string& binary, size_t position) {
  return position < binary.size() && binary[position] == '1';
}

std::vector<std::string> systemDeviceLogPendingList() {
  std::vector<std::string> out;
  const Value stored = VanyxSDKUserDefault::vanyxsdk_getUserDefault(kVanyxSystemDevicePendingListKey);
  if (!stored.is_array()) return out;
  for (const auto& item : stored) {
    // Entries that are not strings, or are empty, are skipped, since each entry is used as a
    // settings key later.
    if (item.is_string() && !item.get<std::string>().empty()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Adds the identifier to (or removes it from) the stored pending list. Runs under the service's lock, so two
// changes never lose each other.
void systemDeviceLogUpdatePendingList(const std::string& identifier, bool add) {
  std::vector<std::string> list = systemDeviceLogPendingList();
  auto it = std::find(list.begin(), list.end(), identifier);
  // Covers both no-op cases: adding an identifier that is listed and removing one that is not.
  // Past this line `it` is valid whenever the branch below erases it.
  if (add == (it != list.end())) return;
  if (add) list.push_back(identifier);
  else list.erase(it);
  // The last removal deletes the key, so no empty list stays in the store.
  if (list.empty()) VanyxSDKUserDefault::vanyxsdk_removeUserDefault(kVanyxSystemDevicePendingListKey);
  else VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(list), kVanyxSystemDevicePendingListKey);
}

// Shared by every service in the process, so a service made later does not take events of this run
// for leftovers.
std::atomic<bool>& systemDeviceLogSweptThisRun() {
  static std::atomic<bool> swept{false};
  return swept;
}

}  // namespace

std::shared_ptr<VanyxSystemDeviceLogService> VanyxSystemDeviceLogService::create() {
  // The object needs an owning shared_ptr before the observer can take a weak reference to it,
  // hence a factory and not a constructor.
  std::shared_ptr<VanyxSystemDeviceLogService> service(new VanyxSystemDeviceLogService());
  std::weak_ptr<VanyxSystemDeviceLogService> weak = service;
  service->connectingObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLEDeviceConnecting), mainQueue(), [weak](const Notification& notification) {
        if (auto self = weak.lock()) self->deviceStateChange(notification.object);
      });
  // exchange() returns the previous value, so even with simultaneous calls just one service does
  // the sweep.
  if (!systemDeviceLogSweptThisRun().exchange(true)) service->uploadEventsLeftPending();
  return service;
}

void VanyxSystemDeviceLogService::uploadEventsLeftPending() {
  std::vector<std::string> left;
  {
    std::lock_guard lock(mutex_);
    for (const auto& identifier : systemDeviceLogPendingList()) {
      // Identifiers this service is following now are not leftovers and keep their own timers.
      if (std::find(deviceArr_.begin(), deviceArr_.end(), identifier) == deviceArr_.end()) left.push_back(identifier);
    }
  }
  // Works on a copy with the lock released, since uploadEvent() locks mutex_ and changes the
  // stored list being walked.
  for (const auto& identifier : left) {
    Value attributes = systemDeviceLogStoredAttributes(identifier);
    // The end time is the moment of the sweep, as the store holds no record of when the earlier
    // run ended.
    attributes["endTime"] = systemDeviceLogNowText();
    attributes["resultErrorCode"] = kVanyxSystemDeviceNotConnectedCode;
    uploadEvent(std::move(attributes), false, identifier);
  }
}

VanyxSystemDeviceLogService::~VanyxSystemDeviceLogService() {
  connectingObserver_.reset();
  // Pending events are not posted here. Their stored entries remain, so the first service of a
  // later run can close them.
  for (auto& [identifier, timer] : timerDict_) timer->invalidate();
}

void VanyxSystemDeviceLogService::startConnectEvent(const std::string& identifier, double startTime) {
  if (identifier.empty()) return;
  std::weak_ptr<VanyxSystemDeviceLogService> weak = weak_from_this();
  // Built before locking but not yet started; if the identifier turns out to be pending already,
  // this timer is simply discarded and the first start time and countdown stand.
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      kVanyxSystemDeviceConnectTimeout, {}, false, mainQueue(), [weak, identifier](VanyxBLEGCDTimer&) {
        if (auto self = weak.lock()) self->connectTimedOut(identifier);
      });
  {
    std::lock_guard lock(mutex_);
    // The check and the insertion share one lock, so two simultaneous calls for an identifier
    // cannot both open an event.
    if (std::find(deviceArr_.begin(), deviceArr_.end(), identifier) != deviceArr_.end()) return;
    deviceArr_.push_back(identifier);
    timerDict_[identifier] = timer;
    systemDeviceLogUpdatePendingList(identifier, true);
  }
  // The identifier itself is the settings key; the other paths read the start time back from there
  // when they build the event.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value{{"startTime", systemDeviceLogMillisText(startTime)}},
                                               identifier);
  // Started last, so the time-out cannot run before the identifier and its attributes are
  // recorded.
  timer->fire();
}

void VanyxSystemDeviceLogService::connectErrorEvent(const std::string& identifier, double startTime,
                                                    const VanyxError& error) {
  // No pending event is required: without one, the event is built from the arguments alone. A
  // stored start time is replaced by the one passed in.
  Value attributes = systemDeviceLogStoredAttributes(identifier);
  attributes["startTime"] = systemDeviceLogMillisText(startTime);
  attributes["endTime"] = systemDeviceLogNowText();
  attributes["resultErrorCode"] = error.code;
  uploadEvent(std::move(attributes), false, identifier);
}

std::vector<std::string> VanyxSystemDeviceLogService::pendingIdentifiers() const {
  std::lock_guard lock(mutex_);
  return deviceArr_;
}

void VanyxSystemDeviceLogService::connectTimedOut(const std::string& identifier) {
  {
    std::lock_guard lock(mutex_);
    // The connection may have been reported while this block was waiting on the main queue; the
    // identifier is then gone and nothing is posted.
    if (std::find(deviceArr_.begin(), deviceArr_.end(), identifier) == deviceArr_.end()) return;
  }
  Value attributes = systemDeviceLogStoredAttributes(identifier);
  attributes["endTime"] = systemDeviceLogNowText();
  attributes["resultErrorCode"] = kVanyxSystemDeviceNotConnectedCode;
  uploadEvent(std::move(attributes), false, identifier);
}

// Acts as the claim on an event: the search and the erase happen under one lock, so of several
// callers only one gets true.
bool VanyxSystemDeviceLogService::takePending(const std::string& identifier) {
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(deviceArr_.begin(), deviceArr_.end(), identifier);
    if (it == deviceArr_.end()) return false;
    deviceArr_.erase(it);
    auto found = timerDict_.find(identifier);
    if (found != timerDict_.end()) {
      timer = found->second;
      timerDict_.erase(found);
    }
  }
  // Stopped after the lock is released, so no timer code runs while mutex_ is held.
  if (timer) timer->invalidate();
  return true;
}

void VanyxSystemDeviceLogService::deviceStateChange(const Value& object) {
  // Other states are ignored and leave the event pending, with its time-out still running.
  if (!object.is_object() || object.value("state", Value()) != "CONNECTED") return;
  const Value devId = object.value("devId", Value());
  if (!devId.is_string()) return;
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithDevId(devId.get<std::string>());
  if (!device) return;
  const auto fields = device->fields();
  // Events are keyed by the platform peripheral identifier while the notification carries a device
  // id, so the session is needed to get from one to the other.
  const std::string identifier = fields.peripheral ? fields.peripheral->UUIDString() : std::string();
  // The time-out stops here as well: a device that did connect must not also be posted as never connected.
  if (identifier.empty() || !takePending(identifier)) return;

  // The identifier has left memory, but its stored entry stays until uploadEvent(). If the app
  // ends during the query below, the next run's sweep still finds it.
  Value attributes = systemDeviceLogStoredAttributes(identifier);
  attributes["endTime"] = systemDeviceLogNowText();
  attributes["pid"] = fields.pid;
  attributes["uuid"] = fields.uuid;
  const std::string capability = VanyxBLEUtils::getBinaryByHex(fields.bleCapability);
  // Positions count from the left of the text. With four binary digits per hex digit, "00004800"
  // has a 1 at positions 17 and 20, so both flags are set.
  const bool ctkd = systemDeviceLogCapabilityBit(capability, kVanyxBLECapabilityTextBitCTKD);
  const bool hid = systemDeviceLogCapabilityBit(capability, kVanyxBLECapabilityTextBitHID);

  std::weak_ptr<VanyxSystemDeviceLogService> weak = weak_from_this();
  auto finish = [weak, attributes, identifier, ctkd, hid](bool linkFromCTKD) mutable {
    auto self = weak.lock();
    if (!self) return;
    // A confirmed CTKD link takes precedence over the declared capabilities. With neither
    // capability bit set, no "errorCode" is added.
    if (linkFromCTKD) {
      attributes["errorCode"] = "CTKD";
    } else if (ctkd || hid) {
      attributes["errorCode"] = ctkd && hid ? "BT+HID" : "HID";
    }
    self->uploadEvent(std::move(attributes), true, identifier);
  };
  // Without the CTKD capability there is nothing to ask: the connection is posted now, as HID when the
  // device declares it and without a kind otherwise (waiting would only end in a wrong "never connected").
  auto config = ctkd ? device->configManager() : nullptr;
  // Also taken when the device declares CTKD but has no config manager to send the query through.
  if (!config) {
    finish(false);
    return;
  }
  // A link counts as CTKD only if the answer has at least 8 bytes and the eighth is 1; the length
  // is tested before the byte is read. A shorter answer, another value or a failed query still
  // posts a successful connection, just without the CTKD mark.
  config->publishCommandWithDeviceInfo(
      device, kVanyxBLECommandCTKDQuery, Bytes{}, kVanyxBLECTKDQueryTimeout,
      [finish](const Bytes& answer) mutable { finish(answer.size() > 7 && answer[7] == 1); },
      [finish](const VanyxError&) mutable { finish(false); });
}

void VanyxSystemDeviceLogService::uploadEvent(Value attributes, bool success, const std::string& identifier) {
  // Stops a timer that is still running. After a reported connection the identifier has been taken
  // already, so the result is not needed.
  takePending(identifier);
  if (!identifier.empty()) {
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault(identifier);
    // Locked only now because takePending() locks the same mutex. An empty identifier skips the
    // store and is still posted.
    std::lock_guard lock(mutex_);
    systemDeviceLogUpdatePendingList(identifier, false);
  }
  attributes["result"] = success ? "success" : "failure";
  attributes["type"] = kVanyxSystemDeviceConnectEventType;
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "-> {} -> system device connect -> {}", identifier, attributes.dump());
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxSystemDeviceConnectEventId, attributes);
}

}  // namespace vanyx
