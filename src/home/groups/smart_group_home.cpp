/*
 * These calls keep no state and pass their arguments on: creation and candidate lists go to the
 * shared home group service, Zigbee member changes to the group object handed in. The creation
 * calls share one adapter that turns the new group's id into a group object for the app. The
 * record reader turns the id text into a number and asks the core cache.
 */
#include "home/groups/smart_group_home.h"

#include "device_model/cache/core_cache_service.h"
#include "foundation/decimal_id.h"
#include "home/groups/home_group_service.h"

namespace vanyx {

namespace {

// The group object of a created id, for the app's block.
VanyxSuccessString homeGroupObjectOf(VanyxSmartGroupSuccess success) {
  // The lookup runs when the id arrives, not when the adapter is built, because the group does not
  // exist before that. The app's block is moved into the adapter, which owns it from then on.
  return [success = std::move(success)](const std::string& groupId) {
    // Calling an empty std::function throws, so an app that gives no block is passed over here and
    // the group object is not looked up.
    if (success) success(VanyxSmartGroup::groupWithGroupId(groupId));
  };
}

}  // namespace

void VanyxSmartGroupHome::createGroupWithName(const std::optional<std::string>& name,
                                              const std::optional<std::string>& productId, int64_t homeId,
                                              const std::optional<std::vector<std::string>>& devIdList,
                                              VanyxSmartGroupSuccess success, VanyxFailureError failure) {
  // The service takes one more value than this form has a parameter for, so an empty one fills the
  // place.
  VanyxHomeGroupService::sharedInstance()->addDevGroup(name, productId, homeId, devIdList, Value(),
                                                       homeGroupObjectOf(std::move(success)), std::move(failure));
}

// Unlike the other two creation calls this takes no member list; nodes are added afterwards with
// addZigbeeDeviceWithNodeList.
void VanyxSmartGroupHome::createGroupWithNameGwId(const std::optional<std::string>& name, int64_t homeId,
                                                  const std::optional<std::string>& gwId,
                                                  const std::optional<std::string>& productId,
                                                  VanyxSmartGroupSuccess success, VanyxFailureError failure) {
  VanyxHomeGroupService::sharedInstance()->createZigbeeGroup(name, homeId, gwId, productId,
                                                             homeGroupObjectOf(std::move(success)), std::move(failure));
}

// Product comes before gateway here but after it in the Zigbee call above. Both are optional
// strings, so a swapped pair would still compile.
void VanyxSmartGroupHome::createThreadGroupWithName(const std::optional<std::string>& name,
                                                    const std::optional<std::string>& productId, int64_t homeId,
                                                    const std::optional<std::string>& gwId,
                                                    const std::optional<std::vector<std::string>>& devIdList,
                                                    VanyxSmartGroupSuccess success, VanyxFailureError failure) {
  VanyxHomeGroupService::sharedInstance()->createThreadGroupWithName(
      name, productId, homeId, gwId, devIdList, homeGroupObjectOf(std::move(success)), std::move(failure));
}

// The service wants the home id first. The list block needs no adapter, as the service delivers
// the type the app expects.
void VanyxSmartGroupHome::getDevList(const std::optional<std::string>& productId, int64_t homeId,
                                     VanyxGroupDevListSuccess success, VanyxFailureError failure) {
  VanyxHomeGroupService::sharedInstance()->getGroupAddDevListWithHomeId(homeId, productId, std::move(success),
                                                                        std::move(failure));
}

// The three keys are passed in reverse order: product "p1", gateway "g1" and home 7 become 7,
// "g1", "p1". The compiler would not notice product and gateway exchanged.
void VanyxSmartGroupHome::getDevListWithProductId(const std::optional<std::string>& productId,
                                                  const std::optional<std::string>& gwId, int64_t homeId,
                                                  VanyxGroupDevListSuccess success, VanyxFailureError failure) {
  VanyxHomeGroupService::sharedInstance()->getZigbeeGroupAddDevListWithHomeId(homeId, gwId, productId,
                                                                              std::move(success), std::move(failure));
}

// Reverses the keys just as the Zigbee list does, so keep the two in step.
void VanyxSmartGroupHome::getThreadDevListWithProductId(const std::optional<std::string>& productId,
                                                        const std::optional<std::string>& gwId, int64_t homeId,
                                                        VanyxGroupDevListSuccess success, VanyxFailureError failure) {
  VanyxHomeGroupService::sharedInstance()->getThreadGroupAddDevListWithHomeId(homeId, gwId, productId,
                                                                              std::move(success), std::move(failure));
}

// Works on the group object itself, so no home id is needed and the home group service takes no
// part.
void VanyxSmartGroupHome::addZigbeeDeviceWithNodeList(VanyxSmartGroup& group, const std::vector<std::string>& nodeList,
                                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  group.addSubDeviceWithSubDeviceNodeList(nodeList, std::move(success), std::move(failure));
}

void VanyxSmartGroupHome::removeZigbeeDeviceWithNodeList(VanyxSmartGroup& group,
                                                         const std::vector<std::string>& nodeList,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  group.removeSubDeviceWithSubDeviceNodeList(nodeList, std::move(success), std::move(failure));
}

// The text "42" is looked up as the number 42. The same null stands for unreadable text and for an
// uncached group, so a caller cannot tell which it was.
std::shared_ptr<VanyxSmartGroupModel> VanyxSmartGroupModelHome::groupModelWithGroupID(const std::string& groupId) {
  const auto id = vanyxsdk_decimalId(std::string_view(groupId));
  // Asks whether a number was read, not whether it is non-zero; text that names no number never
  // reaches the cache.
  if (!id) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(*id);
}

}  // namespace vanyx
