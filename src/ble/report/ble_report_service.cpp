/*
 * Takes the DPs a device reports, passes them through the app filter, the schema filter and the
 * upload limit, and sends what is left to the cloud, with the device cache updated on the way. The
 * entry points settle the times and record diagnostics, then hand cloud work to reportCloudStage,
 * or for beacons to a block on the service's own queue. Both paths reduce the DPs with
 * dpsForCloud, which also updates the device's upload-limit record, so it must run once per
 * report. reportToServer then chooses between a single call and the batch on the main queue. The
 * looked-up device object is shared between threads under lock_.
 */
#include "ble/report/ble_report_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "ble/core/ble_schema_model.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/report/ble_dp_data_cache.h"
#include "ble/report/dp_upload_limit.h"
#include "device/device_event_util.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/communication.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// Compared with the type of a device's first communication mode in route(), and passed on as the
// channel of locally recorded DP events.
constexpr uint64_t kReportCommunicationBle = 3;
constexpr uint32_t kReportCapabilityBleBit = 10;
// Equals 1 << 10, the mask in which bit 10 is the sole capability. It is compared for equality, so
// 1025 (bits 0 and 10) does not match.
constexpr uint64_t kReportCapabilityBleOnly = 1024;

// The empty check is needed because all_of is true for an empty range, which would otherwise let
// an empty time pass as digits.
bool reportAllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Null, arrays, scalars and an empty object all count as no DPs, so callers may iterate items() by
// DP id once this returns true.
bool reportHasDps(const Value& dps) {
  if (dps.is_object() && !dps.empty()) return true;
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "VanyxBLE report dps is nil");
  return false;
}

// DP ids and value sizes only: report contents are the user's.
std::string reportDpsShape(const Value& dps) {
  // Builds id:length pairs, for example {"1":"ab","2":"abcd"} becomes "1:2,2:4". Anything but an
  // object gives an empty text.
  std::string shape;
  if (!dps.is_object()) return shape;
  for (const auto& [dpId, value] : dps.items()) {
    if (!shape.empty()) shape += ",";
    shape += dpId + ":" + std::to_string(vanyxsdk_toString(value).size());
  }
  return shape;
}

// Every DP id given the time as a number (milliseconds or seconds as the text has it).
Value reportTimesOf(const Value& dps, const std::string& time) {
  Value times = Value::object();
  // The text is converted once and shared by all ids. A 13-digit millisecond value is far below
  // 2^53, so the double holds it exactly.
  const double value = vanyxsdk_toDouble(Value(time));
  for (const auto& [dpId, unused] : dps.items()) times[dpId] = value;
  return times;
}

// A session's schema entries in the cloud's JSON form, keyed by DP id.
Value reportSchemaJson(const VanyxBLESchemaDict* schema) {
  Value json = Value::object();
  // A session without a schema gives an empty object, not null, so the cache update still receives
  // a dictionary.
  if (!schema) return json;
  for (const auto& [dpId, entry] : *schema) {
    Value property = {{"type", entry.property.type}, {"unit", entry.property.unit}, {"label", entry.property.label},
                      {"range", entry.property.range}};
    // Optional limits are written only when set. A missing "min" therefore stays distinguishable
    // from a real minimum of 0.
    if (entry.property.min) property["min"] = *entry.property.min;
    if (entry.property.max) property["max"] = *entry.property.max;
    if (entry.property.step) property["step"] = *entry.property.step;
    if (entry.property.scale) property["scale"] = *entry.property.scale;
    if (entry.property.maxlen) property["maxlen"] = *entry.property.maxlen;
    if (!entry.property.selectedValue.is_null()) property["selectedValue"] = entry.property.selectedValue;
    json[dpId] = Value{{"id", entry.dpId}, {"code", entry.code}, {"name", entry.name}, {"mode", entry.mode},
                       {"type", entry.type}, {"iconname", entry.iconname}, {"property", property}};
  }
  return json;
}

// No model means an empty schema list, so callers can pass the result on without a null check.
VanyxSmartSchemaModelList reportSchemasOf(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  return model ? model->schemaArray() : VanyxSmartSchemaModelList{};
}

VanyxError reportError(int64_t code, std::string message) {
  return VanyxError(std::string(kVanyxErrorDomain), code, std::move(message));
}

// The block is queued, not called in place, so a caller is not re-entered from inside its own
// report call. An unset block queues nothing; the result is moved into the closure because the
// caller's frame may be gone when it runs.
void reportCompleteOnMain(const VanyxSuccessID& success, Value result) {
  if (success) vanyxsdk_dispatch_async_on_main_thread([success, result = std::move(result)] { success(result); });
}

// Counterpart of reportCompleteOnMain with the same threading; the error is owned by the closure.
void reportFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

}  // namespace

std::shared_ptr<VanyxBLEReportService> VanyxBLEReportService::initWithDevId(const std::string& devId) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required:
  // batching and beacon work go through weak_from_this(), and for an object not held by a
  // shared_ptr the later lock() would fail and the work would be dropped.
  return std::shared_ptr<VanyxBLEReportService>(new VanyxBLEReportService(devId));
}

// The queue's name reads devId_, which works because devId_ is declared before internalQueue_ and
// so is initialised first. Keep that order in the class.
VanyxBLEReportService::VanyxBLEReportService(std::string devId)
    : devId_(std::move(devId)),
      internalQueue_(DispatchQueue::createOnSharedWorkers("VanyxBLEReportService_" + devId_)) {}

VanyxBLEReportService::~VanyxBLEReportService() {
  // Other holders of the shared timer could outlive the service, so it is stopped explicitly
  // instead of relying on the pointer's release.
  if (reportTimer_) reportTimer_->invalidate();
}

std::shared_ptr<VanyxSmartDevice> VanyxBLEReportService::device() {
  {
    // The lock covers just the check and the store, not the lookup in between, because lock_ is
    // not recursive and should not be held during foreign code. Two threads may therefore both
    // look the device up.
    std::lock_guard lock(lock_);
    if (device_) return device_;
  }
  auto found = VanyxSmartDevice::deviceWithDeviceId(devId_);
  std::lock_guard lock(lock_);
  // The first stored object wins, so all callers share one even after a parallel lookup. A failed
  // lookup stores null, and the next call tries again.
  if (!device_) device_ = std::move(found);
  return device_;
}

// Yields milliseconds as 13 digits: "1700000000" becomes "1700000000000", and 13 digits pass
// unchanged. A missing time, other lengths or any non-digit fall through to the server clock.
std::string VanyxBLEReportService::_correctReportDpsTime(const std::optional<std::string>& dpsTime) {
  if (dpsTime && reportAllDigits(*dpsTime)) {
    if (dpsTime->size() == 13) return *dpsTime;
    if (dpsTime->size() == 10) return *dpsTime + "000";
  }
  // The server time is cut to whole seconds before "000" is appended, so its millisecond part is
  // zero, in line with the times made from 10 digits.
  return fmt::format("{}000", static_cast<int64_t>(std::floor(vanyxsdk_serverTimeIntervalSince1970())));
}

std::optional<Value> VanyxBLEReportService::filterUploadServerData(const std::string& devId, const Value& dps,
                                                                   const std::optional<std::string>& dpsTime) {
  auto delegate = VanyxSmartBLEManager::sharedInstance().localDataDelegate();
  if (delegate) {
    // The form with the time is asked first, and the form without it only when the first gives no
    // answer. An answer holding no DPs still counts as one, which lets the app keep a whole report
    // from the cloud.
    if (auto answer = delegate->filterUploadServerData(devId, dps, dpsTime ? Value(*dpsTime) : Value())) return answer;
    if (auto answer = delegate->filterUploadServerData(devId, dps)) return answer;
  }
  return dps;
}

bool VanyxBLEReportService::hasBLECapability() {
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
  // A device missing from the core cache counts as lacking the capability, here and in
  // isBLECapability(), so route() then settles on the plain API.
  return model && model->capabilityIsSupport(kReportCapabilityBleBit);
}

bool VanyxBLEReportService::isBLECapability() {
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
  return model && model->capability() == kReportCapabilityBleOnly;
}

// Multi means BLE plus at least one other capability bit. Capability 1025 with first mode type 3
// is BLE-first: plain API 4.0, batch 2.0. The same device with another first type uses the filter
// API 1.0 and batch 1.0. A device with exactly 1024 is not multi and uses the plain API 1.0 and
// batch 1.0, whatever its first mode is.
VanyxBLEReportService::Route VanyxBLEReportService::route() {
  const bool multi = hasBLECapability() && !isBLECapability();
  uint64_t firstType = 0;
  if (auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_)) {
    // The plan, its list and the first pointer are each checked before use. If one is absent
    // firstType stays 0, which is never BLE-first.
    if (auto plan = model->communication(); plan && !plan->communicationModes().empty() &&
                                             plan->communicationModes().front()) {
      firstType = plan->communicationModes().front()->type();
    }
  }
  Route route;
  route.bleFirst = multi && firstType == kReportCommunicationBle;
  route.singleApi = std::string(multi && !route.bleFirst ? kVanyxBLEDpReportFilterApi : kVanyxBLEDpReportApi);
  route.singleVersion = route.bleFirst ? "4.0" : "1.0";
  route.batchVersion = route.bleFirst ? "2.0" : "1.0";
  return route;
}

// More than a query: the callback receives the device's record by reference and may change it, so
// a second call for the same report can be judged against the first.
std::optional<Value> VanyxBLEReportService::_uploadDpsFromReportDps(const Value& dps,
                                                                   const std::optional<std::string>& devId) {
  if (!dps.is_object() || !devId) return std::nullopt;
  auto self = device();
  const auto schemas = reportSchemasOf(self ? self->deviceModel() : nullptr);
  // Wall-clock time in milliseconds, taken before the records' lock is requested.
  const double now = Clock::wallSecondsSince1970() * 1000.0;
  Value result;
  // Read, decide and write in one pass under the records' lock: each report sees what the one before decided.
  VanyxBleDpUploadLimitCacheForDevice(devId, [&](Value& record) {
    result = vanyxDpsPassingUploadLimit(dps, schemas, record, now);
  });
  return result;
}

// The order matters: the schema filter first, then the raw values are put back, and the upload
// limit last, so that the limit judges the values that are really sent.
Value VanyxBLEReportService::dpsForCloud(const Value& dps, const VanyxSmartDeviceModel& model) {
  const auto schemas = model.schemaArray();
  std::optional<VanyxError> ignored;
  Value checked = VanyxDpFilterService::filter(dps, devId_, schemas, false, &ignored);
  // A filter result that is no object is treated as nothing to send.
  if (!checked.is_object()) return Value::object();
  for (auto& [dpId, value] : checked.items()) {
    auto schema = VanyxDpFilterService::getSchemaModel(dpId, schemas);
    // The contains check must precede dps[dpId] below: dps is const, so looking up a missing key
    // would not create an entry. Non-raw DPs keep the filter's form.
    if (!schema || schema->type() != "raw" || !dps.contains(dpId)) continue;
    // Raw DPs go up as the device sent them, not in the filter's form.
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> report -> raw dp: {} ---- value: {} bytes ----- newValue: {} bytes",
               model.uuid(), dpId, vanyxsdk_toString(value).size(), vanyxsdk_toString(dps[dpId]).size());
    value = dps[dpId];
  }
  return _uploadDpsFromReportDps(checked, devId_).value_or(Value::object());
}

// ---- entry points ----

void VanyxBLEReportService::reportDps(const Value& dps, const std::string& devId,
                                      const std::optional<std::string>& dpsTime, uint64_t mode, uint64_t reportType,
                                      VanyxSuccessID success, VanyxFailureError failure) {
  // A report without DPs ends here, with neither block called.
  if (!reportHasDps(dps)) return;
  const std::string time = _correctReportDpsTime(dpsTime);
  const std::string id = devId.empty() ? devId_ : devId;
  // This filter result feeds the diagnostics record only. The cache below gets the DPs as they
  // came, and reportCloudStage asks the filter again for what goes up.
  auto filtered = filterUploadServerData(id, dps, time);
  if (filtered && filtered->is_object() && !filtered->empty()) {
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(id, kVanyxBLEReportApmType, "", *filtered, Value());
  }
  // The two mode bits are tested independently: mode 2 stops at the cache, 4 skips it, and 6 does
  // both, cache first.
  if (mode & kVanyxBLEReportModeLocal) {
    VanyxDeviceCacheService::sharedInstance().updateDpsFromBle(id, dps, reportTimesOf(dps, time));
  }
  if (mode & kVanyxBLEReportModeCloud) {
    // The blocks are moved away here, so nothing after this call may use them; the return keeps
    // the local-only ending apart.
    reportCloudStage(dps, id, time, reportType, {}, std::move(success), std::move(failure));
    return;
  }
  // Without the cloud bit there is no server answer to wait for. The event is recorded and success
  // is told null.
  VanyxSmartDeviceEventUtil::reportDps(dps, VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(id),
                                       kReportCommunicationBle, false);
  reportCompleteOnMain(success, Value());
}

void VanyxBLEReportService::reportDpsWithTimeMap(const Value& dps, const std::string& devId, const Value& dpsTimeMap,
                                                 uint64_t mode, uint64_t reportType) {
  if (!reportHasDps(dps)) return;
  const std::string id = devId.empty() ? devId_ : devId;
  // Works on a copy, so the caller's map keeps its original times.
  Value times = dpsTimeMap.is_object() ? dpsTimeMap : Value::object();
  for (const auto& [dpId, unused] : dps.items()) {
    std::optional<std::string> given;
    if (times.contains(dpId) && !times[dpId].is_null()) given = vanyxsdk_toString(times[dpId]);
    // Each DP ends up with a corrected time, those without one getting the server time. Correcting
    // before grouping matters: "1700000000" and "1700000000000" become equal and land in one
    // group.
    times[dpId] = _correctReportDpsTime(given);
  }
  if (mode & kVanyxBLEReportModeLocal) VanyxDeviceCacheService::sharedInstance().updateDpsFromBle(id, dps, times);
  // Groups by time: one group when every DP has the same time, else one per distinct time.
  std::vector<std::pair<Value, std::string>> groups;
  // Extra ids in the time map make the sizes differ and force the grouping branch, where ids that
  // are not in the report are skipped.
  bool same = times.size() == dps.size();
  std::string first;
  for (const auto& [key, value] : times.items()) {
    const std::string text = vanyxsdk_toString(value);
    if (first.empty()) first = text;
    if (text != first) same = false;
  }
  if (times.empty() || same) {
    groups.emplace_back(dps, first);
  } else {
    // For example, DPs 1 and 2 at "1700000000000" and DP 3 at "1700000005000" give two groups. The
    // map sorts by text, which for 13-digit times is chronological, so the older group is sent
    // first.
    std::map<std::string, Value> byTime;
    Value left = dps;
    for (const auto& [key, value] : times.items()) {
      if (!dps.contains(key)) continue;
      auto& group = byTime[vanyxsdk_toString(value)];
      if (!group.is_object()) group = Value::object();
      group[key] = dps[key];
      left.erase(key);
    }
    for (auto& [time, group] : byTime) groups.emplace_back(std::move(group), time);
    if (!left.empty()) groups.emplace_back(std::move(left), "");
  }
  Value merged = Value::object();
  for (const auto& [group, time] : groups) {
    auto filtered = filterUploadServerData(id, group, time.empty() ? std::nullopt : std::optional<std::string>(time));
    // Filter results are gathered across the groups, so the whole report makes one diagnostics
    // record and not one per time.
    if (filtered && filtered->is_object()) merged.update(*filtered);
    // No blocks are passed, so callers of this entry point get no word of the cloud result.
    if (mode & kVanyxBLEReportModeCloud) reportCloudStage(group, id, time, reportType, {}, {}, {});
  }
  if (!merged.empty()) {
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(id, kVanyxBLEReportApmType, "", merged, Value());
  }
  if (!(mode & kVanyxBLEReportModeCloud)) {
    VanyxSmartDeviceEventUtil::reportDps(dps, VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(id),
                                         kReportCommunicationBle, false);
  }
}

void VanyxBLEReportService::reportDpsWithMac(const Value& dps, const std::string& mac,
                                             const std::optional<std::string>& dpsTime, uint64_t mode, uint64_t,
                                             VanyxSuccessID, VanyxFailureError) {
  if (!reportHasDps(dps) || !(mode & kVanyxBLEReportModeLocal)) return;
  std::optional<std::string> time = dpsTime;
  // Unlike _correctReportDpsTime, this path never substitutes the server time: without a time the
  // map stays empty, and a text that is not 10 characters long is passed on as it is.
  if (time && time->size() == 10) *time += "000";
  const Value times = time ? reportTimesOf(dps, *time) : Value::object();
  auto session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(mac);
  // A uuid without a session gives default fields, and reportSchemaJson turns their missing schema
  // into an empty object.
  const auto fields = session ? session->fields() : VanyxBLEDeviceFields{};
  VanyxDeviceCacheService::sharedInstance().updatelocalDeviceDps(mac, dps, reportSchemaJson(fields.schemaDict.get()),
                                                                 times);
}

void VanyxBLEReportService::reportVirtualDeviceDps(const Value& dps, VanyxSuccessID success, VanyxFailureError failure) {
  auto self = device();
  const auto schemas = reportSchemasOf(self ? self->deviceModel() : nullptr);
  Value kept = Value::object();
  if (dps.is_object()) {
    for (const auto& [dpId, value] : dps.items()) {
      auto schema = VanyxDpFilterService::getSchemaModel(dpId, schemas);
      // With mode "wr" a value of true is skipped and null is kept; other modes keep any value. A
      // DP without a schema entry is skipped too.
      if (!schema || (schema->mode() == "wr" && !value.is_null())) continue;
      kept[dpId] = value;
    }
  }
  if (kept.empty()) {
    // Nothing of the publish is reported: it is done.
    reportCompleteOnMain(success, Value());
    return;
  }
  const std::string time = _correctReportDpsTime(std::nullopt);
  auto filtered = filterUploadServerData(devId_, kept, time);
  if (filtered && filtered->is_object() && !filtered->empty()) {
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(devId_, kVanyxBLEReportApmType, "", *filtered, Value());
  }
  // The time is already 13 digits, so reportDps leaves it unchanged. The cloud bit is set, so the
  // blocks are answered by the cloud stage or by the send behind it.
  reportDps(kept, devId_, time, kVanyxBLEReportModeLocal | kVanyxBLEReportModeCloud, kVanyxBLEReportTypeOrdinary,
            std::move(success), std::move(failure));
}

void VanyxBLEReportService::reportBeaconDps(const Value& dps, const std::string& devId,
                                            const std::optional<std::string>& dpsTime, uint64_t mode,
                                            uint64_t reportType, const std::string& sn, bool isGroup) {
  // The local part finishes on the caller's thread before the cloud part is queued, so the cache
  // is updated first.
  reportBeaconLocalDps(dps, devId, dpsTime, mode, isGroup);
  if (mode & kVanyxBLEReportModeCloud) reportBeaconCloudDps(dps, dpsTime, reportType, sn, {});
}

void VanyxBLEReportService::reportBeaconLocalDps(const Value& dps, const std::string& devId,
                                                 const std::optional<std::string>& dpsTime, uint64_t mode,
                                                 bool isGroup) {
  if (!reportHasDps(dps)) return;
  const std::string id = devId.empty() ? devId_ : devId;
  auto filtered = filterUploadServerData(devId_, dps, dpsTime);
  if (filtered && filtered->is_object() && !filtered->empty()) {
    VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(id, kVanyxBLEReportApmType, "", *filtered, Value());
  }
  // The diagnostics record above is made in every mode; only the cache write depends on the local
  // bit.
  if (!(mode & kVanyxBLEReportModeLocal)) return;
  std::optional<std::string> time = dpsTime;
  if (time && time->size() == 10) *time += "000";
  const Value times = time ? reportTimesOf(dps, *time) : Value::object();
  VanyxDeviceCacheService::sharedInstance().updateBeaconDeviceDpsToLocal(id, id, dps, times, isGroup);
}

void VanyxBLEReportService::reportBeaconCloudDps(const Value& dps, const std::optional<std::string>& dpsTime,
                                                 uint64_t reportType, const std::string& sn,
                                                 std::function<void()> complete) {
  const VanyxBLELocalOwner owner = VanyxBLELocalEncryption::currentOwner();
  std::weak_ptr<VanyxBLEReportService> weak = weak_from_this();
  // The block owns copies of its arguments because it runs after the caller has returned. It holds
  // the service weakly, so queued work does not keep a dropped service alive.
  internalQueue_->async([weak, dps, dpsTime, reportType, sn, owner, complete = std::move(complete)] {
    auto self = weak.lock();
    if (!self) return;
    auto filtered = self->filterUploadServerData(self->devId_, dps, dpsTime);
    auto device = self->device();
    auto model = device ? device->deviceModel() : nullptr;
    // All parts must hold before dpsForCloud runs, since that call dereferences the model and
    // updates the limit record.
    if (filtered && filtered->is_object() && !filtered->empty() && model) {
      const Value due = self->dpsForCloud(*filtered, *model);
      if (due.is_object() && !due.empty()) self->reportBeaconToServer(due, dpsTime, reportType, sn);
    }
    // Queued once the request has been handed over, or when nothing was due. It does not mean that
    // the cloud has answered.
    if (complete) vanyxsdk_dispatch_async_on_main_thread(complete);
  });
}

void VanyxBLEReportService::reportBeaconToServer(const Value& dps, const std::optional<std::string>& dpsTime,
                                                 uint64_t, const std::string& sn) {
  // A missing time is sent as an empty text, so "dpsTime" is always present in the request.
  const Value post = {{"devId", devId_}, {"dps", dps}, {"dpsTime", dpsTime.value_or("")}, {"sn", sn}};
  const std::string devId = devId_;
  const VanyxBLELocalOwner owner = VanyxBLELocalEncryption::currentOwner();
  // The failure block captures values and not the service, so the DPs can still be filed offline
  // after the service is gone. The owner is read before the request starts, so a change of user
  // while it runs does not move the DPs to another account.
  requestWithApiName(
      kVanyxBLEDpReportApi, post, "3.0", [](const Value&) {},
      [devId, dps, dpsTime, owner](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[report] beacon report of {} failed: {} {}", devId, error.code,
                   error.failureReason());
        VanyxBLEDPDataCache::sharedInstance()->restoreDataWithDevId(devId, dps, dpsTime, 0, owner);
      });
}

// ---- the cloud stage ----

void VanyxBLEReportService::reportCloudStage(const Value& dps, const std::string& devId, const std::string& dpsTime,
                                             uint64_t reportType, std::function<void()> complete,
                                             VanyxSuccessID success, VanyxFailureError failure) {
  // From here on only the filtered DPs are used, so the app's filter decides what the cloud may
  // see.
  auto filtered = filterUploadServerData(devId, dps, dpsTime);
  auto self = device();
  auto model = self ? self->deviceModel() : nullptr;
  if (!filtered || !filtered->is_object() || filtered->empty() || !model) {
    // A caller waiting for the report hears why nothing went up.
    if (!model) {
      reportFailOnMain(failure, reportError(1501, "device not found"));
    } else {
      reportCompleteOnMain(success, Value());
    }
    if (complete) vanyxsdk_dispatch_async_on_main_thread(complete);
    return;
  }
  const Value due = dpsForCloud(*filtered, *model);
  if (due.is_object() && !due.empty()) {
    // The blocks now belong to the send. The branch below answers them itself, so a report held
    // back by the limit still completes, with null.
    reportToServer(due, dpsTime, reportType, std::move(success), std::move(failure));
  } else {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "-> {} -> report -> held back: {}", model->uuid(), reportDpsShape(*filtered));
    reportCompleteOnMain(success, Value());
  }
  // Runs after the hand-over and does not wait for the answer; a batched report may still be
  // waiting for its timer then.
  if (complete) vanyxsdk_dispatch_async_on_main_thread(complete);
}

void VanyxBLEReportService::reportToServer(const Value& dps, const std::string& dpsTime, uint64_t reportType,
                                           VanyxSuccessID success, VanyxFailureError failure) {
  // Owes no block an answer, because reportCloudStage has already completed empty reports before
  // coming here.
  if (!dps.is_object() || dps.empty()) return;
  const Route how = route();
  // Types 0 and 17 join the batch; the rest go out at once, and of those only type 1 is marked
  // "query".
  if (reportType == kVanyxBLEReportTypeOrdinary || reportType == kVanyxBLEReportTypeSync) {
    // The owner is read now, on the reporting thread, and not when the main queue gets to the
    // entry. A user change in between thus cannot rebind the DPs.
    BatchEntry entry{Value{{"dpsTime", dpsTime}, {"dps", dps}}, VanyxBLELocalEncryption::currentOwner(),
                     std::move(success), std::move(failure)};
    std::weak_ptr<VanyxBLEReportService> weak = weak_from_this();
    // Batch state is changed on the main queue only, so the entry is sent there. The lambda is
    // mutable because the entry is moved out of it.
    vanyxsdk_dispatch_async_on_main_thread([weak, entry = std::move(entry), how]() mutable {
      if (auto self = weak.lock()) self->addToBatch(std::move(entry), how);
    });
    return;
  }
  Value post = {{"devId", devId_}, {"dps", dps}};
  if (reportType == kVanyxBLEReportTypeQuery) post["type"] = "query";
  // The key is left out when there is no time, unlike the beacon request, which sends an empty
  // text.
  if (!dpsTime.empty()) post["dpsTime"] = dpsTime;
  requestWithApiName(
      how.singleApi, post, how.singleVersion,
      [success](const Value& result) {
        if (success) success(result);
      },
      [failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

}  // namespace vanyx
