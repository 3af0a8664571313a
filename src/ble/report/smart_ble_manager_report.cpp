// The manager's DP report family: the sessions' DP reports reach one report service per device id (or per
// uuid or mac of a local device), after a check that keeps dual-mode devices reachable over Wi-Fi from
// reporting twice. Also a virtual BLE device's own report service (VanyxSmartBLEDevice), for the same reason:
// the report service sits above the manager.
#include <iterator>

#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/smart_ble_device.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/report/ble_dp_data_cache.h"
#include "ble/report/ble_report_service.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/communication.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// Compared with the type of the first entry in a device's communication plan only: a 3 further
// down the list does not let a report through.
constexpr uint64_t kManagerReportBleChannel = 3;

// An empty time text becomes no value, so the report service is told that no time was given and
// does not receive an empty string as one.
std::optional<std::string> managerReportTime(const std::string& dpsTime) {
  if (dpsTime.empty()) return std::nullopt;
  return dpsTime;
}

}  // namespace

// Made on the first call, under mutex_, so that threads asking together share one service. devId()
// is read at that moment only; this method does not pass a later id on to the service it already
// made.
std::shared_ptr<VanyxBLEReportService> VanyxSmartBLEDevice::reportService() {
  std::lock_guard lock(mutex_);
  if (!reportService_) reportService_ = VanyxBLEReportService::initWithDevId(devId());
  return reportService_;
}

void VanyxSmartBLEDevice::reportVirtualDeviceDps(const Value& dps, VanyxSuccessID success, VanyxFailureError failure) {
  reportService()->reportVirtualDeviceDps(dps, std::move(success), std::move(failure));
}

// Keys are device ids or macs, all in one map, and the key is handed to the new service as its
// device id. The slot is looked up and filled under one lock, so two reports for "dev1" reach the
// same service and their waiting batches collect in one place. An empty key gives null, on which
// the report methods return.
std::shared_ptr<VanyxBLEReportService> VanyxSmartBLEManager::_fetchReportServiceWithKeyId(const std::string& key) {
  if (key.empty()) return nullptr;
  std::lock_guard lock(mutex_);
  auto& service = reportServiceDic_[key];
  if (!service) service = VanyxBLEReportService::initWithDevId(key);
  return service;
}

// Each report method below stores the service it is about to use here, so this follows the latest
// report, of whichever device it was.
std::shared_ptr<VanyxBLEReportService> VanyxSmartBLEManager::reportService() const {
  std::lock_guard lock(mutex_);
  return reportService_;
}

// Hands out a copy, so callers can loop over it without holding mutex_; the services themselves
// are shared, and one added later is not in the copy.
std::map<std::string, std::shared_ptr<VanyxBLEReportService>> VanyxSmartBLEManager::reportServiceDic() const {
  std::lock_guard lock(mutex_);
  return reportServiceDic_;
}

// Refuses an empty id, and a dual-mode device that lacks BLE control and whose plan does not begin
// with type 3. For such a device a plan of types 1, 3 gives false and one of 3, 1 gives true.
bool VanyxSmartBLEManager::_preCheckCanBeReportBleDpsWithDevId(const std::string& devId) {
  if (devId.empty()) return false;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  const std::string uuid = model ? model->uuid() : std::string();
  const std::string mac = model ? model->mac() : std::string();
  auto session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid, mac);
  // Without a session the report goes through, since the BLE control test further down needs one.
  if (!session) return true;
  if (!VanyxBLEBizTools::isDualModeDevice(uuid)) return true;
  // Stays 0 when the model, the device or its plan cannot be found. As 0 is not 3, a dual-mode
  // device then passes only if it supports BLE control.
  uint64_t firstType = 0;
  if (auto sessionModel = VanyxBLEBizTools::getDeviceModelWithUUID(session->uuid())) {
    auto device = VanyxSmartDevice::deviceWithDeviceId(sessionModel->devId());
    auto deviceModel = device ? device->deviceModel() : nullptr;
    auto plan = deviceModel ? deviceModel->communication() : nullptr;
    if (plan && !plan->communicationModes().empty() && plan->communicationModes().front()) {
      firstType = plan->communicationModes().front()->type();
    }
  }
  if (!VanyxBLEBizTools::dualModeDeviceSupportBLEControl(session) && firstType != kManagerReportBleChannel) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "dual-mode {} is report dps -- but no need", uuid);
    return false;
  }
  return true;
}

void VanyxSmartBLEManager::reportDps(const Value& dps, const std::string& devId, const std::string& dpsTime,
                                     uint64_t mode, uint64_t reportType) {
  if (!_preCheckCanBeReportBleDpsWithDevId(devId)) {
    // DP ids only: the values are the user's.
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "no devId: {}, dps:{} dps", devId, dps.is_object() ? dps.size() : 0);
    return;
  }
  auto service = _fetchReportServiceWithKeyId(devId);
  if (!service) return;
  {
    // Locked only now because _fetchReportServiceWithKeyId takes mutex_ itself, and released
    // before the service is called, so its work never runs under the manager's lock.
    std::lock_guard lock(mutex_);
    reportService_ = service;
  }
  service->reportDps(dps, devId, managerReportTime(dpsTime), mode, reportType, nullptr, nullptr);
}

// Skips the dual-mode check, which needs a device id. The mac is the map key exactly as given, so
// callers must keep to one spelling per device.
void VanyxSmartBLEManager::reportDpsWithMac(const Value& dps, const std::string& mac, const std::string& dpsTime,
                                            uint64_t mode, uint64_t reportType) {
  auto service = _fetchReportServiceWithKeyId(mac);
  if (!service) return;
  {
    std::lock_guard lock(mutex_);
    reportService_ = service;
  }
  service->reportDpsWithMac(dps, mac, managerReportTime(dpsTime), mode, reportType, nullptr, nullptr);
}

void VanyxSmartBLEManager::reportDpsWithTimeMap(const Value& dps, const std::string& devId, const Value& dpsTimeMap,
                                                uint64_t mode, uint64_t reportType) {
  if (!_preCheckCanBeReportBleDpsWithDevId(devId)) return;
  auto service = _fetchReportServiceWithKeyId(devId);
  if (!service) return;
  {
    std::lock_guard lock(mutex_);
    reportService_ = service;
  }
  service->reportDpsWithTimeMap(dps, devId, dpsTimeMap, mode, reportType);
}

// Shares the service reportDps uses for the same device id but skips the dual-mode check, so it
// also reports for a device that reportDps would turn away.
void VanyxSmartBLEManager::reportQelNetDps(const Value& dps, const std::string& devId, const std::string& dpsTime,
                                           uint64_t mode, uint64_t reportType) {
  auto service = _fetchReportServiceWithKeyId(devId);
  if (!service) return;
  {
    std::lock_guard lock(mutex_);
    reportService_ = service;
  }
  service->reportDps(dps, devId, managerReportTime(dpsTime), mode, reportType, nullptr, nullptr);
}

void VanyxSmartBLEManager::keepReportBatches() {
  // After the work queued on the main queue before, as each service's batch is.
  vanyxsdk_dispatch_async_on_main_thread([services = reportServiceDic()] {
    std::vector<VanyxBLEDPDataCache::PendingBatch> batches;
    for (const auto& [key, service] : services) {
      auto kept = service->waitingBatches();
      std::move(kept.begin(), kept.end(), std::back_inserter(batches));
    }
    // A single call carries the batches of all services, and is made with an empty list when none
    // is waiting.
    VanyxBLEDPDataCache::sharedInstance()->savePendingBatches(std::move(batches));
  });
}

void VanyxSmartBLEManager::fileReportBatches() {
  // Every service's batches in one write: a home of many devices would otherwise write once per device.
  auto file = [services = reportServiceDic()] {
    std::vector<VanyxBLEDPDataCache::PendingBatch> batches;
    std::vector<VanyxFailureError> failures;
    for (const auto& [key, service] : services) {
      auto taken = service->takeWaitingBatches(failures);
      std::move(taken.begin(), taken.end(), std::back_inserter(batches));
    }
    VanyxBLEDPDataCache::sharedInstance()->filePendingBatches(std::move(batches));
    // Runs after the batches were handed to the cache, so a failure block that reports again or
    // reads the cache does so with the filing already requested.
    for (const auto& failure : failures) failure(VanyxBLEReportService::signedOutError());
  };
  // At once when on the main queue, so that nothing reported before the sign-out goes into a later call.
  if (isMainThread()) {
    file();
  } else {
    // Off the main queue the call returns before anything is filed. The services were copied into
    // the block when it was made, so one created in between is not covered.
    vanyxsdk_dispatch_async_on_main_thread(std::move(file));
  }
}

}  // namespace vanyx
