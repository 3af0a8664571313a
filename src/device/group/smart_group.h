// VanyxSmartGroup: the app's handle on one device group, made from a group id. The group record stays in the
// group cache and is read again on every access (groupModel()). The object publishes DPs to the whole group
// on its own short road (smart_group_publish.cpp: a Zigbee group through its gateway over the LAN or MQTT,
// every group through the cloud otherwise), lists the devices that may join, edits members (in the cloud,
// and inside a Zigbee gateway), renames, changes the icon, dismisses and creates groups, and turns the
// process-wide group notifications into calls on its delegate (on the main thread).
//
// Meant to be used on the main thread; it has no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/group/device_group_service.h"
#include "device_model/cache/group_model.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartGroup;
class VanyxSmartDeviceModel;

// The group's delegate. Every member is optional.
class VanyxSmartGroupDelegate {
 public:
  virtual ~VanyxSmartGroupDelegate() = default;
  // The group's record changed.
  virtual void groupInfoUpdate(VanyxSmartGroup& /*group*/) {}
  // The group was removed (its id, since the record may be gone).
  virtual void groupRemove(const std::string& /*groupId*/) {}
  // Group DPs changed: the DPs of the change.
  virtual void dpsUpdate(VanyxSmartGroup& /*group*/, const Value& /*dps*/) {}
  // Standard DP codes changed.
  virtual void dpCodesUpdate(VanyxSmartGroup& /*group*/, const Value& /*dpCodes*/) {}
  // The Zigbee gateway's verdict on a member add or removal: the array under "rets" of its answer.
  virtual void addResponseCode(VanyxSmartGroup& /*group*/, const Value& /*rets*/) {}
  virtual void removeResponseCode(VanyxSmartGroup& /*group*/, const Value& /*rets*/) {}
};

class VanyxSmartGroup : public std::enable_shared_from_this<VanyxSmartGroup> {
 public:
  // The object of a cached group; none for an id that is not exact decimal text or a group the cache lacks.
  static std::shared_ptr<VanyxSmartGroup> groupWithGroupId(const std::string& groupId);
  // Creates a Wi-Fi group in the cloud; success gets the object of the new group.
  static void createGroupWithParams(const VanyxSmartGroupAddParams& params,
                                    std::function<void(const std::shared_ptr<VanyxSmartGroup>&)> success,
                                    VanyxFailureError failure);
  ~VanyxSmartGroup();
  VanyxSmartGroup(const VanyxSmartGroup&) = delete;
  VanyxSmartGroup& operator=(const VanyxSmartGroup&) = delete;

  const std::string& groupId() const { return groupId_; }
  // The cached record, read at each call; none once the group left the cache.
  std::shared_ptr<VanyxSmartGroupModel> groupModel() const;
  // Whether the session the object was made in has ended (sign-out, or another user signed in). Such an
  // object does nothing: every call fails with 3006 (VanyxDeviceCoreErrorMissingInput, on the main queue),
  // as a device object of an ended session does, and sends nothing.
  bool sessionEnded() const;
  // The entry check of every call that takes the object, its own and those the home layer declares on it
  // (Zigbee members, dp-code relations): once the session ended, fails the call with 3006 (later, on the
  // main queue) and answers true, and the call returns without doing anything.
  bool refusedAfterSessionEnd(const VanyxFailureError& failure) const;

  // The single delegate, held weakly. The first call registers the group observers.
  void setDelegate(std::weak_ptr<VanyxSmartGroupDelegate> delegate);
  std::shared_ptr<VanyxSmartGroupDelegate> delegate() const { return delegate_.lock(); }

  // The cloud request service, made on first use; cancelRequest() drops it (calls in flight still end).
  std::shared_ptr<VanyxDeviceGroupService> groupService();
  void cancelRequest();
  // The group's own plain request, made on first use (the code-based publish and the DP-code group calls).
  std::shared_ptr<VanyxSmartRequest> request();

  // --- DP publish (smart_group_publish.cpp) -----------------------------------------------------------
  // DPs to the whole group. Filtered by the group schema (an error, 3005, fails on main and nothing is sent).
  // A Zigbee group's command goes to its gateway: over the LAN when the gateway has a session, else over
  // MQTT when connected, else through the cloud; every other group goes through the cloud. A missing DP
  // dictionary, member node id or group local id fails with 3002, a Zigbee group without cached members
  // with 3003, each on main.
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
  // DPs by standard DP code: converted for a standard Zigbee group, else sent to the cloud as codes.
  void publishDpCodes(const Value& dpCodes, VanyxSuccessHandler success, VanyxFailureError failure);
  // The member of `members` that carries a Zigbee group command of `dps` (see the .cpp); 0 for no members.
  static size_t carrierIndex(const VanyxSmartGroupModel& group,
                             const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& members, const Value& dps);
  // How many of the device's DP ids equal, as integers, one of `keys`.
  static size_t dpsCountFromDevice(const VanyxSmartDeviceModel& device, const std::vector<int64_t>& keys);

  // --- Members and information --------------------------------------------------------------------------
  // Devices that may join, by the group's kind (`productId` is read only for Wi-Fi groups).
  void getDevList(const std::string& productId, VanyxGroupDevListSuccess success, VanyxFailureError failure);
  // Saves the member list in the cloud.
  void updateGroupRelations(const std::vector<std::string>& devIds, VanyxSuccessHandler success,
                            VanyxFailureError failure);
  // Zigbee gateway member edits over MQTT (protocol 202); the callbacks report the sending only, the
  // gateway's verdict reaches the delegate later.
  void addSubDeviceWithSubDeviceNodeList(const std::vector<std::string>& nodeIds, VanyxSuccessHandler success,
                                         VanyxFailureError failure);
  void removeSubDeviceWithSubDeviceNodeList(const std::vector<std::string>& nodeIds, VanyxSuccessHandler success,
                                            VanyxFailureError failure);
  void updateGroupName(const std::string& name, VanyxSuccessHandler success, VanyxFailureError failure);
  // A Zigbee group first asks its gateway to drop every member, without waiting for it.
  void dismissGroup(VanyxSuccessHandler success, VanyxFailureError failure);

  // Icon from PNG bytes: uploaded ("DEVICE_GROUP_ICON", "image"), then set by its storage key.
  void updateIcon(const Bytes& png, VanyxSuccessHandler success, VanyxFailureError failure);
  // The key becomes the group's icon; the cached iconUrl becomes the cloud's answer.
  void updateIconWithCloudKey(const std::string& cloudKey, VanyxSuccessHandler success, VanyxFailureError failure);
  void uploadToServe(const std::string& fileName, const std::string& biz, const std::string& type, const Bytes& data,
                     VanyxSuccessString success, VanyxFailureError failure);
  void uploadHeadIcon(const Bytes& data, const std::string& url, const Value& headers, VanyxSuccessHandler success,
                      VanyxFailureError failure);

 private:
  explicit VanyxSmartGroup(std::string groupId);
  void registerDelegateObservers();
  // Whether the notification's object names this group's record under `key` (compared as text with `field`
  // of the record).
  bool recordMatches(const Notification& n, const char* key, std::string (VanyxSmartGroupModel::*field)() const) const;
  void handleZigbeeLocalGroup(const Notification& n);
  void publishSubDeviceEdit(int action, const std::vector<std::string>& nodeIds, VanyxSuccessHandler success,
                            VanyxFailureError failure);
  void publishZigbeeGroup(const std::shared_ptr<VanyxSmartGroupModel>& group, const Value& dps,
                          VanyxSuccessHandler success, VanyxFailureError failure);
  void useHttpPublishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);

  uint64_t sessionNumber_;  // the session the object was made in
  bool shouldRemoveNotifications_ = false;
  std::weak_ptr<VanyxSmartGroupDelegate> delegate_;
  std::string groupId_;
  std::shared_ptr<VanyxDeviceGroupService> groupService_;
  std::shared_ptr<VanyxSmartRequest> request_;  // the code-based publish's own request
  std::vector<ObserverToken> delegateObservers_;
};

}  // namespace vanyx
