#include "ble/wifi_pairing/ble_token_service.h"

#include "account/smart_user.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/register_string.h"

namespace vanyx {

VanyxSmartBLETokenService::VanyxSmartBLETokenService() : api_(std::make_shared<VanyxActivatorApiService>()) {}

void VanyxSmartBLETokenService::getTokenWithProductKey(const std::string& productKey, int64_t homeId,
                                                       VanyxSuccessString success, VanyxFailureError failure) {
  api_->getTokenWithProductKey(
      productKey, homeId,
      [success = std::move(success)](const Value& result) {
        // The region is read when the answer arrives: a sign-in to another region meanwhile wins.
        const std::string region = VanyxSmartUser::sharedInstance().regionCode();
        if (success) success(vanyxsdk_registerStringFromTokenAnswer(region, result));
      },
      std::move(failure));
}

}  // namespace vanyx
