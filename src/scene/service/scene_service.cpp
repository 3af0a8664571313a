#include "scene/service/scene_service.h"

#include "device_model/records/schema_model.h"
#include "foundation/value_convert.h"
#include "scene/model/scene_dp_choice.h"
#include "scene/model/scene_dp_model.h"
#include "scene/model/scene_error.h"
#include "scene/model/scene_model.h"
#include "scene/service/scene_main_queue.h"

namespace vanyx {

namespace {

constexpr std::string_view kSceneRuleSaveApi = "vanyx.m.linkage.rule.save";
constexpr std::string_view kSceneRuleRemoveApi = "vanyx.m.linkage.rule.remove";
constexpr std::string_view kSceneRuleRemoveBatchApi = "vanyx.m.linkage.rule.removeBatch";
constexpr std::string_view kSceneActionListApi = "vanyx.m.action.list";

// The home-page list answer as an array: the answer itself, its "datas", or empty.
Value homePageSceneList(const Value& result) {
  if (result.is_array()) return result;
  if (result.is_object()) return result.value("datas", Value());
  return Value::array();
}

// Success of a delete: true unless the cloud answered no result.
VanyxSuccessID sceneDeletedFlag(VanyxSuccessBOOL success) {
  if (!success) return nullptr;
  return [success = std::move(success)](const Value& result) { success(!result.is_null()); };
}

// Marks one DP record with a value V (the choice of a condition clause or of a command entry).
void markSceneDpValue(VanyxSmartSceneDPModel& record, const Value& value) {
  const VanyxSmartSchemaPropertyModel* property = record.schemaProperty();
  if (!record.valueRangeJson().empty()) {
    if (property && property->type() == "bool") {
      record.setSelectedRow(vanyxsdk_toInt(value) != 0 ? 0 : 1);
    } else if (auto row = scene::rangeIndexOfValue(value, property)) {
      record.setSelectedRow(*row);
    }
    return;
  }
  const int64_t raw = vanyxsdk_toInt(value);
  record.setPropertySelectedValue(raw);
  // A step of 0 gives no row: the record keeps -1.
  record.setSelectedRow(scene::rowOfValue(raw, property));
}

}  // namespace

Value VanyxSceneService::gidQuery(int64_t homeId) { return Value{{"gid", homeId}}; }

void VanyxSceneService::sendSceneCall(std::string_view api, std::string_view version, const Value& post,
                                      const Value& query, VanyxSuccessID success, VanyxFailureError failure) {
  if (query.is_null()) {
    requestWithApiName(api, post, version, std::move(success), std::move(failure));
  } else {
    requestWithApiName(api, post, query, version, std::move(success), std::move(failure));
  }
}

void VanyxSceneService::sendSceneRecordCall(std::string_view api, std::string_view version, const Value& post,
                                            const Value& query, VanyxSceneModelSuccess success,
                                            VanyxFailureError failure) {
  VanyxSuccessID mapped;
  if (success) {
    mapped = [success = std::move(success)](const Value& result) {
      success(VanyxSmartSceneModel::modelWithJSON(result));
    };
  }
  sendSceneCall(api, version, post, query, std::move(mapped), std::move(failure));
}

void VanyxSceneService::getSmartSceneListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.rule.query", "5.0", Value(), gidQuery(homeId), std::move(success), std::move(failure));
}

void VanyxSceneService::getSimpleSceneListWithHomeId(int64_t homeId, VanyxSuccessID success, VanyxFailureError failure) {
  Value post{{"ruleExpr", {{"filterNewGeofence", false}, {"filterStruct", false}}}};
  sendSceneCall("vanyx.m.linkage.rule.simple.query", "5.0", post, gidQuery(homeId), std::move(success),
                std::move(failure));
}

void VanyxSceneService::getSceneListForHomePageWithHomeId(int64_t homeId, const Value& rulePageParams,
                                                          VanyxSuccessID success, VanyxFailureError failure) {
  VanyxSuccessID list;
  if (success) list = [success = std::move(success)](const Value& result) { success(homePageSceneList(result)); };
  sendSceneCall("m.scene.homepage.rule.list", "1.0", rulePageParams, gidQuery(homeId), std::move(list),
                std::move(failure));
}

void VanyxSceneService::getSceneDetailModelWithHomeId(int64_t homeId, const std::string& sceneId,
                                                      VanyxSceneModelSuccess success, VanyxFailureError failure) {
  sendSceneRecordCall("vanyx.m.linkage.rule.detail.find", "3.0", Value{{"ruleId", sceneId}}, gidQuery(homeId),
                      std::move(success), std::move(failure));
}

void VanyxSceneService::getRuleDetailWithDetailQuery(const Value& detailQuery, int64_t homeId,
                                                     VanyxSceneModelSuccess success, VanyxFailureError failure) {
  sendSceneRecordCall("m.scene.rule.detail", "1.0", Value{{"ruleDetailQuery", detailQuery}}, gidQuery(homeId),
                      std::move(success), std::move(failure));
}

void VanyxSceneService::addRuleWithHomeId(int64_t homeId, const Value& params, VanyxSceneModelSuccess success,
                                          VanyxFailureError failure) {
  sendSceneRecordCall(kSceneRuleSaveApi, "5.0", params, gidQuery(homeId), std::move(success), std::move(failure));
}

void VanyxSceneService::editRuleWithParams(const Value& params, VanyxSceneModelSuccess success,
                                           VanyxFailureError failure) {
  sendSceneRecordCall(kSceneRuleSaveApi, "5.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::triggerRuleWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.rule.trigger", "1.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::enableRuleWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.rule.enable", "1.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::disableRuleWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.rule.disable", "1.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::deleteRuleWithWithHomeId(int64_t homeId, const Value& params, VanyxSuccessBOOL success,
                                                 VanyxFailureError failure) {
  sendSceneCall(kSceneRuleRemoveApi, "1.0", params, gidQuery(homeId), sceneDeletedFlag(std::move(success)),
                std::move(failure));
}

void VanyxSceneService::deleteSmartSceneWithParams(const Value& params, VanyxSuccessID success,
                                                   VanyxFailureError failure) {
  sendSceneCall(kSceneRuleRemoveApi, "1.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::batchDeleteRulesWithSceneIds(const std::vector<std::string>& sceneIds, int64_t homeId,
                                                     VanyxSuccessBOOL success, VanyxFailureError failure) {
  sendSceneCall(kSceneRuleRemoveBatchApi, "1.0", Value{{"ruleIds", sceneIds}}, gidQuery(homeId),
                sceneDeletedFlag(std::move(success)), std::move(failure));
}

void VanyxSceneService::deleteBatchSmartScenesWithParams(const Value& params, const Value& commonParams,
                                                         VanyxSuccessID success, VanyxFailureError failure) {
  // Sent with query data even when the caller gives none, as the call always carries its common part.
  requestWithApiName(kSceneRuleRemoveBatchApi, params, commonParams, "1.0", std::move(success), std::move(failure));
}

void VanyxSceneService::deleteDefaultSmartSceneWithParams(const Value& params, VanyxSuccessID success,
                                                          VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.rule.predefined.remove", "1.0", params, Value(), std::move(success),
                std::move(failure));
}

void VanyxSceneService::sortRulesWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success,
                                            VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.rule.sort", "1.0", params, gidQuery(homeId), std::move(success), std::move(failure));
}

void VanyxSceneService::getAllConditionListWithParams(const Value& params, int64_t homeId, VanyxSuccessID success,
                                                      VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.condition.all", "3.0", params, gidQuery(homeId), std::move(success),
                std::move(failure));
}

void VanyxSceneService::getCondicationListWithParams(const Value& params, VanyxSuccessID success,
                                                     VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.condition.env", "2.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::getCondicationDPListWithParams(const Value& params, VanyxSuccessID success,
                                                       VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.condition.source", "4.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::getConditionDeviceDPListWithParams(const Value& params, VanyxSuccessID success,
                                                           VanyxFailureError failure) {
  sendSceneCall("m.scene.condition.source", "1.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::getStatusConditionDPListWithDevId(const std::string& devId, int64_t homeId,
                                                          VanyxSuccessID success, VanyxFailureError failure) {
  sendSceneCall("m.scene.status.cond.source", "1.0", Value{{"devId", devId}, {"gid", homeId}}, Value(),
                std::move(success), std::move(failure));
}

void VanyxSceneService::getConditionExtraItemsWithParams(const Value& params, std::string_view version,
                                                         VanyxSuccessID success, VanyxFailureError failure) {
  const bool hasKeys = params.is_object() && !params.empty();
  if (!hasKeys && failure) {
    failure(vanyxsdk_sceneError(kVanyxSceneErrorInvalidParams, "Invalid request parameters"));
    return;
  }
  sendSceneCall("m.scene.condition.extend.config.get", version, params, Value(), std::move(success),
                std::move(failure));
}

void VanyxSceneService::getActionExtraItemsWithParams(const Value& params, std::string_view version,
                                                      VanyxSuccessID success, VanyxFailureError failure) {
  sendSceneCall("m.scene.action.extend.config.get", version, params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::getActionDPListWithParams(const Value& params, VanyxSuccessID success,
                                                  VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.function.list", "3.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::getActionDeviceDPListWithParams(const Value& params, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  sendSceneCall("m.scene.function.list", "1.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::getDeviceDPListWithParams(const Value& params, VanyxSuccessID success,
                                                  VanyxFailureError failure) {
  sendSceneCall(kSceneActionListApi, "1.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::getGroupDPListWithParams(const Value& params, VanyxSuccessID success,
                                                 VanyxFailureError failure) {
  sendSceneCall(kSceneActionListApi, "2.0", params, Value(), std::move(success), std::move(failure));
}

void VanyxSceneService::getDeviceListWithHomeId(int64_t homeId, const Value& params, VanyxSuccessID success,
                                                VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.dev.list", "2.0", params, gidQuery(homeId), std::move(success), std::move(failure));
}

void VanyxSceneService::getActionGroupListAndDeviceListWithHomeId(int64_t homeId, VanyxSuccessID success,
                                                                  VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.dev.group.list", "3.0", gidQuery(homeId), Value(), std::move(success),
                std::move(failure));
}

void VanyxSceneService::getNewDeviceListWithHomeId(int64_t homeId, int64_t type, VanyxSuccessID success,
                                                   VanyxFailureError failure) {
  sendSceneCall("m.scene.device.list", "1.0", Value{{"sourceType", type}, {"gid", homeId}}, gidQuery(homeId),
                std::move(success), std::move(failure));
}

void VanyxSceneService::getNewDeviceListWithHomeId(int64_t homeId, const std::string& type, VanyxSuccessID success,
                                                   VanyxFailureError failure) {
  sendSceneCall("m.scene.device.list", "1.0", Value{{"sourceType", type}, {"gid", homeId}}, gidQuery(homeId),
                std::move(success), std::move(failure));
}

void VanyxSceneService::getFaceDeviceListWithHomeId(int64_t homeId, const Value&, VanyxSuccessID success,
                                                    VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.face.dev.list", "1.0", gidQuery(homeId), Value(), std::move(success),
                std::move(failure));
}

void VanyxSceneService::getLockDeviceListWithHomeId(int64_t homeId, const Value&, VanyxSuccessID success,
                                                    VanyxFailureError failure) {
  sendSceneCall("vanyx.m.linkage.cond.dev.list", "1.0", Value{{"type", 11}}, gidQuery(homeId), std::move(success),
                std::move(failure));
}

void VanyxSceneService::getSceneBizEntryList(const Value& params, VanyxSuccessID success, VanyxFailureError failure) {
  sendSceneCall("vanyx.m.app.smart.scene.getBizEntryList", "1.0", params, Value(), std::move(success),
                std::move(failure));
}

std::vector<std::shared_ptr<VanyxSmartSceneDPModel>> VanyxSceneService::handleDevListDataWithDpList(
    const Value& dpList, const std::string& entityId, bool isCondition, const Value& expr, const Value& actDic) {
  std::vector<std::shared_ptr<VanyxSmartSceneDPModel>> records;
  if (!dpList.is_array()) return records;
  const bool conditionCase = isCondition && expr.is_array() && expr.size() == 1;
  for (const Value& json : dpList) {
    auto record = VanyxSmartSceneDPModel::modelWithJSON(json);
    if (!record) continue;
    record->setSelectedRow(-1);
    record->setEntityId(entityId);
    record->setExpr(expr.is_array() ? expr : Value::array());
    records.push_back(record);
    if (!conditionCase) {
      scene::forEachCommandValueOfDp(actDic, record->dpId(),
                                     [&record](const Value& value) { markSceneDpValue(*record, value); });
      continue;
    }
    // The clause is (key, operator, value); a clause without a value restores nothing.
    const Value& clause = expr[0];
    if (!clause.is_array() || clause.size() < 3) continue;
    if (record->entityType() != kVanyxSceneEntityTypeWeather) {
      // The key is "$dp" followed by the DP id in decimal.
      const std::string key = vanyxsdk_toString(clause[0]);
      if (key.size() < 3 || vanyxsdk_toInt(Value(key.substr(3))) != record->dpId()) continue;
    }
    markSceneDpValue(*record, clause[2]);
  }
  return records;
}

void VanyxSceneRoomService::removeSceneWithHomeId(int64_t homeId, int64_t room, const std::vector<std::string>& sceneIds,
                                                  VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.linkage.room.rule.remove", Value{{"roomId", room}, {"ruleIds", sceneIds}},
                     Value{{"gid", homeId}}, "1.0", vanyxsdk_sceneSuccessOnMainQueue(std::move(success)),
                     vanyxsdk_sceneFailureOnMainQueue(std::move(failure)));
}

void VanyxSceneRoomService::sortSceneWithHomeId(int64_t homeId, int64_t room, const std::vector<std::string>& sceneIds,
                                                VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("vanyx.m.linkage.room.rule.sort", Value{{"roomId", room}, {"ruleIds", sceneIds}},
                     Value{{"gid", homeId}}, "1.0", vanyxsdk_sceneSuccessOnMainQueue(std::move(success)),
                     vanyxsdk_sceneFailureOnMainQueue(std::move(failure)));
}

void VanyxSceneRoomService::batchSaveSceneInRoomsWithGid(int64_t gid, const Value& ruleIds, const Value& roomIds,
                                                         VanyxSuccessID success, VanyxFailureError failure) {
  requestWithApiName("m.scene.multi.rule.room.save", Value{{"ruleIds", ruleIds}, {"roomIds", roomIds}, {"gid", gid}},
                     "1.0", std::move(success), std::move(failure));
}

void VanyxSceneSecurityService::getSecuritySwitch(VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto onResult = [success = std::move(success), failure](const Value& result) {
    if (result.is_number() || result.is_boolean()) {
      if (success) success(vanyxsdk_toBool(result));
      return;
    }
    if (failure) failure(vanyxsdk_sceneError(kVanyxSceneErrorResponseType, "The response result type incorrect"));
  };
  requestWithApiName("m.scene.get.security.switch", Value::object(), "1.0", std::move(onResult), std::move(failure));
}

}  // namespace vanyx
