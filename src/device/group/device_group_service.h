// VanyxDeviceGroupService: the cloud calls of device groups (creation, group products, candidate devices of
// each group kind, rename, dismissal, member save, group DP publish, the group record, icon and upload slot).
// Each operation is one cloud call; the caches change only after the cloud accepts. Completions run on the
// main queue as the request layer delivers them and never depend on the service object staying alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_api/smart_request.h"
#include "device_model/cache/group_model.h"
#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxDeviceService;

using VanyxGroupDevList = std::vector<std::shared_ptr<VanyxSmartGroupDevListModel>>;
// Candidate devices of a group; empty when the cloud's answer was not a list.
using VanyxGroupDevListSuccess = std::function<void(const VanyxGroupDevList& list)>;

class VanyxDeviceGroupService : public VanyxSmartRequest {
 public:
  VanyxDeviceGroupService();
  ~VanyxDeviceGroupService() override;

  // Creates a Wi-Fi group (group type 0) in home `homeId` ("gid" empty text for home 0) and answers its id
  // once the group, its members and (when not cached yet) its product are in the caches. An answer without
  // a group id fails with 3004 "network_error". When the product fetch fails the group stays cached and
  // success still runs (the group exists in the cloud); the fetch error is logged. An empty product version
  // is sent as "1.0.0".
  void addDevGroup(const std::optional<std::string>& name, const std::optional<std::string>& productId,
                   int64_t homeId, const std::vector<std::string>& devList, const std::string& productVer,
                   VanyxSuccessString success, VanyxFailureError failure);
  // Fetches a product as a group product and stores it in the group product cache.
  void getGroupProductInfoWithProductId(const std::string& productId, VanyxSuccessHandler success,
                                        VanyxFailureError failure);

  // Candidate lists of a Wi-Fi, Thread and Zigbee group, and the members of a mesh group (every entry
  // `checked`; an empty list for any answer without one).
  void getGroupAddDevList(const std::optional<std::string>& groupId, const std::optional<std::string>& productId,
                          VanyxGroupDevListSuccess success, VanyxFailureError failure);
  void getThreadGroupAddDevList(const std::optional<std::string>& gwId, const std::optional<std::string>& groupId,
                                const std::optional<std::string>& productId, VanyxGroupDevListSuccess success,
                                VanyxFailureError failure);
  void getZigbeeGroupAddDevListWithGroupId(const std::optional<std::string>& groupId,
                                           const std::optional<std::string>& gwId, int64_t homeId,
                                           const std::optional<std::string>& productId,
                                           VanyxGroupDevListSuccess success, VanyxFailureError failure);
  void fetchMeshDeviveListInfoWithGroupId(const std::string& groupId, VanyxGroupDevListSuccess success,
                                          VanyxFailureError failure);

  // Rename: then the cached record's name and "kNotificationGroupUpdate".
  void updateGroupNameToCloud(const std::string& groupId, const std::string& name, VanyxSuccessHandler success,
                              VanyxFailureError failure);
  // Dismissal: then the group leaves the group cache.
  void dismissGroup(const std::string& groupId, VanyxSuccessHandler success, VanyxFailureError failure);
  // Member save: version "3.0" for Zigbee and Thread groups (type 2, 6), else "2.0"; then the cached
  // members, announced unless the group is a Zigbee group. Only the group id and `devList` are sent.
  void saveGroupRelations(const std::string& groupId, const std::string& name, const std::string& productId,
                          const std::vector<std::string>& devList, const Value& devices, VanyxSuccessHandler success,
                          VanyxFailureError failure);

  // Group DPs to the cloud ("dps" as JSON text); success gets the cloud's result.
  void batchUpdateDeviceDpsToCloud(const std::string& groupId, const Value& dps, VanyxSuccessID success,
                                   VanyxFailureError failure);
  // The group record as the cloud holds it.
  void getGroupInfoWithGroupId(const std::string& groupId, VanyxSuccessDict success, VanyxFailureError failure);
  // `icon`: a full web address is sent as its path; one leading "/" is dropped; none sends no "icon".
  void updateGroupIcon(const std::optional<std::string>& icon, const std::string& groupId, VanyxSuccessID success,
                       VanyxFailureError failure);
  // An upload slot in the cloud's storage: {"url", "cloudKey", "headers"}.
  void uploadSign(const std::string& fileName, const std::string& biz, const std::string& type,
                  VanyxSuccessID success, VanyxFailureError failure);

  // The group's kind as the caches hold it; 0 when the group is not cached.
  static uint64_t cachedGroupType(const std::string& groupId);

 private:
  std::shared_ptr<VanyxDeviceService> deviceService();
  // Maps a candidate answer and calls `success` with it.
  void requestDevList(std::string_view apiName, const Value& postData, const Value& getData, std::string_view version,
                      VanyxGroupDevListSuccess success, VanyxFailureError failure);

  std::shared_ptr<VanyxDeviceService> deviceService_;
};

}  // namespace vanyx
