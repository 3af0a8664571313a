#include "beacon/cloud/b_report_service.h"

#include <cmath>
#include <mutex>

#include "beacon/cloud/b_dp_data_cache.h"
#include "beacon/peripheral_manager/b_dp_upload_limit_cache.h"
#include "ble/platform/ble_apm_service.h"
#include "ble/report/dp_upload_limit.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/dp/dp_filter_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"

namespace vanyx {
namespace {

// The diagnostics record type of beacon DPs.
constexpr uint64_t kReportApmType = 6;

double reportNowMs() { return std::floor(Clock::wallSecondsSince1970()) * 1000.0; }

}  // namespace

std::shared_ptr<VanyxBReportService> VanyxBReportService::initWithDevId(const std::string& devId) {
  return std::shared_ptr<VanyxBReportService>(new VanyxBReportService(devId));
}

VanyxBReportService::VanyxBReportService(std::string devId)
    : devId_(std::move(devId)), internalQueue_(DispatchQueue::create("VanyxBReportService_" + devId_)) {}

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
  if (!dps.is_object() || dps.empty()) {
    VANYX_LOGD(kVanyxSmartKitLogModule, "VanyxBLE report dps is nil");
    return;
  }
  const std::string id = devId.empty() ? devId_ : devId;
  VanyxSmartBLEAPMService::sharedInstance().putBLEAPMInDevId(id, kReportApmType, "", dps, Value());
  if (!(mode & kVanyxBReportModeLocal)) return;
  Value times = Value::object();
  if (dpsTime) {
    const std::string ms = dpsTime->size() == 10 ? *dpsTime + "000" : *dpsTime;
    double value = 0;
    try {
      value = std::stod(ms);
    } catch (...) {
      value = 0;
    }
    for (const auto& [key, unused] : dps.items()) times[key] = value;
  }
  VanyxDeviceCacheService::sharedInstance().updateBeaconDeviceDpsToLocal(id, id, dps, times, isGroup);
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
    const auto schemas = device->schemaArray();
    Value checked = VanyxDpFilterService::filter(dps, self->devId_, schemas, false);
    // Raw DPs go to the cloud as they were given, not in the filter's form.
    if (checked.is_object()) {
      for (auto& [dpId, value] : checked.items()) {
        auto schema = VanyxDpFilterService::getSchemaModel(dpId, schemas);
        if (schema && schema->type() == "raw" && dps.contains(dpId)) value = dps[dpId];
      }
    }
    const auto due = self->_uploadDpsFromReportDps(checked, self->devId_);
    if (due && due->is_object() && !due->empty()) self->reportBeaconToServer(*due, dpsTime, reportType, sn);
    if (complete) vanyxsdk_dispatch_async_on_main_thread(complete);
  });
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

}  // namespace vanyx
