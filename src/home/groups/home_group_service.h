// VanyxHomeGroupService: the cloud calls that create device groups in a home (Wi-Fi, Zigbee and Thread
// groups) and list the devices that may join one. A creation answers the new group's id only once the group
// is in the caches, so the app's group object finds it. One process-wide instance serves the home group
// operations of VanyxSmartGroupHome; completions run on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "device/group/device_group_service.h"
#include "device_model/cache/group_model.h"
#include "foundation/blocks.h"

namespace vanyx {

class VanyxHomeGroupService : public VanyxSmartRequest {
 public:
  // The shared instance, made on first use and never released.
  static std::shared_ptr<VanyxHomeGroupService> sharedInstance();

  // A Wi-Fi group with its members ("s.m.dev.group.add" 2.1). `devices` is not sent. Success gets the group
  // id once the group (re-read when the answer lacks its home order) and its members are cached.
  void addDevGroup(const std::optional<std::string>& name, const std::optional<std::string>& productId,
                   int64_t homeId, const std::optional<std::vector<std::string>>& devList, const Value& devices,
                   VanyxSuccessString success, VanyxFailureError failure);
  // An empty Zigbee group under the gateway ("vanyx.m.device.group.add.zigbee" 1.1); no member relation.
  void createZigbeeGroup(const std::optional<std::string>& name, int64_t homeId, const std::optional<std::string>& gwId,
                         const std::optional<std::string>& productId, VanyxSuccessString success,
                         VanyxFailureError failure);
  // A Thread group with its members ("vanyx.m.device.group.save.thread" 1.0).
  void createThreadGroupWithName(const std::optional<std::string>& name, const std::optional<std::string>& productId,
                                 int64_t homeId, const std::optional<std::string>& gwId,
                                 const std::optional<std::vector<std::string>>& devList, VanyxSuccessString success,
                                 VanyxFailureError failure);

  // Fetches one group product and hands it to the core cache's group products before success.
  void getGroupProductInfoWithProductId(const std::string& productId, VanyxSuccessHandler success,
                                        VanyxFailureError failure);
  // A model without home order is re-read ("vanyx.m.device.group.get" 1.1); success gets the re-read model
  // (keeping the first id when the answer has none), or the given one when it had an order or the re-read
  // failed. Never fails.
  void compensateGroupHomeDisplayOrder(const std::shared_ptr<VanyxSmartGroupModel>& model, int64_t homeId,
                                       const std::optional<std::vector<std::string>>& devList,
                                       std::function<void(const std::shared_ptr<VanyxSmartGroupModel>&)> success);

  // Candidate lists; a key whose value is none is left out.
  void getGroupAddDevListWithHomeId(int64_t homeId, const std::optional<std::string>& productId,
                                    VanyxGroupDevListSuccess success, VanyxFailureError failure);
  void getZigbeeGroupAddDevListWithHomeId(int64_t homeId, const std::optional<std::string>& gwId,
                                          const std::optional<std::string>& productId,
                                          VanyxGroupDevListSuccess success, VanyxFailureError failure);
  void getThreadGroupAddDevListWithHomeId(int64_t homeId, const std::optional<std::string>& gwId,
                                          const std::optional<std::string>& productId,
                                          VanyxGroupDevListSuccess success, VanyxFailureError failure);

 private:
  // What follows a creation answer: the model (3004 without a group id), its group product when missing,
  // then `next` with the model.
  void afterCreation(const Value& answer, VanyxFailureError failure,
                     std::function<void(const std::shared_ptr<VanyxSmartGroupModel>&)> next);
};

}  // namespace vanyx
