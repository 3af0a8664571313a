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
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class DispatchQueue;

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
  // The DPs of a report that the upload limit lets through for the device (its record in the process-wide
  // limit cache, decided under that cache's lock); none for DPs that are no dictionary or no device id.
  std::optional<Value> _uploadDpsFromReportDps(const Value& dps, const std::optional<std::string>& devId);
  // Errors after which a report is dropped rather than kept: the cloud's "ILLEGAL", "PERMISSION_DENIED",
  // "NOT_EXISTS".
  static bool ignoreCacheError(const VanyxError& error);

 private:
  explicit VanyxBReportService(std::string devId);

  std::string devId_;
  std::shared_ptr<DispatchQueue> internalQueue_;
};

}  // namespace vanyx
