// VanyxSmartGroupDpCode: groups whose members are chosen by category or product and whose DPs the app
// addresses by standard DP codes. Creation in four forms (the app receives the group object once the caches
// hold the new group and its members), the candidate lists of a home and of an existing group, and the save
// of a group's member list. Every request sends a missing text as "" and a missing list as [].
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "device/group/smart_group.h"
#include "foundation/blocks.h"
#include "home/groups/smart_group_home.h"

namespace vanyx {

class VanyxSmartGroupDpCode {
 public:
  using Text = std::optional<std::string>;
  using Ids = std::optional<std::vector<std::string>>;

  // The request serving the class operations: one per process, not the home group service.
  static std::shared_ptr<VanyxSmartRequest> sharedRequest();

  // By category code (version "1.0"), by members alone ("1.1"), by product ("1.2"), by product and mesh.
  static void createDpCodeGroupWithNameCategoryCode(const Text& name, int64_t homeId, const Text& categoryCode,
                                                    const Ids& devIdList, VanyxSmartGroupSuccess success,
                                                    VanyxFailureError failure);
  static void createDpCodeGroupWithName(const Text& name, int64_t homeId, const Ids& devIdList,
                                        VanyxSmartGroupSuccess success, VanyxFailureError failure);
  static void createDpCodeGroupWithNameProductId(const Text& name, int64_t homeId, const Text& productId,
                                                 const Ids& devIdList, VanyxSmartGroupSuccess success,
                                                 VanyxFailureError failure);
  static void createDpCodeGroupWithNameProductIdMeshId(const Text& name, int64_t homeId, const Text& productId,
                                                       const Ids& devIds, const Text& meshId,
                                                       VanyxSmartGroupSuccess success, VanyxFailureError failure);

  // Candidates in a home: by category code, all ("1.1" with no post data), by product.
  static void getDpCodeDevListWithHomeIdCategoryCode(int64_t homeId, const Text& categoryCode,
                                                     VanyxGroupDevListSuccess success, VanyxFailureError failure);
  static void getDpCodeDevListWithHomeId(int64_t homeId, VanyxGroupDevListSuccess success, VanyxFailureError failure);
  static void getDpCodeDevListWithHomeIdProductId(int64_t homeId, const Text& productId,
                                                  VanyxGroupDevListSuccess success, VanyxFailureError failure);

  // Candidates of the group (its cached record's id and product; "" when it is not cached), through the
  // group's own request. Both calls on the group refuse a group object of an ended session as its own
  // methods do (3006, nothing sent).
  static void getDpCodeDevListWithSuccess(VanyxSmartGroup& group, VanyxGroupDevListSuccess success,
                                          VanyxFailureError failure);
  // Saves the member list; then the cached members and member count, announced with "kNotificationGroupUpdate".
  static void updateDpCodeGroupRelationsWithDevList(VanyxSmartGroup& group, const Ids& devList,
                                                    VanyxSuccessHandler success, VanyxFailureError failure);
};

}  // namespace vanyx
