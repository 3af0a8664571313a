// Running a tap-to-run scene: in the cloud, or locally through the gateway that holds it. A gateway takes a
// scene only when it is one of the signed-in user's own devices in the scene's home; any other gateway is
// treated as missing, and the scene runs in the cloud as it does when no gateway is found.
#include "device/device_event_util.h"
#include "device/group/smart_group.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"
#include "foundation/host_completion.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"
#include "lan/lan_protocol.h"
#include "scene/cache/scene_cache_manager.h"
#include "scene/smart_scene.h"

namespace vanyx {

namespace {

// MQTT protocol of a local scene run sent to a gateway that is not on the LAN.
constexpr int64_t kSceneMqttProtocolLocalSceneRun = 403;

// The gateway and gateway scene number of a gateway scene, from its actions' extra properties.
struct SceneGatewayRoute {
  std::string gwId;
  std::string sid;
  bool everyActionCarriesBoth = true;  // also when there are no actions
};

bool sceneExtraHas(const Value& extra, const char* key) {
  return extra.is_object() && extra.contains(key) && !extra[key].is_null();
}

SceneGatewayRoute sceneGatewayRouteOf(const VanyxSmartSceneModel& scene) {
  SceneGatewayRoute route;
  bool found = false;
  for (const auto& action : scene.actions()) {
    const Value extra = action ? action->extraProperty() : Value();
    const bool carries = sceneExtraHas(extra, "gwId") && sceneExtraHas(extra, "sid");
    if (!carries) {
      route.everyActionCarriesBoth = false;
      continue;
    }
    if (found) continue;
    found = true;
    // Numbers become their decimal text.
    route.gwId = vanyxsdk_toString(extra["gwId"]);
    route.sid = vanyxsdk_toString(extra["sid"]);
  }
  return route;
}

// The gateway of a local scene: the record's own, else the parent of the device (or of the group's first
// member) of the first device or group command.
std::string sceneLocalGatewayOf(const VanyxSmartSceneModel& scene) {
  if (!scene.gwId().empty()) return scene.gwId();
  for (const auto& action : scene.actions()) {
    if (!action) continue;
    if (action->actionExecutor() == ACTION_EXECUTOR_DP_ISSUE) {
      auto device = VanyxSmartDevice::deviceWithDeviceId(action->entityId());
      auto model = device ? device->deviceModel() : nullptr;
      return model ? model->parentId() : std::string();
    }
    if (action->actionExecutor() == ACTION_EXECUTOR_GROUP_DP_ISSUE) {
      auto group = VanyxSmartGroup::groupWithGroupId(action->entityId());
      auto groupModel = group ? group->groupModel() : nullptr;
      const auto members = groupModel ? groupModel->deviceList() : std::vector<std::shared_ptr<VanyxSmartDeviceModel>>{};
      return !members.empty() && members.front() ? members.front()->parentId() : std::string();
    }
  }
  return {};
}

// The gateway's device object when the scene may run through it: its record is in the device cache, is not
// a record shared by another account, belongs to one of the user's homes, and to the scene's home when the
// scene cache knows that home. None otherwise (logged when a gateway was named).
std::shared_ptr<VanyxSmartDevice> sceneTrustedGateway(const std::string& gwId, const std::string& sceneId) {
  if (gwId.empty()) return nullptr;
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(gwId);
  std::string problem;
  if (!model) {
    problem = "not in the device cache";
  } else if (model->isShare()) {
    problem = "shared by another account";
  } else if (model->homeId() == 0) {
    problem = "in none of the user's homes";
  } else if (auto home = VanyxSceneCacheManager::sharedInstance().homeIdOfSceneId(sceneId);
             home && *home != model->homeId()) {
    problem = "in another home than the scene";
  }
  if (!problem.empty()) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "scene {} runs in the cloud: its gateway {} is {}", sceneId, gwId, problem);
    return nullptr;
  }
  return VanyxSmartDevice::deviceWithDeviceId(gwId);
}

void recordSceneControlEvent(const VanyxSmartDevice& gateway, const std::string& sceneId, const Value& dps) {
  auto model = gateway.deviceModel();
  VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(
      Value{{"pid", model ? model->productId() : std::string()},
            {"subId", gateway.devId()},
            {"device_group_id", ""},
            {"scene_id", sceneId},
            {"category", model ? model->category() : std::string()},
            {"category_code", model ? model->categoryCode() : std::string()},
            {"dps", dps}});
}

VanyxSuccessDict sceneIgnoreAnswer(VanyxSuccessHandler success) {
  if (!success) return nullptr;
  return [success = std::move(success)](const Value&) { success(); };
}

}  // namespace

void VanyxSmartScene::triggerInCloud(const std::string& sceneId, VanyxSuccessHandler success,
                                     VanyxFailureError failure) {
  sceneService()->triggerRuleWithParams(Value{{"ruleId", sceneId}}, sceneIgnoreAnswer(std::move(success)),
                                        std::move(failure));
}

void VanyxSmartScene::executeSceneWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto cached = VanyxSceneCacheManager::sharedInstance().sceneModelWithSceneID(sceneModel_->sceneId());
  const bool local = (cached && cached->newLocalScene()) || sceneModel_->newLocalScene() ||
                     (cached && !cached->gwId().empty());
  if (local) {
    auto record = sceneModel_->actions().empty() && cached ? cached : sceneModel_;
    executeNewLocalScene(record, std::move(success), std::move(failure));
    return;
  }
  executeGatewayScene(std::move(success), std::move(failure));
}

void VanyxSmartScene::executeGatewayScene(VanyxSuccessHandler success, VanyxFailureError failure) {
  const std::string sceneId = sceneModel_->sceneId();
  const SceneGatewayRoute route = sceneGatewayRouteOf(*sceneModel_);
  std::shared_ptr<VanyxSmartDevice> gateway;
  if (!route.gwId.empty() && !route.sid.empty()) gateway = sceneTrustedGateway(route.gwId, sceneId);
  const bool onLan = gateway && gateway->onlineMode() == 0;
  const Value body{{"sid", route.sid}, {"gid", route.sid}};

  if (route.everyActionCarriesBoth) {
    if (!onLan) {
      triggerInCloud(sceneId, std::move(success), std::move(failure));
      return;
    }
    // The gateway runs the whole scene; the cloud is not asked, also when the gateway fails.
    recordSceneControlEvent(*gateway, sceneId, body);
    VanyxFailureError failed;
    if (failure) {
      failed = [failure = std::move(failure)](const VanyxError&) {
        failure(vanyxsdk_errorWithErrorCode(1501, vanyxsdk_localizedStringOrEmptyForKey("system_error")));
      };
    }
    gateway->publishMessageInLanWithBody(body, lan::kLanTypeSceneExecute, sceneIgnoreAnswer(std::move(success)),
                                         std::move(failed));
    return;
  }
  // Some actions are the gateway's, the others only the cloud can run: both are asked.
  if (onLan) {
    recordSceneControlEvent(*gateway, sceneId, body);
    gateway->publishMessageInLanWithBody(body, lan::kLanTypeSceneExecute, nullptr, nullptr);
  }
  triggerInCloud(sceneId, std::move(success), std::move(failure));
}

void VanyxSmartScene::executeNewLocalScene(const std::shared_ptr<VanyxSmartSceneModel>& sceneModel,
                                           VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto record = sceneModel ? sceneModel : sceneModel_;
  const std::string sceneId = record->sceneId();
  auto gateway = sceneTrustedGateway(sceneLocalGatewayOf(*record), sceneId);
  if (!gateway) {
    triggerInCloud(sceneId, std::move(success), std::move(failure));
    return;
  }
  const Value body{{"sceneId", sceneId}};
  auto model = gateway->deviceModel();
  if (model && model->isLocalOnline()) {
    recordSceneControlEvent(*gateway, sceneId, body);
    gateway->publishMessageInLanWithBody(body, lan::kLanTypeLocalSceneExecute, sceneIgnoreAnswer(std::move(success)),
                                         std::move(failure));
    return;
  }
  gateway->publishCustomMessageWithData(body, kSceneMqttProtocolLocalSceneRun, std::move(success), std::move(failure));
}

}  // namespace vanyx
