#include "beacon/cloud/b_report_service.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "beacon/cloud/b_dp_data_cache.h"
#include "beacon/cloud/b_dp_upload_limit_cache.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/report/dp_upload_limit.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/communication.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/time_util.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {
namespace {

// The diagnostics record type of beacon DPs.
constexpr uint64_t kReportApmType = 6;

double reportNowMs() { return std::floor(Clock::wallSecondsSince1970()) * 1000.0; }

// The device a local report is for, once the report is kept in the diagnostics record; none when there is
// nothing to write locally (no DPs, or a mode without the local road).
std::optional<std::string> beaconLocalReportTarget(const Value& dps, const std::string& id, uint32_t mode) {
  if (!dps.is_object() || dps.empty()) {
    VANYX_LOGD(kVanyxSmartKitLogModule, "VanyxBLE report dps is nil");
    return std::nullopt;
  }
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(id, kReportApmType, "", dps, Value());
  if (!(mode & kVanyxBReportModeLocal)) return std::nullopt;
  return id;
}

// Each DP's time in milliseconds, from a report time in seconds (10 digits) or milliseconds.
Value beaconReportTimes(const Value& dps, const std::optional<std::string>& dpsTime) {
  Value times = Value::object();
  if (!dpsTime) return times;
  const std::string ms = dpsTime->size() == 10 ? *dpsTime + "000" : *dpsTime;
  double value = 0;
  try {
    value = std::stod(ms);
  } catch (...) {
    value = 0;
  }
  for (const auto& [key, unused] : dps.items()) times[key] = value;
  return times;
}

}  // namespace

std::shared_ptr<VanyxBReportService> VanyxBReportService::initWithDevId(const std::string& devId) {
  return std::shared_ptr<VanyxBReportService>(new VanyxBReportService(devId));
}

VanyxBReportService::VanyxBReportService(std::string devId)
    : devId_(std::move(devId)),
      internalQueue_(DispatchQueue::createOnSharedWorkers("VanyxBReportService_" + devId_)) {}

VanyxBReportService::~VanyxBReportService() = default;

bool VanyxBReportService::ignoreCacheError(const VanyxError& error) {
  const std::string reason = error.failureReason();
  return reason == "ILLEGAL" || reason == "PERMISSION_DENIED" || reason == "NOT_EXISTS";
}

void VanyxBReportService::reportBeaconDps(const Value& dps, const std::string& devId,
                                          const std::optional<std::string>& dpsTime, uint32_t mode, int64_t reportType,
                                          const std::string& sn, bool isGroup) {
  reportBeaconLocalDps(dps, devId, dpsTime, mode, isGroup);
  if (mode & kVanyxBReportModeCloud) reportBeaconCloudDps(dps, dpsTime, reportType, sn, {});
}

void VanyxBReportService::reportBeaconLocalDps(const Value& dps, const std::string& devId,
                                               const std::optional<std::string>& dpsTime, uint32_t mode, bool isGroup) {
  const auto id = beaconLocalReportTarget(dps, devId.empty() ? devId_ : devId, mode);
  if (!id) return;
  const Value times = beaconReportTimes(dps, dpsTime);
  VanyxDeviceCacheService::sharedInstance().updateBeaconDeviceDpsToLocal(*id, *id, dps, times, isGroup);
}

void VanyxBReportService::reportBeaconCloudDps(const Value& dps, const std::optional<std::string>& dpsTime,
                                               int64_t reportType, const std::string& sn,
                                               std::function<void()> complete) {
  std::weak_ptr<VanyxBReportService> weak = weak_from_this();
  internalQueue_->async([weak, dps, dpsTime, reportType, sn, complete = std::move(complete)] {
    auto self = weak.lock();
    if (!self || !dps.is_object()) return;
    auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(self->devId_);
    if (!device) return;
    const auto due = self->dpsToReport(dps, *device);
    if (due && due->is_object() && !due->empty()) self->reportBeaconToServer(*due, dpsTime, reportType, sn);
    if (complete) vanyxsdk_dispatch_async_on_main_thread(complete);
  });
}

std::optional<Value> VanyxBReportService::dpsToReport(const Value& dps, const VanyxSmartDeviceModel& device) {
  const auto schemas = device.schemaArray();
  Value checked = VanyxDpFilterService::filter(dps, devId_, schemas, false);
  // Raw DPs go to the cloud as they were given, not in the filter's form.
  if (checked.is_object()) {
    for (auto& [dpId, value] : checked.items()) {
      auto schema = VanyxDpFilterService::getSchemaModel(dpId, schemas);
      if (schema && schema->type() == "raw" && dps.contains(dpId)) value = dps[dpId];
    }
  }
  return _uploadDpsFromReportDps(checked, devId_);
}

std::optional<Value> VanyxBReportService::_uploadDpsFromReportDps(const Value& dps,
                                                                 const std::optional<std::string>& devId) {
  if (!dps.is_object() || !devId) return std::nullopt;
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
  const VanyxSmartSchemaModelList schemas = device ? device->schemaArray() : VanyxSmartSchemaModelList{};
  const double now = reportNowMs();
  Value result;
  // Read, decide and write in one step: each report sees what the reports decided before it left.
  VanyxBeaconDpUploadLimitCacheForDevice(
      devId, [&](Value& record) { result = vanyxDpsPassingUploadLimit(dps, schemas, record, now); });
  return result;
}

void VanyxBReportService::reportBeaconToServer(const Value& dps, const std::optional<std::string>& dpsTime,
                                               int64_t /*reportType*/, const std::string& sn) {
  const Value post = {{"devId", devId_}, {"dps", dps}, {"dpsTime", dpsTime.value_or("")}, {"sn", sn}};
  const std::string devId = devId_;
  requestWithApiName(
      kVanyxBDpReportApi, post, kVanyxBDpReportVersion, [](const Value&) {},
      [devId, dps, dpsTime](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartBeaconKitLogModule, "[VanyxBeacon] dp report of {} failed: {} {}", devId, error.code,
                   error.message);
        // Kept for the replay whatever the cause; the replay drops what the cloud refuses for good.
        VanyxBDPDataCache::sharedInstance().restoreDataWithDevId(devId, dps, dpsTime);
      });
}

// ---- the generic report operations ----

namespace {

VanyxError reportServiceMissing(std::string_view what) {
  return VanyxError(std::string(kVanyxErrorDomain), 1501, std::string(what));
}

}  // namespace

bool VanyxBReportService::hasBLECapability() {
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
  return device && device->capabilityIsSupport(10);
}

bool VanyxBReportService::isBLECapability() {
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
  return device && device->capability() == 1024;
}

void VanyxBReportService::reportLocalDps(const Value& dps, const std::string& devId,
                                         const std::optional<std::string>& dpsTime, uint32_t mode, int64_t) {
  const auto id = beaconLocalReportTarget(dps, devId.empty() ? devId_ : devId, mode);
  if (!id) return;
  const Value times = beaconReportTimes(dps, dpsTime);
  VanyxDeviceCacheService::sharedInstance().updateDeviceDpsToLocal(*id, *id, dps, times);
}

void VanyxBReportService::reportDps(const Value& dps, const std::string& devId,
                                    const std::optional<std::string>& dpsTime, uint32_t mode, int64_t reportType,
                                    VanyxSuccessID success, VanyxFailureError failure) {
  reportLocalDps(dps, devId, dpsTime, mode, reportType);
  if (!(mode & kVanyxBReportModeCloud)) {
    if (success) vanyxsdk_dispatch_async_on_main_thread([success] { success(Value()); });
    return;
  }
  reportDps(dps, dpsTime, reportType, {}, std::move(success), std::move(failure));
}

void VanyxBReportService::reportDps(const Value& dps, const std::optional<std::string>& dpsTime, int64_t reportType,
                                    std::function<void()> complete, VanyxSuccessID success,
                                    VanyxFailureError failure) {
  std::weak_ptr<VanyxBReportService> weak = weak_from_this();
  internalQueue_->async([weak, dps, dpsTime, reportType, complete = std::move(complete), success, failure] {
    auto self = weak.lock();
    auto device = self && dps.is_object() ? VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(self->devId_)
                                          : nullptr;
    if (!device) {
      if (failure) vanyxsdk_dispatch_async_on_main_thread([failure] { failure(reportServiceMissing("no device to report for")); });
      return;
    }
    const auto due = self->dpsToReport(dps, *device);
    if (due && due->is_object() && !due->empty()) {
      self->reportToServer(*due, dpsTime, reportType, success, failure);
    } else if (success) {
      // Nothing was due: the report is complete without a cloud call.
      vanyxsdk_dispatch_async_on_main_thread([success] { success(Value()); });
    }
    if (complete) vanyxsdk_dispatch_async_on_main_thread(complete);
  });
}

void VanyxBReportService::reportToServer(const Value& dps, const std::optional<std::string>& dpsTime,
                                         int64_t reportType, VanyxSuccessID success, VanyxFailureError failure) {
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
  const bool ble = device && device->capabilityIsSupport(10) && device->capability() != 1024;
  uint64_t firstType = 0;
  if (device) {
    if (auto plan = device->communication(); plan && !plan->communicationModes().empty() &&
                                             plan->communicationModes().front()) {
      firstType = plan->communicationModes().front()->type();
    }
  }
  std::string api(kVanyxBDpReportApi);
  std::string version = "1.0";
  if (ble && firstType != 3) {
    api = "vanyx.m.device.dp.report.filter";
  } else if (ble) {
    version = "4.0";
  }
  Value post = {{"devId", devId_}, {"dps", dps}};
  if (dpsTime) post["dpsTime"] = *dpsTime;
  if (reportType == 0) post["type"] = "report";
  if (reportType == 1) post["type"] = "query";
  // Which offline file keeps a failed report: none for the filter report.
  std::optional<int> cacheType;
  if (!ble) cacheType = 0;
  if (ble && firstType == 3) cacheType = 1;
  const std::string devId = devId_;
  requestWithApiName(
      api, post, version,
      [success](const Value& result) {
        if (success) success(result);
      },
      [devId, dps, dpsTime, reportType, cacheType, failure](const VanyxError& error) {
        if ((reportType == 0 || reportType == 17) && cacheType && !ignoreCacheError(error)) {
          VanyxBDPDataCache::sharedInstance().restoreDataWithDevId(devId, dps, dpsTime, *cacheType);
        }
        if (failure) failure(error);
      });
}

void VanyxBReportService::reportVirtualDeviceDps(const Value& dps, VanyxSuccessID success, VanyxFailureError failure) {
  auto device = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId_);
  const VanyxSmartSchemaModelList schemas = device ? device->schemaArray() : VanyxSmartSchemaModelList{};
  Value kept = Value::object();
  if (dps.is_object()) {
    for (const auto& [dpId, value] : dps.items()) {
      auto schema = VanyxDpFilterService::getSchemaModel(dpId, schemas);
      if (!schema) continue;
      if (schema->mode() == "wr" && !value.is_null()) continue;
      kept[dpId] = value;
    }
  }
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(devId_, kReportApmType, "", kept, Value());
  const std::string now = fmt::format("{:.0f}", std::floor(vanyxsdk_serverTimeIntervalSince1970()));
  reportDps(kept, devId_, now, kVanyxBReportModeLocal | kVanyxBReportModeCloud, 0, std::move(success),
            std::move(failure));
}

}  // namespace vanyx
