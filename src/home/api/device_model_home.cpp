#include "home/api/device_model_home.h"

#include <map>
#include <mutex>

#include "foundation/never_destroyed.h"
#include "device/device_service.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/value_convert.h"
#include "home/build/home_service.h"
#include "home/cache/home_cache_service.h"

namespace vanyx {

namespace {

Value metaValue(const VanyxSmartDeviceModel& model, const char* key) {
  Value meta = model.meta();
  if (!meta.is_object()) return Value();
  auto it = meta.find(key);
  return it == meta.end() ? Value() : *it;
}

struct RecordServices {
  std::mutex mutex;
  std::map<const VanyxSmartDeviceModel*, std::pair<std::weak_ptr<VanyxSmartDeviceModel>, std::shared_ptr<VanyxHomeService>>>
      services;
};

RecordServices& recordServices() {
  static NeverDestroyed<RecordServices> instance;
  return *instance;
}

}  // namespace

std::shared_ptr<VanyxSmartDeviceModel> vanyxsdk_deviceModelWithDeviceID(const std::string& devId) {
  if (devId.empty()) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
}

bool vanyxsdk_isGateway(const VanyxSmartDeviceModel& model) {
  const uint64_t type = model.deviceType();
  return type == 4 || type == 7 || type == 9 || type == 11;
}

bool vanyxsdk_isHasBLECapability(const VanyxSmartDeviceModel& model) { return model.capabilityIsSupport(10); }
bool vanyxsdk_isHasVanyxMeshCapbility(const VanyxSmartDeviceModel& model) { return model.capabilityIsSupport(11); }
bool vanyxsdk_isHasSigmeshCapability(const VanyxSmartDeviceModel& model) { return model.capabilityIsSupport(15); }
bool vanyxsdk_isHasBeaconCapbility(const VanyxSmartDeviceModel& model) { return model.capabilityIsSupport(21); }

bool vanyxsdk_ishasBluetoothCapability(const VanyxSmartDeviceModel& model) {
  return vanyxsdk_isHasBLECapability(model) || vanyxsdk_isHasSigmeshCapability(model) ||
         vanyxsdk_isHasVanyxMeshCapbility(model) || vanyxsdk_isHasBeaconCapbility(model);
}

bool vanyxsdk_isExtModuleActive(const VanyxSmartDeviceModel& model) {
  return vanyxsdk_toInt(metaValue(model, "ext_module_in")) == 1;
}

bool vanyxsdk_isBluetoothExt(const VanyxSmartDeviceModel& model) {
  return vanyxsdk_ishasBluetoothCapability(model) && vanyxsdk_isExtModuleActive(model);
}

bool vanyxsdk_isAssociateWithBluetooth(const VanyxSmartDeviceModel& model) {
  if (vanyxsdk_isBluetoothExt(model)) return true;
  return vanyxsdk_ishasBluetoothCapability(model) && !vanyxsdk_isGateway(model);
}

bool vanyxsdk_isLocalDevice(const VanyxSmartDeviceModel& model) {
  return vanyxsdk_toBool(metaValue(model, "isSupportDirectlyDevice"));
}

std::string vanyxsdk_ssidName(const VanyxSmartDeviceModel& model) {
  return vanyxsdk_toString(metaValue(model, "hotspotName"));
}

void vanyxsdk_addToHome(const std::shared_ptr<VanyxSmartDeviceModel>& model, int64_t homeId) {
  VanyxHomeCacheService::sharedInstance().addDeviceModel(model, homeId);
}

std::shared_ptr<VanyxHomeService> vanyxsdk_homeServiceOfDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model) return nullptr;
  auto& r = recordServices();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.services, [](const auto& entry) { return entry.second.first.expired(); });
  auto& slot = r.services[model.get()];
  if (!slot.second) slot = {model, std::make_shared<VanyxHomeService>()};
  return slot.second;
}

void vanyxsdk_updateLocalDeviceConfigWithDevId(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                               const std::string& devId, VanyxSuccessDict success,
                                               VanyxFailureError failure) {
  auto service = vanyxsdk_homeServiceOfDevice(model);
  if (!service) {
    if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "no device record"));
    return;
  }
  service->getLocalDeviceConfigWithDevId(devId, std::move(success), std::move(failure));
}

void vanyxsdk_syncDeviceInfoWithDevId(const std::string& devId, int64_t homeId, const Value& userInfo,
                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  auto service = std::make_shared<VanyxDeviceService>();
  service->updateGatewayDataFromCloud(
      devId, userInfo.is_object() ? userInfo : Value::object(),
      [service, homeId, success](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
        if (!model) {
          if (success) success();
          return;
        }
        // Callers read the record back as soon as they hear of the success: tell them once it is stored.
        VanyxHomeCacheService::sharedInstance().addDeviceModel(model, homeId, [success] {
          if (success) mainQueue()->async(success);
        });
      },
      [service, failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

}  // namespace vanyx
