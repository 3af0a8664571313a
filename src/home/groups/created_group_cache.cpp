#include "home/groups/created_group_cache.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "home/cache/home_cache_service.h"

namespace vanyx {

namespace {
constexpr const char* kCreatedGroupProductVer = "1.0.0";
}  // namespace

void vanyxsdk_cacheCreatedGroup(const std::shared_ptr<VanyxSmartGroupModel>& model, int64_t homeId,
                                std::optional<std::vector<std::string>> members, std::function<void()> done) {
  auto& cache = VanyxHomeCacheService::sharedInstance();
  auto queue = cache.serialQueue();
  cache.addGroupModel(model, homeId,
                      [queue, members = std::move(members), done = std::move(done)](const VanyxGroupModelPtr& stored) {
                        // On the cache queue, with the record stored: the relation sets its member count.
                        if (members) {
                          VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(
                              *members, stored->groupIdValue());
                        }
                        // Queued behind the relation's own write.
                        if (done) queue->async([done] { vanyxsdk_dispatch_async_on_main_thread(done); });
                      });
}

void vanyxsdk_ensureCreatedGroupProduct(const std::shared_ptr<VanyxSmartGroupModel>& model,
                                        const VanyxGroupProductFetch& fetch, std::function<void()> next) {
  const std::string productId = model->productId();
  const Value cached =
      VanyxCoreCacheService::sharedInstance().getGroupProductWithProductId(productId, std::string(kCreatedGroupProductVer));
  if (productId.empty() || (cached.is_object() && !cached.empty()) || !fetch) return next();
  fetch(
      productId,
      [next](const Value& products) {
        VanyxCoreCacheService::sharedInstance().updateGroupProductList(products);
        next();
      },
      [next, groupId = model->groupId()] {
        VANYX_LOGW(kVanyxSmartDeviceKitLogModule, "group {} created, its product fetch failed", groupId);
        next();
      });
}

}  // namespace vanyx
