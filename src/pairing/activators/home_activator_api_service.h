// VanyxHomeActivatorApiService: the cloud calls that tie pairing to a home: pairing tokens for a home or a
// QR-code uuid, binding paired devices to a home, activating a directly connected device, parsing a QR code
// and binding a link device to a home. Each answer's result is handed on unchanged (the QR parse only when
// it is a dictionary); failures carry the request layer's error unchanged. Blocks run on the main queue; a
// success block given as none is not called. Home ids travel as 64-bit numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxHomeActivatorApiService : public VanyxSmartRequest {
 public:
  // "s.m.gw.token.create" 1.0: {"timeZone", "productKey" when not empty}, query {"gid"}.
  void getTokenWithProductKey(const std::string& productKey, int64_t homeId, VanyxSuccessDict success,
                              VanyxFailureError failure);
  // "vanyx.m.device.qrcode.token.create" 1.0: {"uuid"}, query {"gid"}.
  void getTokenWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessDict success, VanyxFailureError failure);
  // "vanyx.m.devs.user.group.bind" 1.0: {"devList", "groupId"}.
  void zeroConfigbindDeviceToHomeWithDevIds(const std::vector<std::string>& devIds, int64_t homeId,
                                            VanyxSuccessID success, VanyxFailureError failure);
  // "m.vanyx.device.local.device.active" 1.1: the caller's dictionary with "timeZone" (the current offset,
  // "+HH:MM") and "timeZoneId" (the local zone's name) set.
  void addAPDirectDeviceWithParams(const Value& params, VanyxSuccessID success, VanyxFailureError failure);
  // "vanyx.m.qrcode.parse" 4.0: {"code"}; success gets the result when it is a dictionary, else null.
  void parseQRCode(const std::string& code, VanyxSuccessID success, VanyxFailureError failure);
  // "vanyx.m.device.group.bind" 1.0: {"groupType": "homeGroup", "uuid", "gid"}.
  void addVanyxLinkDeviceWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessID success,
                                  VanyxFailureError failure);

 private:
  void call(std::string_view apiName, std::string_view version, const Value& postData, const Value& query,
            VanyxSuccessID success, VanyxFailureError failure);
};

}  // namespace vanyx
