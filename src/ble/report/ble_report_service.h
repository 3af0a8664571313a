// VanyxBLEReportService: where the DPs a BLE device reports go. One service per device id (kept by the BLE
// manager's report table, by the beacon listener and by a virtual device's object). Each report may update the
// device cache (mode bit 2) and go to the cloud (mode bit 4): the app's local-data filter, the schema filter
// (raw DPs keep the value they came with), the per-DP upload limit of the schema's extension, then either
// one call (queries and other report types) or the device's 3 s batch ("vanyx.m.device.dp.batchreport").
//
// Batches: collected on the main queue; the first entry arms a 3 s timer, whose flush sends every entry
// collected by then. Entries that arrive while the call is open get their own 3 s timer after its answer. A
// report made while the network is unreachable goes to the offline cache at once; a failed batch goes there
// as a whole (type 1 for a BLE-first device with other links, else 0). A batch taken for sending (or kept at
// a life-cycle event) is written to the pending document of its owner until it is answered or filed offline,
// so that a restart loses none; at a life-cycle event or a sign-out the manager gathers every service's
// batches for one write. Every entry is bound to the user and region signed in when it arrived.
//
// Threads: the entry points run on the caller's thread (beacon cloud parts on the service's own queue);
// batches on the main queue; the batch list is guarded by the service's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/manager/ble_local_encryption.h"
#include "ble/report/ble_dp_data_cache.h"
#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class DispatchQueue;
class VanyxBLEGCDTimer;
class VanyxSmartDevice;
class VanyxSmartDeviceModel;

// Report mode bits: into the local device cache, to the cloud.
inline constexpr uint64_t kVanyxBLEReportModeLocal = 2;
inline constexpr uint64_t kVanyxBLEReportModeCloud = 4;
// Report types the batch carries (ordinary and synchronisation reports); 1 is a query answer.
inline constexpr uint64_t kVanyxBLEReportTypeOrdinary = 0;
inline constexpr uint64_t kVanyxBLEReportTypeQuery = 1;
inline constexpr uint64_t kVanyxBLEReportTypeSync = 17;
// The diagnostics record type of reported DPs.
inline constexpr uint64_t kVanyxBLEReportApmType = 6;
inline constexpr double kVanyxBLEReportBatchSeconds = 3.0;
inline constexpr std::string_view kVanyxBLEDpReportApi = "vanyx.m.device.dp.report";
inline constexpr std::string_view kVanyxBLEDpReportFilterApi = "vanyx.m.device.dp.report.filter";

class VanyxBLEReportService : public VanyxSmartRequest, public std::enable_shared_from_this<VanyxBLEReportService> {
 public:
  // A service for the device id, with its queue "VanyxBLEReportService_<id>".
  static std::shared_ptr<VanyxBLEReportService> initWithDevId(const std::string& devId);
  ~VanyxBLEReportService() override;

  const std::string& devId() const { return devId_; }
  // The device object of the id, looked up until found and then kept; none while the device is not cached.
  std::shared_ptr<VanyxSmartDevice> device();

  // ---- entry points ----
  // The main entry of device reports. `devId` empty: the service's own. The time is corrected (10 digits get
  // "000", other than 13 digits become the server time "%ld000"). With mode 2 the device cache gets the DPs;
  // with mode 4 the cloud stage runs, otherwise a DP analytics event is recorded. The blocks: a single call
  // answers them; a batched report completes them once with the batch's result or, once its entries are filed
  // offline, with the failure (no call at all when every DP was held back or the device is not cached).
  void reportDps(const Value& dps, const std::string& devId, const std::optional<std::string>& dpsTime, uint64_t mode,
                 uint64_t reportType, VanyxSuccessID success, VanyxFailureError failure);
  // Reports with a time per DP (`dpsTimeMap`, DP id to time): one cloud stage per distinct time.
  void reportDpsWithTimeMap(const Value& dps, const std::string& devId, const Value& dpsTimeMap, uint64_t mode,
                            uint64_t reportType);
  // A local device's DPs (by uuid, in the argument named mac): the device cache only, with the session's schema.
  // The blocks are never called.
  void reportDpsWithMac(const Value& dps, const std::string& mac, const std::optional<std::string>& dpsTime,
                        uint64_t mode, uint64_t reportType, VanyxSuccessID success, VanyxFailureError failure);
  // DPs published to a virtual device, reported as if the device had sent them: DPs of the schema only, and
  // write-only ("wr") DPs only with a null value; mode 6, report type 0, the server time.
  void reportVirtualDeviceDps(const Value& dps, VanyxSuccessID success, VanyxFailureError failure);
  // Beacon reports: the local part, then with mode 4 the cloud part.
  void reportBeaconDps(const Value& dps, const std::string& devId, const std::optional<std::string>& dpsTime,
                       uint64_t mode, uint64_t reportType, const std::string& sn, bool isGroup);
  void reportBeaconLocalDps(const Value& dps, const std::string& devId, const std::optional<std::string>& dpsTime,
                            uint64_t mode, bool isGroup);
  // On the service's queue: filters and limit, then "vanyx.m.device.dp.report" 3.0 (a failure is filed offline);
  // `complete` (when given) then runs on the main queue.
  void reportBeaconCloudDps(const Value& dps, const std::optional<std::string>& dpsTime, uint64_t reportType,
                            const std::string& sn, std::function<void()> complete);

  // ---- parts, open for the manager and tests ----
  static std::string _correctReportDpsTime(const std::optional<std::string>& dpsTime);
  // The app's local-data filter; the DPs unchanged without one.
  std::optional<Value> filterUploadServerData(const std::string& devId, const Value& dps,
                                              const std::optional<std::string>& dpsTime);
  // The upload limit for the device id; none for DPs that are no dictionary or no device id.
  std::optional<Value> _uploadDpsFromReportDps(const Value& dps, const std::optional<std::string>& devId);
  // The DPs the schema filter, the raw restore and the upload limit leave for the cloud.
  Value dpsForCloud(const Value& dps, const VanyxSmartDeviceModel& model);
  bool hasBLECapability();
  bool isBLECapability();
  // The API and version a single call and a batch of this device use.
  struct Route {
    std::string singleApi, singleVersion, batchVersion;
    bool bleFirst = false;
  };
  Route route();

  // ---- batch state ----
  // Entries waiting for the next flush, and whether a timer or a call is under way.
  size_t waitingEntries() const;
  bool hasReportTimer() const;
  bool isBatchInFlight() const;
  // Main queue only. A life-cycle event (background, termination): the entries not yet sent, as one pending
  // batch per owner for the manager to keep.
  std::vector<VanyxBLEDPDataCache::PendingBatch> waitingBatches();
  // Main queue only. Sign-out: the entries not yet sent leave the batch, as one batch per owner for the
  // manager to file offline; `failures` gets their callers' failure blocks, to be told `signedOutError`.
  std::vector<VanyxBLEDPDataCache::PendingBatch> takeWaitingBatches(std::vector<VanyxFailureError>& failures);
  static VanyxError signedOutError();
  // Ends the timer and forgets the batch (tests).
  void resetForTesting();

 private:
  explicit VanyxBLEReportService(std::string devId);

  struct BatchEntry {
    Value entry;  // {"dpsTime", "dps"}
    VanyxBLELocalOwner owner;
    VanyxSuccessID success;
    VanyxFailureError failure;
  };
  // The cloud stage: app filter, schema filter, raw restore, limit, then the send; `complete` afterwards.
  void reportCloudStage(const Value& dps, const std::string& devId, const std::string& dpsTime, uint64_t reportType,
                        std::function<void()> complete, VanyxSuccessID success, VanyxFailureError failure);
  void reportToServer(const Value& dps, const std::string& dpsTime, uint64_t reportType, VanyxSuccessID success,
                      VanyxFailureError failure);
  void reportBeaconToServer(const Value& dps, const std::optional<std::string>& dpsTime, uint64_t reportType,
                            const std::string& sn);
  // Main queue only.
  void addToBatch(BatchEntry entry, const Route& route);
  void armTimer();
  void flush();
  void batchAnswered(const std::vector<BatchEntry>& sent, const std::string& batchId, int offlineType,
                     const VanyxBLELocalOwner& owner, const std::optional<Value>& result,
                     const std::optional<VanyxError>& error);
  std::string newBatchId();
  std::vector<VanyxBLEDPDataCache::PendingBatch> batchesOf(const std::vector<BatchEntry>& entries,
                                                           const std::string& batchId);

  std::string devId_;
  std::shared_ptr<DispatchQueue> internalQueue_;

  mutable std::mutex lock_;  // guards everything below
  std::shared_ptr<VanyxSmartDevice> device_;
  std::vector<BatchEntry> batchDpsArray_;
  std::string batchId_;  // the pending-document id of the entries collected now
  Route batchRoute_;     // the route of the report that armed the timer
  std::shared_ptr<VanyxBLEGCDTimer> reportTimer_;
  bool inFlight_ = false;
  uint64_t batchSeq_ = 0;
};

}  // namespace vanyx
