/*
 * Follows one DP publish per device from its start through the channel's result to the device's
 * report, then posts a single analytics event. A measurement is admitted into controlMap_,
 * narrowed to the DPs worth waiting for once the publish succeeds, and shrunk by each report until
 * nothing is awaited. Failed publishes and publishes that need no report end at the result; the
 * others end at a complete report, at a timer tick past the time-out, or after a signal query.
 * Apart from measurements dropped for lack of a publish result, they finish through uploadEvent,
 * which also removes them from controlMap_. The configuration and set-up state are shared under
 * mutex_, while the two maps belong to queue_ and take no lock.
 */
#include "device/dp_event_helper.h"

#include <algorithm>
#include <cmath>

#include "device_model/device_errors.h"
#include "device/device_event_helper.h"
#include "device/dp_event_config.h"
#include "device/dp_event_error_analysis.h"
#include "device/dp_event_info.h"
#include "device/pipeline.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/gcd_timer.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

constexpr int kMqttConnected = 2;

WallTime dpEventNow() { return Clock::wallNow(); }

// Whether more than `seconds` passed from `from` to `to`.
bool longerThan(WallTime from, WallTime to, int64_t seconds) { return to - from > std::chrono::seconds(seconds); }

// Only numeric entries can match: a list holding the text "3" does not contain 3, and a value that
// is not an array contains nothing, so an absent setting reads as an empty list.
bool listsNumber(const Value& list, uint64_t number) {
  return list.is_array() && std::any_of(list.begin(), list.end(), [number](const Value& v) {
           return v.is_number() && vanyxsdk_toUInt(v) == number;
         });
}

bool listsText(const Value& list, const std::string& text) {
  return list.is_array() && std::any_of(list.begin(), list.end(), [&text](const Value& v) {
           return v.is_string() && v.get<std::string>() == text;
         });
}

bool ordersHold(const Value& orders, std::initializer_list<uint64_t> types) {
  return std::any_of(types.begin(), types.end(), [&orders](uint64_t t) { return listsNumber(orders, t); });
}

// The configuration in the SDK setting, read by the model mapper; none when absent or unreadable.
std::shared_ptr<VanyxDeviceDpEventConfig> readConfig() {
  // The setting may hold either JSON text or an already parsed object. Text that does not parse
  // becomes a null value and fails the object test below, so both kinds of bad input end as
  // nullptr.
  const Value raw = VanyxSmartSDK::sharedInstance().valueForKey(kVanyxDpBuriedConfigKey);
  if (vanyxsdk_toString(raw).empty()) return nullptr;
  Value json = raw;
  if (raw.is_string()) json = vanyxsdk_objectFromJSONString(raw.get<std::string>()).value_or(Value());
  return json.is_object() ? VanyxDeviceDpEventConfig::modelWithJSON(json) : nullptr;
}

}  // namespace

VanyxSmartDpEventHelper& VanyxSmartDpEventHelper::sharedInstance() {
  static NeverDestroyed<VanyxSmartDpEventHelper> instance;
  return *instance;
}

// The constructor may already read applyMqttSwitches through _checkBuriedConfig. A hook installed
// after the first sharedInstance() call misses a configuration loaded there, because a loaded
// configuration is not applied a second time.
VanyxDpEventChannels& VanyxSmartDpEventHelper::channels() {
  static NeverDestroyed<VanyxDpEventChannels> table;
  return *table;
}

// queue_ has to exist before _checkBuriedConfig runs, since an enabled configuration hands it to
// the timer and the observers straight away.
VanyxSmartDpEventHelper::VanyxSmartDpEventHelper() : queue_(DispatchQueue::create("vanyx.dp.event")) {
  _checkBuriedConfig();
  auto loaded = config();
  VANYX_LOGI(kVanyxSmartKitLogModule, "dp buried config: {}", loaded ? loaded->description() : std::string("null"));
}

// Returns shared ownership, so a caller can go on reading the configuration after the lock is
// released, even if restartForTesting drops it meanwhile. mutex_ is not recursive: code that
// already holds it must read config_ directly.
std::shared_ptr<const VanyxDeviceDpEventConfig> VanyxSmartDpEventHelper::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

// --- Configuration and set-up -------------------------------------------------------------------------

void VanyxSmartDpEventHelper::_checkBuriedConfig() {
  std::lock_guard lock(mutex_);
  if (config_) return;
  const Value raw = VanyxSmartSDK::sharedInstance().valueForKey(kVanyxDpBuriedConfigKey);
  // An empty setting leaves the MQTT switches as they are, whereas an unreadable one turns all
  // three off below. In both cases config_ stays empty, so the next refused admission tries again.
  if (vanyxsdk_toString(raw).empty()) return;
  auto loaded = readConfig();
  auto& applyMqtt = channels().applyMqttSwitches;
  if (!loaded) {
    if (applyMqtt) applyMqtt(false, false, false);
    return;
  }
  config_ = loaded;
  // The hook runs with mutex_ held, so it must not call config() or anything else here that takes
  // the lock.
  if (applyMqtt) applyMqtt(loaded->enable_mq_puback(), loaded->enable_mq_rev(), loaded->mq_bg_auto_rec());
  // Also when the configuration arrives after start-up: without the timer and the observers, events would
  // start but never end, and their devices would never be measured again.
  if (loaded->enable()) setUpLocked();
}

// Expects mutex_ to be held by the caller. setUp_ keeps a second call from adding another timer
// and a second pair of observers, which would handle each report twice.
void VanyxSmartDpEventHelper::setUpLocked() {
  if (setUp_) return;
  setUp_ = true;
  samePropertyTypes_ = {"enum", "bool", "value"};
  // Capturing a bare this relies on the helper being a process-long singleton. restartForTesting
  // has to invalidate the timer before another set-up.
  timer_ = VanyxGCDTimer::scheduledTimerWithTimeInterval(kTimeoutCheckInterval, true, queue_,
                                                         [this] { timeoutChecker(); });
  auto& center = NotificationCenter::defaultCenter();
  for (auto name : {kNotificationMeshDeviceDpsChange, kNotificationDeviceDpsUpdate}) {
    observers_.push_back(
        center.addObserver(std::string(name), queue_, [this](const Notification& n) { onDpsNotification(n); }));
  }
}

// --- Admission and start --------------------------------------------------------------------------------

std::shared_ptr<VanyxDpEventInfo> VanyxSmartDpEventHelper::_preCheckWithDevId(
    const std::string& devId, const std::shared_ptr<VanyxSmartDeviceModel>& device) {
  auto loaded = config();
  if (!loaded || !loaded->enable()) {
    // The publish that triggers the load is itself not measured, even when loading succeeds;
    // measuring begins with a later one. With a loaded but disabled configuration this call
    // returns at once.
    _checkBuriedConfig();
    VANYX_LOGD(kVanyxSmartKitLogModule, "event: refetch");
    return nullptr;
  }
  // A publish made while the device is still being measured does not restart or extend the running
  // measurement.
  if (devId.empty() || controlMap_.count(devId)) return nullptr;
  if (auto last = timeMap_.find(devId); last != timeMap_.end()) {
    // Whole seconds, truncated toward zero.
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(dpEventNow() - last->second).count();
    // The interval counts from the start of the last admitted measurement, not from its end. With
    // an interval of 60, a publish 59.9 seconds later truncates to 59 and is refused, and one at
    // 60.0 passes this test.
    if (loaded->interval() > elapsed) return nullptr;
  }
  auto model = device ? device : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const uint64_t category = VanyxSmartDeviceEventHelper::osCategoryByDevice(model);
  // Refusals by category or sampling leave timeMap_ untouched, so they do not start a new interval
  // and the next publish is judged afresh.
  if (listsNumber(loaded->osCategoryBlack(), category)) return nullptr;
  if (!loaded->samplingForOSCategory(category)) return nullptr;
  return std::make_shared<VanyxDpEventInfo>(devId, model);
}

std::shared_ptr<VanyxDpEventInfo> VanyxSmartDpEventHelper::startOnQueue(
    const std::string& devId, const std::shared_ptr<VanyxSmartDeviceModel>& device, const Value& dps, uint64_t src,
    WallTime at) {
  if (!dps.is_object() || dps.empty()) return nullptr;
  auto event = _preCheckWithDevId(devId, device);
  if (!event) return nullptr;
  event->start = at;
  event->src = src;
  event->dps = dps;
  timeMap_[devId] = event->start;
  controlMap_[devId] = event;
  return event;
}

std::optional<VanyxDpEventInfo> VanyxSmartDpEventHelper::startPublish(
    const std::string& devId, const std::shared_ptr<VanyxSmartDeviceModel>& device, const Value& dps, uint64_t src) {
  std::optional<VanyxDpEventInfo> started;
  queue_->sync([&] {
    // The copy is made inside the queue's task, so the caller never reads the live event while
    // later queue work changes it.
    if (auto event = startOnQueue(devId, device, dps, src, dpEventNow())) started = *event;
  });
  return started;
}

// --- Publish result -------------------------------------------------------------------------------------

void VanyxSmartDpEventHelper::updatePublish(const std::shared_ptr<VanyxSmartDeviceModel>& device, const Value& dps,
                                            int64_t pipeline, const Value& orders,
                                            const std::optional<VanyxError>& error) {
  // The result's moment is taken here, not when the queue gets to it.
  const WallTime at = dpEventNow();
  queue_->async([this, device, dps, pipeline, orders, error, at] {
    updateOnQueue(device, dps, pipeline, orders, error, at);
  });
}

void VanyxSmartDpEventHelper::updateOnQueue(const std::shared_ptr<VanyxSmartDeviceModel>& device, const Value& dps,
                                            int64_t pipeline, const Value& orders,
                                            const std::optional<VanyxError>& error, WallTime at) {
  const std::string devId = device ? device->devId() : std::string();
  if (devId.empty()) return;
  std::shared_ptr<VanyxDpEventInfo> event;
  if (auto it = controlMap_.find(devId); it != controlMap_.end()) {
    event = it->second;
  } else {
    // A result without a running measurement can still open one, subject to the same admission. It
    // then starts at the result's own moment with src 0, so the property-type rule in
    // _findLongestDps, which needs src 1, cannot apply to it.
    event = startOnQueue(devId, device, dps, 0, at);
  }
  if (!event || event->isUpdated) return;  // only the first result of a measurement counts
  event->orders = orders.is_array() ? orders : Value();
  event->pub_end = at;
  // Comes before the error branch because _dealPublishError chooses its code from the event's
  // pipeline and model.
  event->updatePublishDevice(device, pipeline);
  if (error) {
    _dealPublishError(*error, *event, at);
    uploadEvent(event);
    return;
  }
  _findLongestDps(device, *event);
  // The event stays in controlMap_ with its awaited DPs; _reportDevice or timeoutChecker sets its
  // end and result later.
  if (event->needReport) return;
  event->end = at;
  event->result = VanyxDpEventResultPublished;
  uploadEvent(event);
}

// Sorts the published DPs into three groups and keeps just the strongest non-empty one: values
// that must come back equal, then DPs whose mere presence in a report is enough, then write-only
// DPs that are not waited for. For example, with src 1 a "bool" DP 1 and a "string" DP 5, both
// "rw" and in no list, leave only DP 1 awaited, with its value. With src 0 both are awaited and
// any value will do.
void VanyxSmartDpEventHelper::_findLongestDps(const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                              VanyxDpEventInfo& event) {
  const auto loaded = config();
  Value ext = Value::array();
  const std::string category = device->category();
  if (loaded && loaded->dpSameExt().is_object() && !category.empty()) {
    if (auto it = loaded->dpSameExt().find(category); it != loaded->dpSameExt().end() && it->is_array()) ext = *it;
  }
  const Value dpSame = loaded ? loaded->dpSame() : Value::array();
  std::vector<std::string> sameTypes;
  {
    std::lock_guard lock(mutex_);
    sameTypes = samePropertyTypes_;
  }
  Value strict = Value::object(), plain = Value::object(), writeOnly = Value::object();
  const auto schema = device->schemaArray();
  for (const auto& [dpId, value] : event.dps.items()) {
    // A null value, a DP absent from the schema, or a mode other than "rw" and "wr" puts the DP in
    // no group.
    if (value.is_null()) continue;
    for (const auto& entry : schema) {
      if (!entry || entry->dpId() != dpId) continue;
      if (entry->mode() == "rw") {
        const std::string& code = entry->code();
        const std::string type = entry->property() ? entry->property()->type() : std::string();
        // The type test applies only to src 1; a DP code listed in dpSame or in the category's
        // dpSameExt is strict for every src.
        const bool sameType = event.src == 1 && std::find(sameTypes.begin(), sameTypes.end(), type) != sameTypes.end();
        if (listsText(dpSame, code) || listsText(ext, code) || sameType) {
          strict[dpId] = value;
        } else {
          plain[dpId] = value;
        }
      } else if (entry->mode() == "wr") {
        writeOnly[dpId] = value;
      }
    }
  }
  if (!strict.empty()) {
    event.dps = strict;
    event.needSame = true;
    event.needReport = true;
  } else if (!plain.empty()) {
    event.dps = plain;
    event.needSame = false;
    event.needReport = true;
  } else if (!writeOnly.empty()) {
    event.dps = writeOnly;
    event.needSame = false;
    event.needReport = false;
  } else {
    clearEvent(event);  // nothing to wait for: finished with result 1 by the caller
  }
}

// Turns the channel's error into a result and a diagnosis code. Code 0 means the error carried
// none: a LAN publish is then checked against recent link trouble, and what is still 0 becomes
// kVanyxDpOptPublishUnknown. An exhausted channel chain gives VanyxDpEventResultNoChannel, with
// its code replaced by kVanyxDpOptNoChannelButOnline when the model says the device is online.
void VanyxSmartDpEventHelper::_dealPublishError(const VanyxError& error, VanyxDpEventInfo& event, WallTime at) {
  event.end = at;
  event.result = VanyxDpEventResultPublishFailed;
  int64_t code = vanyxDpEventOptCode(error);
  if (code == 0) {
    if (event.pipeline == VanyxCommunicationTypeLAN &&
        VanyxDpEventErrorAnalysis::sharedInstance().checkLastUnstableLan(event.devId)) {
      code = kVanyxDpOptLanUnstablePublish;
    }
  } else if (code == kVanyxDpOptIllegalChannels) {
    event.result = VanyxDpEventResultIllegalChannels;
  } else if (code == kVanyxDpOptChainExhausted) {
    event.result = VanyxDpEventResultNoChannel;
    if (event.model && event.model->isOnline()) code = kVanyxDpOptNoChannelButOnline;
  }
  // Works on a copy of userInfo, so the error's other entries are kept and only the diagnosis code
  // is added or replaced.
  Value userInfo = error.userInfo.is_object() ? error.userInfo : Value::object();
  userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = code == 0 ? kVanyxDpOptPublishUnknown : code;
  event.error = VanyxError(error.domain, error.code, error.message, std::move(userInfo));
}

// --- Reports ----------------------------------------------------------------------------------------------

void VanyxSmartDpEventHelper::onDpsNotification(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object()) return;
  const std::string devId = vanyxsdk_toString(object.value("devId", Value()));
  // Calls _reportDevice directly because the observers were registered with queue_; callers on
  // other threads have to go through async, as reportFailWithDevId does.
  _reportDevice(devId, object.value("dps", Value()), std::nullopt);
}

void VanyxSmartDpEventHelper::reportFailWithDevId(const std::string& devId, const Value& dps,
                                                  const std::optional<VanyxError>& error) {
  int64_t code = vanyxDpEventOptCode(error);
  if (code == 0) code = kVanyxDpOptReportUnknown;
  // Built without the original userInfo, so nothing but the diagnosis code set below travels with
  // the event.
  VanyxError failure = error ? VanyxError(error->domain, error->code, error->message)
                             : VanyxError(std::string(kVanyxErrorDomain), 1501, "");
  failure.userInfo = Value{{std::string(VanyxErrorDpEventOptCodeKey), code}};
  queue_->async([this, devId, dps, failure] { _reportDevice(devId, dps, failure); });
}

void VanyxSmartDpEventHelper::_reportDevice(const std::string& devId, const Value& dps,
                                            const std::optional<VanyxError>& error) {
  if (devId.empty()) return;
  auto it = controlMap_.find(devId);
  // A report before the publish result finds needReport still false and is not counted.
  if (it == controlMap_.end() || !it->second->needReport) return;
  auto event = it->second;
  if (error) {
    // Only notes the failure. The event stays in controlMap_, and a complete report within the
    // time-out still clears the error and counts as reported; otherwise the timer uploads this
    // error instead of making its own diagnosis.
    event->error = error;
    event->result = VanyxDpEventResultReportFailed;
    return;
  }
  // The failed result is provisional here: an incomplete or differing report leaves the
  // measurement running with whatever is still awaited.
  if (!_compareEventInfo(*event, dps)) {
    event->result = VanyxDpEventResultReportFailed;
    return;
  }
  event->end = dpEventNow();
  const auto loaded = config();
  // The timer checks only every few seconds, so a complete report can arrive after the limit but
  // before the next tick. With a timeout of 10 and ticks at 9 and 12, a report at 11 is complete
  // yet is posted as a report time-out.
  if (loaded && longerThan(event->start, event->end, loaded->timeout())) {
    event->result = VanyxDpEventResultReportFailed;
    event->error = vanyxDpEventError(kVanyxDpOptReportTimeout);
  } else {
    event->result = VanyxDpEventResultReported;
    event->error.reset();
  }
  uploadEvent(event);
}

// Removes the DPs this report satisfies and returns true once none is left, so several partial
// reports can complete one publish. Awaiting {"1": true, "2": 50}, a report of {"1": true} leaves
// {"2": 50}, and a later {"2": 50} finishes it. DPs that were not awaited are ignored.
bool VanyxSmartDpEventHelper::_compareEventInfo(VanyxDpEventInfo& event, const Value& dps) {
  if (!dps.is_object() || dps.empty()) return false;
  Value awaited = Value::object();
  for (const auto& [dpId, value] : event.dps.items()) {
    auto reported = dps.find(dpId);
    if (reported == dps.end()) {
      awaited[dpId] = value;
    } else if (event.needSame && *reported != value) {
      // A differing value is recorded but the DP stays awaited, since a device may report an old
      // or intermediate value before the requested one.
      event.error = vanyxDpEventError(kVanyxDpOptReportMismatch);
      awaited[dpId] = value;
    }
  }
  event.dps = awaited;
  return awaited.empty();
}

// --- Time-outs ----------------------------------------------------------------------------------------

void VanyxSmartDpEventHelper::timeoutChecker() {
  queue_->async([this] {
    const auto loaded = config();
    if (!loaded) return;
    // Iterates over a copy because both erase and uploadEvent remove entries from controlMap_,
    // which would invalidate the loop's iterator.
    const auto snapshot = controlMap_;
    for (const auto& [devId, event] : snapshot) {
      const bool late = longerThan(event->start, dpEventNow(), loaded->timeout());
      if (!event->isUpdated && late) {
        // Without a publish result there is nothing to diagnose, so the measurement is dropped
        // without an event. Its timeMap_ entry remains, and the interval still holds back the next
        // one.
        controlMap_.erase(devId);
        continue;
      }
      // checkingSignal keeps later ticks from uploading an event, or starting a second query,
      // while the signal answer is pending.
      if (!event->needReport || event->checkingSignal || event->dps.empty() || !late) continue;
      event->end = dpEventNow();
      event->result = VanyxDpEventResultReportFailed;
      // An error left by an earlier report, such as a value mismatch, is more specific than a
      // time-out and is kept, with no further diagnosis.
      if (!event->error) {
        const int64_t code = _dealReportTimeout(event);
        event->error = vanyxDpEventError(code == 0 ? kVanyxDpOptReportTimeout : code);
      }
      // Tested again because _dealReportTimeout may just have started a signal query;
      // signalAnswered then does the upload.
      if (!event->checkingSignal) uploadEvent(event);
    }
  });
}

// Picks the likeliest cause, later findings replacing earlier ones: repeated publish, unstable
// LAN, then the state of MQTT. Returns 0 when nothing is found. For example, orders holding LAN
// and MQTT, a publish carried by MQTT, an unstable LAN link and MQTT down give
// kVanyxDpOptMqttDown; had LAN carried the publish, the answer would be kVanyxDpOptLanUnstable.
int64_t VanyxSmartDpEventHelper::_dealReportTimeout(const std::shared_ptr<VanyxDpEventInfo>& event) {
  auto& analysis = VanyxDpEventErrorAnalysis::sharedInstance();
  int64_t code = analysis.checkPublishSameDps(event->devId) ? kVanyxDpOptRepeatedPublish : 0;
  if (ordersHold(event->orders, {VanyxCommunicationTypeLAN}) && analysis.checkLastUnstableLan(event->devId)) {
    code = kVanyxDpOptLanUnstable;
    if (event->pipeline == VanyxCommunicationTypeLAN) return code;
  }
  const auto& ch = channels();
  const auto model = event->model;
  if (ch.mqttConnectState && ch.mqttConnectState() == kMqttConnected && model) {
    auto subscribed = [&ch](const std::string& id) {
      return !id.empty() && ch.mqttHasSubscribedTopic && ch.mqttHasSubscribedTopic("smart/mb/in/" + id);
    };
    const auto plan = model->communication();
    std::string node = plan ? plan->communicationNode() : std::string();
    // A device may be reached through another one's topic, so a subscription for its communication
    // node, or failing that its parent, counts as well as its own.
    if (node.empty()) node = model->parentId();
    if (subscribed(event->devId) || subscribed(node)) {
      if (model->isVirtualDevice() || !(model->capabilityIsSupport(0) || model->capabilityIsSupport(1))) return code;
      event->error = vanyxDpEventError(code == 0 ? kVanyxDpOptReportTimeout : code);
      // Set before the query because timeoutChecker reads it as soon as this method returns, and
      // the handler may run before the call below does.
      event->checkingSignal = true;
      analysis.checkDeviceAvaliableWithDevId(event->devId, [this, event, code](int answer) {
        // Going back through the queue puts the answer after the current tick even when the
        // handler runs at once, and keeps event fields on queue_. The captured pointer keeps the
        // event alive if it leaves controlMap_ meanwhile.
        queue_->async([this, event, code, answer] { signalAnswered(event, code, answer); });
      });
      return code;
    }
  }
  if (ordersHold(event->orders, {VanyxCommunicationTypeMQTT, VanyxCommunicationTypeHTTP, VanyxCommunicationTypeCloud})) {
    return kVanyxDpOptMqttDown;
  }
  return code;
}

void VanyxSmartDpEventHelper::signalAnswered(const std::shared_ptr<VanyxDpEventInfo>& event, int64_t code,
                                             int answer) {
  auto it = controlMap_.find(event->devId);
  // The pointer is compared, not just the id: the device may already have a new measurement, which
  // a late answer must not finish.
  if (it == controlMap_.end() || it->second != event) return;  // already finished or forgotten
  // For the remaining answers, not checked and send failed, the error set when the query began is
  // uploaded unchanged.
  if (answer == VanyxDpSignalTimeout) {
    event->error = vanyxDpEventError(kVanyxDpOptSignalSilent);
  } else if (answer == VanyxDpSignalAnswered) {
    event->error = vanyxDpEventError(code == kVanyxDpOptRepeatedPublish ? kVanyxDpOptSignalAnsweredRepeated
                                                                        : kVanyxDpOptSignalAnswered);
  }
  uploadEvent(event);
}

// --- Upload ---------------------------------------------------------------------------------------------

void VanyxSmartDpEventHelper::uploadEvent(const std::shared_ptr<VanyxDpEventInfo>& event) {
  const auto& ch = channels();
  const std::string status = ch.networkStatus ? ch.networkStatus() : std::string();
  // Only these two texts count as offline; an empty status, as when no hook is installed, counts
  // as online.
  const bool net = status != "No Internet" && status != "Not Connected To Internet";
  const size_t lanCount = ch.lanGatewayCount ? ch.lanGatewayCount() : 0;
  const bool mqtt = ch.mqttConnectState && ch.mqttConnectState() == kMqttConnected;
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVanyxDpEventType, event->buildEvent(net, lanCount, mqtt));
  // Comes after the event is built and posted. Only controlMap_ is cleared, so timeMap_ goes on
  // enforcing the interval.
  clearEvent(*event);
}

void VanyxSmartDpEventHelper::clearEvent(const VanyxDpEventInfo& event) {
  if (!event.devId.empty()) controlMap_.erase(event.devId);
}

// --- Tests ------------------------------------------------------------------------------------------------

void VanyxSmartDpEventHelper::syncForTesting(const std::function<void()>& task) {
  queue_->sync([&] {
    if (task) task();
  });
}

std::map<std::string, VanyxDpEventInfo> VanyxSmartDpEventHelper::runningEventsForTesting() {
  std::map<std::string, VanyxDpEventInfo> copies;
  queue_->sync([&] {
    for (const auto& [devId, event] : controlMap_) copies.emplace(devId, *event);
  });
  return copies;
}

void VanyxSmartDpEventHelper::restartForTesting() {
  std::shared_ptr<VanyxGCDTimer> timer;
  std::vector<ObserverToken> observers;
  {
    std::lock_guard lock(mutex_);
    config_.reset();
    setUp_ = false;
    samePropertyTypes_.clear();
    // Timer and observers are moved out under the lock but torn down after it is released, because
    // their callbacks take mutex_ through config() and could block a teardown that waits for them.
    timer = std::move(timer_);
    observers = std::move(observers_);
    observers_.clear();
  }
  if (timer) timer->invalidate();
  observers.clear();
  // Runs after the timer and observers are gone, so work they had queued earlier is finished
  // before the maps are emptied and the configuration is loaded anew.
  queue_->sync([this] {
    controlMap_.clear();
    timeMap_.clear();
  });
  _checkBuriedConfig();
}

}  // namespace vanyx
