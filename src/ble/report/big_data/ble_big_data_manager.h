// VanyxBLEBigDataManager: the transfer of one device's stored records. It asks the device for a data set's
// summary, fetches the blocks not yet in the block cache package by package, checks each block's CRC-16 and
// the whole set's CRC-32, hands the data to the report manager (or to the caller, raw) and tells the device
// to delete it. Reads come from the app or from the device's own sync request. All state lives on the main
// queue; answers, packages and the 10 s time-out meet there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ble/report/big_data/ble_big_data_blocks.h"
#include "ble/report/big_data/ble_big_data_frames.h"
#include "ble/report/big_data/ble_big_data_report_manager.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/blocks.h"
#include "foundation/delayed_calls.h"
#include "foundation/value.h"

namespace vanyx {

// Config types of the exchange.
inline constexpr uint64_t kVanyxBLEBigDataSummaryType = 7;
inline constexpr uint64_t kVanyxBLEBigDataBlockType = 8;
inline constexpr uint64_t kVanyxBLEBigDataPackageType = 9;
inline constexpr uint64_t kVanyxBLEBigDataDeleteType = 10;
inline constexpr uint64_t kVanyxBLEBigDataSyncType = 11;
// BLE error codes of a failed read, and of a device that refuses the read.
inline constexpr int32_t kVanyxBLEBigDataFailedCode = 208;
inline constexpr int32_t kVanyxBLEBigDataRefusedCode = 146;
// How long the device may stay silent at any step.
inline constexpr double kVanyxBLEBigDataTimeout = 10;
// The session's own bound on a command: past the transfer's time-out, so the transfer always ends first;
// the session then drops the command instead of keeping it queued for an answer that a later request's
// answer would be taken for.
inline constexpr double kVanyxBLEBigDataCommandBound = kVanyxBLEBigDataTimeout + 1;
// A progress value equal to the last one is reported again after this long.
inline constexpr double kVanyxBLEBigDataProgressRepeat = 10;
inline constexpr int32_t kVanyxBLEBigDataRawFlag = 1;
inline constexpr int32_t kVanyxBLEBigDataRefusedFlag = 2;

class VanyxBLEBigDataManager : public std::enable_shared_from_this<VanyxBLEBigDataManager> {
 public:
  explicit VanyxBLEBigDataManager(std::string uuid);
  static std::shared_ptr<VanyxBLEBigDataManager> initWithDeviceUUID(const std::string& uuid);

  // Starts ("command" "start") or joins a read of the data set of type params["type"], or asks a running
  // one to stop at its next block boundary (any other command). Exactly one of success and failure runs, on
  // the main queue: success with none, or {"big_data": bytes} for a raw data set the app asked for; failure
  // with 208, 146 or the session's error. A call whose blocks a later call replaces while the read runs
  // fails with 208 at once; a stop while nothing runs fails with 208.
  void readDataWithBigDataParams(const Value& params, VanyxBLEBigDataProgress progress,
                                 VanyxBLEBigDataRecordsBlock receivedDps, VanyxSmartBatchProgress uploadProgress,
                                 VanyxSuccessID success, VanyxFailureError failure);
  void readDataWithBigDataParams(const Value& params, VanyxBLEBigDataProgress progress, VanyxSuccessID success,
                                 VanyxFailureError failure);
  void readDataWithBigDataParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);

  // A package (9) or a sync request (11) of the device; other types and empty data are ignored.
  void receiveDataFromDevice(const Bytes& data, uint64_t commadType);
  void receiveDataFromDevice(const Bytes& data) { receiveDataFromDevice(data, kVanyxBLEBigDataPackageType); }

  // Tells the device to delete the last summarised data set: 208 while a read runs, before any summary, or
  // for another uuid. Blocks run on the main queue.
  void delBigData(const std::string& uuid, VanyxSuccessHandler success, VanyxFailureError failure);

  const std::string& uuid() const { return uuid_; }

  // For tests and the race suite (main queue only).
  bool isHandling() const { return isHandling_; }
  bool isDeviceInitiativing() const { return isDeviceInitiativing_; }

 private:
  // Main queue from here on.
  void read(const Value& params, VanyxBLEBigDataProgress progress, VanyxBLEBigDataRecordsBlock receivedDps,
            VanyxSmartBatchProgress uploadProgress, VanyxSuccessID success, VanyxFailureError failure);
  void readBigDataSummaryWithType(int32_t type);
  void onSummary(const Bytes& answer);
  void readBlockDataSumaryWithType(int32_t type, int64_t blockIndex);
  void onBlock(const Bytes& answer);
  void onPackage(const Bytes& data);
  void storeCurrentBlock();
  void finishWithCachedData();
  bool needAnalysis(const Bytes& data);
  void analysisBigData(const Bytes& data);
  void dealBigDataSync(const Bytes& data);
  void calcProgress(const VanyxBLEBigDataPackageModel& package);
  void delBigDataWithType(int32_t type, VanyxSuccessHandler success, VanyxFailureError failure);

  // The transfer's end: exactly once per transfer.
  void succeed(const Value& result);
  void fail(const VanyxError& error);
  void failWithCode(int32_t code);
  void resetTimer();
  void resetRequestTimer();
  void cancelTimerHandle();
  void timeout();
  void stateReset();
  void clearCallerBlocks();
  bool isCurrent(uint64_t transfer) const { return transfer == transfer_ && isHandling_; }
  std::shared_ptr<VanyxBLEBigDataReportManager> reportManager();

  const std::string uuid_;
  VanyxBLEDevicePtr deviceInfo_;
  Value paramsDict_ = Value::object();
  bool isHandling_ = false;
  bool isDeviceInitiativing_ = false;
  bool bCancelReport_ = false;
  std::optional<VanyxBLEBigDataRequestSyncModel> requestSyncModel_;
  std::optional<VanyxBLEBigDataSummaryModel> sumaryModel_;
  std::optional<VanyxBLEBigDataBlockModel> currentBlockModel_;
  int32_t lastProgress_ = 0;
  double lastTime_ = 0;
  VanyxSuccessID infoSuccess_;
  VanyxFailureError infoFailure_;
  VanyxBLEBigDataProgress progressBlock_;
  VanyxSmartBatchProgress uploadClouldProgressBlock_;
  VanyxBLEBigDataRecordsBlock receivedDpsBlock_;
  std::shared_ptr<VanyxBLEBigDataReportManager> reportManager_;
  // Numbers each transfer, so that an upload result of one that ended finds itself out of date.
  uint64_t transfer_ = 0;
  // The answer the read waits for. The session hands a device's answer to its oldest command of that type,
  // which may be one a read before this sent and never heard back on: an answer counts when it is the kind
  // (and block) awaited, whichever command carried it; a failure only when it is the awaited command's.
  enum class Await { none, summary, block };
  Await awaiting_ = Await::none;
  int64_t awaitingBlock_ = 0;
  uint64_t awaitSeq_ = 0;
  DelayedCalls timer_;
};

}  // namespace vanyx
