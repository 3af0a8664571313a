#include "device/smart_product.h"

#include <memory>

#include "device/device_service.h"

namespace vanyx {

void VanyxSmartProduct::getProductListWithProductIds(const std::vector<std::string>& productIds,
                                                     const std::vector<std::string>& versions,
                                                     VanyxSuccessList success, VanyxFailureError failure) {
  auto service = std::make_shared<VanyxDeviceService>();
  // The blocks hold the service until the fetch ends.
  service->getProductInfoWithProductIds(
      productIds, versions,
      [service, success = std::move(success)](const Value& products) {
        if (success) success(products);
      },
      [service, failure = std::move(failure)](const VanyxError& error) {
        if (failure) failure(error);
      });
}

}  // namespace vanyx
