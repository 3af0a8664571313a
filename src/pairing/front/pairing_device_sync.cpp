/*
 * Wraps device-service calls for pairing and delays their success blocks until earlier
 * device-cache writes have run. Each call makes its own service object, which the callbacks hold
 * by shared pointer so that it outlives the method.
 */
#include "pairing/front/pairing_device_sync.h"

#include "device/device_service.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/value_convert.h"

namespace vanyx {

// The task goes through the cache's queue first and then hops to the main queue. This relies on
// that queue running its blocks in order; without a queue the task goes straight to the main
// queue.
void VanyxPairingDeviceSync::afterDeviceCacheWrites(Task task) {
  auto queue = VanyxCoreCacheService::sharedInstance().serialQueue();
  if (!queue) {
    mainQueue()->async(std::move(task));
    return;
  }
  queue->async([task = std::move(task)]() mutable { mainQueue()->async(std::move(task)); });
}

void VanyxPairingDeviceSync::syncDeviceInfoWithDevId(const std::string& devId, const Value& userInfo,
                                                     ModelSuccess success, VanyxFailureError failure) {
  int64_t gid = userInfo.is_object() ? vanyxsdk_toInt(userInfo.value("gid", Value())) : 0;
  // A missing, zero or negative "gid" falls back to the cached home. With "gid" 0 and a cached
  // home of 42, the query asks for 42, and a returned record whose home is 0 is given 42.
  if (gid < 1) {
    auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    gid = cached && cached->homeId() >= 1 ? cached->homeId() : 0;
  }
  Value query = userInfo.is_object() ? userInfo : Value::object();
  if (gid >= 1) query["gid"] = gid;
  auto service = std::make_shared<VanyxDeviceService>();
  service->updateGatewayDataFromCloud(
      devId, query,
      [service, gid, success](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
        // The home is set before the model is added, so the cache receives it complete. The add
        // must also come before afterDeviceCacheWrites, which waits only for writes already
        // queued. A null model is not stored but still reaches success.
        if (model && model->homeId() == 0 && gid >= 1) model->setHomeId(gid);
        if (model) VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
        afterDeviceCacheWrites([model, success] {
          if (success) success(model);
        });
      },
      [service, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void VanyxPairingDeviceSync::syncSubDeviceInfoWithGatewayId(const std::string& gwId, const std::string& devId,
                                                            ModelSuccess success, VanyxFailureError failure) {
  auto service = std::make_shared<VanyxDeviceService>();
  service->getGatewaySubDeviceInfoWithGwId(
      gwId, devId,
      [service, success](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
        afterDeviceCacheWrites([model, success] {
          if (success) success(model);
        });
      },
      [service, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

void VanyxPairingDeviceSync::getSubDeviceListFromCloud(const std::string& gwId) {
  auto service = std::make_shared<VanyxDeviceService>();
  // The empty callbacks exist to hold the service while the request is pending; a failure is
  // dropped silently.
  service->getGatewaySubDeviceListWithGwId(gwId, [service](const auto&) {}, [service](const VanyxError&) {});
}

void VanyxPairingDeviceSync::syncLocationToDevice(const std::string& devId) {
  auto service = std::make_shared<VanyxDeviceService>();
  service->reportLocationWithDeviceId(devId, [service] {}, [service](const VanyxError&) {});
}

}  // namespace vanyx
