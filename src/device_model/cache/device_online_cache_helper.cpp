#include "device_model/cache/device_online_cache_helper.h"

#include <algorithm>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "sdk/user_notifications.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/value_convert.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"

namespace vanyx {

namespace {
constexpr std::string_view kBatchKey = "batchReportLocalConnect";
// Online change times are in ms, but a time below this many (the start of 2001 in seconds) means none.
constexpr double kOnlineNoRealTimeLimit = 978307200.0;

std::optional<bool> configFlag(const std::function<std::optional<bool>()>& hook) {
  return hook ? hook() : std::nullopt;
}
}  // namespace

Value VanyxDeviceOnlineCacheEntry::toDictionary() const {
  return Value{{std::string(VanyxDeviceOnlineCacheInfoKeyOnlineValue), online},
               {std::string(VanyxDeviceOnlineCacheInfoKeyChangedTime), changedTime},
               {std::string(VanyxDeviceOnlineCacheInfoKeyChangeSource), source}};
}

VanyxDeviceOnlineCacheHelper& VanyxDeviceOnlineCacheHelper::sharedInstance() {
  static NeverDestroyed<VanyxDeviceOnlineCacheHelper> instance(
      configFlag(VanyxDeviceCacheService::hooks().onlineOverwriteConfig).value_or(false),
      configFlag(VanyxDeviceCacheService::hooks().connectReportConfig).value_or(false));
  return *instance;
}

VanyxDeviceOnlineCacheHelper::VanyxDeviceOnlineCacheHelper(bool enableOnlineOverwrite, bool enableConnectReport)
    : enableOnlineOverwrite_(enableOnlineOverwrite),
      enableConnectReport_(enableConnectReport),
      request_(std::make_shared<VanyxSmartRequest>()),
      delayed_(mainQueue()) {
  VANYX_LOGI(kVanyxSmartKitLogModule, "[CorrectOnline] enable: {}, {}", enableOnlineOverwrite_ ? 1 : 0,
             enableConnectReport_ ? 1 : 0);
  auto& center = NotificationCenter::defaultCenter();
  logoutObserver_ = center.addObserver(std::string(kNotificationLogout), mainQueue(),
                                       [this](const Notification&) { clearAll(); });
  gatewayRemovedObserver_ =
      center.addObserver(std::string(kNotificationGatewayRemoved), mainQueue(), [this](const Notification& n) {
        if (n.object.is_object()) removeCacheOnlineAndReport(vanyxsdk_toString(n.object.value("gwId", Value())));
      });
}

std::optional<VanyxDeviceOnlineCacheEntry> VanyxDeviceOnlineCacheHelper::checkUpdateDevId(const std::string& devId,
                                                                                         bool cloudOnline,
                                                                                         double changedTime,
                                                                                         uint64_t source) {
  if (!enableOnlineOverwrite_) return std::nullopt;
  if (changedTime < kOnlineNoRealTimeLimit || devId.empty()) {
    VANYX_LOGD(kVanyxSmartKitLogModule, "[CorrectOnline] miss: {} {} {} {:.0f}", devId, cloudOnline ? 1 : 0, source, changedTime);
    return std::nullopt;
  }
  std::optional<VanyxDeviceOnlineCacheEntry> cached;
  {
    std::lock_guard lock(lock_);
    auto it = onlineCaches_.find(devId);
    if (it != onlineCaches_.end()) cached = it->second;
  }
  const VanyxDeviceOnlineCacheEntry old = cached.value_or(VanyxDeviceOnlineCacheEntry{});
  const bool differs = old.online != cloudOnline;
  if (differs && (old.changedTime > changedTime ||
                  (old.source == kVanyxOnlineSourceCloudMessage && old.changedTime == changedTime))) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "[correctOnline] fix cloudOnline: {} src={}, {} -> {}", devId, old.source,
               cloudOnline ? 1 : 0, old.online ? 1 : 0);
    return old;
  }
  const VanyxDeviceOnlineCacheEntry fresh{cloudOnline, changedTime, source};
  if (!cached || !(*cached == fresh)) {
    std::lock_guard lock(lock_);
    onlineCaches_[devId] = fresh;
  }
  return std::nullopt;
}

std::optional<VanyxDeviceOnlineCacheEntry> VanyxDeviceOnlineCacheHelper::getCacheOnline(const std::string& devId) const {
  if (devId.empty()) return std::nullopt;
  std::lock_guard lock(lock_);
  auto it = onlineCaches_.find(devId);
  if (it == onlineCaches_.end()) return std::nullopt;
  return it->second;
}

bool VanyxDeviceOnlineCacheHelper::hasReport(const std::string& devId) const {
  std::lock_guard lock(report_->lockForReport);
  return report_->finishReportSet.count(devId) > 0 || report_->waitReportSet.count(devId) > 0;
}

std::vector<std::string> VanyxDeviceOnlineCacheHelper::waitingReportIds() const {
  std::lock_guard lock(report_->lockForReport);
  return {report_->waitReportSet.begin(), report_->waitReportSet.end()};
}

std::vector<std::string> VanyxDeviceOnlineCacheHelper::finishedReportIds() const {
  std::lock_guard lock(report_->lockForReport);
  return {report_->finishReportSet.begin(), report_->finishReportSet.end()};
}

void VanyxDeviceOnlineCacheHelper::reportConnectDevId(const std::string& devId) {
  if (!enableConnectReport_ || devId.empty()) return;
  if (isMainThread()) {
    enqueueReport(devId);
  } else {
    vanyxsdk_dispatch_async_on_main_thread([this, devId] { enqueueReport(devId); });
  }
}

void VanyxDeviceOnlineCacheHelper::enqueueReport(const std::string& devId) {
  if (hasReport(devId)) return;
  if (!VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return;
  {
    std::lock_guard lock(report_->lockForReport);
    report_->waitReportSet.insert(devId);
  }
  delayed_.cancel(kBatchKey);
  delayed_.perform(std::string(kBatchKey), std::chrono::seconds(1), [this] { batchReportLocalConnect(); });
}

void VanyxDeviceOnlineCacheHelper::batchReportLocalConnect() {
  std::vector<std::string> ids = waitingReportIds();
  for (size_t start = 0; start < ids.size(); start += kVanyxLocalConnectReportSlice) {
    const size_t end = std::min(ids.size(), start + kVanyxLocalConnectReportSlice);
    requestReportLocalConnect(std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                                       ids.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

void VanyxDeviceOnlineCacheHelper::requestReportLocalConnect(std::vector<std::string> ids) {
  if (ids.empty()) return;
  Value devIds = Value::array();
  for (const auto& id : ids) devIds.push_back(id);
  std::weak_ptr<ReportState> weakState = report_;
  request_->requestWithApiName(
      kVanyxLocalConnectReportApi, Value{{"devIds", devIds}}, "1.0",
      [weakState, ids](const Value&) {
        auto state = weakState.lock();
        if (!state) return;
        std::lock_guard lock(state->lockForReport);
        for (const auto& id : ids) {
          // A device forgotten while the call ran is not marked as reported.
          if (state->waitReportSet.erase(id) > 0) state->finishReportSet.insert(id);
        }
      },
      [ids](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartKitLogModule, "fail report: {} ({})", Value(ids).dump(), error.message);
      });
}

void VanyxDeviceOnlineCacheHelper::removeCacheOnlineAndReport(const std::string& devId) {
  if (devId.empty()) return;
  {
    std::lock_guard lock(lock_);
    onlineCaches_.erase(devId);
  }
  std::lock_guard lock(report_->lockForReport);
  report_->finishReportSet.erase(devId);
  report_->waitReportSet.erase(devId);
}

void VanyxDeviceOnlineCacheHelper::clearAll() {
  {
    std::lock_guard lock(lock_);
    onlineCaches_.clear();
  }
  std::lock_guard lock(report_->lockForReport);
  report_->finishReportSet.clear();
  report_->waitReportSet.clear();
}

}  // namespace vanyx
