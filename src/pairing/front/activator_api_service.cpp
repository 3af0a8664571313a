#include "pairing/front/activator_api_service.h"

#include "foundation/error.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

VanyxError qrTokenRefusal(const Value& result) {
  Value userInfo = result;
  const std::string message = vanyxsdk_toString(result.value("errorMsg", Value()));
  const std::string code = vanyxsdk_toString(result.value("errorCode", Value()));
  userInfo[std::string(kVanyxErrorDescriptionKey)] = message;
  userInfo[std::string(kVanyxErrorFailureReasonKey)] = code;
  return VanyxError(std::string(kVanyxErrorDomain), kVanyxQRTokenRefusedCode, message, userInfo);
}

}  // namespace

void VanyxActivatorApiService::call(std::string_view apiName, std::string_view version, const Value& postData,
                                    const Value& getData, VanyxSuccessID success, VanyxFailureError failure) {
  // A success block given as none is simply not called; the failure block goes to the request layer as is.
  VanyxSuccessID onSuccess = [success = std::move(success)](const Value& result) {
    if (success) success(result);
  };
  if (getData.is_null()) {
    requestWithApiName(apiName, postData, version, std::move(onSuccess), std::move(failure));
  } else {
    requestWithApiName(apiName, postData, getData, version, std::move(onSuccess), std::move(failure));
  }
}

Value VanyxActivatorApiService::traceData() const {
  return Value{{"ctId", traceID_},
               {"bizDM", bizDomain_.empty() ? std::string(kVanyxDeviceConfigAddBizDomain) : bizDomain_}};
}

void VanyxActivatorApiService::getTokenWithProductKey(const std::string& productKey, int64_t homeId,
                                                      VanyxSuccessDict success, VanyxFailureError failure) {
  Value post{{"timeZone", vanyxsdk_timeZone()}};
  if (!productKey.empty()) post["productKey"] = productKey;
  call("s.m.gw.token.create", "1.0", post, Value{{"gid", homeId}}, std::move(success), std::move(failure));
}

void VanyxActivatorApiService::getTokenWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessDict success,
                                                VanyxFailureError failure) {
  call("vanyx.m.device.qrcode.token.create", "1.0", Value{{"uuid", uuid}}, Value{{"gid", homeId}},
       std::move(success), std::move(failure));
}

void VanyxActivatorApiService::getQRTokenWithUUID(const std::string& uuid, const Value& gid, VanyxSuccessDict success,
                                                  VanyxFailureError failure) {
  call(
      "m.vanyx.device.qrcode.token.create", "2.0", Value{{"uuid", uuid}, {"gid", gid}}, Value(),
      [success, failure](const Value& result) {
        const std::string code =
            result.is_object() ? vanyxsdk_toString(result.value("errorCode", Value())) : std::string();
        if (code == "DEVICE_DISCONNECTED" || code == "SCAN_DEVICE_ACTIVE_REPEAT") {
          if (failure) failure(qrTokenRefusal(result));
          return;
        }
        if (success) success(result);
      },
      failure);
}

void VanyxActivatorApiService::getDeviceListWithToken(const std::string& token, VanyxSuccessDict success,
                                                      VanyxFailureError failure) {
  call("vanyx.m.device.list.token", "5.0", Value{{"token", token}}, traceData(), std::move(success),
       std::move(failure));
}

void VanyxActivatorApiService::getGatewayInfoFromCloud(const std::string& gwId, const std::string& token,
                                                       VanyxSuccessDict success, VanyxFailureError failure) {
  call("s.m.gw.get", "1.0", Value{{"gwId", gwId}, {"token", token}}, traceData(), std::move(success),
       std::move(failure));
}

void VanyxActivatorApiService::getTokenSuccess(VanyxSuccessDict success, VanyxFailureError failure) {
  call("vanyx.m.device.token.create", "2.0", Value::object(), Value::object(), std::move(success), std::move(failure));
}

void VanyxActivatorApiService::zeroConfigbindDeviceToHomeWithDevIds(const std::vector<std::string>& devIds,
                                                                    int64_t homeId, VanyxSuccessID success,
                                                                    VanyxFailureError failure) {
  call("vanyx.m.devs.user.group.bind", "1.0", Value{{"devList", devIds}, {"groupId", homeId}}, Value(),
       std::move(success), std::move(failure));
}

void VanyxActivatorApiService::resetGateway(const std::string& gwId, const std::string& token, VanyxSuccessID success,
                                            VanyxFailureError failure) {
  call("s.m.gw.reset", "1.0", Value{{"gwId", gwId}, {"token", token}}, Value(), std::move(success),
       std::move(failure));
}

void VanyxActivatorApiService::bindDeviceToHomeWithDevId(const std::string& devId, int64_t homeId,
                                                         VanyxSuccessID success, VanyxFailureError failure) {
  call("vanyx.m.device.user.group.bind", "1.0", Value{{"devId", devId}, {"groupId", homeId}}, Value(),
       std::move(success), std::move(failure));
}

void VanyxActivatorApiService::getSubDeviceBindResult(const std::string& gwId, const std::string& uuid,
                                                      const Value& errorCode, VanyxSuccessID success,
                                                      VanyxFailureError failure) {
  call("vanyx.m.device.sub.bind.result", "1.0", Value{{"gwId", gwId}, {"uuid", uuid}, {"errorCode", errorCode}},
       Value(), std::move(success), std::move(failure));
}

void VanyxActivatorApiService::getProductInfoWithProductId(const std::string& productId, const std::string& uuid,
                                                           const std::string& mac, VanyxSuccessID success,
                                                           VanyxFailureError failure) {
  Value post = Value::object();
  if (!productId.empty()) post["productId"] = productId;
  if (!uuid.empty()) post["uuid"] = uuid;
  if (!mac.empty()) post["mac"] = mac;
  call("vanyx.m.product.info.get", "1.0", post, Value(), std::move(success), std::move(failure));
}

void VanyxActivatorApiService::getDeviceInitKeyWithUUID(const std::string& uuid, VanyxSuccessDict success,
                                                        VanyxFailureError failure) {
  call("vanyx.m.device.init.key.get", "1.0", Value{{"identity", uuid}}, Value(), std::move(success),
       std::move(failure));
}

void VanyxActivatorApiService::getPSKInfoWithSecurityLevel(const Value& securityLevel, VanyxSuccessID success,
                                                           VanyxFailureError failure) {
  call("vanyx.m.device.security.config", "1.0", Value{{"securityLevel", securityLevel}}, Value(), std::move(success),
       std::move(failure));
}

}  // namespace vanyx
