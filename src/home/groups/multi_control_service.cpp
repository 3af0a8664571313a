#include "home/groups/multi_control_service.h"

namespace vanyx {

namespace {

Value multiControlQuery(int64_t homeId) { return homeId > 0 ? Value{{"gid", homeId}} : Value::object(); }

void multiControlSetIfGiven(Value& post, const char* key, const std::optional<std::string>& value) {
  if (value) post[key] = *value;
}

}  // namespace

void VanyxMultiControlService::queryDeviceLinkInfoWithHomeId(int64_t homeId, const std::optional<std::string>& devId,
                                                             const std::optional<std::string>& dpId,
                                                             VanyxSuccessDict success, VanyxFailureError failure) {
  Value post = Value::object();
  multiControlSetIfGiven(post, "devId", devId);
  multiControlSetIfGiven(post, "dpId", dpId);
  requestWithApiName("vanyx.m.linkage.multi.control.list", post, multiControlQuery(homeId), "1.0", std::move(success),
                     std::move(failure));
}

void VanyxMultiControlService::updateMultiControlWithHomeId(int64_t homeId, const Value& groupExpr,
                                                            VanyxSuccessDict success, VanyxFailureError failure) {
  Value post = Value::object();
  if (!groupExpr.is_null()) post["groupExpr"] = groupExpr;
  requestWithApiName("vanyx.m.linkage.multi.control.save", post, multiControlQuery(homeId), "1.0", std::move(success),
                     std::move(failure));
}

void VanyxMultiControlService::queryDeviceDpRelationWithHomeId(int64_t homeId, const std::optional<std::string>& devId,
                                                               VanyxSuccessDict success, VanyxFailureError failure) {
  Value post = Value::object();
  multiControlSetIfGiven(post, "devId", devId);
  requestWithApiName("vanyx.m.linkage.device.multi.datapoint", post, multiControlQuery(homeId), "1.0",
                     std::move(success), std::move(failure));
}

void VanyxMultiControlService::setMultiControlEnable(bool enable, const std::optional<std::string>& multiControlId,
                                                     VanyxSuccessBOOL success, VanyxFailureError failure) {
  Value post = Value::object();
  multiControlSetIfGiven(post, "multiControlId", multiControlId);
  requestWithApiName(
      enable ? "vanyx.m.linkage.multi.control.enable" : "vanyx.m.linkage.multi.control.disable", post, "1.0",
      [success](const Value& answer) {
        bool on = !answer.is_null();
        if (answer.is_boolean()) on = answer.get<bool>();
        if (answer.is_number()) on = answer.get<double>() != 0;
        if (success) success(on);
      },
      std::move(failure));
}

void VanyxMultiControlService::getMultiControlDeviceListWithHomeId(int64_t homeId, VanyxSuccessList success,
                                                                   VanyxFailureError failure) {
  requestWithApiName("vanyx.m.linkage.dev.list", Value{{"gid", homeId}, {"sourceType", "multiControlGroup"}},
                     multiControlQuery(homeId), "3.0", std::move(success), std::move(failure));
}

void VanyxMultiControlService::getDeviceDpi18nInfoWithHomeId(int64_t homeId, const std::optional<std::string>& devId,
                                                             VanyxSuccessList success, VanyxFailureError failure) {
  Value post = Value::object();
  multiControlSetIfGiven(post, "devId", devId);
  requestWithApiName("vanyx.m.linkage.multi.query.i18n", post, multiControlQuery(homeId), "1.0", std::move(success),
                     std::move(failure));
}

}  // namespace vanyx
