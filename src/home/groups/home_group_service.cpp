#include "home/groups/home_group_service.h"

#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "foundation/never_destroyed.h"
#include "home/groups/created_group_cache.h"

namespace vanyx {

namespace {

// The home of a call, in the query.
Value homeGroupQuery(int64_t homeId) { return Value{{"gid", homeId}}; }

// A text of the call: an empty one for none (the cloud reads a missing value as empty too).
std::string homeGroupText(const std::optional<std::string>& value) { return value.value_or(std::string()); }

Value homeGroupIds(const std::optional<std::vector<std::string>>& ids) {
  return ids ? Value(*ids) : Value::array();
}

void homeGroupSetIfGiven(Value& post, const char* key, const std::optional<std::string>& value) {
  if (value) post[key] = *value;
}

VanyxGroupDevList homeGroupDevList(const Value& answer) {
  VanyxGroupDevList list;
  if (!answer.is_array()) return list;
  for (const auto& entry : answer) {
    if (auto model = VanyxSmartGroupDevListModel::modelWithJSON(entry)) list.push_back(model);
  }
  return list;
}

}  // namespace

std::shared_ptr<VanyxHomeGroupService> VanyxHomeGroupService::sharedInstance() {
  static NeverDestroyed<std::shared_ptr<VanyxHomeGroupService>> instance(std::make_shared<VanyxHomeGroupService>());
  return *instance;
}

void VanyxHomeGroupService::afterCreation(const Value& answer, VanyxFailureError failure,
                                          std::function<void(const std::shared_ptr<VanyxSmartGroupModel>&)> next) {
  auto model = VanyxSmartGroupModel::modelWithJSON(answer);
  if (!model || model->groupId().empty()) {
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorGroupNoId, "network_error"));
    return;
  }
  auto self = std::static_pointer_cast<VanyxHomeGroupService>(sharedInstance());
  vanyxsdk_ensureCreatedGroupProduct(
      model,
      [self](const std::string& productId, std::function<void(const Value&)> fetched, std::function<void()> failed) {
        // The service files the products itself; nothing is left to hand on.
        self->getGroupProductInfoWithProductId(
            productId, [fetched] { fetched(Value()); }, [failed](const VanyxError&) { failed(); });
      },
      [model, next] { next(model); });
}

void VanyxHomeGroupService::addDevGroup(const std::optional<std::string>& name,
                                        const std::optional<std::string>& productId, int64_t homeId,
                                        const std::optional<std::vector<std::string>>& devList, const Value&,
                                        VanyxSuccessString success, VanyxFailureError failure) {
  const Value post{{"name", homeGroupText(name)}, {"productId", homeGroupText(productId)}, {"devIds", homeGroupIds(devList)}};
  auto self = sharedInstance();
  requestWithApiName(
      "s.m.dev.group.add", post, homeGroupQuery(homeId), "2.1",
      [self, homeId, devList, success, failure](const Value& answer) {
        self->afterCreation(answer, failure, [self, homeId, devList, success](const std::shared_ptr<VanyxSmartGroupModel>& created) {
          self->compensateGroupHomeDisplayOrder(
              created, homeId, devList, [homeId, devList, success](const std::shared_ptr<VanyxSmartGroupModel>& model) {
                vanyxsdk_cacheCreatedGroup(model, homeId, devList.value_or(std::vector<std::string>{}),
                                           [success, groupId = model->groupId()] {
                                             if (success) success(groupId);
                                           });
              });
        });
      },
      failure);
}

void VanyxHomeGroupService::createZigbeeGroup(const std::optional<std::string>& name, int64_t homeId,
                                              const std::optional<std::string>& gwId,
                                              const std::optional<std::string>& productId, VanyxSuccessString success,
                                              VanyxFailureError failure) {
  const Value post{{"name", homeGroupText(name)}, {"parentId", homeGroupText(gwId)}, {"parentType", 3},
                   {"productId", homeGroupText(productId)}};
  auto self = sharedInstance();
  requestWithApiName(
      "vanyx.m.device.group.add.zigbee", post, homeGroupQuery(homeId), "1.1",
      [self, homeId, success, failure](const Value& answer) {
        self->afterCreation(answer, failure, [homeId, success](const std::shared_ptr<VanyxSmartGroupModel>& model) {
          // A Zigbee group starts empty: its members join on the gateway.
          vanyxsdk_cacheCreatedGroup(model, homeId, std::nullopt, [success, groupId = model->groupId()] {
            if (success) success(groupId);
          });
        });
      },
      failure);
}

void VanyxHomeGroupService::createThreadGroupWithName(const std::optional<std::string>& name,
                                                      const std::optional<std::string>& productId, int64_t homeId,
                                                      const std::optional<std::string>& gwId,
                                                      const std::optional<std::vector<std::string>>& devList,
                                                      VanyxSuccessString success, VanyxFailureError failure) {
  const Value post{{"name", homeGroupText(name)}, {"productId", homeGroupText(productId)},
                   {"devIds", homeGroupIds(devList)}, {"parentId", homeGroupText(gwId)}};
  auto self = sharedInstance();
  requestWithApiName(
      "vanyx.m.device.group.save.thread", post, homeGroupQuery(homeId), "1.0",
      [self, homeId, devList, success, failure](const Value& answer) {
        self->afterCreation(answer, failure, [homeId, devList, success](const std::shared_ptr<VanyxSmartGroupModel>& model) {
          vanyxsdk_cacheCreatedGroup(model, homeId, devList.value_or(std::vector<std::string>{}),
                                     [success, groupId = model->groupId()] {
                                       if (success) success(groupId);
                                     });
        });
      },
      failure);
}

void VanyxHomeGroupService::getGroupProductInfoWithProductId(const std::string& productId, VanyxSuccessHandler success,
                                                             VanyxFailureError failure) {
  requestWithApiName(
      "vanyx.m.device.ref.info.list", Value{{"productIds", Value::array({productId})}, {"zigbeeGroup", true}}, "5.4",
      [success](const Value& products) {
        VanyxCoreCacheService::sharedInstance().updateGroupProductList(products);
        if (success) success();
      },
      std::move(failure));
}

void VanyxHomeGroupService::compensateGroupHomeDisplayOrder(
    const std::shared_ptr<VanyxSmartGroupModel>& model, int64_t, const std::optional<std::vector<std::string>>&,
    std::function<void(const std::shared_ptr<VanyxSmartGroupModel>&)> success) {
  if (model->homeDisplayOrder() != 0) return success(model);
  requestWithApiName(
      "vanyx.m.device.group.get", Value{{"id", model->groupId()}}, "1.1",
      [model, success](const Value& answer) {
        auto reread = VanyxSmartGroupModel::modelWithJSON(answer);
        if (!reread) return success(model);
        if (reread->groupId().empty()) reread->setGroupId(model->groupId());
        success(reread);
      },
      // A creation that the cloud accepted still succeeds with its first answer.
      [model, success](const VanyxError&) { success(model); });
}

namespace {

// The three "which devices can join a group" calls differ only in API, version and the mesh they name.
void homeGroupRequestDevList(VanyxHomeGroupService& service, std::string_view api, std::string_view version,
                             int64_t homeId, const std::optional<std::string>& meshId,
                             const std::optional<std::string>& productId, VanyxGroupDevListSuccess success,
                             VanyxFailureError failure) {
  Value post = Value::object();
  homeGroupSetIfGiven(post, "productId", productId);
  homeGroupSetIfGiven(post, "meshId", meshId);
  service.requestWithApiName(
      api, post, homeGroupQuery(homeId), version,
      [success = std::move(success)](const Value& answer) {
        if (success) success(homeGroupDevList(answer));
      },
      std::move(failure));
}

}  // namespace

void VanyxHomeGroupService::getGroupAddDevListWithHomeId(int64_t homeId, const std::optional<std::string>& productId,
                                                         VanyxGroupDevListSuccess success, VanyxFailureError failure) {
  homeGroupRequestDevList(*this, "s.m.dev.group.add.dev.list", "2.0", homeId, std::nullopt, productId,
                          std::move(success), std::move(failure));
}

void VanyxHomeGroupService::getZigbeeGroupAddDevListWithHomeId(int64_t homeId, const std::optional<std::string>& gwId,
                                                               const std::optional<std::string>& productId,
                                                               VanyxGroupDevListSuccess success,
                                                               VanyxFailureError failure) {
  homeGroupRequestDevList(*this, "s.m.dev.group.add.dev.list", "3.0", homeId, gwId, productId, std::move(success),
                          std::move(failure));
}

void VanyxHomeGroupService::getThreadGroupAddDevListWithHomeId(int64_t homeId, const std::optional<std::string>& gwId,
                                                               const std::optional<std::string>& productId,
                                                               VanyxGroupDevListSuccess success,
                                                               VanyxFailureError failure) {
  homeGroupRequestDevList(*this, "s.m.dev.group.add.thread.dev.list", "1.0", homeId, gwId, productId,
                          std::move(success), std::move(failure));
}

}  // namespace vanyx
