#include "mesh/sig_manager/smart_sig_mesh_device.h"

#include "device/device_class_registry.h"
#include "device/device_event_util.h"
#include "device_model/cache/device_utils.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/timed_attempt.h"
#include "foundation/value_convert.h"
#include "mesh/sig/sig_mesh_gcd_timer.h"
#include "mesh/sig/sig_mesh_support.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/node/sig_mesh_node_online_manager.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"

namespace vanyx {
namespace {

constexpr int64_t kSigDeviceProtocolQuery = 31;

VanyxError sigDeviceError(std::string_view message) { return vanyxsdk_errorWithErrorCode(-1, message); }

VanyxError sigDeviceNoManager() {
  return VanyxSIGMeshErrorUtil::meshErrorWithErrorCode(kVanyxMeshKitErrorProxyNotConnected, "no SIG mesh manager");
}

bool sigDeviceOnlineTest(int64_t connectType, const VanyxSmartDeviceModel& model) {
  switch (connectType) {
    case 0:
      return model.isOnline();
    case 1:
      return model.isMeshBleOnline();
    case 2:
      return model.isCloudOnline();
    default:
      return false;
  }
}

}  // namespace

// One connect request: its first outcome ends it, stops its timer and drops its blocks.
struct VanyxSmartSIGMeshDevice::ConnectRequest : VanyxTimedAttempt<VanyxSIGMeshGCDTimer> {};

VanyxSmartSIGMeshDevice::VanyxSmartSIGMeshDevice(std::string devId) : VanyxSmartDevice(std::move(devId)) {}

bool VanyxSmartSIGMeshDevice::canHandleMessage(uint64_t deviceType) {
  return deviceType == kVanyxDeviceTypeSIGMeshSub || deviceType == kVanyxDeviceTypeSIGMesh;
}

bool VanyxSmartSIGMeshDevice::canHandleSigmeshMessage(const VanyxSmartDeviceModel& model) {
  const uint64_t type = model.deviceType();
  if (type == kVanyxDeviceTypeSIGMesh) return true;
  if (type != kVanyxDeviceTypeSIGMeshSub) return false;
  const Value meta = model.meta();
  return meta.is_object() && vanyxsdk_toBool(meta.value("supportElection", Value(false)));
}

std::shared_ptr<VanyxSmartDevice> VanyxSmartSIGMeshDevice::deviceWithDeviceId(const std::string& devId) {
  if (devId.empty() || !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return nullptr;
  std::shared_ptr<VanyxSmartSIGMeshDevice> device(new VanyxSmartSIGMeshDevice(devId));
  device->didInit();
  std::weak_ptr<VanyxSmartSIGMeshDevice> weak = device;
  device->onlineObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationDeviceOnlineUpdate), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->onlineStateUpdate(n);
      });
  return device;
}

void VanyxSmartSIGMeshDevice::registerDeviceClass() {
  VanyxSmartDeviceClass cls;
  cls.name = "VanyxSmartSIGMeshDevice";
  cls.canHandleMessage = &VanyxSmartSIGMeshDevice::canHandleMessage;
  cls.deviceWithDeviceId = &VanyxSmartSIGMeshDevice::deviceWithDeviceId;
  VanyxRegisterDevice(std::move(cls));
}

std::shared_ptr<const VanyxSmartSchemaModel> VanyxSmartSIGMeshDevice::getSchemaModel(
    const std::string& dpId, const VanyxSmartSchemaModelList& schemaArray) {
  for (const auto& schema : schemaArray)
    if (schema && schema->dpId() == dpId) return schema;
  return nullptr;
}

std::shared_ptr<VanyxSmartSIGMeshManager> VanyxSmartSIGMeshDevice::manager() const {
  auto model = deviceModel();
  return model ? VanyxSmartBleMeshSIGMesh::getSIGMeshManager(model->meshId()) : nullptr;
}

void VanyxSmartSIGMeshDevice::publishDps(const Value& dps, uint64_t, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  auto model = deviceModel();
  if (!model) {
    if (failure) failure(sigDeviceNoManager());
    return;
  }
  const auto schemas = model->schemaArray();
  const Value current = model->dps();
  Value send = Value::object();
  if (dps.is_object()) {
    for (const auto& [id, value] : dps.items()) {
      auto schema = getSchemaModel(id, schemas);
      // A work mode the device is already in is not sent again.
      if (schema && schema->code() == "work_mode" && current.is_object() && current.contains(id) &&
          vanyxsdk_toString(current[id]) == vanyxsdk_toString(value))
        continue;
      send[id] = value;
    }
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "use sigmesh to publish {}", send.dump());
  VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(Value{{"pid", model->productId()},
                                                                     {"subId", model->devId()},
                                                                     {"category", model->category()},
                                                                     {"category_code", model->categoryCode()},
                                                                     {"dps", send}});
  auto mgr = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(model->meshId());
  if (!mgr) {
    if (failure) failure(sigDeviceNoManager());
    return;
  }
  if (!mgr->implementsPublishDps()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "SIG mesh publish is not built");
    if (failure) failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "SIG mesh publish is not built"));
    return;
  }
  mgr->publishDpsWithDestinationAddress(model->nodeId(), model->pcc(), schemas, send, false,
                                        [success = std::move(success)] {
                                          if (success) success();
                                        });
}

void VanyxSmartSIGMeshDevice::connectDeviceWithParams(const VanyxDeviceConnectParams& params,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  auto request = std::make_shared<ConnectRequest>();
  request->connectType = params.connectType;
  request->success = std::move(success);
  request->failure = std::move(failure);
  auto model = deviceModel();
  if (!model) {
    request->finish(sigDeviceError("no deviceModel"));
    return;
  }
  const bool lowPower = VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(model->pcc());
  if ((request->connectType == 0 || request->connectType == 2) && !lowPower) {
    const auto schemas = model->schemaArray();
    const std::string dpId = schemas.empty() || !schemas.front() ? std::string() : schemas.front()->dpId();
    if (auto general = VanyxSmartDevice::deviceWithDeviceId(devId())) {
      general->publishCustomMessageWithData(Value{{"cid", Value::array({model->nodeId()})}, {"dpId", dpId}},
                                            kSigDeviceProtocolQuery, nullptr, nullptr);
    }
  }
  auto mgr = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(model->meshId());
  if (!mgr) {
    if (auto mesh = VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(model->meshId())) {
      mgr = VanyxSmartBleMeshSIGMesh::initSIGMeshManager(mesh, 0, {});
    } else if (request->connectType == 1) {
      request->finish(sigDeviceError("no meshModel"));
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    connect_ = request;
  }
  if (lowPower) {
    if (model->isCloudOnline()) {
      request->finish(std::nullopt);
    } else if (mgr) {
      mgr->connectLowPowerNode(model->nodeId());
    }
  } else {
    bool goOn = true;
    if (model->isOnline()) {
      request->finish(std::nullopt);
      goOn = request->connectType == 0 || request->connectType == 1;
    }
    if (goOn && mgr) {
      if (!mgr->isLogin()) {
        mgr->startSearch();
      } else {
        mgr->onlineManager()->queryNodeStatus(model->nodeId());
      }
    }
  }
  if (request->isDone()) return;
  std::weak_ptr<VanyxSmartSIGMeshDevice> weak =
      std::static_pointer_cast<VanyxSmartSIGMeshDevice>(shared_from_this());
  std::weak_ptr<ConnectRequest> weakRequest = request;
  auto timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(
      static_cast<double>(params.connectTimeoutMills()) / 1000.0, false, mainQueue(), [weak, request] {
        auto self = weak.lock();
        auto current = self ? self->deviceModel() : nullptr;
        if (current && sigDeviceOnlineTest(request->connectType, *current)) {
          request->finish(std::nullopt);
        } else {
          request->finish(sigDeviceError("connect timeout"));
        }
      });
  std::lock_guard lock(request->mutex);
  if (!request->done) request->timer = std::move(timer);
}

void VanyxSmartSIGMeshDevice::onlineStateUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object() || vanyxsdk_toString(object.value("gwId", Value())) != devId()) return;
  std::shared_ptr<ConnectRequest> request;
  {
    std::lock_guard lock(mutex_);
    request = std::exchange(connect_, nullptr);
  }
  if (!request) return;
  auto model = deviceModel();
  if (model && sigDeviceOnlineTest(request->connectType, *model)) {
    request->finish(std::nullopt);
  } else {
    request->finish(sigDeviceError("meshBle offline"));
  }
}

void VanyxSmartSIGMeshDevice::disconnect(const VanyxDeviceDisconnectParams&) {
  auto model = deviceModel();
  auto mgr = manager();
  if (!model || !mgr) return;
  if (VanyxSmartMeshUtils::isLowPowerNodeIdWithPcc(model->pcc())) {
    mgr->disconnectLowPowerNode();
  } else {
    mgr->offlineSIGMeshNetwork();
  }
}

void VanyxSmartSIGMeshDevice::remove(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  auto model = deviceModel();
  auto mgr = manager();
  if (!model || !mgr) {
    if (failure) failure(sigDeviceNoManager());
    return;
  }
  mgr->sendNodeResetWithDeviceModel(model, std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshDevice::resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  remove(std::move(success), std::move(failure));
}

void VanyxSmartSIGMeshDevice::prepareForOTAWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto model = deviceModel();
  auto mgr = manager();
  if (!model || !mgr || !mgr->isPoweredOn()) {
    if (failure) failure(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorBluetoothOff));
    return;
  }
  // The manager's answer and the watchdog race for one outcome.
  auto outcome = std::make_shared<ConnectRequest>();
  outcome->success = std::move(success);
  outcome->failure = std::move(failure);
  const std::string deviceId = devId();
  const std::string nodeId = model->nodeId();
  std::shared_ptr<VanyxSIGMeshGCDTimer> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(otaTimer_);
  }
  if (previous) previous->invalidate();
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[ota] sigmesh try connect:{}, {}", deviceId, nodeId);
  std::weak_ptr<VanyxSmartSIGMeshManager> weakManager = mgr;
  auto timer = VanyxSIGMeshGCDTimer::scheduledTimerWithTimeInterval(
      kOTAPrepareSeconds, false, mainQueue(), [outcome, weakManager, deviceId, nodeId] {
        if (outcome->isDone()) return;
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[ota] sigmesh connect timeout1: {}, {}", deviceId, nodeId);
        if (auto m = weakManager.lock()) {
          m->setOtaTargetNodeId("");
          m->setIsConnectOTAAddress(nullptr);
          m->startSearch();
        }
        outcome->finish(sigDeviceError("SIGMesh connect OTA address timeOut!"));
      });
  {
    std::lock_guard lock(mutex_);
    otaTimer_ = timer;
  }
  mgr->setIsConnectOTAAddress([outcome, deviceId, nodeId](bool connected) {
    if (connected) {
      outcome->finish(std::nullopt);
      return;
    }
    if (!outcome->isDone())
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[ota] sigmesh connect timeout2: {}, {}", deviceId, nodeId);
    outcome->finish(sigDeviceError("SIGMesh connect OTA address timeOut!"));
  });
  mgr->prepareForOTAWithTargetNodeId(nodeId);
}

void VanyxSmartSIGMeshDevice::sendOTAData(const Bytes& image, const VanyxFirmwareUpgradeModelPtr& firmware,
                                          VanyxSuccessHandler success, VanyxFailureError failure) {
  auto mgr = manager();
  if (!mgr) {
    if (failure) failure(sigDeviceNoManager());
    return;
  }
  mgr->startSendOTAPack(
      image, firmware,
      [success = std::move(success)] {
        if (success) success();
      },
      [failure = std::move(failure)](const VanyxError&) {
        if (failure) failure(sigDeviceError("SIGMesh send OTA data timeOut!"));
      });
}

void VanyxSmartSIGMeshDevice::authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>&,
                                                         bool) {}

void VanyxSmartSIGMeshDevice::handleLocalGroupWithRemoteControlModel(
    const std::shared_ptr<VanyxSmartRemoteControlAuthParams>&, VanyxSuccessID, VanyxFailureError failure) {
  if (failure)
    failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "no local groups on SIG mesh devices"));
}

std::optional<std::string> VanyxSmartSIGMeshAPMUtil::devIdWithNodeId(const std::string& nodeId) {
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList())
    if (device && device->nodeId() == nodeId) return device->devId();
  return std::nullopt;
}

}  // namespace vanyx
