// VanyxSmartProductCacheService: the process-wide in-memory store of product records, keyed by product id
// and version. The device service's product fetch fills it; it is not tied to the signed-in user and keeps
// its entries until they are removed or the process ends.
//
// Threading: callers come from any thread. The store is guarded by a shared lock, so a read issued after a
// write from the same thread sees that write; records handed out are the stored (shared) objects.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model/records/product_model.h"

namespace vanyx {

using VanyxProductModelPtr = std::shared_ptr<VanyxSmartProductModel>;

class VanyxSmartProductCacheService {
 public:
  static VanyxSmartProductCacheService& sharedInstance();
  VanyxSmartProductCacheService() = default;
  VanyxSmartProductCacheService(const VanyxSmartProductCacheService&) = delete;
  VanyxSmartProductCacheService& operator=(const VanyxSmartProductCacheService&) = delete;

  // Stores each record under its cacheKey, replacing an earlier one; records without product id are skipped.
  void updateProductsWithList(const std::vector<VanyxProductModelPtr>& products);
  void updateProduct(const VanyxProductModelPtr& product);

  // Look-ups build the key "<productId>_<version>" from the arguments unchanged (no "1.0.0" default).
  VanyxProductModelPtr getProductWithProductId(const std::string& productId, const std::string& version) const;
  // The records found for the pairs, in the order of the ids; pairs without a record are skipped. A pair
  // without a version (the versions list is shorter) is looked up with "1.0.0".
  std::vector<VanyxProductModelPtr> getProductWithProductIds(const std::vector<std::string>& productIds,
                                                             const std::vector<std::string>& versions) const;
  std::vector<VanyxProductModelPtr> getAllProducts() const;

  void removeProductWithProductId(const std::string& productId, const std::string& version);
  void removeProductWithProductIds(const std::vector<std::string>& productIds, const std::vector<std::string>& versions);
  void removeAllProducts();
  void reset() { removeAllProducts(); }

 private:
  static std::string key(const std::string& productId, const std::string& version) { return productId + "_" + version; }

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, VanyxProductModelPtr> productInfo_;
};

}  // namespace vanyx
