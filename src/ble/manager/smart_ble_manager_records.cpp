// The manager's session-time answers to the sessions (online flags of the device, its accessories and
// followers; the version report; the history channel; the beacon capability) and the record upkeep they
// call: meta uploads, the extension-property refresh, the secure-channel and capability metas, products.
#include <cstdlib>

#include "ble/frame/cryptology_protocol.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/manager/ble_master_slave_util.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/core/config_protocol.h"
#include "cloud_api/smart_request.h"
#include "device/device_firmware_requests.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_ota_model.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

// Extension-property bits: a beacon key is in use (2), the device has accessories (9).
constexpr int64_t kRecordsCapabilityBeacon = 2;
constexpr int64_t kRecordsCapabilityFitting = 9;

double recordsVersion(const std::string& pv) { return std::strtod(pv.c_str(), nullptr); }

// The devices of the current home reached through `devId` as their local node.
std::vector<std::shared_ptr<VanyxSmartDeviceModel>> recordsLocalChildren(const std::string& devId) {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> children;
  if (devId.empty()) return children;
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (model && model->localCommunicationNode() == devId) children.push_back(model);
  }
  return children;
}

bool recordsHistory(const VanyxBLEDevicePtr& device) {
  auto config = device ? device->configManager() : nullptr;
  auto codec = config ? config->cryptologyManager() : nullptr;
  return codec && codec->isHistoryConnectProcess();
}

bool recordsTruth(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

}  // namespace

// ---- online state, versions, channels ----

void VanyxSmartBLEManager::updateBLEOnlineStatus(const VanyxBLEDevicePtr& device, bool isOnline) {
  if (!device) return;
  const auto fields = device->fields();
  std::string devId = fields.devId;
  if (devId.empty()) {
    if (auto model = VanyxBLEBizTools::getDeviceModelWithUUID(fields.uuid)) devId = model->devId();
  }
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  if (isOnline) {
    online.updateBLEOnlineStatusWithDevId(devId, true);
    return;
  }
  auto record = VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId(fields.devId);
  // A device with a beacon key stays reachable through its beacon adverts.
  if (record && !record->beaconKey().empty() && record->deviceCapabilitySupport(kRecordsCapabilityBeacon)) {
    online.updateBLEBeaconOnlineStatusWithDevId(devId, true);
  }
  online.updateBLEOnlineStatusWithDevId(devId, false);
  if (record && record->deviceCapabilitySupport(kRecordsCapabilityFitting)) {
    for (const auto& child : recordsLocalChildren(fields.devId)) online.updateBLEOnlineStatusWithDevId(child->devId(), false);
    return;
  }
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(fields.devId);
  const Value meta = model ? model->meta() : Value();
  if (meta.is_object() && VanyxBLEMasterSlaveUtil::isSupportMasterSlave(meta.value("bluetoothLeadFollowAttr", Value()))) {
    for (const auto& child : recordsLocalChildren(fields.devId)) {
      online.updateBleSlaveOnlineStatusWithDevId(child->devId(), false);
    }
  }
}

void VanyxSmartBLEManager::updateDeviceInfo(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const auto fields = device->fields();
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(fields.uuid);
  const std::string modelDevId = model ? model->devId() : std::string();
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[ota] will try upgrade info: {}", modelDevId);
  const Value meta = model ? model->meta() : Value();
  if (VanyxBLEBizTools::isDualModeDevice(fields.uuid) && !(meta.is_object() && meta.contains("ext_module_in"))) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[ota] not single or blex device: {}", modelDevId);
  } else {
    Value versions = Value::array();
    Value main{{"channel", 1}, {"version", fields.use_sv2 ? fields.sv2 : fields.sv}, {"pv", fields.pv}};
    versions.push_back(std::move(main));
    if (!fields.mcuSv.empty() && fields.mcuSv != "0.0.0") versions.push_back(Value{{"channel", 9}, {"version", fields.mcuSv}});
    if (fields.channel_modules.is_array()) {
      for (const auto& module : fields.channel_modules) {
        if (!module.is_object()) continue;
        const Value channel = module.value("otaChannel", Value());
        int64_t number = -1;
        if (channel.is_number()) number = static_cast<int64_t>(channel.get<double>());
        else if (channel.is_string()) number = std::strtoll(channel.get<std::string>().c_str(), nullptr, 10);
        if (number < 10 || number > 19) continue;
        Value entry{{"channel", number}};
        const Value version = module.value("softVer", Value());
        if (!version.is_null()) entry["version"] = version;
        versions.push_back(std::move(entry));
      }
    }
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[ota] will sync versions: {}, ver:{}", fields.devId, versions.dump());
    const auto text = vanyxsdk_JSONStringWithOptions(versions, kVanyxJSONWritingPrettyPrinted, nullptr);
    auto& factory = vanyxDeviceFirmwareServiceFactory();
    if (auto service = factory ? factory() : nullptr) {
      service->reportBleDeviceAllVersionsWithDevId(fields.devId, Value(text.value_or("[]")), "1.0", nullptr, nullptr);
    }
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", fields.uuid, "updateDeviceInfo",
             "VanyxSmartBLEManager ==> pair uuid success");
  VanyxBLEOnlineStatus::sharedInstance().updateBLEOnlineStatusWithDevId(modelDevId, true);
}

void VanyxSmartBLEManager::discoverBleChannel(const VanyxBLEDevicePtr& device, const Value& services) {
  vanyxSmartBLEManagerServiceHooks().discoverBleChannel(device, services);
}

void VanyxSmartBLEManager::validateBLEBeaconCapability(const VanyxBLEDevicePtr& device) {
  if (!device || recordsVersion(device->fields().pv) < 3.0) return;
  validateBLEBeaconCapabilityWithDeviceInfo(device);
}

// ---- record upkeep ----

void VanyxSmartBLEManager::uploadDeviceMetasWithDevId(const std::string& devId, const Value& metas,
                                                      VanyxSuccessID success, VanyxFailureError failure) {
  const auto text = vanyxsdk_JSONString(metas.is_object() ? metas : Value::object());
  request_->requestWithApiName(kVanyxBLEMetaSaveApi, Value{{"devId", devId}, {"metas", text.value_or("{}")}}, "1.0",
                               std::move(success), std::move(failure));
}

std::optional<bool> vanyxBLESecureChannelEnableOfMeta(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  auto parsed = vanyxsdk_objectFromJSONString(value.get<std::string>());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return recordsTruth(parsed->value("enable", Value()));
}

void VanyxSmartBLEManager::updateLocalOtaModelWithDeviceId(const std::string& devId, VanyxSuccessHandler success,
                                                           VanyxFailureError failure) {
  request_->requestWithApiName(
      kVanyxBLEExtPropBatchApi, Value{{"devIds", Value::array({devId})}}, "1.1",
      [success](const Value& result) {
        std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>> records;
        if (result.is_array()) {
          for (const auto& item : result) {
            if (auto record = VanyxSmartDeviceOTAModel::modelWithJSON(item)) records.push_back(record);
          }
        }
        VanyxCoreCacheService::sharedInstance().updateDeviceOtaInfoWithList(
            std::move(records), [success](const std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>&) {
              if (success) vanyxsdk_dispatch_async_on_main_thread(success);
            });
      },
      std::move(failure));
}

void VanyxSmartBLEManager::validateBLEBeaconCapabilityWithDeviceInfo(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const auto given = device->fields();
  if (given.devId.empty()) return;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(given.devId);
  Value meta = model && model->meta().is_object() ? model->meta() : Value::object();
  auto registered = model ? VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac())
                          : nullptr;
  int enable = 0;
  if (registered && registered->fields().isSupportV2Secret && !recordsHistory(registered)) {
    enable = 1;
  } else {
    enable = given.isSupportV2Secret && given.isExecutedV2Secret ? 1 : 0;
  }
  const Value channel{{"enable", enable}, {"version", "1.0"}};
  Value upload = Value::object();
  bool metaChanged = false;
  auto it = meta.find("btScyChannel");
  if (it != meta.end() && !it->is_null()) {
    if (it->is_string()) {
      const auto stored = vanyxBLESecureChannelEnableOfMeta(*it);
      if (stored && *stored != (enable == 1)) {
        upload["btScyChannel"] = channel;
        meta["btScyChannel"] = channel;
        metaChanged = true;
      }
    } else if (given.isSupportV2Secret) {
      upload["btScyChannel"] = channel;
    }
  } else if (given.isSupportV2Secret) {
    upload["btScyChannel"] = channel;
    meta["btScyChannel"] = channel;
    metaChanged = true;
  }
  if (metaChanged && model) {
    // The cached record is shared: a changed copy replaces it.
    auto changed = std::make_shared<VanyxSmartDeviceModel>(*model);
    changed->setMeta(meta);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(changed);
  }
  const double pv = recordsVersion(given.pv);
  if (pv >= 4.2 || (pv >= 3.7 && pv < 4.0)) {
    auto record = VanyxCoreCacheService::sharedInstance().getDeviceOtaInfoWithDevId(given.devId);
    if (!record || record->bluetoothCapability().empty() || record->bluetoothCapability() != given.bleCapability) {
      upload["bluetoothCapability"] = given.bleCapability;
      if (given.isSupportBeaconkey) upload["beaconEnable"] = true;
    }
  }
  if (upload.empty()) return;
  uploadDeviceMetasWithDevId(
      given.devId, upload,
      [uuid = given.uuid](const Value& result) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", uuid, "validateBLEBeaconCapability",
                   "uploadDeviceMetasWithDevId success : " + result.dump());
      },
      [uuid = given.uuid](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> {} -> {}", uuid, "validateBLEBeaconCapability",
                   "uploadDeviceMetasWithDevId error : " + error.message);
      });
}

void VanyxSmartBLEManager::queryDeviceInfoWithUUID(const std::string& uuid, const std::string& productId,
                                                   VanyxSuccessDict success, VanyxFailureError failure) {
  mgrUtils_->queryDeviceInfoWithUUID(uuid, productId, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::queryNameWithUUID(const std::string& uuid, const std::string& productKey,
                                             VanyxSuccessString success, VanyxFailureError failure) {
  mgrUtils_->queryNameWithUUID(uuid, productKey, std::move(success), std::move(failure));
}

}  // namespace vanyx
