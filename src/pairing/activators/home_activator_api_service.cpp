#include "pairing/activators/home_activator_api_service.h"

#include "foundation/time_util.h"
#include "platform/system/time_zone.h"

namespace vanyx {

void VanyxHomeActivatorApiService::call(std::string_view apiName, std::string_view version, const Value& postData,
                                        const Value& query, VanyxSuccessID success, VanyxFailureError failure) {
  VanyxSuccessID onSuccess = [success = std::move(success)](const Value& result) {
    if (success) success(result);
  };
  if (query.is_null()) {
    requestWithApiName(apiName, postData, version, std::move(onSuccess), std::move(failure));
  } else {
    requestWithApiName(apiName, postData, query, version, std::move(onSuccess), std::move(failure));
  }
}

void VanyxHomeActivatorApiService::getTokenWithProductKey(const std::string& productKey, int64_t homeId,
                                                          VanyxSuccessDict success, VanyxFailureError failure) {
  Value post{{"timeZone", vanyxsdk_timeZone()}};
  if (!productKey.empty()) post["productKey"] = productKey;
  call("s.m.gw.token.create", "1.0", post, Value{{"gid", homeId}}, std::move(success), std::move(failure));
}

void VanyxHomeActivatorApiService::getTokenWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessDict success,
                                                    VanyxFailureError failure) {
  call("vanyx.m.device.qrcode.token.create", "1.0", Value{{"uuid", uuid}}, Value{{"gid", homeId}}, std::move(success),
       std::move(failure));
}

void VanyxHomeActivatorApiService::zeroConfigbindDeviceToHomeWithDevIds(const std::vector<std::string>& devIds,
                                                                        int64_t homeId, VanyxSuccessID success,
                                                                        VanyxFailureError failure) {
  call("vanyx.m.devs.user.group.bind", "1.0", Value{{"devList", devIds}, {"groupId", homeId}}, Value(),
       std::move(success), std::move(failure));
}

void VanyxHomeActivatorApiService::addAPDirectDeviceWithParams(const Value& params, VanyxSuccessID success,
                                                               VanyxFailureError failure) {
  Value post = params.is_object() ? params : Value::object();
  post["timeZone"] = vanyxsdk_timeZone();
  post["timeZoneId"] = vanyxsdk_defaultTimeZoneName();
  call("m.vanyx.device.local.device.active", "1.1", post, Value(), std::move(success), std::move(failure));
}

void VanyxHomeActivatorApiService::parseQRCode(const std::string& code, VanyxSuccessID success,
                                               VanyxFailureError failure) {
  call(
      "vanyx.m.qrcode.parse", "4.0", Value{{"code", code}}, Value(),
      [success = std::move(success)](const Value& result) {
        if (success) success(result.is_object() ? result : Value());
      },
      std::move(failure));
}

void VanyxHomeActivatorApiService::addVanyxLinkDeviceWithUUID(const std::string& uuid, int64_t homeId,
                                                              VanyxSuccessID success, VanyxFailureError failure) {
  call("vanyx.m.device.group.bind", "1.0", Value{{"groupType", "homeGroup"}, {"uuid", uuid}, {"gid", homeId}}, Value(),
       std::move(success), std::move(failure));
}

}  // namespace vanyx
