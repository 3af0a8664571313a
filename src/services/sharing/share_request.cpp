/*
 * Fetches the shared devices and the shared groups, each in two chained requests: the list first,
 * then the products it names. Both note the session id before the first request and compare it
 * again before they touch the cache or the channel. Devices are held back until their products
 * have arrived, since a record is built from both answers; groups are stored and subscribed at
 * once and their products follow. Each path ends in either success or failure, and a list that
 * names no products skips the second request.
 */
#include "services/sharing/share_request.h"

#include <set>
#include <string>
#include <utility>

#include "account/smart_user.h"
#include "device/device_service.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"
#include "home/cache/group_record.h"
#include "home/cache/home_topics.h"
#include "home/cache/share_cache.h"
#include "mqtt/channel/mqtt_channel.h"
#include "services/sharing/shared_device_merge.h"

namespace vanyx {

namespace {

constexpr std::string_view kSharedDeviceListApi = "vanyx.m.my.shared.device.list";
constexpr std::string_view kSharedGroupListApi = "vanyx.m.my.shared.device.group.list";

// The session a fetch belongs to; a fetch acts on its answer only while that session is still the user's.
class ShareFetchSession {
 public:
  // Reads the session id at construction, so the object must be created before the request is
  // sent; the callbacks then carry copies of it.
  ShareFetchSession() : sid_(VanyxSmartUser::sharedInstance().sid()) {}
  bool isCurrent() const {
    auto& user = VanyxSmartUser::sharedInstance();
    // Being signed in is not enough. If a fetch starts under session "A" and the user signs in
    // again as "B", isLogin() is true but the ids differ, so the answer is dropped. A fetch begun
    // with no session id is never current.
    return user.isLogin() && !sid_.empty() && user.sid() == sid_;
  }
  // Fails `failure` (when given) and answers false when the session has ended.
  bool stillCurrent(const VanyxFailureError& failure) const {
    // On false the failure block has already run, so the caller must return without calling
    // success or failure again.
    if (isCurrent()) return true;
    if (failure) failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "the user signed out"));
    return false;
  }

 private:
  std::string sid_;
};

void subscribeSharedTopic(const std::string& prefix, const std::string& id, const std::string& localKey, double pv) {
  // The id becomes part of the topic name, so one that the check refuses gets no subscription; its
  // device or group is still cached.
  if (!vanyxsdk_isSafeId(id)) return;
  VanyxSmartMQTTChannel::sharedInstance().subscribeToTopic(prefix + id, vanyxsdk_topicDevInfo(id, localKey, pv),
                                                           nullptr, nullptr);
}

// Subscribes while the vector still holds the records, then moves it into the cache, so the loop
// has to stay ahead of the update. The records are dereferenced unchecked because
// vanyxSharedDeviceRecords leaves out null ones.
void applySharedDevices(std::vector<std::shared_ptr<VanyxSmartDeviceModel>> records) {
  for (const auto& record : records) {
    subscribeSharedTopic("smart/mb/in/", record->devId(), record->localKey(), record->pv());
  }
  VanyxCoreCacheShare::updateSharedDeviceList(VanyxCoreCacheService::sharedInstance(), std::move(records));
}

}  // namespace

void getSharedDeviceList(const std::shared_ptr<VanyxDeviceService>& service, VanyxSuccessHandler success,
                         VanyxFailureError failure) {
  ShareFetchSession session;
  service->requestWithApiName(
      kSharedDeviceListApi, Value::object(), "3.2",
      [service, session, success, failure](const Value& devices) {
        auto request = vanyxSharedDeviceProductRequest(devices);
        if (request.productIds.empty()) {
          if (!session.stillCurrent(failure)) return;
          // With no usable device the empty list still replaces the cached one, so shares that
          // were withdrawn disappear.
          applySharedDevices({});
          if (success) success();
          return;
        }
        // The session check waits for this second answer, because nothing is changed before it.
        // The device list is captured by value, as the callback's reference need not outlive the
        // callback.
        service->getProductInfoAndDeviceOTAModelWithProductIds(
            request.productIds, request.productVersions, request.deviceIds,
            [service, session, devices, success, failure](const Value& products) {
              if (!session.stillCurrent(failure)) return;
              applySharedDevices(vanyxSharedDeviceRecords(vanyxMergeSharedDevices(devices, products)));
              if (success) success();
            },
            failure);
      },
      failure);
}

void getSharedGroupList(const std::shared_ptr<VanyxDeviceService>& service, VanyxSuccessHandler success,
                        VanyxFailureError failure) {
  ShareFetchSession session;
  service->requestWithApiName(
      kSharedGroupListApi, Value::object(), "1.0",
      [service, session, success, failure](const Value& answer) {
        if (!session.stillCurrent(failure)) return;
        auto groups = vanyxsdk_groupModelsFromJson(answer);
        // One product entry per product key, in the order the groups name them.
        std::set<std::string> productKeys;
        // Parallel lists: index i of both describes one product, so they are only ever extended
        // together.
        std::vector<std::string> productIds, productVersions;
        for (const auto& group : groups) {
          const std::string version =
              group->productVer().empty() ? VanyxDeviceService::kDefaultProductVersion : group->productVer();
          // The default version is filled in before the key is made. Two groups of product "p1",
          // one without a version and one with "1.0.0", therefore give one key and one entry.
          const std::string key = VanyxDeviceService::productKey(group->productId(), version);
          // A group without a product id adds nothing to the request but is still subscribed and
          // cached.
          if (!group->productId().empty() && productKeys.insert(key).second) {
            productIds.push_back(group->productId());
            productVersions.push_back(version);
          }
          subscribeSharedTopic("m/dg/", group->groupId(), group->localKey(), group->pv());
        }
        // Moves the groups away, so the product lists and subscriptions must be finished by here.
        VanyxCoreCacheShare::updateSharedGroupList(VanyxCoreCacheService::sharedInstance(), std::move(groups));
        if (productIds.empty()) {
          if (success) success();
          return;
        }
        service->getProductInfoWithProductIds(
            productIds, productVersions,
            [session, success, failure](const Value& products) {
              // Checked a second time because the session may have ended while the products were
              // being fetched.
              if (!session.stillCurrent(failure)) return;
              VanyxCoreCacheService::sharedInstance().updateGroupProductList(products);
              if (success) success();
            },
            failure);
      },
      failure);
}

}  // namespace vanyx
