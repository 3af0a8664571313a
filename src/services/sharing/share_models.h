// The records of device and group sharing: share relations as list entries, the devices of a relation, the
// details of a share member and of a sharer, who shared a device with the user, and the argument of a device
// share. All but the last are built from the cloud's JSON; share mode and end time are passed through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// One share relation. memberId from "id"; nickName from "receivedName", else "memberName"; userName from
// "username"; iconUrl from "headPic".
#define VANYX_SHARE_MEMBER_MODEL_PROPERTIES(X) \
  X(int64_t, memberId, setMemberId, Any)       \
  X(std::string, nickName, setNickName, Any)   \
  X(std::string, userName, setUserName, Any)   \
  X(std::string, iconUrl, setIconUrl, Any)     \
  X(int64_t, shareMode, setShareMode, Any)     \
  X(int64_t, endTime, setEndTime, Any)         \
  X(std::string, uid, setUid, Any)

class VanyxSmartShareMemberModel : public VanyxModel<VanyxSmartShareMemberModel> {
 public:
  VANYX_SHARE_MEMBER_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartShareMemberModel>& modelSchema();
};

// One device of a relation. devId from "id"; roomName from "room".
#define VANYX_SHARE_DEVICE_MODEL_PROPERTIES(X) \
  X(std::string, iconUrl, setIconUrl, Any)     \
  X(std::string, devId, setDevId, Any)         \
  X(std::string, name, setName, Any)           \
  X(bool, share, setShare, Any)                \
  X(std::string, roomName, setRoomName, Any)   \
  X(std::string, homeName, setHomeName, Any)

class VanyxSmartShareDeviceModel : public VanyxModel<VanyxSmartShareDeviceModel> {
 public:
  VANYX_SHARE_DEVICE_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartShareDeviceModel>& modelSchema();
};

using VanyxSmartShareDeviceList = std::vector<std::shared_ptr<VanyxSmartShareDeviceModel>>;

// A share member's details. name from "nameWithoutRemark" (the answer's own "name" is not read).
#define VANYX_SHARE_MEMBER_DETAIL_MODEL_PROPERTIES(X)    \
  X(VanyxSmartShareDeviceList, devices, setDevices, Any) \
  X(std::string, mobile, setMobile, Any)                 \
  X(std::string, name, setName, Any)                     \
  X(std::string, remarkName, setRemarkName, Any)         \
  X(bool, autoSharing, setAutoSharing, Any)

class VanyxSmartShareMemberDetailModel : public VanyxModel<VanyxSmartShareMemberDetailModel> {
 public:
  VANYX_SHARE_MEMBER_DETAIL_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartShareMemberDetailModel>& modelSchema();
};

// A sharer's details: as a member's, without the automatic-sharing flag.
#define VANYX_RECEIVE_MEMBER_DETAIL_MODEL_PROPERTIES(X)  \
  X(VanyxSmartShareDeviceList, devices, setDevices, Any) \
  X(std::string, mobile, setMobile, Any)                 \
  X(std::string, name, setName, Any)                     \
  X(std::string, remarkName, setRemarkName, Any)

class VanyxSmartReceiveMemberDetailModel : public VanyxModel<VanyxSmartReceiveMemberDetailModel> {
 public:
  VANYX_RECEIVE_MEMBER_DETAIL_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartReceiveMemberDetailModel>& modelSchema();
};

// Who shared a device with the user.
#define VANYX_RECEIVED_SHARE_USER_MODEL_PROPERTIES(X) \
  X(std::string, name, setName, Any)                  \
  X(std::string, mobile, setMobile, Any)              \
  X(std::string, email, setEmail, Any)

class VanyxSmartReceivedShareUserModel : public VanyxModel<VanyxSmartReceivedShareUserModel> {
 public:
  VANYX_RECEIVED_SHARE_USER_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartReceivedShareUserModel>& modelSchema();
};

// The argument of a device share, built by the app: the home in whose name the devices are shared, the
// receiving account's country code (sent only when present) and account, and the devices.
struct VanyxSmartDeviceShareRequestModel {
  int64_t homeID = 0;
  std::optional<std::string> countryCode;
  std::string userAccount;
  std::vector<std::string> devIds;
};

using VanyxSmartShareMemberList = std::vector<std::shared_ptr<VanyxSmartShareMemberModel>>;

// The member list of a list answer (its dictionaries in order; empty when it is not an array).
VanyxSmartShareMemberList vanyxShareMemberListFromJSON(const Value& list);

// The member record after adding a share: memberId from the answer's "relationId" (a number as it is, any
// other value through its text, 0 when absent), nickName from "receiverName", userName the account that was
// passed in; nothing else is set.
std::shared_ptr<VanyxSmartShareMemberModel> vanyxShareMemberFromAddAnswer(const Value& answer,
                                                                          const std::string& userAccount);

}  // namespace vanyx
