/*
 * Asks the cloud for product information; an empty product or uuid leaves its key out of the post
 * data, and both blocks go on to the request.
 */
#include "ble/manager/ble_active_service.h"

namespace vanyx {

void VanyxBLEActiveService::queryDeviceNameWithUUID(const std::string& uuid, const std::string& productKey,
                                                    VanyxSuccessID success, VanyxFailureError failure) {
  Value postData = Value::object();
  if (!productKey.empty()) postData["productId"] = productKey;
  if (!uuid.empty()) postData["uuid"] = uuid;
  requestWithApiName(kVanyxBLEProductInfoApi, postData, kVanyxBLEProductInfoApiVersion, std::move(success),
                     std::move(failure));
}

}  // namespace vanyx
