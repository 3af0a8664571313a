#include "device_model/cache/device_cache_service.h"

#include <fmt/format.h>

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_dps_cache_helper.h"
#include "device_model/cache/device_utils.h"
#include "device_model/dp/dp_standardize_service.h"

namespace vanyx {

namespace {

Value mergedDictionary(const Value& old, const Value& update) {
  Value merged = old.is_object() ? old : Value::object();
  merged.update(update);
  return merged;
}
}  // namespace

VanyxDeviceCacheHooks& VanyxDeviceCacheService::hooks() {
  static NeverDestroyed<VanyxDeviceCacheHooks> hooks;
  return *hooks;
}

VanyxDeviceCacheService& VanyxDeviceCacheService::sharedInstance() {
  static NeverDestroyed<VanyxDeviceCacheService> instance(VanyxCoreCacheService::sharedInstance(),
                                          VanyxDeviceDpsCacheHelper::sharedInstance());
  return *instance;
}

VanyxDeviceCacheService::VanyxDeviceCacheService(VanyxCoreCacheService& coreCache, VanyxDeviceDpsCacheHelper& dpsCache,
                                                 VanyxDeviceOnlineCacheHelper* onlineCache)
    : coreCache_(coreCache), dpsCache_(dpsCache), onlineCache_(onlineCache) {}

Value VanyxDeviceCacheService::filter(Value dps, const std::string& devId, const VanyxSmartSchemaModelList& schema,
                                      std::optional<VanyxError>& error) const {
  const auto& filterHook = hooks().filterDps;
  return filterHook ? filterHook(std::move(dps), devId, schema, false, error) : dps;
}

void VanyxDeviceCacheService::updateDpsFromLAN(const std::string& devId, Value dps, Value dpsTime) {
  writeDps(kVanyxDpSourceLan, devId, std::move(dps), std::move(dpsTime), true, true);
}

void VanyxDeviceCacheService::updateDpsFromCloud(const std::string& devId, Value dps, Value dpsTime) {
  writeDps(kVanyxDpSourceCloud, devId, std::move(dps), std::move(dpsTime), true, true);
}

void VanyxDeviceCacheService::updateDpsFromBle(const std::string& devId, Value dps, Value dpsTime) {
  writeDps(kVanyxDpSourceBle, devId, std::move(dps), std::move(dpsTime), true, true);
}

void VanyxDeviceCacheService::updateDeviceDpsToLocal(const std::string& gwId, const std::optional<std::string>& devId,
                                                     Value dps, Value dpsTime) {
  writeDps(kVanyxDpSourceCommon, devId.value_or(gwId), std::move(dps), std::move(dpsTime), false, true);
}

void VanyxDeviceCacheService::updateDeviceDpsFromQelNet(const std::string& devId, Value dps, Value dpsTime) {
  // Relayed DPs come from another phone: only DPs of the schema are stored (no time correction).
  writeDps(kVanyxDpSourceQelNet, devId, std::move(dps), std::move(dpsTime), false, true);
}

void VanyxDeviceCacheService::writeDps(std::string_view tag, const std::string& devId, Value dps, Value dpsTime,
                                       bool correct, bool filterBySchema) {
  // The report is this call's own: each step that replaces it moves the result in; nothing copies it.
  if (correct && dpsCache_.enable_dp_overwrite()) {
    auto corrected = dpsCache_.checkUpdateDevId(devId, dps, dpsTime);
    if (corrected && corrected->dps.is_object() && !corrected->dps.empty()) {
      dps = std::move(corrected->dps);
      dpsTime = std::move(corrected->dpsTime);
    }
  }
  if (devId.empty() || !dps.is_object() || dps.empty()) return;
  auto model = coreCache_.getDeviceInfoWithDevId(devId);
  if (!model) return;

  if (filterBySchema && !model->isSupportVanyxModelDevice()) {
    std::optional<VanyxError> error;
    dps = filter(std::move(dps), devId, model->schemaArray(), error);
    if (error) {
      if (hooks().reportFilterFailure) {
        hooks().reportFilterFailure(devId, dps, *error);
      } else {
        VANYX_LOGW(kVanyxSmartKitLogModule, "DP report of {} cut by the schema: {}", devId, error->message);
      }
    }
  }
  if (hooks().saveDps) hooks().saveDps(devId, dps);
  model->mergeDps(dps);
  model->mergeDpsTimeIfDictionary(dpsTime);
  static const Value kNoTimes = Value::object();
  VanyxDeviceUtils::deviceDpsUpdate(*model, devId, dps, dpsTime.is_object() ? dpsTime : kNoTimes, tag);
}

void VanyxDeviceCacheService::updateDeviceDpsCompareTimeToLocal(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                                const Value& dps, const Value& dpsTime) {
  if (!model || !dps.is_object()) return;
  Value incoming = dps;
  if (!model->isSupportVanyxModelDevice()) {
    std::optional<VanyxError> ignored;
    incoming = filter(dps, model->devId(), model->schemaArray(), ignored);
  }
  const Value oldTimes = model->dpsTime();
  if (!oldTimes.is_object() || !incoming.is_object()) return;
  VANYX_LOGD(kVanyxSmartKitLogModule, "[deviceCore] -- [zigbee] -- updateDps 2 - 0 nodeId:{} - dps:{} - dpsTime:{}",
             model->nodeId(), incoming.dump(), dpsTime.dump());
  auto secondsOf = [](const Value& times, const std::string& dpId) -> int64_t {
    if (!times.is_object()) return 0;
    auto it = times.find(dpId);
    return it == times.end() ? 0 : vanyxsdk_toInt(*it) / 1000;
  };
  Value acceptedDps = Value::object();
  Value acceptedTimes = Value::object();
  for (const auto& [dpId, value] : incoming.items()) {
    if (secondsOf(dpsTime, dpId) >= secondsOf(oldTimes, dpId)) {
      acceptedDps[dpId] = value;
      if (dpsTime.is_object() && dpsTime.contains(dpId)) acceptedTimes[dpId] = dpsTime[dpId];
    }
  }
  VANYX_LOGD(kVanyxSmartKitLogModule, "[deviceCore] -- [zigbee] -- updateDps 2 nodeId:{} - dps:{} - dpsTime:{}", model->nodeId(),
             acceptedDps.dump(), acceptedTimes.dump());
  if (acceptedDps.empty()) return;
  model->setDps(mergedDictionary(model->dps(), acceptedDps));
  model->setDpsTime(mergedDictionary(oldTimes, acceptedTimes));
}

void VanyxDeviceCacheService::updateGroupDpsWithGroupId(int64_t groupId, const Value& dps) {
  auto group = coreCache_.getGroupInfoWithGroupId(groupId);
  const std::string key = fmt::format("{}", groupId);
  std::optional<VanyxError> ignored;
  Value filtered = filter(dps, group ? group->groupId() : key, group ? group->schemaArray() : VanyxSmartSchemaModelList{},
                          ignored);
  if (group && filtered.is_object()) {
    const Value old = group->dps();
    if (old.is_object()) group->setDps(mergedDictionary(old, filtered));
  }
  VanyxDeviceUtils::groupDpsUpdate(key, filtered);
  if (group && group->type() == 2 && group->standard()) {
    std::optional<VanyxError> error;
    Value codes = VanyxDpStandardizeService::standardizeReportWithDps(filtered, *group, &error);
    if (!error && codes.is_object() && !codes.empty()) updateGroupDpsCodeWithGroupId(groupId, codes);
  }
}

void VanyxDeviceCacheService::updateGroupDpsCodeWithGroupId(int64_t groupId, const Value& dpsCode) {
  auto group = coreCache_.getGroupInfoWithGroupId(groupId);
  if (!group || !group->standard()) return;
  const Value old = group->dpCodes();
  if (old.is_object() && dpsCode.is_object()) group->setDpCodes(mergedDictionary(old, dpsCode));
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      kNotificationGroupDpCodesUpdate, Value{{"groupId", fmt::format("{}", groupId)}, {"dpCodes", dpsCode}});
}

}  // namespace vanyx

namespace vanyx {
void registerDeviceCacheHooks() {
  auto& h = VanyxSmartDeviceModel::hooks();
  h.cachedDevice = [](const std::string& devId) {
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  };
  h.cachedDps = [](const std::string& devId) { return VanyxDeviceDpsCacheHelper::sharedInstance().getCacheDps(devId); };
  h.checkUpdateDps = [](const std::string& devId, const Value& dps, const Value& dpsTime) {
    return VanyxDeviceDpsCacheHelper::sharedInstance().checkUpdateDevId(devId, dps, dpsTime);
  };
}
}  // namespace vanyx
