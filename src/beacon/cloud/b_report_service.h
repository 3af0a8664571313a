// VanyxBReportService: where a beacon device's DPs go once heard (or sent): into the local device cache at
// once, and to the cloud ("vanyx.m.device.dp.report" 3.0) after the schema check and the per-DP upload
// limit. One service per device or group id, kept by VanyxBCloudUpload; it is itself the request object of
// its reports, and its cloud reports run one after another on its own queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class DispatchQueue;
class VanyxSmartDeviceModel;

inline constexpr std::string_view kVanyxBDpReportApi = "vanyx.m.device.dp.report";
inline constexpr std::string_view kVanyxBDpReportVersion = "3.0";

// Mode bits of a report.
inline constexpr uint32_t kVanyxBReportModeLocal = 2;
inline constexpr uint32_t kVanyxBReportModeCloud = 4;

class VanyxBReportService : public VanyxSmartRequest, public std::enable_shared_from_this<VanyxBReportService> {
 public:
  // A service for the id, with its queue "VanyxBReportService_<id>".
  static std::shared_ptr<VanyxBReportService> initWithDevId(const std::string& devId);
  ~VanyxBReportService() override;

  const std::string& devId() const { return devId_; }

  // The local update, then, with mode bit 4, the cloud report (without completion).
  void reportBeaconDps(const Value& dps, const std::string& devId, const std::optional<std::string>& dpsTime,
                       uint32_t mode, int64_t reportType, const std::string& sn, bool isGroup);
  // Records the DPs for the diagnostics and, with mode bit 2, hands them to the device cache (a device's
  // common DP update, or a cached group's). A time of ten digits (seconds) is taken as milliseconds with
  // "000" added. An empty id is the service's.
  void reportBeaconLocalDps(const Value& dps, const std::string& devId, const std::optional<std::string>& dpsTime,
                            uint32_t mode, bool isGroup);
  // On the service's queue: the DPs checked against the cached device's schema (raw DPs sent as given),
  // the upload limit applied, what remains sent. The completion (when given) runs on the main queue once
  // the report is decided; neither happens for DPs that are no dictionary or a device not cached.
  void reportBeaconCloudDps(const Value& dps, const std::optional<std::string>& dpsTime, int64_t reportType,
                            const std::string& sn, std::function<void()> complete);
  // The cloud request; a failure adds the DPs to the offline DP cache (type 0) with the report's time.
  void reportBeaconToServer(const Value& dps, const std::optional<std::string>& dpsTime, int64_t reportType,
                            const std::string& sn);
  // What a cloud report sends of the DPs: those the device's schema accepts (raw DPs as given) that the
  // upload limit lets through. Runs on the caller's thread.
  std::optional<Value> dpsToReport(const Value& dps, const VanyxSmartDeviceModel& device);
  // The DPs of a report that the upload limit lets through for the device (its record in the process-wide
  // limit cache, decided under that cache's lock); none for DPs that are no dictionary or no device id.
  std::optional<Value> _uploadDpsFromReportDps(const Value& dps, const std::optional<std::string>& devId);
  // Errors after which a report is dropped rather than kept: the cloud's "ILLEGAL", "PERMISSION_DENIED",
  // "NOT_EXISTS".
  static bool ignoreCacheError(const VanyxError& error);

  // ---- the report operations every report service offers (nothing in the beacon subsystem calls them) ----
  // Each completes once: success with the cloud's result (null when no cloud report was asked or due), or
  // failure with an error.
  // The local update (through the device's common DP update), then, with mode bit 4, the cloud report.
  void reportDps(const Value& dps, const std::string& devId, const std::optional<std::string>& dpsTime, uint32_t mode,
                 int64_t reportType, VanyxSuccessID success, VanyxFailureError failure);
  void reportLocalDps(const Value& dps, const std::string& devId, const std::optional<std::string>& dpsTime,
                      uint32_t mode, int64_t reportType);
  // As the beacon cloud report, sent through reportToServer; DPs that are no dictionary or a device not
  // cached fail with 1501.
  void reportDps(const Value& dps, const std::optional<std::string>& dpsTime, int64_t reportType,
                 std::function<void()> complete, VanyxSuccessID success, VanyxFailureError failure);
  // "vanyx.m.device.dp.report.filter" 1.0 for a BLE-capable device (capability bit 10, not exactly 1024)
  // whose first channel is not type 3, "vanyx.m.device.dp.report" 4.0 for one whose first channel is type 3,
  // "vanyx.m.device.dp.report" 1.0 otherwise. A failed report (types 0 and 17) the cloud did not refuse for
  // good is kept offline: type 1 for the 4.0 report, type 0 for a device without BLE capability.
  void reportToServer(const Value& dps, const std::optional<std::string>& dpsTime, int64_t reportType,
                      VanyxSuccessID success, VanyxFailureError failure);
  // A virtual device's DPs: those with a schema, and not write-only unless null, reported now (mode 6).
  void reportVirtualDeviceDps(const Value& dps, VanyxSuccessID success, VanyxFailureError failure);
  bool hasBLECapability();
  bool isBLECapability();

 private:
  explicit VanyxBReportService(std::string devId);

  std::string devId_;
  std::shared_ptr<DispatchQueue> internalQueue_;
};

}  // namespace vanyx
