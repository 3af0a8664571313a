// VanyxActivatorApiService: every cloud call of Wi-Fi and gateway pairing, one named and versioned API
// each. Results are handed back unchanged, except that a QR-code token answer carrying "DEVICE_DISCONNECTED"
// or "SCAN_DEVICE_ACTIVE_REPEAT" becomes a failure (code 1500). Blocks run on the main queue; a success
// block given as none is not called. Home ids travel as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

// The business domain sent as "bizDM" when none is set.
inline constexpr std::string_view kVanyxDeviceConfigAddBizDomain = "device_config_add";
// Code of the two QR-token refusals.
inline constexpr int64_t kVanyxQRTokenRefusedCode = 1500;

class VanyxActivatorApiService : public VanyxSmartRequest {
 public:
  // "s.m.gw.token.create" 1.0: {"timeZone", "productKey" when not empty}, get data {"gid"}.
  void getTokenWithProductKey(const std::string& productKey, int64_t homeId, VanyxSuccessDict success,
                              VanyxFailureError failure);
  // "vanyx.m.device.qrcode.token.create" 1.0: {"uuid"}, get data {"gid"}.
  void getTokenWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessDict success, VanyxFailureError failure);
  // "m.vanyx.device.qrcode.token.create" 2.0: {"uuid", "gid"}; the answer's two refusal codes fail with 1500.
  void getQRTokenWithUUID(const std::string& uuid, const Value& gid, VanyxSuccessDict success,
                          VanyxFailureError failure);
  // "vanyx.m.device.list.token" 5.0: {"token"}, get data {"ctId", "bizDM"}.
  void getDeviceListWithToken(const std::string& token, VanyxSuccessDict success, VanyxFailureError failure);
  // "s.m.gw.get" 1.0: {"gwId", "token"}, get data {"ctId", "bizDM"}.
  void getGatewayInfoFromCloud(const std::string& gwId, const std::string& token, VanyxSuccessDict success,
                               VanyxFailureError failure);
  // "vanyx.m.device.token.create" 2.0, empty post and get data.
  void getTokenSuccess(VanyxSuccessDict success, VanyxFailureError failure);
  // "vanyx.m.devs.user.group.bind" 1.0: {"devList", "groupId"}.
  void zeroConfigbindDeviceToHomeWithDevIds(const std::vector<std::string>& devIds, int64_t homeId,
                                            VanyxSuccessID success, VanyxFailureError failure);
  // "s.m.gw.reset" 1.0: {"gwId", "token"}.
  void resetGateway(const std::string& gwId, const std::string& token, VanyxSuccessID success,
                    VanyxFailureError failure);
  // "vanyx.m.device.user.group.bind" 1.0: {"devId", "groupId"}.
  void bindDeviceToHomeWithDevId(const std::string& devId, int64_t homeId, VanyxSuccessID success,
                                 VanyxFailureError failure);
  // "vanyx.m.device.sub.bind.result" 1.0: {"gwId", "uuid", "errorCode"}.
  void getSubDeviceBindResult(const std::string& gwId, const std::string& uuid, const Value& errorCode,
                              VanyxSuccessID success, VanyxFailureError failure);
  // "vanyx.m.product.info.get" 1.0: "productId", "uuid", "mac", each only when not empty.
  void getProductInfoWithProductId(const std::string& productId, const std::string& uuid, const std::string& mac,
                                   VanyxSuccessID success, VanyxFailureError failure);
  // "vanyx.m.device.init.key.get" 1.0: {"identity": uuid}.
  void getDeviceInitKeyWithUUID(const std::string& uuid, VanyxSuccessDict success, VanyxFailureError failure);
  // "vanyx.m.device.security.config" 1.0: {"securityLevel"}.
  void getPSKInfoWithSecurityLevel(const Value& securityLevel, VanyxSuccessID success, VanyxFailureError failure);

  // Sent as "bizDM" ("device_config_add" when empty) and "ctId" (the empty text when empty) with the
  // device-list and gateway-info calls.
  const std::string& bizDomain() const { return bizDomain_; }
  void setBizDomain(std::string v) { bizDomain_ = std::move(v); }
  const std::string& traceID() const { return traceID_; }
  void setTraceID(std::string v) { traceID_ = std::move(v); }

 private:
  Value traceData() const;
  void call(std::string_view apiName, std::string_view version, const Value& postData, const Value& getData,
            VanyxSuccessID success, VanyxFailureError failure);

  std::string bizDomain_;
  std::string traceID_;
};

}  // namespace vanyx
