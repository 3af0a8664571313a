// VanyxSmartGroupHome: the home operations of the group object. Creating Wi-Fi, Zigbee and Thread groups in
// a home (the app receives the group object once the caches hold the new group), listing the devices that
// may join one, and putting Zigbee members into a group on its gateway. VanyxSmartGroupModelHome reads a
// cached group record by its id text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/group/smart_group.h"
#include "foundation/blocks.h"

namespace vanyx {

using VanyxSmartGroupSuccess = std::function<void(const std::shared_ptr<VanyxSmartGroup>&)>;

class VanyxSmartGroupHome {
 public:
  // A Wi-Fi group of `devIdList`. Values left out are sent empty.
  static void createGroupWithName(const std::optional<std::string>& name, const std::optional<std::string>& productId,
                                  int64_t homeId, const std::optional<std::vector<std::string>>& devIdList,
                                  VanyxSmartGroupSuccess success, VanyxFailureError failure);
  // An empty Zigbee group under the gateway `gwId`.
  static void createGroupWithNameGwId(const std::optional<std::string>& name, int64_t homeId,
                                      const std::optional<std::string>& gwId,
                                      const std::optional<std::string>& productId, VanyxSmartGroupSuccess success,
                                      VanyxFailureError failure);
  // A Thread group of `devIdList` under the gateway `gwId`.
  static void createThreadGroupWithName(const std::optional<std::string>& name,
                                        const std::optional<std::string>& productId, int64_t homeId,
                                        const std::optional<std::string>& gwId,
                                        const std::optional<std::vector<std::string>>& devIdList,
                                        VanyxSmartGroupSuccess success, VanyxFailureError failure);

  // Candidates of a Wi-Fi, Zigbee and Thread group (a key given as none is not sent).
  static void getDevList(const std::optional<std::string>& productId, int64_t homeId, VanyxGroupDevListSuccess success,
                         VanyxFailureError failure);
  static void getDevListWithProductId(const std::optional<std::string>& productId, const std::optional<std::string>& gwId,
                                      int64_t homeId, VanyxGroupDevListSuccess success, VanyxFailureError failure);
  static void getThreadDevListWithProductId(const std::optional<std::string>& productId,
                                            const std::optional<std::string>& gwId, int64_t homeId,
                                            VanyxGroupDevListSuccess success, VanyxFailureError failure);

  // Zigbee members into or out of the group on its gateway (protocol 202); the blocks report the sending,
  // the gateway's verdict reaches the group's delegate.
  static void addZigbeeDeviceWithNodeList(VanyxSmartGroup& group, const std::vector<std::string>& nodeList,
                                          VanyxSuccessHandler success, VanyxFailureError failure);
  static void removeZigbeeDeviceWithNodeList(VanyxSmartGroup& group, const std::vector<std::string>& nodeList,
                                             VanyxSuccessHandler success, VanyxFailureError failure);
};

class VanyxSmartGroupModelHome {
 public:
  // The cached record of the group whose id is `groupId` read as an exact decimal number; none for an empty
  // or non-numeric id ("12ab" names no group) or a group the cache lacks.
  static std::shared_ptr<VanyxSmartGroupModel> groupModelWithGroupID(const std::string& groupId);
};

}  // namespace vanyx
