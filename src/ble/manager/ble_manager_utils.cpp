/*
 * Answers questions about BLE devices by uuid: online state, firmware update state, signal
 * strength, name and capabilities. Several queries first ask the plug-in session manager mapped to
 * the uuid and fall back to the home's device model and the status service's session when it gives
 * no answer. The device list comes from the app's delegate if there is one, else from the core
 * cache. Nothing is stored here; the state lives in the shared services, so two calls in a row may
 * see different answers.
 */
#include "ble/manager/ble_manager_utils.h"

#include <cstdlib>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/ble_active_service.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

// The plug-in session manager of a session a scan plug-in reported for the uuid, when it answers queries.
std::shared_ptr<VanyxBLEPlugInSessionQueries> plugInQueries(const std::string& uuid) {
  // Without a manager there can be no plug-in session, so this returns before sharedInstance() is
  // touched.
  if (!VanyxSmartBLEManager::exists()) return nullptr;
  auto device = VanyxSmartBLEManager::sharedInstance().deviceMapping(uuid);
  auto config = device ? device->configManager() : nullptr;
  // The cast gives null both for a missing session and for a config manager without the query
  // interface; callers then go on with their own look-up.
  return std::dynamic_pointer_cast<VanyxBLEPlugInSessionQueries>(config);
}

// Advertisement type of devices that other SDK parts keep connected outside the home's list.
constexpr uint32_t kKeptAdvertisementType = 7;

}  // namespace

// None means that there is no manager or no delegate to ask. An empty list is a real answer, and
// getCurrentHomeDevices() passes it on instead of falling back to the cache.
std::optional<std::vector<std::shared_ptr<VanyxSmartDeviceModel>>> VanyxBLEManagerUtils::appHomeDevices() {
  if (!VanyxSmartBLEManager::exists()) return std::nullopt;
  auto delegate = VanyxSmartBLEManager::sharedInstance().delegate();
  if (!delegate) return std::nullopt;
  return delegate->bleManagerDeviceListDataSource();
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxBLEManagerUtils::getCurrentHomeDevices() {
  if (auto list = appHomeDevices()) return std::move(*list);
  return VanyxCoreCacheService::sharedInstance().getAllDeviceList();
}

bool VanyxBLEManagerUtils::deviceStatueWithUUID(const std::string& uuid) {
  // A plug-in answer is final, even when it is false; the checks below run only if the plug-in has
  // none.
  if (auto queries = plugInQueries(uuid)) {
    if (auto answer = queries->deviceOnlineState(uuid)) return *answer;
  }
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
  if (!model) return false;
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  const bool flag = online.isOnline(model->devId());
  // Looked up with the model's own uuid and mac, because the argument may itself be a mac that
  // matched the model.
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
  const uint64_t state = device ? device->state() : 0;
  // With a local communication node the online flag alone decides, and no BLE session is needed.
  if (!model->localCommunicationNode().empty()) {
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[blekit] -- online fitting:{},devState:{}", flag ? 1 : 0, state);
    return flag;
  }
  if (!device) return false;
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[blekit] -- online:{},devState:{}", flag ? 1 : 0, state);
  // The flag is not enough here: flag 1 with a connected or upgrading session is online, while
  // flag 1 with any other state is offline.
  return flag && (state == VanyxBLEDeviceStateConnected || state == VanyxBLEDeviceStateUpgrading);
}

bool VanyxBLEManagerUtils::otaUpgradeStatusWithUUID(const std::string& uuid) {
  if (!deviceStatueWithUUID(uuid)) return false;
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
  // A device can be online through its plug-in without a model in the home; the uuid as given is
  // then used with an empty mac.
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model ? model->uuid() : uuid,
                                                                               model ? model->mac() : "");
  return device && device->state() == VanyxBLEDeviceStateUpgrading;
}

// 0 also stands for a device that is not in the home, so it must not be read as a measured
// strength.
int64_t VanyxBLEManagerUtils::getPeripheralRSSI(const std::string& uuid) {
  if (auto queries = plugInQueries(uuid)) {
    if (auto answer = queries->peripheralRSSI(uuid)) return *answer;
  }
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
  if (!model) return 0;
  return VanyxBLEStatusHandler::sharedInstance().getPeripheralRSSI(model->uuid(), model->mac());
}

void VanyxBLEManagerUtils::queryNameWithUUID(const std::string& uuid, const std::string& productKey,
                                             VanyxSuccessString success, VanyxFailureError failure) {
  // Both callbacks capture the service, which keeps it alive for as long as they are held; without
  // that, the last reference would go when this method returns.
  auto service = std::make_shared<VanyxBLEActiveService>();
  service->queryDeviceNameWithUUID(
      uuid, productKey,
      [service, success = std::move(success)](const Value& result) {
        // A reply without a text "name" still counts as success and hands over an empty string.
        const std::string name =
            result.is_object() && result.contains("name") && result["name"].is_string() ? result["name"].get<std::string>()
                                                                                         : std::string();
        vanyxsdk_dispatch_async_on_main_thread([success, name] {
          if (success) success(name);
        });
      },
      [service, failure = std::move(failure)](const VanyxError& error) {
        vanyxsdk_dispatch_async_on_main_thread([failure, error] {
          if (failure) failure(error);
        });
      });
}

// Sends the same query as queryNameWithUUID() but passes the whole result on without checking its
// type.
void VanyxBLEManagerUtils::queryDeviceInfoWithUUID(const std::string& uuid, const std::string& productId,
                                                   VanyxSuccessDict success, VanyxFailureError failure) {
  auto service = std::make_shared<VanyxBLEActiveService>();
  service->queryDeviceNameWithUUID(
      uuid, productId,
      [service, success = std::move(success)](const Value& result) {
        vanyxsdk_dispatch_async_on_main_thread([success, result] {
          if (success) success(result);
        });
      },
      [service, failure = std::move(failure)](const VanyxError& error) {
        vanyxsdk_dispatch_async_on_main_thread([failure, error] {
          if (failure) failure(error);
        });
      });
}

std::shared_ptr<VanyxBLEAdvModel> VanyxBLEManagerUtils::createAdvModelWithUUID(const std::string& uuid) {
  auto model = std::make_shared<VanyxBLEAdvModel>();
  model->uuid = uuid;
  model->bleType = VanyxBLETypeClassic;
  model->isActive = false;
  return model;
}

// Ends connected sessions whose device no longer counts as active. Sessions in any other state are
// left alone, including those in the middle of an upgrade.
void VanyxBLEManagerUtils::clearRemovedActiveList() {
  auto& registry = VanyxBLEStatusService::sharedInstance();
  for (const auto& [uuid, device] : registry.findAllDeviceInfo()) {
    const auto fields = device->fields();
    if (fields.state != VanyxBLEDeviceStateConnected) continue;
    if (fields.advModel && fields.advModel->bleType == kKeptAdvertisementType) continue;
    if (VanyxBLEBizTools::deviceIsActive(fields.uuid)) continue;
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "disconnect device uuid {}", fields.uuid);
    // Disconnects before the session leaves the registry. No handlers are passed, so the entry is
    // removed without waiting for the outcome.
    if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
    registry.removeDevcieInfo(device);
  }
}

void VanyxBLEManagerUtils::getBLECapabilityWithUUID(const std::string& uuid, VanyxSuccessID success,
                                                    VanyxFailureError failure) {
  if (auto queries = plugInQueries(uuid)) {
    // True means that the plug-in has taken over answering. The handlers are passed as copies and
    // not moved, because the failure block is still needed below when it returns false.
    if (queries->getBLECapabilityWithUUID(uuid, success, failure)) return;
  }
  // Without a session that answers, the caller still hears back.
  vanyxsdk_dispatch_async_on_main_thread([failure] {
    if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorDeviceNotConnect, "device is not connect"));
  });
}

// True only if the device's config prefers the gateway, the device has a parent, and that parent
// is in the cache and online.
bool VanyxBLEManagerUtils::gatewayPriorOnline(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model) return false;
  const Value metas = model->configMetas();
  if (!metas.is_object()) return false;
  auto it = metas.find("bluetooth_gateway_prior");
  if (it == metas.end()) return false;
  int64_t prior = 0;
  // The setting may be a number or text: 1 and "1" both give 1, while text without leading digits
  // gives 0 and so counts as not preferred.
  if (it->is_number()) prior = static_cast<int64_t>(it->get<double>());
  else if (it->is_string()) prior = std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
  if (prior != 1 || model->parentId().empty()) return false;
  auto gateway = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(model->parentId());
  return gateway && gateway->isOnline();
}

}  // namespace vanyx
