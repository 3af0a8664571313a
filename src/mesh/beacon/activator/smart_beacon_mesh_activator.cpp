#include "mesh/beacon/activator/smart_beacon_mesh_activator.h"

#include <algorithm>

#include "ble/platform/advertise_request.h"
#include "ble/platform/peripheral_advertising_manager.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "mesh/beacon/activator/mesh_task_manager.h"
#include "mesh/beacon/service/beacon_adv_service.h"
#include "mesh/beacon/service/mesh_sub_package_advertising_manager.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/sig_manager/smart_sig_mesh_service.h"
#include "sdk/session_end.h"

namespace vanyx {
namespace {

constexpr std::string_view kBmaLog = kVanyxSmartBLEMeshKitLogModule;
constexpr double kBmaControlAdvertDuration = 5.0;
constexpr double kBmaUnbindTime = 0.5;
constexpr uint64_t kBmaUnbindLevel = 0;

std::string bmaRecordMac(const VanyxSmartSIGMeshDiscoverDeviceInfo& record) {
  return record.quickFrame ? record.quickFrame->mac : std::string();
}

std::string bmaWithoutColons(std::string mac) {
  mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
  return mac;
}

}  // namespace

std::shared_ptr<VanyxSmartBeaconMeshActivator> VanyxSmartBeaconMeshActivator::create() {
  auto activator = std::shared_ptr<VanyxSmartBeaconMeshActivator>(new VanyxSmartBeaconMeshActivator());
  activator->taskManager_ = VanyxMeshTaskManager::create();
  activator->taskManager_->resetTaskWithActivator(activator);
  VanyxBeaconAdvService::sharedInstance().setAdvDuration(kBmaControlAdvertDuration);
  // A run started through the front alone has no manager to end it when the user signs out.
  std::weak_ptr<VanyxSmartBeaconMeshActivator> weak = activator;
  activator->sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Queued when the session ends off the main queue: sign-out's answer is queued there after it.
    if (mainQueue()->isCurrent()) {
      self->endRunAtSessionEnd();
    } else {
      mainQueue()->async([weak] {
        if (auto run = weak.lock()) run->endRunAtSessionEnd();
      });
    }
  });
  return activator;
}

VanyxSmartBeaconMeshActivator::~VanyxSmartBeaconMeshActivator() { vanyxsdk_removeSessionEndAction(sessionEndToken_); }

VanyxMeshBeaconNetworkKeys VanyxSmartBeaconMeshActivator::networkKeys() const {
  VanyxMeshBeaconNetworkKeys keys;
  if (!meshState_) return keys;
  keys.netKey = meshState_->netKey();
  keys.appKey = meshState_->firstAppKey().value_or(Bytes{});
  keys.ivIndex = meshState_->ivIndex();
  return keys;
}

std::vector<std::shared_ptr<VanyxMeshTask>> VanyxSmartBeaconMeshActivator::tasksFor(
    const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) const {
  std::vector<std::shared_ptr<VanyxMeshTask>> tasks;
  for (const auto& record : list) {
    if (!record) continue;
    auto task = VanyxMeshTask::initWithQuickFrame(record->quickFrame);
    task->peripheral = record->peripheral;
    tasks.push_back(task);
  }
  return tasks;
}

void VanyxSmartBeaconMeshActivator::addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  for (const auto& record : list)
    if (record) devList_.push_back(record);
}

void VanyxSmartBeaconMeshActivator::addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) {
  if (!device) return;
  devList_.push_back(device);
  taskManager_->appendBeaconTaskList(tasksFor({device}));
}

void VanyxSmartBeaconMeshActivator::prepareNodeAndPairKey(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) {
  taskManager_->prefetchNodeAndPairKey(tasksFor(list));
}

void VanyxSmartBeaconMeshActivator::startActivator() {
  isRunning_ = true;
  if (meshState_) meshState_->setBeaconActiving(true);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxBeaconMeshWillStart);
  taskManager_->resetTaskWithActivator(shared_from_this());
  taskManager_->appendBeaconTaskList(tasksFor(devList_));
  taskManager_->start();
}

void VanyxSmartBeaconMeshActivator::stopActivator() {
  devList_.clear();
  pairKeyMap_.clear();
  completeList_.clear();
  isRunning_ = false;
  if (meshState_) meshState_->setBeaconActiving(false);
  taskManager_->stopAndReset();
}

void VanyxSmartBeaconMeshActivator::fetchNodeIDforNumber(int64_t count,
                                                         std::function<void(const std::vector<int64_t>&)> completion) {
  allocNodeNum_ = count;
  auto d = delegate();
  if (!d) return;
  std::weak_ptr<VanyxSmartBeaconMeshActivator> weak = weak_from_this();
  d->activatorRegistDeviceWithNodeIdsBlock(
      *this, [weak, completion](const std::vector<int64_t>& ids, const std::optional<VanyxError>& error) {
        // The registration may answer off the main queue; the run's state is kept on it.
        vanyxsdk_dispatch_async_on_main_thread([weak, completion, ids, error] {
          auto self = weak.lock();
          if (!self) return;
          if (error) {
            VANYX_LOGD(kBmaLog, "regist device nodeIds error! error = {}", error->message);
            return;
          }
          self->nodeIds_ = ids;
          completion(ids);
        });
      });
}

void VanyxSmartBeaconMeshActivator::fetchPairKey(const std::vector<VanyxSmartMeshBeaconPairKeyParamModel>& records,
                                                 VanyxBeaconMeshPairKeyCompletion completion) {
  auto service = std::make_shared<VanyxSmartSIGMeshService>();
  std::weak_ptr<VanyxSmartBeaconMeshActivator> weak = weak_from_this();
  service->getBeaconMeshPairKeyList(
      records,
      [service, weak, completion](const Value& answer) {
        std::map<std::string, std::string> result;
        auto self = weak.lock();
        if (answer.is_array()) {
          for (const auto& entry : answer) {
            if (!entry.is_object() || !entry.contains("mac") || !entry.contains("pairKey")) continue;
            if (!entry["mac"].is_string() || !entry["pairKey"].is_string()) continue;
            const std::string mac = entry["mac"].get<std::string>();
            const std::string key = entry["pairKey"].get<std::string>();
            result[mac] = key;
            if (self) self->pairKeyMap_[mac] = key;
          }
        }
        completion(result, std::nullopt);
      },
      [service, completion](const VanyxError& error) {
        VANYX_LOGI(kBmaLog, "[Beacon Mesh]: fetch pair key failed: {} {}", error.domain, error.code);
        completion(std::nullopt, error);
      });
}

void VanyxSmartBeaconMeshActivator::updateNodeIDMap(const std::map<std::string, std::string>& map) {
  for (const auto& [mac, node] : map) nodeMacMap_[mac] = node;
}

std::optional<std::string> VanyxSmartBeaconMeshActivator::pairKeyForMac(const std::string& mac) const {
  auto it = pairKeyMap_.find(mac);
  return it == pairKeyMap_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> VanyxSmartBeaconMeshActivator::nodeIdForMac(const std::string& mac) const {
  auto it = nodeMacMap_.find(mac);
  return it == nodeMacMap_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<VanyxError> VanyxSmartBeaconMeshActivator::calculateRequestPackage(VanyxMeshTask& task,
                                                                                 bool shouldSubPackage) const {
  return vanyx::calculateRequestPackage(task, networkKeys(), shouldSubPackage);
}

std::optional<BleAdvertisementData> VanyxSmartBeaconMeshActivator::calculateUnbindMessage(const VanyxMeshTask& task) const {
  return vanyx::calculateUnbindMessage(task, networkKeys());
}

VanyxSIGMeshDeviceInfoPtr VanyxSmartBeaconMeshActivator::recordFor(const std::string& mac) const {
  for (const auto& record : devList_)
    if (record && bmaRecordMac(*record) == mac) return record;
  return nullptr;
}

void VanyxSmartBeaconMeshActivator::removeRecord(const VanyxSIGMeshDeviceInfoPtr& record) {
  auto it = std::find(devList_.begin(), devList_.end(), record);
  if (it != devList_.end()) devList_.erase(it);
}

void VanyxSmartBeaconMeshActivator::beaconMeshComplete(const Value& result) {
  if (!result.is_object() || !result.contains("frame") || !result["frame"].is_string()) return;
  auto bytes = VanyxMeshBeaconAdverstingQuickFrame::convertHexStrToData(result["frame"].get<std::string>());
  if (!bytes) return;
  auto frame = VanyxMeshBeaconAdverstingQuickFrame::frameWithBeaconData(*bytes);
  if (!frame) return;
  frame->recoverySuccess = frame->type == kVanyxMeshBeaconFrameRecoveryAnswer && result.value("recoverySuccess", false);
  beaconMeshCompleteFrame(frame);
}

void VanyxSmartBeaconMeshActivator::beaconMeshCompleteFrame(const std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>& frame) {
  if (!frame) return;
  const std::string mac = frame->mac;
  if (std::find(completeList_.begin(), completeList_.end(), mac) != completeList_.end()) return;
  auto d = delegate();
  if (!d) return;
  auto record = recordFor(mac);
  if (!record) return;
  if (frame->recoverySuccess) {
    Value extra = record->extendInfo.is_object() ? record->extendInfo : Value::object();
    auto manager = meshState_ ? VanyxSmartBleMeshSIGMesh::getSIGMeshManager(meshState_->meshId()) : nullptr;
    if (manager) {
      for (const auto& device : manager->getCurrentSigMeshDeviceList()) {
        if (!device) continue;
        VANYX_LOGI(kBmaLog, "[Beacon Mesh]: Reocvery Mac: {}", device->mac());
        if (bmaWithoutColons(device->mac()) != record->mac && bmaWithoutColons(device->mac()) != mac) continue;
        record->nodeId = device->nodeId();
        extra[std::string(kVanyxQuickRecoverSuccess)] = true;
        break;
      }
    }
    record->extendInfo = extra;
  }
  auto task = taskManager_->taskComplete(mac, record);
  if (!task) return;
  if (task->canRecover && !task->recoverNodeId && !task->nid) {
    VANYX_LOGI(kBmaLog, "[Beacon Mesh]: Recover Failed");
    return;
  }
  if (record->extendInfo.is_object() && record->extendInfo.value(std::string(kVanyxQuickRecoverSuccess), false) == true) {
    VANYX_LOGI(kBmaLog, "[Beacon Mesh]: Recover Success");
    d->activatorDidCompleteDevice(*this, record, "", "", "", "", "", false, Value());
    return;
  }
  const Bytes& data = frame->advertiseingData;
  auto key = vanyxMeshBeaconPairKey(*task);
  auto iv = vanyxMeshBeaconDeviceIV(*task);
  if (data.size() >= 25 && key && iv)
    frame->updateFrameWithUncrptyData(vanyxMeshBeaconDecryptData(Bytes(data.begin() + 7, data.begin() + 25), *key, *iv));
  record->meshCategroy = frame->mesh_categroy.value_or(Bytes{});
  if (!record->extendInfo.is_object()) record->extendInfo = Value::object();
  if (task->resetAdvertiseData) {
    Value uuids = Value::array();
    for (const auto& uuid : task->resetAdvertiseData->serviceUuids) uuids.push_back(uuid.uuidString());
    record->extendInfo["resetData"] = Value{{"kCBAdvDataServiceUUIDs", uuids}};
  }
  const std::string version = innerHexStrToVersion(vanyxsdk_hexString(frame->version.value_or(Bytes{})));
  const std::string productId = frame->pid.value_or(task->quickFrame && task->quickFrame->pid ? *task->quickFrame->pid : "");
  if (!frame->mesh_category_ext || frame->mesh_category_ext->size() != 2) return;
  const bool isFK = vanyxMeshBeaconIsFK(frame->mesh_category_ext);
  auto node = nodeIdForMac(record->mac.empty() ? mac : record->mac);
  if (!node) return;
  record->nodeId = *node;
  if (task->quickFrame && task->quickFrame->needPublishAddr() && task->pubaddressResult)
    record->extendInfo["localId"] = *task->pubaddressResult;
  Value extra{{"meshCategoryExt", vanyxsdk_hexString(*frame->mesh_category_ext)}, {"isBeaconMesh", 1}};
  completeList_.push_back(mac);
  removeRecord(record);
  d->activatorDidCompleteDevice(*this, record, "", version, productId, "07d0", "07d0", isFK, extra);
}

void VanyxSmartBeaconMeshActivator::beaconMeshFailed(const std::string& mac, const VanyxError& error) {
  if (std::find(completeList_.begin(), completeList_.end(), mac) != completeList_.end()) return;
  VANYX_LOGI(kBmaLog, "[Beacon Mesh]: Beacon Mesh active failed!");
  auto record = recordFor(mac);
  std::shared_ptr<VanyxMeshTask> task;
  if (record) task = taskManager_->taskComplete(mac, record);
  if (task && task->canRecover && !task->recoverNodeId && !task->nid) {
    VANYX_LOGI(kBmaLog, "[BEACON MESH] Recovery Activator Failed,will do normal activator");
    return;
  }
  completeList_.push_back(mac);
  if (record) removeRecord(record);
  auto request = std::make_shared<VanyxBaseBLEPeripheralAdvertiseRequest>();
  request->identifier = std::string(kVanyxBeaconMeshAdvertiseIdentifier);
  if (task && task->resetAdvertiseData)
    for (const auto& uuid : task->resetAdvertiseData->serviceUuids) request->serviceUUIDs.emplace_back(uuid);
  VanyxSmartPeripheralAdvertisingManager::sharedInstance().startAdvertise(request, kBmaUnbindLevel, kBmaUnbindTime);
  if (auto d = delegate()) d->activatorDidFailToActivateDevice(*this, record, error);
}

void VanyxSmartBeaconMeshActivator::beaconMeshFinishAll() {
  if (meshState_) meshState_->setBeaconActiving(false);
  isRunning_ = false;
  if (auto d = delegate()) d->activatorDidFinishAllBeaconMeshDevice(*this);
}

void VanyxSmartBeaconMeshActivator::endRunAtSessionEnd() {
  if (!isRunning_) return;
  std::vector<VanyxSIGMeshDeviceInfoPtr> unfinished;
  for (const auto& record : devList_) {
    if (!record) continue;
    const std::string mac = bmaRecordMac(*record);
    if (std::find(completeList_.begin(), completeList_.end(), mac) == completeList_.end()) unfinished.push_back(record);
  }
  VANYX_LOGI(kBmaLog, "[Beacon Mesh]: run ended by the session end: {} devices not finished", unfinished.size());
  // Stopped first, so nothing the task manager still waits for is sent or reported for the old session.
  stopActivator();
  auto d = delegate();
  if (!d) return;
  const VanyxError error = vanyxsdk_signedOutError();
  for (const auto& record : unfinished) d->activatorDidFailToActivateDevice(*this, record, error);
  d->activatorDidFinishAllBeaconMeshDevice(*this);
}

void vanyxsdk_registerBeaconMeshActivator() {
  auto factories = vanyxsdk_sigMeshActivatorFactories();
  factories.beaconActivator = []() -> std::shared_ptr<VanyxSmartBeaconMeshActivatorProtocol> {
    return VanyxSmartBeaconMeshActivator::create();
  };
  vanyxsdk_setSIGMeshActivatorFactories(std::move(factories));
}

}  // namespace vanyx
