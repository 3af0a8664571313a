// VanyxBLEActiveService: the product query of BLE pairing and of the manager's product questions.
#pragma once

#include <string>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEProductInfoApi = "vanyx.m.product.info.get";
inline constexpr std::string_view kVanyxBLEProductInfoApiVersion = "1.0";

class VanyxBLEActiveService : public VanyxSmartRequest {
 public:
  // Asks the product information of the product (and device): post data {"productId", "uuid"}, each only
  // when not empty. Blocks as VanyxSmartRequest's: on the main queue, the answer's result or the error.
  void queryDeviceNameWithUUID(const std::string& uuid, const std::string& productKey, VanyxSuccessID success,
                               VanyxFailureError failure);
};

}  // namespace vanyx
