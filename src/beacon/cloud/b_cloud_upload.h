// VanyxBCloudUpload: the entry of beacon DPs on their way to the cloud and to the local cache. It decodes
// a report's bytes by the device's schema and hands the DPs to the report service of the device (or group),
// one service per id, made on first use and kept. Each owner (the peripheral manager, the beacon manager)
// has its own instance. Callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "beacon/cloud/b_quick_beacon_upload_sink.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBReportService;

class VanyxBCloudUpload : public VanyxBQuickBeaconUploadSink {
 public:
  using Result = std::function<void(bool success, const Value& answer, const std::optional<VanyxError>& error)>;

  // The report service of the id, made when missing.
  std::shared_ptr<VanyxBReportService> createReportWithDevId(const std::string& devId);

  // A version 1 DP report (its 10 parameter bytes): cloud report of the decoded DP.
  void uploadDpData(const Bytes& dpData, const std::string& deviceId, uint32_t sn);
  // A shared device's report: "kNotificationDeviceDpsUpdate" posted at once on this thread (the DPs with
  // "dptimes"), then the local update and the cloud report.
  void uploadShareDpData(const Bytes& dpData, const std::string& deviceId, uint32_t sn);
  // A quick-beacon report (its 16 decrypted bytes): cloud report of the decoded DPs.
  void uploadQucikBeaconDpData(const Bytes& dpData, const std::string& deviceId, uint64_t sn) override;
  // DPs sent to a device or a group: the local state only.
  void uploadDps(const Value& dps, const std::string& devId);
  void uploadGroupDps(const Value& dps, const std::string& groupId);
  // A direct report ("vanyx.m.device.dp.report" 3.0) outside the report services: the result gets the
  // cloud's outcome once; missing arguments: 407 at once.
  void sendDpsRequest(const std::string& devId, const Value& dps, const std::optional<std::string>& dpsTime,
                      const std::optional<std::string>& sn, Result result);
  // Does nothing; the result gets 1501 once (it has no use).
  void uploadDps(const Value& dps, const std::string& devId, const std::optional<std::string>& dpsTime, int64_t type,
                 int64_t mode, Result result);

 private:
  std::mutex lock_;  // the services are reached from the scan, task and publishing paths at once
  std::map<std::string, std::shared_ptr<VanyxBReportService>> reportServiceDict_;
};

}  // namespace vanyx
