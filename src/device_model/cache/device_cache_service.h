// VanyxDeviceCacheService: the one funnel through which every channel writes DP values and times into the
// cached device and group models. Per source it decides whether a report is compared with the report
// times already seen ("lan", "cloud", "ble") and whether it is filtered by the schema (all but "qel_net"),
// merges the surviving DPs into the shared model (replacing whole dictionaries, so readers see the old or
// the new one) and announces the change. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"

namespace vanyx {

class VanyxCoreCacheService;
class VanyxDeviceDpsCacheHelper;
class VanyxDeviceOnlineCacheHelper;

inline constexpr std::string_view kVanyxDpSourceLan = "lan";
inline constexpr std::string_view kVanyxDpSourceCloud = "cloud";
inline constexpr std::string_view kVanyxDpSourceBle = "ble";
inline constexpr std::string_view kVanyxDpSourceCommon = "common";
inline constexpr std::string_view kVanyxDpSourceQelNet = "qel_net";
// Also posted here: "kNotificationMeshDeviceDpsChange", "kNotificationVanyxMessageUpdate" (their constants
// live with the device object, which observes them) and "kNotificationDeviceIconOrNameUpdate".
inline constexpr std::string_view kNotificationDeviceIconOrNameUpdate = "kNotificationDeviceIconOrNameUpdate";

// What the funnel asks of other subsystems; installed at start-up. Defaults noted at each hook.
struct VanyxDeviceCacheHooks {
  // The schema DP filter (reporting direction when isPublish is false): answers the admitted DPs and sets
  // `error` when it dropped any. Default: the DPs unchanged, no error. The DPs are handed over: a filter
  // that keeps them all answers them without a copy.
  std::function<Value(Value dps, const std::string& devId, const VanyxSmartSchemaModelList& schemaArray,
                      bool isPublish, std::optional<VanyxError>& error)>
      filterDps;
  // The DP store: records the DPs with their time of arrival. Default: nothing recorded.
  std::function<void(const std::string& devId, const Value& dps)> saveDps;
  // DP diagnostics: a report that the filter cut. Default: a log line.
  std::function<void(const std::string& devId, const Value& dps, const VanyxError& error)> reportFilterFailure;
  // The DP event configuration's `enable_dp_overwrite`, read once; none when there is no configuration.
  std::function<std::optional<bool>()> dpOverwriteConfig;
  // The same configuration's `enable_online_overwrite` and `enable_connect_report`, read once.
  std::function<std::optional<bool>()> onlineOverwriteConfig;
  std::function<std::optional<bool>()> connectReportConfig;
};

class VanyxDeviceCacheService {
 public:
  static VanyxDeviceCacheService& sharedInstance();
  static VanyxDeviceCacheHooks& hooks();
  // `onlineCache`: the online correction to consult; the shared one when null.
  VanyxDeviceCacheService(VanyxCoreCacheService& coreCache, VanyxDeviceDpsCacheHelper& dpsCache,
                          VanyxDeviceOnlineCacheHelper* onlineCache = nullptr);

  // The five entry operations, one per source. The DPs and their times end in the report's notification: a
  // caller done with its own moves them in instead of having them copied.
  void updateDpsFromLAN(const std::string& devId, Value dps, Value dpsTime);
  void updateDpsFromCloud(const std::string& devId, Value dps, Value dpsTime);
  void updateDpsFromBle(const std::string& devId, Value dps, Value dpsTime);
  // Writes under devId, or under gwId when devId is none.
  void updateDeviceDpsToLocal(const std::string& gwId, const std::optional<std::string>& devId, Value dps,
                              Value dpsTime);
  void updateDeviceDpsFromQelNet(const std::string& devId, Value dps, Value dpsTime);

  // DPs held back for a sub-device until its model existed: accepted when newer or equal by whole seconds;
  // no notification.
  void updateDeviceDpsCompareTimeToLocal(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dps,
                                         const Value& dpsTime);
  // DPs of a device known only by its MAC address, checked against the schema dictionary handed in (DP id
  // to schema entry) and announced with the address; no model changes.
  void updatelocalDeviceDps(const std::string& mac, const Value& dps, const Value& schemaDict, const Value& dpsTime);
  // Beacon DPs of a device (as updateDeviceDpsToLocal) or of a cached group (as updateGroupDpsWithGroupId).
  void updateBeaconDeviceDpsToLocal(const std::string& gwId, const std::string& devId, const Value& dps,
                                    const Value& dpsTime, bool isGroup);
  // DPs of mesh sub-devices reported by a gateway: [{"cid": node id, "dps": {...}}] for the devices of a home.
  void updateSubDeviceDpsList(const Value& list, int64_t homeId);
  // Applies the DPs the device already has and posts "kNotificationMeshDeviceDpsChange" (also when none).
  void filterDpsAndNotifyUpdateByDps(const Value& dps, const std::shared_ptr<VanyxSmartDeviceModel>& device);
  // Name and icon of a cached device (empty texts keep the old ones), announced on the main thread.
  void updateDeviceNameIconWithDevId(const std::string& devId, const std::string& name, const std::string& iconUrl);
  // A capability-model message (type 0 property, 1 action, 2 event) of a device whose capability model is
  // cached: filtered, property reports written as DPs ("common"), and "kNotificationVanyxMessageUpdate" posted.
  void updateVanyxModelDataWithDevId(const std::string& devId, uint64_t type, const Value& data);
  // Group DP report: filtered by the group's schema, merged, announced under the decimal group id.
  void updateGroupDpsWithGroupId(int64_t groupId, const Value& dps);
  // DP codes of a standard group.
  void updateGroupDpsCodeWithGroupId(int64_t groupId, const Value& dpsCode);

  // Online state of a gateway from the cloud (time in ms; 0 when the message had none): the gateway takes
  // the flag unless the online correction keeps a newer state; each cached sub-device whose node id is in
  // `subNodes` takes it too, and every sub-device of the gateway is announced.
  void updateGatewayOnline(const std::string& gwId, bool isOnline, const Value& subNodes, double cloudChangeTime);
  void updateGatewayOnline(const std::string& gwId, bool isOnline);
  // Mesh sub-device online lists of a gateway ({"devId", "online": [...], "offline": [...]}) for a home.
  void updateSubDeviceOnlineInfo(const Value& info, int64_t homeId);

 private:
  void writeDps(std::string_view tag, const std::string& devId, Value dps, Value dpsTime, bool correct,
                bool filter);
  Value filter(Value dps, const std::string& devId, const VanyxSmartSchemaModelList& schema,
               std::optional<VanyxError>& error) const;

  VanyxDeviceOnlineCacheHelper& onlineCache() const;

  VanyxCoreCacheService& coreCache_;
  VanyxDeviceDpsCacheHelper& dpsCache_;
  VanyxDeviceOnlineCacheHelper* onlineCache_;
};

}  // namespace vanyx

namespace vanyx {
// Points the device record's cache hooks (cached model, DP memory) at the shared caches. Called once at
// start-up.
void registerDeviceCacheHooks();
}  // namespace vanyx
