#include "device_model/cache/product_cache_service.h"
#include "foundation/never_destroyed.h"

#include <mutex>

namespace vanyx {

namespace {
// Paired lists whose versions list is shorter: the missing versions count as "1.0.0", as the device service
// pairs them.
std::string versionAt(const std::vector<std::string>& versions, size_t i) {
  return i < versions.size() ? versions[i] : std::string("1.0.0");
}
}  // namespace

VanyxSmartProductCacheService& VanyxSmartProductCacheService::sharedInstance() {
  static NeverDestroyed<VanyxSmartProductCacheService> instance;
  return *instance;
}

void VanyxSmartProductCacheService::updateProductsWithList(const std::vector<VanyxProductModelPtr>& products) {
  std::unique_lock lock(mutex_);
  for (const auto& product : products) {
    if (!product || product->productId().empty()) continue;
    productInfo_[product->cacheKey()] = product;
  }
}

void VanyxSmartProductCacheService::updateProduct(const VanyxProductModelPtr& product) {
  updateProductsWithList({product});
}

VanyxProductModelPtr VanyxSmartProductCacheService::getProductWithProductId(const std::string& productId,
                                                                           const std::string& version) const {
  std::shared_lock lock(mutex_);
  auto it = productInfo_.find(key(productId, version));
  return it == productInfo_.end() ? nullptr : it->second;
}

std::vector<VanyxProductModelPtr> VanyxSmartProductCacheService::getProductWithProductIds(
    const std::vector<std::string>& productIds, const std::vector<std::string>& versions) const {
  std::vector<VanyxProductModelPtr> found;
  std::shared_lock lock(mutex_);
  for (size_t i = 0; i < productIds.size(); ++i) {
    auto it = productInfo_.find(key(productIds[i], versionAt(versions, i)));
    if (it != productInfo_.end()) found.push_back(it->second);
  }
  return found;
}

std::vector<VanyxProductModelPtr> VanyxSmartProductCacheService::getAllProducts() const {
  std::shared_lock lock(mutex_);
  std::vector<VanyxProductModelPtr> all;
  all.reserve(productInfo_.size());
  for (const auto& [k, product] : productInfo_) all.push_back(product);
  return all;
}

void VanyxSmartProductCacheService::removeProductWithProductId(const std::string& productId,
                                                               const std::string& version) {
  std::unique_lock lock(mutex_);
  productInfo_.erase(key(productId, version));
}

void VanyxSmartProductCacheService::removeProductWithProductIds(const std::vector<std::string>& productIds,
                                                                const std::vector<std::string>& versions) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < productIds.size(); ++i) keys.push_back(key(productIds[i], versionAt(versions, i)));
  std::unique_lock lock(mutex_);
  for (const auto& k : keys) productInfo_.erase(k);
}

void VanyxSmartProductCacheService::removeAllProducts() {
  std::unique_lock lock(mutex_);
  productInfo_.clear();
}

}  // namespace vanyx
