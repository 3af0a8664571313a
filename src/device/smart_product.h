// VanyxSmartProduct: the app-level entry to product information. A thin class operation over the device
// service's product fetch, for callers that want product dictionaries without holding a service object.
#pragma once

#include <string>
#include <vector>

#include "foundation/blocks.h"

namespace vanyx {

class VanyxSmartProduct {
 public:
  // The products of `productIds` (a missing version counts as "1.0.0") from the cloud, cached as the
  // device service caches them. Success gets the product dictionaries in the order of the ids (the form the
  // core cache's group-product list takes), failure the cloud's error; both on the main queue.
  static void getProductListWithProductIds(const std::vector<std::string>& productIds,
                                           const std::vector<std::string>& versions, VanyxSuccessList success,
                                           VanyxFailureError failure);
};

}  // namespace vanyx
