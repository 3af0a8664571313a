// The BLE manager's stored-record operations: read a device's data set (its records reach the app and the
// cloud), stop a read, and delete the data set on the device. Devices are named by device id; one without a
// device record fails with 208 on the main queue. Success and failure run on the main queue, exactly once.
#pragma once

#include <string>
#include <string_view>

#include "ble/report/big_data/ble_big_data_blocks.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartBLEManager;

inline constexpr std::string_view kVanyxBLEBigDataDomain = "VanyxBLEBigDataDomain";
inline constexpr int64_t kVanyxBLEBigDataDeleteTimeoutCode = -1;
inline constexpr std::string_view kVanyxBLEBigDataDeleteTimeoutText = "Delete BIG Data Time out!";
// The app's delete waits this long for the device.
inline constexpr double kVanyxBLEBigDataDeleteTimeout = 10;

// params: {"type": the data set's type, "command": "start" to read, anything else to stop a read}.
void postBleBigDataChannel(VanyxSmartBLEManager& manager, const std::string& devId, const Value& params,
                           VanyxSuccessID success, VanyxFailureError failure);
void postBleBigDataChannel(VanyxSmartBLEManager& manager, const std::string& devId, const Value& params,
                           VanyxBLEBigDataProgress progress, VanyxSuccessID success, VanyxFailureError failure);
void postBleBigDataChannel(VanyxSmartBLEManager& manager, const std::string& devId, const Value& params,
                           VanyxBLEBigDataProgress progress, VanyxBLEBigDataRecordsBlock receivedDps,
                           VanyxSmartBatchProgress uploadProgress, VanyxSuccessID success, VanyxFailureError failure);
// Deletes the last summarised data set; fails with "VanyxBLEBigDataDomain" -1 when the device does not
// answer within 10 s (a later answer is dropped).
void deleteBleBigDataChannel(VanyxSmartBLEManager& manager, const std::string& devId, VanyxSuccessHandler success,
                             VanyxFailureError failure);

// The largest data set, in bytes, that a read fetches (default 1 MiB): a summary, block or package claiming
// more fails the read with 208.
void setBleBigDataMaximumLength(VanyxSmartBLEManager& manager, int64_t bytes);
int64_t bleBigDataMaximumLength(VanyxSmartBLEManager& manager);

}  // namespace vanyx
