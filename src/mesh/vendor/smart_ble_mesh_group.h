// VanyxSmartBleMeshGroup: the app's handle on one mesh group (vendor mesh or SIG mesh): creation in the
// cloud and the group cache, the cloud's group addresses, and the gateways' answers to membership messages
// turned into delegate calls. The SIG mesh operations (membership through a gateway, the group DP road)
// are defined with the SIG mesh code (mesh/vendor/ble_mesh_group_sig_mesh.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/notification_center.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;
class VanyxSmartBleMeshGroup;
class VanyxSmartMeshGroupCommonProtocol;

// Error domain of the SIG mesh group operations.
inline constexpr std::string_view kVanyxMeshGroupErrorDomain = "com.vanyx.mesh.group";

class VanyxSmartBleMeshGroupDelegate {
 public:
  virtual ~VanyxSmartBleMeshGroupDelegate() = default;
  // A gateway's result codes for adding or removing members.
  virtual void meshGroupAddResponseCode(VanyxSmartBleMeshGroup&, const Value& /*codes*/) {}
  virtual void meshGroupRemoveResponseCode(VanyxSmartBleMeshGroup&, const Value& /*codes*/) {}
};

class VanyxSmartBleMeshGroup : public std::enable_shared_from_this<VanyxSmartBleMeshGroup> {
 public:
  explicit VanyxSmartBleMeshGroup(int64_t meshGroupId);
  static std::shared_ptr<VanyxSmartBleMeshGroup> meshGroupWithGroupId(int64_t meshGroupId);

  // Stores the delegate and observes the gateways' membership answers (once, however often it is set).
  std::shared_ptr<VanyxSmartBleMeshGroupDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartBleMeshGroupDelegate> delegate);

  int64_t meshGroupId() const { return meshGroupId_; }
  // Made on first use (a VanyxSmartMeshGroupCommonService); replaceable.
  std::shared_ptr<VanyxSmartMeshGroupCommonProtocol> groupService();
  void setGroupService(std::shared_ptr<VanyxSmartMeshGroupCommonProtocol> service);
  // The remote control and its category code of a binding, the group address as last used (hex text) and
  // the group's mesh: set by the SIG mesh membership operations.
  std::string mainDevId() const;
  void setMainDevId(std::string v);
  std::string categoryCode() const;
  void setCategoryCode(std::string v);
  std::string localId() const;
  void setLocalId(std::string v);
  std::string meshId() const;
  void setMeshId(std::string v);
  // The cached group record of meshGroupId(), or none.
  std::shared_ptr<VanyxSmartGroupModel> meshGroupModel() const;

  // A new group address of the mesh from the cloud (its answer read as hexadecimal).
  static void getBleMeshGroupAddressFromCluondWithMeshId(const std::string& meshId,
                                                         std::function<void(uint32_t)> success,
                                                         VanyxFailureError failure);
  // Creates the group in the cloud (a SIG mesh group when the cached mesh record has an application key),
  // then caches its record with the local id (hex text) stored as "%04d" of its value; success receives
  // the new group id.
  static void createMeshGroupWithGroupName(const std::string& name, const std::string& meshId,
                                           const std::string& localId, const std::string& pcc,
                                           std::function<void(int64_t)> success, VanyxFailureError failure);

  // A group's name lives in the cloud only: this fails with 1501 and sends nothing.
  void updateMeshGroupName(const std::string& name, VanyxSuccessHandler success, VanyxFailureError failure);
  // Dismisses the group in the cloud, then drops it from the group cache.
  void removeMeshGroupWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure);
  // Member changes in the cloud, mirrored into the cached group's device list once the cloud took them. An
  // empty device id fails with 1501 and sends nothing.
  void addDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeDeviceWithDeviceId(const std::string& devId, VanyxSuccessHandler success, VanyxFailureError failure);
  void editDeviceWithDeviceList(const std::vector<std::string>& devIds, VanyxSuccessHandler success,
                                VanyxFailureError failure);
  // The members as the cloud lists them (its device entries, each with "devId" set from "id").
  void getDeviceListInfoWithSuccess(std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>&)> success,
                                    VanyxFailureError failure);
  void getDeviveListInfoWithSuccess(std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>&)> success,
                                    VanyxFailureError failure) {
    getDeviceListInfoWithSuccess(std::move(success), std::move(failure));
  }
  // The local group address book of the user's current mesh (kept in memory by the device cache): a new
  // address (none when the book is full or there is no current mesh), how many are handed out, and freeing
  // one.
  static std::optional<int64_t> getBleMeshGroupAddress();
  static int64_t getBleMeshGroupCount();
  void deleteBleMeshGroupAddress(int64_t address);

  // A gateway's answer ("gid", "action", "rets", "cids"): ignored unless "gid" is this group's address
  // and "rets" a non-empty list. A successful answer with a remote control set stores its binding first
  // (a refused binding is reported as the single code 6); otherwise the group event of the mesh's manager
  // is completed and the delegate receives "rets".
  void sigMeshGroupUpdate(const Notification& notification);

  // --- SIG mesh (defined with the SIG mesh code) ---------------------------------------------------------
  using DeviceList = std::vector<std::shared_ptr<VanyxSmartDeviceModel>>;
  // Stores the binding fields and the local id, takes the mesh of the first device, then asks a gateway to
  // add (or remove) the devices: one protocol-202 message to the online gateway of the last device that has
  // one. Fails with "com.vanyx.mesh.group" -1 without an online member node or gateway. The blocks are the
  // message layer's.
  void addSubDeviceWithSubList(const DeviceList& list, const std::string& localId, const std::string& mainDevId,
                               const std::string& categoryCode, VanyxSuccessHandler success, VanyxFailureError failure);
  void addSubDeviceWithSubList(const DeviceList& list, VanyxSuccessHandler success, VanyxFailureError failure);
  void removeSubDeviceWithSubList(const DeviceList& list, const std::string& localId, const std::string& mainDevId,
                                  const std::string& categoryCode, VanyxSuccessHandler success,
                                  VanyxFailureError failure);
  void removeSubDeviceWithSubList(const DeviceList& list, VanyxSuccessHandler success, VanyxFailureError failure);
  // Opens the group event of the mesh's manager ("gateWay", started now).
  void startLogEvent();

  // Publishes group DPs over every road that reaches members: the mesh proxy (to the group address, when a
  // member is mesh-online and no gateway is online), each gateway with a chosen member (LAN, else MQTT,
  // else the cloud), and for standard groups the cloud report after a mesh send. Completes once, on the
  // main queue, after every road started has answered: success when all succeeded, else with the first
  // failure; 1501 when no road could start (and for another group kind, no members or no DP dictionary).
  void publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure);
  // Publishes {"localId", "dps", "pcc"} through the mesh proxy to that raw group address; success when the
  // manager is done; the failure block is called only when no manager can send.
  void publishDpsWithParams(const Value& params, VanyxSuccessHandler success, VanyxFailureError failure);
  // The gateway send: LAN type 13 when the gateway is on the local network (a LAN failure falls back), else
  // the fallback below.
  void updateDpsWithNodeId(const std::string& nodeId, const std::string& gwId, const Value& dps,
                           VanyxSuccessID success, VanyxFailureError failure);
  // MQTT protocol 5 to the gateway while the channel is connected, else the group's cloud DP publish.
  void updateDpsUseHttpWithNodeId(const std::string& nodeId, const std::string& gwId, const Value& dps,
                                  VanyxSuccessID success, VanyxFailureError failure);
  // Writes published DPs into the online members' cached records (only DPs each already has) and announces
  // them per member, without the write-only ones.
  void updateGroupDps(const Value& dps);

  // The first device whose DPs cover every key, else the first with the most; none for an empty list.
  static std::shared_ptr<VanyxSmartDeviceModel> filterBestDeviceWithList(const DeviceList& list,
                                                                         const std::vector<std::string>& dpsKeys);
  // How many of the device's current DP ids equal (as integers) one of the keys.
  static int64_t dpsCountFromDevice(const VanyxSmartDeviceModel& device, const std::vector<std::string>& dpsKeys);
  // Hex text as decimal text; the empty text for an empty input.
  static std::string numberWithHexString(const std::string& text);
  // The group address of a group record: its local id as a decimal value when it has 5 or more characters
  // and is not 0, else read as hexadecimal.
  static uint32_t groupAddressOfModel(const VanyxSmartGroupModel& model);

 private:
  void membershipChange(const DeviceList& list, int64_t action, VanyxSuccessHandler success,
                        VanyxFailureError failure);
  void answerDelegate(bool remove, const Value& codes);

  const int64_t meshGroupId_;
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxSmartBleMeshGroupDelegate> delegate_;
  std::shared_ptr<VanyxSmartMeshGroupCommonProtocol> groupService_;
  std::string mainDevId_;
  std::string categoryCode_;
  std::string localId_;
  std::string meshId_;
  ObserverToken groupAnswers_;
};

}  // namespace vanyx
