// VanyxBLEBigDataReportManager: turns a device's fetched data set into history records, checks their data
// points against the device's schema, hands the records to the app and uploads them in groups of 100, one
// cloud call per group, one after the other; the app can take the upload over through the BLE manager's
// local-data delegate. Also keeps groups waiting for upload in the sealed document "ble/bigData" of the user
// who owned them, and removes them only once uploaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ble/manager/ble_local_encryption.h"
#include "ble/report/big_data/ble_big_data_blocks.h"
#include "ble/report/smart_batch_request.h"
#include "ble/core/device_info_protocol.h"
#include "device_model/records/schema_model.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEBigDataDocument = "ble/bigData";
inline constexpr std::string_view kVanyxBLEBigDataUploadVersion = "1.0";
inline constexpr size_t kVanyxBLEBigDataGroupSize = 100;
// The records were parsed but an upload failed (BLE error code).
inline constexpr int32_t kVanyxBLEBigDataUploadFailedCode = 6;
// Leading zero bytes looked at before a data set counts as holding no record.
inline constexpr size_t kVanyxBLEBigDataLeadingZeroLimit = 15;

class VanyxBLEBigDataReportManager {
 public:
  explicit VanyxBLEBigDataReportManager(VanyxBLEDevicePtr device);

  // Parses `data` and reports its records: the records block first (with every record), then the upload.
  // Exactly one of success and failure runs (failure: BLE code 6 when a group's call failed or got no
  // answer; later groups are then not sent). They run on the batch's worker, or at once when nothing is
  // sent. The upload-progress block runs as the groups go out.
  void reportDpsData(const Bytes& data, VanyxSuccessHandler success, VanyxFailureError failure);
  void reportDpsData(const Bytes& data, VanyxSmartBatchProgress progress, VanyxBLEBigDataRecordsBlock receivedDps,
                     VanyxSuccessHandler success, VanyxFailureError failure);

  // The record dictionaries of a data set, data points filtered by the schema.
  Value analysisCacheData(const Bytes& data) const;
  // The same with the session's schema and the device record's id and schema given.
  static Value analysisCacheData(const Bytes& data, const std::shared_ptr<const VanyxBLESchemaDict>& schemaDict,
                                 const std::string& devId, const VanyxSmartSchemaModelList& schemaArray);
  // The data from its first non-zero byte among the first 15; none when there is none.
  static std::optional<Bytes> cutCrc32Data(const Bytes& data);

  // ---- groups waiting for upload ----
  // Appends the post data's "batchDps" under its "devId" in the owner's document.
  static void saveOfflineData(const Value& postData, const VanyxBLELocalOwner& owner);
  void saveOfflineData(const Value& postData) const;
  // Uploads the signed-in user's waiting records of this device in groups of 100; each group leaves the
  // document once its call succeeded. `done` (optional) runs once the run ended.
  void uploadOffileData(std::function<void()> done = nullptr) const;
  // One call for the post data; on failure the group waits in the document.
  void updateHistoryData(const Value& postData) const;

  VanyxBLEDevicePtr deviceInfo() const { return device_; }

 private:
  void createDpsGroup(const Value& records, const VanyxSmartBatchProgress& progress,
                      const VanyxBLEBigDataRecordsBlock& receivedDps, VanyxSuccessHandler success,
                      VanyxFailureError failure) const;

  const VanyxBLEDevicePtr device_;
};

}  // namespace vanyx
