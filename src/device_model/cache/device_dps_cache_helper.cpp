#include "device_model/cache/device_dps_cache_helper.h"

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/value_convert.h"
#include "device_model/cache/device_cache_service.h"

namespace vanyx {

namespace {

double timeOf(const Value& times, const std::string& dpId) {
  auto it = times.find(dpId);
  return it == times.end() ? 0.0 : vanyxsdk_toDouble(*it);
}
}  // namespace

VanyxDeviceDpsCacheHelper& VanyxDeviceDpsCacheHelper::sharedInstance() {
  static NeverDestroyed<VanyxDeviceDpsCacheHelper> instance(VanyxDeviceCacheService::hooks().dpOverwriteConfig
                                                ? VanyxDeviceCacheService::hooks().dpOverwriteConfig()
                                                : std::nullopt);
  return *instance;
}

VanyxDeviceDpsCacheHelper::VanyxDeviceDpsCacheHelper(std::optional<bool> enableDpOverwrite)
    : enableDpOverwrite_(enableDpOverwrite.value_or(true)) {
  if (!enableDpOverwrite) VANYX_LOGI(kVanyxSmartKitLogModule, "[CorrectDp] no config, auto open");
  VANYX_LOGI(kVanyxSmartKitLogModule, "[CorrectDp] enable: {}", enableDpOverwrite_ ? 1 : 0);
  auto& center = NotificationCenter::defaultCenter();
  logoutObserver_ = center.addObserver(std::string(kNotificationLogout), mainQueue(),
                                       [this](const Notification&) { clearAll(); });
  gatewayRemovedObserver_ =
      center.addObserver(std::string(kNotificationGatewayRemoved), mainQueue(), [this](const Notification& n) {
        if (n.object.is_object()) removeCacheDps(vanyxsdk_toString(n.object.value("gwId", Value())));
      });
}

std::optional<VanyxDeviceDpsCacheEntry> VanyxDeviceDpsCacheHelper::checkUpdateDevId(const std::string& devId,
                                                                                   const Value& dps,
                                                                                   const Value& dpsTimes) {
  if (!enableDpOverwrite_ || devId.empty() || !dps.is_object() || dps.empty() || !dpsTimes.is_object() ||
      dpsTimes.empty()) {
    return std::nullopt;
  }
  std::lock_guard lock(lock_);
  auto& entry = dpsCaches_[devId];
  // The report is copied only when a DP of it is corrected; most reports are newer than the memory and
  // are merged into it as they are.
  std::optional<VanyxDeviceDpsCacheEntry> result;
  const bool haveCache = entry.dps.is_object() && !entry.dps.empty() && entry.dpsTime.is_object() &&
                         !entry.dpsTime.empty();
  if (haveCache) {
    for (const auto& [dpId, value] : dps.items()) {
      const double reported = timeOf(dpsTimes, dpId);
      const double cached = timeOf(entry.dpsTime, dpId);
      if (reported > kVanyxDpNoRealTimeLimit && cached > reported) {
        if (!result) result = VanyxDeviceDpsCacheEntry{dps, dpsTimes};
        const Value cachedValue = entry.dps.value(dpId, Value());
        result->dps[dpId] = cachedValue;
        result->dpsTime[dpId] = entry.dpsTime[dpId];
        VANYX_LOGI(kVanyxSmartKitLogModule, "[CorrectDp] correct: {}, {} = {} -> {}, {:f} -> {:f}", devId, dpId, value.dump(),
                   cachedValue.dump(), reported, cached);
      }
    }
  }
  if (!entry.dps.is_object()) entry.dps = Value::object();
  if (!entry.dpsTime.is_object()) entry.dpsTime = Value::object();
  entry.dps.update(result ? result->dps : dps);
  entry.dpsTime.update(result ? result->dpsTime : dpsTimes);
  return result;
}

std::optional<VanyxDeviceDpsCacheEntry> VanyxDeviceDpsCacheHelper::getCacheDps(const std::string& devId) const {
  if (devId.empty()) return std::nullopt;
  std::lock_guard lock(lock_);
  auto it = dpsCaches_.find(devId);
  if (it == dpsCaches_.end()) return std::nullopt;
  return it->second;
}

void VanyxDeviceDpsCacheHelper::removeCacheDps(const std::string& devId) {
  if (devId.empty()) return;
  std::lock_guard lock(lock_);
  dpsCaches_.erase(devId);
}

void VanyxDeviceDpsCacheHelper::clearAll() {
  std::lock_guard lock(lock_);
  dpsCaches_.clear();
}

}  // namespace vanyx
