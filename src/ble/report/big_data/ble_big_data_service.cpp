/*
 * Routes stored-record reads, deletes and incoming frames to one transfer manager per device uuid.
 * The reads, the delete and the frame handler all go through managerFor, which guards the shared
 * table with the mutex and hands out a shared pointer, so the manager's own work runs after the
 * lock is released. Reads and frames create a missing manager, while a delete uses an existing one
 * or fails. The registration function at the end connects the BLE manager's frame hook to the
 * singleton.
 */
#include "ble/report/big_data/ble_big_data_service.h"

#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"

namespace vanyx {

VanyxBLEBigDataService& VanyxBLEBigDataService::sharedInstance() {
  static NeverDestroyed<VanyxBLEBigDataService> service;
  return service.get();
}

// Lookup and insertion happen under one lock, so two threads asking for the same new uuid get the
// same manager.
std::shared_ptr<VanyxBLEBigDataManager> VanyxBLEBigDataService::managerFor(const std::string& uuid, bool make) {
  std::lock_guard lock(mutex_);
  auto it = bigDataManagerDict_.find(uuid);
  if (it != bigDataManagerDict_.end()) return it->second;
  if (!make) return nullptr;
  // The manager is built while the mutex is held. The mutex is not recursive, so that construction
  // must not call back into managerFor.
  return bigDataManagerDict_.emplace(uuid, VanyxBLEBigDataManager::initWithDeviceUUID(uuid)).first->second;
}

void VanyxBLEBigDataService::readDataInfoWithUUID(const std::string& uuid, const Value& params,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  readDataInfoWithUUID(uuid, params, nullptr, nullptr, nullptr, std::move(success), std::move(failure));
}

void VanyxBLEBigDataService::readDataInfoWithUUID(const std::string& uuid, const Value& params,
                                                  VanyxBLEBigDataProgress progress, VanyxSuccessID success,
                                                  VanyxFailureError failure) {
  readDataInfoWithUUID(uuid, params, std::move(progress), nullptr, nullptr, std::move(success), std::move(failure));
}

void VanyxBLEBigDataService::readDataInfoWithUUID(const std::string& uuid, const Value& params,
                                                  VanyxBLEBigDataProgress progress,
                                                  VanyxBLEBigDataRecordsBlock receivedDps,
                                                  VanyxSmartBatchProgress uploadProgress, VanyxSuccessID success,
                                                  VanyxFailureError failure) {
  // The command in params is not looked at here, so a stop request for a uuid without a manager
  // also creates one.
  managerFor(uuid, true)->readDataWithBigDataParams(params, std::move(progress), std::move(receivedDps),
                                                    std::move(uploadProgress), std::move(success), std::move(failure));
}

void VanyxBLEBigDataService::receiveBigData(const Value& object) {
  if (!object.is_object()) return;
  auto uuid = object.find("uuid");
  auto data = object.find("data");
  auto type = object.find("type");
  // Presence is tested before each type check because an end iterator must not be dereferenced.
  // "type" only has to exist, as it is converted to a number below.
  if (uuid == object.end() || !uuid->is_string() || data == object.end() || !data->is_binary() ||
      type == object.end()) {
    return;
  }
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid->get<std::string>());
  if (!model || model->uuid().empty()) return;
  const auto& bytes = data->get_binary();
  // The key is the uuid of the device record, not the text in the frame. A frame that names the
  // device by its mac therefore reaches the same manager as a read by uuid.
  managerFor(model->uuid(), true)
      ->receiveDataFromDevice(Bytes(bytes.begin(), bytes.end()), static_cast<uint64_t>(vanyxsdk_toInt(*type)));
}

void VanyxBLEBigDataService::delBigData(const std::string& uuid, VanyxSuccessHandler success,
                                        VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "VanyxBLEBigData start delete big data");
  // Passing false keeps a delete from adding a manager to the table for a device that had neither
  // a read nor a frame.
  if (auto manager = managerFor(uuid, false)) {
    manager->delBigData(uuid, std::move(success), std::move(failure));
    return;
  }
  if (failure) {
    vanyxsdk_dispatch_async_on_main_thread(
        [failure] { failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEBigDataFailedCode)); });
  }
}

void VanyxBLEBigDataService::resetForTesting() {
  std::lock_guard lock(mutex_);
  // This drops only the table's references, so a manager still held elsewhere lives on until its
  // last holder lets go.
  bigDataManagerDict_.clear();
}

void vanyxsdk_registerBleBigData() {
  VanyxSmartBLEManagerServiceHooks hooks;
  hooks.receiveBigData = [](const Value& object) { VanyxBLEBigDataService::sharedInstance().receiveBigData(object); };
  vanyxInstallSmartBLEManagerServiceHooks(hooks);
}

}  // namespace vanyx
