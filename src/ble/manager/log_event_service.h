// The analytics records of BLE pairings, connections and firmware updates (VanyxBLELogEventService), of
// compatibility checks (VanyxBLECompatEventService), and the failed-command event of the BLE pipeline
// (VanyxBLECoreEventUtil).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLELogEventService {
 public:
  double freeDate = 0;
  std::string event;
  std::string uuid;
  std::string pid;
  std::string category;
  std::string subCategory;
  std::string thirdCategory;
  std::string type;
  std::string pairID;
  bool bleV2Crpt = false;
  std::string step;
  std::string errorMsg;
  bool isSuccess = true;
  // Firmware records only (posted when set): the image length in decimal and the image version.
  std::string otaSize;
  std::string otaVersion;

  // None: no change. Otherwise the record fails with the error's failure reason, its step named by the code
  // (105 "ble_pair", 136 "ble_pair_timeout", 104 "ble_get_devinfo", 135 "ble_get_devinfo_timeout", any
  // other "ble_timeout").
  void updateLogEventWithError(const std::optional<VanyxError>& error);
  // The record's attributes as posted.
  Value attributes() const;
  // Posts the record under its event id.
  void logEvent() const;
};

class VanyxBLECompatEventService {
 public:
  std::string event, type, errorCode, errorMsg, devId, pid, uuid, category, subCategory, thirdCategory;
  bool isSuccess = false;

  // No effect without an event. Otherwise posts "type", the non-empty identity fields, "result" and the
  // non-empty error fields, then resets every text field.
  void logEvent();
};

class VanyxBLECoreEventUtil {
 public:
  // Pipeline 4 is BLE.
  static void failedEventWithPipelineType(uint64_t pipelineType, double pv, const VanyxError& error,
                                          const Value& extendInfo);
};

}  // namespace vanyx
