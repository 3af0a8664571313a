// The manager's connect and disconnect side: connects by uuid (the app's and the device object's), the
// scan-and-connect core with its connection limit, connect with keys, the key correction of devices with the
// second-generation secret, disconnects and the forced delete.
#include <cstdlib>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/ble_active_action.h"
#include "ble/manager/ble_active_utils.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/manager/ble_master_slave_util.h"
#include "ble/session/event_connect_helper.h"
#include "ble/manager/point_event_service.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/session/base_new_config.h"
#include "ble/session/classic_new_config.h"
#include "ble/core/config_protocol.h"
#include "ble/session/plus_new_config.h"
#include "ble/session/secret_new_config.h"
#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

void onMainConnect(VanyxSuccessHandler block) {
  if (block) vanyxsdk_dispatch_async_on_main_thread(std::move(block));
}

// Whether the device is reached through a local node that is online (and the phone did not hold the link).
bool connectLocalNodeOnline(const std::shared_ptr<VanyxSmartDeviceModel>& model, const VanyxBLEDevicePtr& device) {
  auto communication = model ? model->communication() : nullptr;
  if (!communication || !communication->isCarriedByLocalNode()) return false;
  auto node = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(communication->localCommunicationNode());
  return node && node->isOnline() && !device->fields().isFromeSysBle;
}

std::shared_ptr<VanyxBLECryptologyProtcol> connectCodecOf(const VanyxBLEDevicePtr& device) {
  auto config = device ? device->configManager() : nullptr;
  return config ? config->cryptologyManager() : nullptr;
}

void connectSetHistory(const VanyxBLEDevicePtr& device, bool history) {
  if (auto codec = connectCodecOf(device)) codec->setIsHistoryConnectProcess(history);
}

Value connectGid(const std::optional<int64_t>& homeId) {
  if (!homeId || *homeId == 0) return Value{{"gid", ""}};
  return Value{{"gid", *homeId}};
}

}  // namespace

// ---- by uuid ----

void VanyxSmartBLEManager::connectBLEWithUUID(const std::string& uuid, VanyxSuccessHandler success,
                                              VanyxSuccessHandler failure) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "start connect uuid :{} ", uuid);
  if (VanyxBLEManagerUtils::gatewayPriorOnline(VanyxBLEBizTools::getDeviceModelWithUUID(uuid))) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule,
               "[blekit]-- device is in gateway and Gateway Prior so no need connect :{}", uuid);
    // The caller hears that no link was made (it would otherwise wait for ever).
    onMainConnect(std::move(failure));
    return;
  }
  connectWithUUID(uuid, false, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::forceConnectBLEWithUUID(const std::string& uuid, VanyxSuccessHandler success,
                                                   VanyxSuccessHandler failure) {
  connectWithUUID(uuid, true, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::connectBLEWithUUID(const std::string& uuid, const std::string& /*productKey*/,
                                              VanyxSuccessHandler success, VanyxSuccessHandler failure) {
  // Read before starting: the connection may change what the device's record says.
  const bool reportWay = VanyxBLEBizTools::getConfigConnectTypeWithUUID(uuid) != kVanyxBLEConnectTypeOnDemand;
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
  const std::string devId = model ? model->devId() : std::string();
  auto points = pointEventService();
  connectBLEWithUUID(
      uuid,
      [success, reportWay, points, devId] {
        onMainConnect(success);
        if (reportWay) points->reportConnectWayToClouldWithDeviceId(devId, 1, "");
      },
      [failure, reportWay, points, devId] {
        onMainConnect(failure);
        if (reportWay) points->reportConnectWayToClouldWithDeviceId(devId, 0, std::string(kVanyxBLEConnectWayFailedCode));
      });
}

void VanyxSmartBLEManager::recordBleConnectEventWithDevId(const std::string& devId, int64_t src,
                                                          const std::string& actId, const Value& extra) {
  if (devId.empty()) return;
  const Value* dictionary = vanyxsdk_toDictionary(extra);
  Value info = dictionary ? *dictionary : Value::object();
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (model) info["pid"] = model->productId();
  const std::string uuid = model ? model->uuid() : std::string();
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "will record event: {} {} {} {} {}", uuid, devId, src, actId, info.dump());
  VanyxBleEventConnectHelper::sharedInstance().recordBleConnectEvent(uuid, devId, src, actId, info);
}

void VanyxSmartBLEManager::connectWithUUID(const std::string& uuid, bool force, VanyxSuccessHandler success,
                                           VanyxSuccessHandler failure) {
  if (!checkBLEStatus()) {
    onMainConnect(std::move(failure));
    return;
  }
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
  if (model) vanyxSmartBLEManagerServiceHooks().invalidateBeaconHeartbeat(model->devId());
  if (!model || !model->capabilityIsSupport(kVanyxCapabilityBitBLE)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "device not spuuort ble capability -- no connect");
    onMainConnect(std::move(failure));
    return;
  }
  recordBleConnectEventWithDevId(model->devId(), kVanyxBleConnectSourceManager, "",
                                 Value{{"pid", model->productId()}});
  auto& registry = VanyxBLEStatusService::sharedInstance();
  auto device = registry.findDeviceInfoWithUUID(model->uuid(), model->mac());
  if (!device) {
    device = registry.createDeviceInfoWithUUID(model->uuid(), model->mac());
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- create deviceInfo with isa:{},uuid:{},mac:{}",
               static_cast<const void*>(device.get()), model->uuid(), model->mac());
    registry.addDeviceInfo(device);
  }
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    f.devId = model->devId();
    f.pairUuid = model->uuid();
  });
  addLogCategoryInfoWithDeviceModel(model);

  VanyxSmartBleConnectParams params;
  params.deviceInfo = device;
  params.capability = model->capability();
  params.productId = model->productId();
  params.localKey = model->localKey();
  params.secretKey = model->secKey();
  params.configMetas = model->configMetas();
  params.handlerDelegate = std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(shared_from_this());
  params.scanHandler = connectScanHandler(model, force, success, failure);
  connectWithParamsModel(
      params, [success] { onMainConnect(success); }, [failure] { onMainConnect(failure); });
}

VanyxBLEScanDeviceHandler VanyxSmartBLEManager::connectScanHandler(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                                   bool force, VanyxSuccessHandler success,
                                                                   VanyxSuccessHandler failure) {
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  return [weak, model, force, success, failure](const VanyxBLEDevicePtr& device, bool) {
    auto self = weak.lock();
    if (!self || !device) return;
    const std::string uuid = device->uuid();
    const bool inHome = VanyxBLEBizTools::deviceIsActive(uuid);
    // Each road that leaves without connecting answers the caller: the scanner stopped looking once it
    // found the device, so no time-out would.
    if (VanyxBLEBizTools::isDualModeDevice(uuid) && !VanyxBLEBizTools::dualModeDeviceSupportBLEControl(device)) {
      VANYX_LOGD(kVanyxSmartBLEKitLogModule, "scan the dual-mode {} -- but no need connect", uuid);
      onMainConnect(failure);
      return;
    }
    if (!force) {
      if (VanyxBLEManagerUtils::gatewayPriorOnline(model)) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule,
                   "[blekit]-- device is in gateway and Gateway Prior so no need connect :{}", uuid);
        onMainConnect(failure);
        return;
      }
      if (connectLocalNodeOnline(model, device)) {
        onMainConnect(failure);
        return;
      }
    }
    device->updateFields([&](VanyxBLEDeviceFields& f) { f.devId = model->devId(); });
    const auto fields = device->fields();
    if (!inHome || !fields.advModel || !fields.advModel->isActive) {
      onMainConnect(failure);
      return;
    }
    auto config = device->configManager();
    if (config) {
      config->setPackageNotify(vanyxSmartBLEManagerPackageReceiver());
      config->setHandlerDelegate(std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(self));
    }
    if (fields.pairUuid.empty()) device->updateFields([&](VanyxBLEDeviceFields& f) { f.pairUuid = model->uuid(); });
    const Value metas = model->configMetas();
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[bleCoreKit] connect ble :{}, configConnect:{}", uuid,
               metas.is_object() && metas.contains("bluetooth_connection") ? metas["bluetooth_connection"].dump() : "");
    auto base = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(config);
    if (!base) {
      onMainConnect(failure);
      return;
    }
    // The session calls back on its own thread; the app hears on the main queue.
    auto connectWith = [base, device, success, failure](const std::string& localKey, const std::string& secKey,
                                                        const std::optional<std::string>& sign) {
      base->connectWithDeviceInfo(
          device, localKey, secKey, sign, [success] { onMainConnect(success); },
          [failure](const VanyxError& error) {
            VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} connectBLEWithUUID", error.message);
            onMainConnect(failure);
          });
    };
    if (self->historyBleConnectProcess(device)) {
      connectWith(model->localKey(), model->secKey(), std::nullopt);
      return;
    }
    self->correctBleSecretKey(
        device,
        [device, model, connectWith](const Value& result) {
          connectSetHistory(device, false);
          const auto corrected = vanyxBLEReadCorrectedKeys(result, model->localKey(), model->secKey());
          connectWith(corrected.localKey, corrected.secKey, corrected.sign);
        },
        [device, model, connectWith](const std::optional<VanyxError>&) {
          connectSetHistory(device, true);
          connectWith(model->localKey(), model->secKey(), std::nullopt);
        });
  };
}

// ---- core ----

void VanyxSmartBLEManager::connectWithParamsModel(const VanyxSmartBleConnectParams& params,
                                                  VanyxSuccessHandler success, VanyxSuccessHandler failure) {
  connectCore(params, true, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::connectWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t capability,
                                                 const std::string& productId, const std::string& localKey,
                                                 const Value& configMetas,
                                                 std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                                                 VanyxBLEScanDeviceHandler scanHandler, VanyxSuccessHandler success,
                                                 VanyxSuccessHandler failure) {
  VanyxSmartBleConnectParams params;
  params.deviceInfo = device;
  params.capability = capability;
  params.productId = productId;
  params.localKey = localKey;
  params.configMetas = configMetas;
  params.handlerDelegate = std::move(handlerDelegate);
  params.scanHandler = std::move(scanHandler);
  connectCore(params, true, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::connectWithUUID(const std::string& uuid, uint64_t capability, const std::string& productId,
                                           const std::string& localKey, const Value& configMetas,
                                           std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                                           VanyxBLEScanDeviceHandler scanHandler, VanyxSuccessHandler success,
                                           VanyxSuccessHandler failure) {
  connectWithDeviceInfo(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid), capability, productId,
                        localKey, configMetas, std::move(handlerDelegate), std::move(scanHandler), std::move(success),
                        std::move(failure));
}

void VanyxSmartBLEManager::connectCore(const VanyxSmartBleConnectParams& params, bool checkLimit,
                                       VanyxSuccessHandler success, VanyxSuccessHandler failure) {
  if (!checkBLEStatus()) {
    onMainConnect(std::move(failure));
    return;
  }
  if (!(params.capability & (uint64_t{1} << kVanyxCapabilityBitBLE))) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "device not spuuort ble capability -- no connect");
    onMainConnect(std::move(failure));
    return;
  }
  const auto& device = params.deviceInfo;
  if (!device) {
    onMainConnect(std::move(failure));
    return;
  }
  device->updateFields([&](VanyxBLEDeviceFields& f) { f.pid = params.productId; });
  if (checkLimit && VanyxBLEStatusHandler::sharedInstance().handleConnectedDevices(device->uuid())) {
    // The oldest link was dropped to make room; the connect is tried once more, a moment later, unchecked.
    VanyxSmartBleConnectParams again = params;
    again.secretKey.clear();
    std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
    const uint64_t started = generation();
    TimerService::shared().schedule(globalQueue(), secondsToDuration(kVanyxBLEConnectLimitRetryDelay),
                                    [weak, again, started, success, failure] {
                                      auto self = weak.lock();
                                      if (!self || self->generation() != started) return;
                                      self->connectCore(again, false, success, failure);
                                    });
    return;
  }
  if (device->state() == VanyxBLEDeviceStateConnected) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "This dev is already connected, return");
    onMainConnect(std::move(success));
    return;
  }
  auto scanner = scan();
  if (!scanner) {
    onMainConnect(std::move(failure));
    return;
  }
  scanner->startScanAndConnectAdvInfo(device, params.scanHandler, nullptr,
                                      [failure](const VanyxError&) { onMainConnect(failure); });
}

// ---- connect with keys ----

void VanyxSmartBLEManager::connectWithDeviceInfo(const VanyxBLEDevicePtr& device, const std::string& localKey,
                                                 const std::optional<std::string>& secKey,
                                                 const std::optional<std::string>& sign, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  auto fail = [failure](const VanyxError& error) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  };
  if (!device) {
    fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorNotConnected, "device is not connect"));
    return;
  }
  const auto fields = device->fields();
  VanyxBleEventConnectHelper::sharedInstance().updateStage(kVanyxBLEConnectStageStart, fields.devId, fields.uuid);
  auto base = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager());
  if (!base) {
    fail(vanyxSmartBLEManagerNotOffered());
    return;
  }
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  base->connectWithDeviceInfo(
      device, localKey, secKey, sign,
      [weakDevice, success] {
        if (auto device = weakDevice.lock()) {
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blecorekit]-- [device state] update Device uuid :{},state:{}",
                     device->uuid(), 3);
          VanyxBLEStatusService::sharedInstance().updateDeviceInfo(device->uuid(), VanyxBLEDeviceStateConnected);
        }
        onMainConnect(success);
      },
      [weakDevice, fail](const VanyxError& error) {
        if (auto device = weakDevice.lock()) {
          const auto fields = device->fields();
          VanyxBleEventConnectHelper::sharedInstance().updateFailure(error, kVanyxBLEConnectStageFailed, fields.devId,
                                                                     fields.uuid);
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- connect uuid:{} error:{}", fields.uuid, error.message);
          auto& registry = VanyxBLEStatusService::sharedInstance();
          registry.updateDeviceInfo(fields.uuid, VanyxBLEDeviceStateKnown);
          if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
          registry.removeDevcieInfo(device);
        }
        fail(error);
      });
}

void VanyxSmartBLEManager::connect(const VanyxBLEDevicePtr& given, const std::string& localKey,
                                   const std::string& secretKey, const std::optional<std::string>& sign) {
  if (!given) return;
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(given->uuid());
  if (!device) device = given;
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(device->uuid());
  if (!model) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "return : deviceModel is nil");
    return;
  }
  if (!model->capabilityIsSupport(kVanyxCapabilityBitBLE)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "return : device not spuuort ble capability -- no connect");
    return;
  }
  device->updateFields([&](VanyxBLEDeviceFields& f) {
    f.pid = model->productId();
    f.devId = model->devId();
    f.pairUuid = model->uuid();
  });
  if (auto config = device->configManager()) {
    config->setHandlerDelegate(std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(shared_from_this()));
    config->setPackageNotify(vanyxSmartBLEManagerPackageReceiver());
  }
  addLogCategoryInfoWithDeviceModel(model);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- device start connnect uuid:{}", device->uuid());
  const std::string useLocalKey = localKey.empty() ? model->localKey() : localKey;
  const std::string useSecretKey = secretKey.empty() ? model->secKey() : secretKey;
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  connectWithDeviceInfo(
      device, useLocalKey, useSecretKey, sign,
      [weak, weakDevice, model] {
        auto self = weak.lock();
        auto device = weakDevice.lock();
        if (!self || !device) return;
        const std::string devId = model->devId();
        const Value meta = model->meta();
        const Value attr = meta.is_object() ? meta.value("bluetoothLeadFollowAttr", Value()) : Value();
        if (VanyxBLEMasterSlaveUtil::isSupportMasterSlave(attr)) {
          auto& registry = VanyxBLEStatusService::sharedInstance();
          for (const auto& follower : vanyxSmartBLEManagerServiceHooks().listOfSlaveDevices(devId)) {
            if (!follower || !follower->isOnline()) continue;
            auto session = registry.findDeviceInfoWithUUID(follower->uuid(), follower->mac());
            auto config = session ? session->configManager() : nullptr;
            if (config) config->disconnectWithDeviceInfo(session, nullptr, nullptr);
          }
          // The followers are asked for only once the relation is in sync: a failed sync would have the
          // leader report followers the cloud does not hold.
          self->syncSlaveDeviceWithMasterDeviceId(
              devId, [weak, devId] { if (auto m = weak.lock()) m->querySlaveInfoWithMasterDeviceId(devId, nullptr, nullptr); },
              [devId](const VanyxError& error) {
                VANYX_LOGI(kVanyxSmartBLEKitLogModule, "leader {} follower sync failed: {}", devId, error.code);
              });
        }
        const auto fields = device->fields();
        if (fields.bootOTASupport) {
          if (auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(devId)) {
            smartDevice->updateBootOTAWithSingleBootStatus(fields.bootOTABeing);
          }
        }
      },
      nullptr);
  if (VanyxBLEBizTools::getConfigConnectTypeWithUUID(device->uuid()) != kVanyxBLEConnectTypeOnDemand) {
    pointEventService()->reportConnectWayToClouldWithDeviceId(model->devId(), 1, "");
  }
}

bool VanyxSmartBLEManager::historyBleConnectProcess(const VanyxBLEDevicePtr& device) {
  if (!device) return true;
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(device->uuid());
  if (model && !model->parentId().empty()) {
    bool secure = false;
    if (auto gateway = VanyxSmartDevice::deviceWithDeviceId(model->parentId())) {
      auto gatewayModel = gateway->deviceModel();
      const Value meta = gatewayModel ? gatewayModel->meta() : Value();
      if (meta.is_object() && meta.contains("gwScyChannel") && meta["gwScyChannel"].is_string()) {
        auto channel = vanyxsdk_objectFromJSONString(meta["gwScyChannel"].get<std::string>());
        if (channel && channel->is_object()) {
          const Value enable = channel->value("enable", Value());
          secure = (enable.is_boolean() && enable.get<bool>()) || (enable.is_number() && enable.get<double>() != 0);
        }
      }
    }
    connectSetHistory(device, !secure);
    return !secure;
  }
  const bool v2 = device->fields().isSupportV2Secret;
  connectSetHistory(device, !v2);
  return !v2;
}

void VanyxSmartBLEManager::correctBleSecretKey(const VanyxBLEDevicePtr& device, VanyxSuccessDict success,
                                               VanyxBLEOptionalFailure failure) {
  if (!device) {
    if (failure) failure(std::nullopt);
    return;
  }
  const auto fields = device->fields();
  if (!fields.isSupportV2Secret) {
    if (failure) failure(std::nullopt);
    return;
  }
  const Value post{{"devId", fields.devId}};
  const Value getData = connectGid(homeId());
  auto keysRequest = [post, getData](const std::shared_ptr<VanyxSmartRequest>& request, VanyxSuccessDict done,
                                     VanyxBLEOptionalFailure failed) {
    request->requestWithApiName(
        kVanyxBLEKeysCreateApi, post, getData, "1.0",
        [request, done](const Value& result) {
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "correctBleSecretKey result: {}", vanyxBLERedactedAnswer(result).dump());
          if (done) done(result);
        },
        [request, failed](const VanyxError& error) {
          if (failed) failed(error);
        });
  };
  if (fields.isExecutedV2Secret) {
    auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(fields.devId);
    if (cached && !cached->secKey().empty()) {
      if (success) success(Value());
      return;
    }
    keysRequest(std::make_shared<VanyxSmartRequest>(), std::move(success), std::move(failure));
    return;
  }
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  auto request = this->request();
  transEncKeyWithAdvModel(
      fields.advModel, 1,
      [weakDevice, request, keysRequest, success, failure](const Value& keys) {
        keysRequest(
            request,
            [weakDevice, keys, success](const Value& result) {
              if (auto codec = connectCodecOf(weakDevice.lock())) {
                const auto key = vanyxBLEReadKeyAnswer(keys);
                if (!key.encryptedAuthKey.empty()) codec->setSecretKey1(key.encryptedAuthKey);
                if (!key.random.empty()) codec->setSecretKey1IVString(key.random);
              }
              if (success) success(result);
            },
            failure);
      },
      [failure](const VanyxError& error) {
        if (failure) failure(error);
      });
}

// ---- disconnect ----

void VanyxSmartBLEManager::disconnectBLEWithUUID(const std::string& uuid, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "disconnect ble device uuid:{} --------", uuid);
  // A device a scan plug-in reported is disconnected through its own session.
  if (auto mapped = deviceMapping(uuid); mapped && mapped->configManager()) {
    mapped->configManager()->disconnectWithDeviceInfo(
        mapped, [success] { onMainConnect(success); },
        [failure](const VanyxError& error) {
          if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
        });
    return;
  }
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid, model ? model->mac() : "");
  disconnectWithDeviceInfo(device, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::disconnectWithUUID(const std::string& uuid, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  disconnectWithDeviceInfo(VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid), std::move(success),
                           std::move(failure));
}

void VanyxSmartBLEManager::disconnectWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                    VanyxFailureError failure) {
  auto fail = [failure](const VanyxError& error) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  };
  auto config = device ? device->configManager() : nullptr;
  if (!device || !config) {
    fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorNotConnected, "device is not connect"));
    return;
  }
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  config->disconnectWithDeviceInfo(
      device,
      [weakDevice, success] {
        if (auto device = weakDevice.lock()) VanyxBLEStatusService::sharedInstance().offlineDevcieInfo(device);
        onMainConnect(success);
      },
      fail);
}

void VanyxSmartBLEManager::forceDeleteWithDeviceInfo(const VanyxBLEDevicePtr& device, VanyxSuccessHandler success,
                                                     VanyxFailureError failure) {
  auto config = device ? device->configManager() : nullptr;
  if (auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(config)) {
    secret->forceDeleteWithDeviceInfo(device, std::move(success), std::move(failure));
  } else if (auto plus = std::dynamic_pointer_cast<VanyxBLEPlusNewConfig>(config)) {
    plus->forceDeleteWithDeviceInfo(device, std::move(success), std::move(failure));
  } else if (auto classic = std::dynamic_pointer_cast<VanyxBLEClassicNewConfig>(config)) {
    classic->forceDeleteWithDeviceInfo(device, std::move(success), std::move(failure));
  } else if (failure) {
    failure(vanyxSmartBLEManagerNotOffered());
  }
}

void VanyxSmartBLEManager::activeBLEWithDevice(const VanyxBLEDevicePtr& device,
                                               std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate) {
  auto active = device ? device->activeManager() : nullptr;
  if (active) active->startActiveWithDevice(device, std::move(handlerDelegate));
}

}  // namespace vanyx
