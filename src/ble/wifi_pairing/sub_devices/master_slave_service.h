// VanyxBLEMasterSlaveService: follower BLE devices bound to a leader device, which carries their DPs over
// its own session and reports which followers it hears. The service binds a follower (in the cloud and on
// the leader), unbinds it, keeps the leader's follower list in step with the home, asks the leader for its
// follower report, queries a follower's DPs through its leader, tells the leader of a removed follower, and
// turns follower reports into the followers' online flags. Every call ends once; outcomes of the bind,
// unbind, local bind and sync, and the queries' successes, arrive on the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/core/device_info_protocol.h"
#include "ble/wifi_pairing/sub_devices/fitting_util.h"
#include "device_model/records/communication.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartRequest;

inline constexpr std::string_view kVanyxBLEFollowerPreBindApi = "m.vanyx.ble.follower.pre.bind";
inline constexpr std::string_view kVanyxBLEFollowerBindApi = "m.vanyx.ble.follower.bind";
inline constexpr std::string_view kVanyxBLEFollowerUnbindApi = "m.vanyx.ble.follower.unbind";
inline constexpr uint64_t kVanyxBLESubDeviceInfoQueryCommand = 0x8020;
inline constexpr uint64_t kVanyxBLEFollowerDpQueryCommand = 41;
// A follower's link: the local data model of its communication record.
inline constexpr int64_t kVanyxBLEFollowerDataModel = kVanyxLocalDataModelThroughNode;
// How long the re-binds of a sync are waited for (seconds).
inline constexpr double kVanyxBLEFollowerRebindBound = 10.0;
// The most followers one sync frame can name (its count is one byte).
inline constexpr size_t kVanyxBLEFollowerSyncLimit = 255;

enum VanyxBLERelationType : uint64_t {
  VanyxBLERelationTypeSync = 0,
  VanyxBLERelationTypeBind = 1,
  VanyxBLERelationTypeUnbind = 2,
  VanyxBLERelationTypeDelete = 3,
};

// How a device is reached now: 0 offline, 1 online but not over BLE, 2 over its own BLE session, 3 by its
// beacon adverts, 4 through its leader.
uint64_t deviceOnlineType(const VanyxSmartDeviceModel& model);
// Whether the cached model of the device's id can lead followers.
bool isSupportMasterDevice(const VanyxSmartDeviceModel& model);

class VanyxBLEMasterSlaveService : public std::enable_shared_from_this<VanyxBLEMasterSlaveService> {
 public:
  static std::shared_ptr<VanyxBLEMasterSlaveService> create();

  void bindSlaveDeviceWithSlaveDeviceId(const std::string& slaveDeviceId, const std::string& masterDeviceId,
                                        VanyxSuccessHandler success, VanyxFailureError failure);
  void unBindSlaveDeviceWithSlaveDeviceId(const std::string& slaveDeviceId, VanyxSuccessHandler success,
                                          VanyxFailureError failure);
  void bindSlaveDeviceOnLocalWithSlaveDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& slave,
                                                  const std::shared_ptr<VanyxSmartDeviceModel>& master,
                                                  VanyxSuccessHandler success, VanyxFailureError failure);
  void syncSlaveInfoWithMasterDeviceId(const std::shared_ptr<VanyxSmartDeviceModel>& master,
                                       VanyxSuccessHandler success, VanyxFailureError failure);
  void querySlaveInfoWithMasterDeviceId(const std::string& masterDeviceId, VanyxSuccessHandler success,
                                        VanyxFailureError failure);
  void querySlaveDpsWithSlaveDeviceId(const std::string& slaveDeviceId, const std::optional<Bytes>& dpData,
                                      VanyxSuccessBOOL success, VanyxFailureError failure);
  void querySlaveDpsWithSlaveDeviceId(const std::string& slaveDeviceId, VanyxSuccessBOOL success,
                                      VanyxFailureError failure) {
    querySlaveDpsWithSlaveDeviceId(slaveDeviceId, std::nullopt, std::move(success), std::move(failure));
  }
  // Tells the leader that the follower is gone; no outcome.
  void deleteSlaveDeviceWithSlaveDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& slave);
  // A leader's follower report.
  void reportSlaveInfoWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& slaveDeviceData);

  // The ids of the current home's followers of the leader that are online.
  std::vector<std::string> onlineSlaveDeviceWithMasterDeviceId(const std::string& masterDeviceId) const;
  static Bytes relationDataWithRelatonType(uint64_t type,
                                           const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& slaves,
                                           const std::shared_ptr<VanyxSmartDeviceModel>& master);
  static Bytes verifyKeyOfSlaveDevice(const VanyxSmartDeviceModel& slave);
  static std::shared_ptr<VanyxSmartDeviceModel> deviceModelWithUUID(const std::string& uuid);
  static std::vector<std::shared_ptr<VanyxSmartDeviceModel>> listOfSlaveDeivceWithMasterDeviceId(
      const std::string& masterDeviceId);

  // ---- the leader's replies ----
  // A bind reply's verdict: none unless the reply is 20 bytes starting 00; then whether byte 19 is 00.
  static std::optional<bool> bindReplyAccepted(const Bytes& reply);
  // The uuids a sync reply asks to bind again (empty unless its status byte is 00).
  static std::vector<std::string> syncReplyUuids(const Bytes& reply);
  // The DP query payload: 00, the target (02 with the node-info block of the uuid, or 00), 00, the DP ids.
  static Bytes slaveDpQueryData(const std::optional<std::string>& followerUuid, const std::optional<Bytes>& dpData);

  std::shared_ptr<VanyxBLEFittingSourceModel> sourceModel() const;

 private:
  VanyxBLEMasterSlaveService();

  std::shared_ptr<VanyxSmartRequest> request_;
  VanyxBLEFittingUtil fittingUtil_;
  mutable std::mutex mutex_;
  std::shared_ptr<VanyxBLEFittingSourceModel> sourceModel_;
};

}  // namespace vanyx
