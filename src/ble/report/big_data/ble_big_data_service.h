// VanyxBLEBigDataService: one stored-record transfer manager per device uuid, made on the first read or the
// first big-data frame of the device, and the entry of the device's package and sync-request frames.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ble/report/big_data/ble_big_data_manager.h"
#include "foundation/notification_center.h"

namespace vanyx {

class VanyxBLEBigDataService {
 public:
  static VanyxBLEBigDataService& sharedInstance();
  VanyxBLEBigDataService() = default;

  // The read of the uuid's manager (see VanyxBLEBigDataManager); the shorter forms pass no block for what
  // they lack.
  void readDataInfoWithUUID(const std::string& uuid, const Value& params, VanyxSuccessID success,
                            VanyxFailureError failure);
  void readDataInfoWithUUID(const std::string& uuid, const Value& params, VanyxBLEBigDataProgress progress,
                            VanyxSuccessID success, VanyxFailureError failure);
  void readDataInfoWithUUID(const std::string& uuid, const Value& params, VanyxBLEBigDataProgress progress,
                            VanyxBLEBigDataRecordsBlock receivedDps, VanyxSmartBatchProgress uploadProgress,
                            VanyxSuccessID success, VanyxFailureError failure);
  // {"uuid", "data" (bytes), "type" (config type)}: handed to the manager of the device the uuid (or mac)
  // names in the current home; anything else is ignored.
  void receiveBigData(const Value& object);
  void receiveBigDataNotification(const Notification& notification) { receiveBigData(notification.object); }
  // The delete of the uuid's manager; 208 when there is none.
  void delBigData(const std::string& uuid, VanyxSuccessHandler success, VanyxFailureError failure);

  // The uuid's manager, made when missing (`make`), else none.
  std::shared_ptr<VanyxBLEBigDataManager> managerFor(const std::string& uuid, bool make);
  // Forgets every manager (tests).
  void resetForTesting();

 private:
  std::mutex mutex_;  // guards the table
  std::map<std::string, std::shared_ptr<VanyxBLEBigDataManager>> bigDataManagerDict_;
};

// Points the BLE manager's big-data hook at the service (called once by the BLE module's start-up).
void vanyxsdk_registerBleBigData();

}  // namespace vanyx
