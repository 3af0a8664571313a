/*
 * Handles the accessories that a main BLE device reports. A report is parsed and kept, then split
 * three ways: offline records update the online status, online ones also get a data point query
 * and a version upload, and records not yet activated go through a set-net request that ends in
 * the same steps on success. Queries go through one serial queue, since they share the main
 * device's connection. Blocks hold the service and device weakly, and the mutex guards only the
 * kept report.
 */
#include "ble/wifi_pairing/sub_devices/fitting_service.h"

#include "ble/core/config_protocol.h"
#include "ble/wifi_pairing/sub_devices/set_net_request_manager.h"
#include "ble/wifi_pairing/sub_devices/sub_device_serial_runner.h"
#include "cloud_api/smart_request.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr int64_t kFittingSecTypeAccessory = 1;
constexpr int64_t kFittingSecTypeMain = 0;
// The set-net failure for which the accessory named in the error is also removed from the cloud.
constexpr int64_t kFittingNodeIdErrorCode = 161;

// The outcome travels as the text "1" or "0", not as a boolean, so observers must compare strings.
void fittingPostSetNet(bool success, const std::string& mainDevId) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      kVanyxBleFittingSetNetNotify, Value{{"success", success ? "1" : "0"}, {"mainDeviceId", mainDevId}});
}

}  // namespace

// The service must be owned by a shared pointer: without one weak_from_this is empty, and each
// queued query would end without being sent.
std::shared_ptr<VanyxBLEFittingService> VanyxBLEFittingService::create() {
  return std::shared_ptr<VanyxBLEFittingService>(new VanyxBLEFittingService());
}

VanyxBLEFittingService::VanyxBLEFittingService()
    : request_(std::make_shared<VanyxSmartRequest>()),
      queryDpSerialQueue_(VanyxSubDeviceSerialRunner::create("com.fittingQueryDp.serialQueue", kVanyxBLEFittingDpQueryBound)) {}

std::shared_ptr<VanyxBLEFittingSourceModel> VanyxBLEFittingService::sourceModel() const {
  std::lock_guard lock(mutex_);
  return sourceModel_;
}

size_t VanyxBLEFittingService::pendingDpQueries() const { return queryDpSerialQueue_->pending(); }

void VanyxBLEFittingService::reportFittingInfoWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& fittingData) {
  auto model = fittingUtil_.setupFittingSourceWithBusinessData(fittingData, device);
  {
    std::lock_guard lock(mutex_);
    // Stored even when parsing gave nothing, so a report that cannot be read clears the previous
    // one. The lock ends before the calls below, which may therefore read sourceModel.
    sourceModel_ = model;
  }
  if (!model) return;
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  // Offline records come first, so an id that stands in both lists ends up online.
  for (const auto& record : model->activedOfflineDeviceIdArray) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- offline Devid:{}", record.devId);
    online.updateBLEOnlineStatusWithDevId(record.devId, false);
  }
  for (const auto& record : model->activedOnlineDeviceIdArray) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- online devid:{}", record.devId);
    online.updateBLEOnlineStatusWithDevId(record.devId, true);
    queryFittingDpsWithDeviceInfo(device, record.short_id);
    updateFittingVersion(record);
  }
  // These records go last; their online status is set only when the set-net request succeeds.
  for (const auto& record : model->unActiveDeviceIdArray) startSetNet(device, *model, record);
}

void VanyxBLEFittingService::startSetNet(const VanyxBLEDevicePtr& device, const VanyxBLEFittingSourceModel& report,
                                         const VanyxBLEFittingSourceDeviceInfo& record) {
  auto request = std::make_shared<VanyxBLESetNetBaseRequest>();
  request->deviceInfo = device;
  request->mainDevId = device ? device->fields().devId : std::string();
  request->fittingUUID = record.uuid;
  request->productId = record.product_id;
  request->activeMode = report.attach_data;
  request->encryptedType = record.encryptedType;
  request->encryptedData = record.encryptedData;
  request->fwInfoDictArray = record.fwInfoDictArray;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- active  step 1 :{}", record.uuid);
  std::weak_ptr<VanyxBLEFittingService> weak = weak_from_this();
  // The request's own success block needs the request. A strong copy there would let the request
  // keep itself alive for as long as it holds that block.
  std::weak_ptr<VanyxBLESetNetBaseRequest> weakRequest = request;
  const std::string mainDevId = request->mainDevId;
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  // The record is copied into the block because the report it belongs to may be replaced before
  // the answer arrives; mutable allows its devId to be filled in.
  request->startSetNetSuccess(
      [weak, weakRequest, weakDevice, record = VanyxBLEFittingSourceDeviceInfo(record), mainDevId](const std::string& nodeId) mutable {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- send short id success:{}", nodeId);
        auto self = weak.lock();
        auto request = weakRequest.lock();
        // The request's devId is taken at the time of success. If the request is gone, the id from
        // the report stays.
        if (request) record.devId = request->devId;
        VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(record.devId, true);
        // Without the service the query and the version upload are dropped, but the online status
        // and the notification still go out.
        if (self) {
          if (auto device = weakDevice.lock()) self->queryFittingDpsWithDeviceInfo(device, nodeId);
          self->updateFittingVersion(record);
        }
        // Tells that set-net succeeded, not that the data points have arrived: their query has
        // only been queued by now.
        fittingPostSetNet(true, mainDevId);
      },
      [weak, mainDevId](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- send short id failure:{} {}", error.code,
                   error.message);
        // Only this code leads to a removal, and only when the error names a device. The failure
        // is posted in either case.
        if (error.code == kFittingNodeIdErrorCode && error.userInfo.is_object()) {
          const std::string devId = vanyxsdk_toString(error.userInfo.value("deviceId", Value()));
          auto self = weak.lock();
          if (self && !devId.empty()) self->removeDevice(devId, false);
        }
        fittingPostSetNet(false, mainDevId);
      });
}

void VanyxBLEFittingService::queryFittingDpsWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                           const std::string& fittingNodeId) {
  std::weak_ptr<VanyxBLEFittingService> weak = weak_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  // The job must call done on each way out, since that is how the runner learns that it has ended.
  // A failed query therefore also calls done and is not repeated.
  queryDpSerialQueue_->add([weak, weakDevice, fittingNodeId](VanyxSubDeviceSerialRunner::Done done) {
    auto self = weak.lock();
    auto device = weakDevice.lock();
    if (!self || !device) {
      done();
      return;
    }
    // Picks the overload that sends at once; the shorter form would only queue another job.
    self->queryFittingDpsWithDeviceInfo(
        device, kFittingSecTypeAccessory, fittingNodeId,
        [done](const Bytes& reply) {
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- fitting -- query dp success with Data:{}",
                     vanyxsdk_hexString(reply));
          done();
        },
        [done](const VanyxError&) { done(); }, kVanyxBLEFittingDpQueryTimeout);
  });
}

// Builds the query bytes: a leading 00, a selector, then a closing 00. The main device gives 00 00
// 00. An accessory with a 3-byte block gives 00 01 03, the block, then 00. An accessory with an
// empty node id gets no selector, which leaves 00 00.
Bytes VanyxBLEFittingService::fittingDpQueryData(int64_t secType, const std::string& fittingNodeId) {
  Bytes data{0x00};
  if (secType == kFittingSecTypeMain) {
    data.push_back(0x00);
  } else if (!fittingNodeId.empty()) {
    const Bytes block = VanyxBLEFittingHardwareModel::blockWithNodeId(vanyxsdk_dataFromHexString(fittingNodeId));
    data.push_back(0x01);
    // The length is that of the built block, not of the node id, and takes one byte.
    data.push_back(static_cast<uint8_t>(block.size()));
    data.insert(data.end(), block.begin(), block.end());
  }
  data.push_back(0x00);
  return data;
}

void VanyxBLEFittingService::queryFittingDpsWithDeviceInfo(const VanyxBLEDevicePtr& device, int64_t secType,
                                                           const std::string& fittingNodeId,
                                                           VanyxBLEDataSuccess success, VanyxFailureError failure,
                                                           double timeout) {
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    // Failure runs before this method returns, so a queued query on a device without a config
    // manager finishes at once instead of waiting for the timeout.
    if (failure) failure(VanyxError(std::string("com.ble.www"), 124, "device is not connect"));
    return;
  }
  config->publishCommandWithDeviceInfo(device, kVanyxBLESubDeviceDpQueryCommand,
                                       fittingDpQueryData(secType, fittingNodeId), timeout, std::move(success),
                                       std::move(failure));
}

Value VanyxBLEFittingService::fittingVersionPostData(const VanyxBLEFittingSourceDeviceInfo& record) {
  Value versions = Value::array();
  // Anything but an array leaves the list empty, and the post then carries the text [].
  if (record.fwInfoDictArray.is_array()) {
    for (const auto& entry : record.fwInfoDictArray) {
      if (!entry.is_object()) continue;
      // Renames the keys and fills gaps: an entry with only otaChannel 9 becomes channel 9 with an
      // empty version, and one with only softVer gets channel 0.
      versions.push_back(Value{{"channel", entry.value("otaChannel", 0)}, {"version", entry.value("softVer", "")}});
    }
  }
  // The list is sent as indented JSON text inside the post, not as a nested array.
  return Value{{"devId", record.devId}, {"versions", versions.dump(2)}};
}

void VanyxBLEFittingService::updateFittingVersion(const VanyxBLEFittingSourceDeviceInfo& record) {
  // Both blocks are empty, so the result of the upload is ignored; the next report that lists the
  // accessory as online sends its versions again.
  request_->requestWithApiName(kVanyxBLEFittingVersionsApi, fittingVersionPostData(record), "1.0", {}, {});
}

// The local cache follows the cloud: the device leaves it only after the request succeeds, and a
// failure changes nothing locally. The block captures just the id, so it does not need the service
// to be alive.
void VanyxBLEFittingService::removeDevice(const std::string& devId, bool resetFactory) {
  request_->requestWithApiName(kVanyxBLEFittingResetApi, Value{{"devId", devId}, {"resetFactory", resetFactory ? 1 : 0}},
                               "3.0",
                               [devId](const Value&) { VanyxCoreCacheService::sharedInstance().removeDeviceWithDevId(devId); },
                               {});
}

}  // namespace vanyx
