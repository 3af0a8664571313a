/*
 * Each creation form packs its arguments into a post body and hands it to one common path, which
 * sends the add request, builds the group record from the answer, sees to the group's product,
 * writes the caches and only then gives the app a group object. The candidate lists differ in post
 * body, version and carrying request, and share one answer parser. Calls on a home use the
 * process-wide request with the home id as a query; the two calls on an existing group use that
 * group's own request, after its session check.
 */
#include "home/groups/smart_group_dp_code.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "foundation/decimal_id.h"
#include "foundation/never_destroyed.h"
#include "home/build/home_service.h"
#include "home/groups/created_group_cache.h"

namespace vanyx {

namespace {

// The creation forms share this name, so the version and the post keys are what tell them apart;
// change the two together.
constexpr std::string_view kDpCodeGroupAdd = "vanyx.m.device.group.standard.add";
// Version "1.0" goes with a category code, "1.1" with the other list calls.
constexpr std::string_view kDpCodeGroupDevList = "vanyx.m.device.group.standard.dev.list";

// Absent and empty become the same "", so the key stays in the body and the receiver cannot tell
// one from the other.
std::string dpCodeText(const VanyxSmartGroupDpCode::Text& value) { return value.value_or(std::string()); }
// A creation calls this twice, for the post body and for the member list kept for the caches, so
// both hold the same ids.
std::vector<std::string> dpCodeIds(const VanyxSmartGroupDpCode::Ids& ids) {
  return ids.value_or(std::vector<std::string>{});
}
Value dpCodeQuery(int64_t homeId) { return Value{{"gid", homeId}}; }

// Wraps the app's block in one that takes the raw answer. An answer that is no array reaches the
// success block as an empty list, not as a failure.
VanyxSuccessID dpCodeDevList(VanyxGroupDevListSuccess success) {
  return [success = std::move(success)](const Value& answer) {
    VanyxGroupDevList list;
    if (answer.is_array()) {
      for (const auto& entry : answer) {
        // Entries that give no model are dropped: three entries with one unreadable make a list of
        // two, so positions may differ from the answer's.
        if (auto model = VanyxSmartGroupDevListModel::modelWithJSON(entry)) list.push_back(model);
      }
    }
    if (success) success(list);
  };
}

// The completion of every creation form: the model (3004 without a group id), its group product when the
// cache lacks it, then the caches and the app's group object.
void dpCodeGroupCreated(const Value& answer, int64_t homeId, std::vector<std::string> members,
                        const VanyxSmartGroupSuccess& success, const VanyxFailureError& failure) {
  auto model = VanyxSmartGroupModel::modelWithJSON(answer);
  // The null test must come first, as the second test dereferences the model. Leaving here means
  // no cache is touched for a group that has no id to be found by.
  if (!model || model->groupId().empty()) {
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorGroupNoId, "network_error"));
    return;
  }
  // Holds its own copies because it may run after this function has returned, when the product had
  // to be fetched; the reference parameters are gone by then.
  auto finish = [model, homeId, members = std::move(members), success] {
    // The group object is looked up inside the block, once the caching step reports back. Moving
    // the lookup out would run it before the new group is stored.
    vanyxsdk_cacheCreatedGroup(model, homeId, members, [success, groupId = model->groupId()] {
      if (success) success(VanyxSmartGroup::groupWithGroupId(groupId));
    });
  };
  // The app's failure block is not passed on, so a failed product fetch is told only to `failed`
  // and does not reach the app as a failed creation.
  vanyxsdk_ensureCreatedGroupProduct(
      model,
      [](const std::string& productId, std::function<void(const Value&)> fetched, std::function<void()> failed) {
        // Both completion blocks capture this pointer to keep the service alive during the fetch;
        // otherwise its last owner would vanish when this lambda returns.
        auto service = std::make_shared<VanyxHomeService>();
        service->getProductInfoFromCloudWithProductIds(
            {productId}, [service, fetched](const Value& products) { fetched(products); },
            [service, failed](const VanyxError&) { failed(); });
      },
      finish);
}

// `members` repeats the ids already in `post`, because the answer handler needs them for the
// caches.
void dpCodeCreate(std::string_view version, Value post, int64_t homeId, std::vector<std::string> members,
                  VanyxSmartGroupSuccess success, VanyxFailureError failure) {
  auto request = VanyxSmartGroupDpCode::sharedRequest();
  // `failure` is copied, not moved, since it has two uses: the handler calls it for an answer
  // without a group id, the request for a failed call.
  request->requestWithApiName(
      kDpCodeGroupAdd, post, dpCodeQuery(homeId), version,
      [homeId, members = std::move(members), success, failure](const Value& answer) {
        dpCodeGroupCreated(answer, homeId, members, success, failure);
      },
      failure);
}

}  // namespace

// Built on the first call; the language initialises a local static once even if several threads
// arrive together. Callers share the one object behind the returned pointer.
std::shared_ptr<VanyxSmartRequest> VanyxSmartGroupDpCode::sharedRequest() {
  static NeverDestroyed<std::shared_ptr<VanyxSmartRequest>> instance(std::make_shared<VanyxSmartRequest>());
  return *instance;
}

// For the name "Hall", home 7, no category and no ids, the body is name "Hall", devIds [] and
// categoryCode "", with the query gid 7.
void VanyxSmartGroupDpCode::createDpCodeGroupWithNameCategoryCode(const Text& name, int64_t homeId,
                                                                  const Text& categoryCode, const Ids& devIdList,
                                                                  VanyxSmartGroupSuccess success,
                                                                  VanyxFailureError failure) {
  Value post{{"name", dpCodeText(name)}, {"devIds", dpCodeIds(devIdList)}, {"categoryCode", dpCodeText(categoryCode)}};
  dpCodeCreate("1.0", std::move(post), homeId, dpCodeIds(devIdList), std::move(success), std::move(failure));
}

// Not the category form with an empty code: here the "categoryCode" key is absent altogether.
void VanyxSmartGroupDpCode::createDpCodeGroupWithName(const Text& name, int64_t homeId, const Ids& devIdList,
                                                      VanyxSmartGroupSuccess success, VanyxFailureError failure) {
  Value post{{"name", dpCodeText(name)}, {"devIds", dpCodeIds(devIdList)}};
  dpCodeCreate("1.1", std::move(post), homeId, dpCodeIds(devIdList), std::move(success), std::move(failure));
}

void VanyxSmartGroupDpCode::createDpCodeGroupWithNameProductId(const Text& name, int64_t homeId, const Text& productId,
                                                               const Ids& devIdList, VanyxSmartGroupSuccess success,
                                                               VanyxFailureError failure) {
  Value post{{"name", dpCodeText(name)}, {"devIds", dpCodeIds(devIdList)}, {"productId", dpCodeText(productId)}};
  dpCodeCreate("1.2", std::move(post), homeId, dpCodeIds(devIdList), std::move(success), std::move(failure));
}

// Shares version "1.2" with the product form. The "meshId" key is the only difference, and it is
// sent even when the mesh id is missing, then as "".
void VanyxSmartGroupDpCode::createDpCodeGroupWithNameProductIdMeshId(const Text& name, int64_t homeId,
                                                                     const Text& productId, const Ids& devIds,
                                                                     const Text& meshId, VanyxSmartGroupSuccess success,
                                                                     VanyxFailureError failure) {
  Value post{{"name", dpCodeText(name)},
             {"devIds", dpCodeIds(devIds)},
             {"productId", dpCodeText(productId)},
             {"meshId", dpCodeText(meshId)}};
  dpCodeCreate("1.2", std::move(post), homeId, dpCodeIds(devIds), std::move(success), std::move(failure));
}

void VanyxSmartGroupDpCode::getDpCodeDevListWithHomeIdCategoryCode(int64_t homeId, const Text& categoryCode,
                                                                   VanyxGroupDevListSuccess success,
                                                                   VanyxFailureError failure) {
  sharedRequest()->requestWithApiName(kDpCodeGroupDevList, Value{{"categoryCode", dpCodeText(categoryCode)}},
                                      dpCodeQuery(homeId), "1.0", dpCodeDevList(std::move(success)),
                                      std::move(failure));
}

void VanyxSmartGroupDpCode::getDpCodeDevListWithHomeId(int64_t homeId, VanyxGroupDevListSuccess success,
                                                       VanyxFailureError failure) {
  // The version equals that of the product form below; the empty post value is what makes this the
  // unfiltered list.
  sharedRequest()->requestWithApiName(kDpCodeGroupDevList, Value(), dpCodeQuery(homeId), "1.1",
                                      dpCodeDevList(std::move(success)), std::move(failure));
}

// A missing product id still takes this form and goes out as ""; it does not fall back to the
// unfiltered list.
void VanyxSmartGroupDpCode::getDpCodeDevListWithHomeIdProductId(int64_t homeId, const Text& productId,
                                                                VanyxGroupDevListSuccess success,
                                                                VanyxFailureError failure) {
  sharedRequest()->requestWithApiName(kDpCodeGroupDevList, Value{{"productId", dpCodeText(productId)}},
                                      dpCodeQuery(homeId), "1.1", dpCodeDevList(std::move(success)),
                                      std::move(failure));
}

void VanyxSmartGroupDpCode::getDpCodeDevListWithSuccess(VanyxSmartGroup& group, VanyxGroupDevListSuccess success,
                                                        VanyxFailureError failure) {
  // Must stay ahead of the send, and ahead of the line that moves `failure` away.
  if (group.refusedAfterSessionEnd(failure)) return;
  // Read once, so the id and the product come from the same record and one pointer is tested for
  // both.
  auto model = group.groupModel();
  const Value post{{"groupId", model ? model->groupId() : std::string()},
                   {"productId", model ? model->productId() : std::string()}};
  group.request()->requestWithApiName(kDpCodeGroupDevList, post, "1.1", dpCodeDevList(std::move(success)),
                                      std::move(failure));
}

void VanyxSmartGroupDpCode::updateDpCodeGroupRelationsWithDevList(VanyxSmartGroup& group, const Ids& devList,
                                                                  VanyxSuccessHandler success,
                                                                  VanyxFailureError failure) {
  if (group.refusedAfterSessionEnd(failure)) return;
  // The ids and the group id are copied out now, so the answer block does not touch `group`, which
  // the caller may have released by then.
  const std::vector<std::string> members = dpCodeIds(devList);
  const std::string groupId = group.groupId();
  group.request()->requestWithApiName(
      "vanyx.m.device.group.standard.relation.save", Value{{"devIds", members}, {"groupId", groupId}}, "1.0",
      [members, groupId, success](const Value&) {
        // An id that is no number names no cached group: nothing to record.
        if (auto numeric = vanyxsdk_decimalId(std::string_view(groupId))) {
          VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(members, *numeric, true);
        }
        // Called even when the id was no number: the save itself succeeded and only the local
        // record was skipped. It comes after the cache update, so the app's block runs with that
        // call already made.
        if (success) success();
      },
      std::move(failure));
}

}  // namespace vanyx
