// VanyxSmartBLETokenService: the pairing token of a BLE-assisted Wi-Fi pairing. It asks the cloud for a token
// of a home and writes the 14-character register string that devices receive over BLE: the signed-in user's
// region code, the cloud's token and its secret. No state of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/blocks.h"

namespace vanyx {

class VanyxActivatorApiService;

class VanyxSmartBLETokenService {
 public:
  VanyxSmartBLETokenService();

  // "s.m.gw.token.create" for `homeId` ("productKey" sent only when not empty). Success gets the register
  // string; failure the cloud's error unchanged. Blocks run on the main queue.
  void getTokenWithProductKey(const std::string& productKey, int64_t homeId, VanyxSuccessString success,
                              VanyxFailureError failure);

 private:
  std::shared_ptr<VanyxActivatorApiService> api_;
};

}  // namespace vanyx
