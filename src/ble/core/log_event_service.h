// The analytics records of BLE pairings, connections and firmware updates (VanyxBLELogEventService), of
// compatibility checks (VanyxBLECompatEventService), and the DP send events of the BLE pipeline
// (VanyxBLECoreEventUtil). A record is filled while its owner's operation runs, posted once and emptied for
// the next; it has no lock of its own (its owner fills and posts it in sequence).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLELogEventService {
 public:
  bool isSuccess = true;
  // When the logged operation began, seconds since 1970; 0 while it has not (nothing is posted then).
  double freeDate = 0;
  std::string event;
  std::string type;
  std::string step;
  std::string pid;
  std::string uuid;
  std::string errorMsg;
  std::string pairID;  // kept across resets
  std::string category;
  std::string subCategory;
  std::string thirdCategory;
  // Firmware records: the image length in decimal and the image version.
  std::string firmwareSize;
  std::string firmwareVersion;
  int64_t bleV2Crpt = 0;  // non-zero when the V2 secure channel was used

  // None: no change. Otherwise the record fails with the error's failure reason, its step named by the code
  // (104 "ble_get_devinfo", 105 "ble_pair", 135 "ble_get_devinfo_timeout", 136 "ble_pair_timeout", any
  // other "ble_timeout").
  void updateLogEventWithError(const std::optional<VanyxError>& error);
  // The attributes that logEvent() would post, or none: no begin date, or a success with a failed step (an
  // inconsistent record).
  std::optional<Value> eventAttributes() const;
  // Posts the record under its event id (no effect without a begin date) and resets it. An inconsistent
  // record is reset without an event.
  void logEvent();
  // Empties the record for the next operation; the outcome, the pairing id and the secure-channel flag stay.
  void resetEventParam();
};

class VanyxBLECompatEventService {
 public:
  bool isSuccess = false;
  std::string event, devId, pid, uuid, category, subCategory, thirdCategory, type, errorCode, errorMsg;

  // No effect while the event id is empty. Otherwise posts "type", the non-empty identity fields, "result"
  // and the non-empty error fields, then resets the record.
  void logEvent();
  // Every text field becomes empty; the outcome stays.
  void resetEventParam();
};

class VanyxBLECoreEventUtil {
 public:
  // {"pipelineType"}, at most 30 gathered (pipeline 4 is BLE).
  static void successEventWithPipelineType(uint64_t pipelineType);
  // {"pipelineType", "pv", "t", "errDes", "errCode", "extend"}, at most 30 gathered.
  static void failedEventWithPipelineType(uint64_t pipelineType, double pv, const VanyxError& error,
                                          const Value& extendInfo);
};

}  // namespace vanyx
