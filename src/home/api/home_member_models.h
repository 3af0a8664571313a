// The records that the member and invitation services and the home object exchange with the app: members,
// member requests, invitation requests and results, custom roles and resources. Plain value records on the
// JSON model mapper; the ones the cloud sends are built with modelWithJSON, the requests are filled by the
// app. Role numbers are those of home_model.h (0..2 predefined, -1 custom, -999 not set).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/model.h"

namespace vanyx {

// ---- Custom roles and resources.

#define VANYX_CUSTOM_ROLE_RESOURCE_PROPERTIES(X) \
  X(int64_t, resType, setResType, Any)           \
  X(std::string, resId, setResId, Any)

class VanyxSmartHomeCustomRoleResourceModel : public VanyxModel<VanyxSmartHomeCustomRoleResourceModel> {
 public:
  VANYX_CUSTOM_ROLE_RESOURCE_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeCustomRoleResourceModel>& modelSchema();
};
using VanyxCustomRoleResourcePtr = std::shared_ptr<VanyxSmartHomeCustomRoleResourceModel>;

#define VANYX_CUSTOM_ROLE_PROPERTIES(X)    \
  X(int64_t, roleId, setRoleId, Any)       \
  X(std::string, roleName, setRoleName, Any) \
  X(std::vector<VanyxCustomRoleResourcePtr>, resourceList, setResourceList, Any)

class VanyxSmartHomeCustomRoleModel : public VanyxModel<VanyxSmartHomeCustomRoleModel> {
 public:
  VANYX_CUSTOM_ROLE_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeCustomRoleModel>& modelSchema();
};
using VanyxCustomRolePtr = std::shared_ptr<VanyxSmartHomeCustomRoleModel>;

// roleCreateLimit: how many custom roles may still be created.
#define VANYX_CUSTOM_ROLE_LIST_PROPERTIES(X)          \
  X(int64_t, roleCreateLimit, setRoleCreateLimit, Any) \
  X(std::vector<VanyxCustomRolePtr>, roleList, setRoleList, Any)

class VanyxSmartHomeCustomRoleListModel : public VanyxModel<VanyxSmartHomeCustomRoleListModel> {
 public:
  VANYX_CUSTOM_ROLE_LIST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeCustomRoleListModel>& modelSchema();
};

// resourceId is read from "id".
#define VANYX_HOME_RESOURCE_PROPERTIES(X)         \
  X(std::string, resourceId, setResourceId, Any)  \
  X(std::string, icon, setIcon, Any)              \
  X(std::string, name, setName, Any)              \
  X(std::string, background, setBackground, Any)

class VanyxSmartHomeResourceModel : public VanyxModel<VanyxSmartHomeResourceModel> {
 public:
  VANYX_HOME_RESOURCE_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeResourceModel>& modelSchema();
};

#define VANYX_HOME_SAVE_RESULT_PROPERTIES(X) \
  X(int64_t, roleId, setRoleId, Any)         \
  X(int64_t, resultCode, setResultCode, Any)

class VanyxSmartHomeSaveResultModel : public VanyxModel<VanyxSmartHomeSaveResultModel> {
 public:
  VANYX_HOME_SAVE_RESULT_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeSaveResultModel>& modelSchema();
};

#define VANYX_CUSTOM_ROLE_REQUEST_PROPERTIES(X)   \
  X(int64_t, homeId, setHomeId, Any)              \
  X(std::string, roleName, setRoleName, Any)      \
  X(int64_t, role, setRole, Any)                  \
  X(int64_t, roleId, setRoleId, Any)              \
  X(std::string, permissionStr, setPermissionStr, Any)

class VanyxSmartHomeCustomRoleRequestModel : public VanyxModel<VanyxSmartHomeCustomRoleRequestModel> {
 public:
  VANYX_CUSTOM_ROLE_REQUEST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeCustomRoleRequestModel>& modelSchema();
};

#define VANYX_RESOURCE_REQUEST_PROPERTIES(X)          \
  X(int64_t, homeId, setHomeId, Any)                  \
  X(int64_t, resourceType, setResourceType, Any)      \
  X(std::string, roomIds, setRoomIds, Any)            \
  X(std::string, categoryIds, setCategoryIds, Any)    \
  X(std::string, controlTypes, setControlTypes, Any)  \
  X(bool, notAssignedRoom, setNotAssignedRoom, Any)

class VanyxSmartHomeResourceRequestModel : public VanyxModel<VanyxSmartHomeResourceRequestModel> {
 public:
  VANYX_RESOURCE_REQUEST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeResourceRequestModel>& modelSchema();
};

// ---- Members.

// A member as the cloud lists it: memberId from "id", homeId from "gid", userName from "username",
// customRoleModel from "customRole" (when role is -1), isAdmin from "admin" (the older role scheme).
#define VANYX_HOME_MEMBER_PROPERTIES(X)                             \
  X(int64_t, memberId, setMemberId, Any)                            \
  X(std::string, headPic, setHeadPic, Any)                          \
  X(std::string, name, setName, Any)                                \
  X(int64_t, role, setRole, Any)                                    \
  X(int64_t, homeId, setHomeId, Any)                                \
  X(std::string, mobile, setMobile, Any)                            \
  X(std::string, userName, setUserName, Any)                        \
  X(std::string, uid, setUid, Any)                                  \
  X(uint64_t, dealStatus, setDealStatus, Any)                       \
  X(VanyxCustomRolePtr, customRoleModel, setCustomRoleModel, Any)   \
  X(bool, isAdmin, setIsAdmin, Any)

class VanyxSmartHomeMemberModel : public VanyxModel<VanyxSmartHomeMemberModel> {
 public:
  VANYX_HOME_MEMBER_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeMemberModel>& modelSchema();
};
using VanyxHomeMemberPtr = std::shared_ptr<VanyxSmartHomeMemberModel>;

// A member update: only what is set goes to the cloud (a name that is present, a role from -1 to 2, the
// custom role id with role -1, a picture that is uploaded first). A new request has role -999 (not set).
#define VANYX_MEMBER_REQUEST_PROPERTIES(X)               \
  X(int64_t, memberId, setMemberId, Any)                 \
  X(std::optional<std::string>, name, setName, Any)      \
  X(int64_t, role, setRole, Any)                         \
  X(int64_t, roleId, setRoleId, Any)                     \
  X(std::optional<Bytes>, headPic, setHeadPic, Any)

class VanyxSmartHomeMemberRequestModel : public VanyxModel<VanyxSmartHomeMemberRequestModel> {
 public:
  VanyxSmartHomeMemberRequestModel();
  VANYX_MEMBER_REQUEST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeMemberRequestModel>& modelSchema();
};

// A member to add to a home: absent texts stay out of the request; roleId goes out only when above 0;
// headPic (PNG bytes) is uploaded first when present.
#define VANYX_ADD_MEMBER_REQUEST_PROPERTIES(X)               \
  X(std::optional<std::string>, name, setName, Any)          \
  X(std::optional<std::string>, account, setAccount, Any)    \
  X(std::optional<std::string>, countryCode, setCountryCode, Any) \
  X(int64_t, role, setRole, Any)                             \
  X(int64_t, roleId, setRoleId, Any)                         \
  X(std::optional<Bytes>, headPic, setHeadPic, Any)          \
  X(bool, autoAccept, setAutoAccept, Any)

class VanyxSmartHomeAddMemberRequestModel : public VanyxModel<VanyxSmartHomeAddMemberRequestModel> {
 public:
  VANYX_ADD_MEMBER_REQUEST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeAddMemberRequestModel>& modelSchema();
};

// ---- Invitations.

// needMsgContent asks the cloud for a ready invitation text.
#define VANYX_INVITATION_CREATE_REQUEST_PROPERTIES(X)   \
  X(int64_t, homeID, setHomeID, Any)                    \
  X(bool, needMsgContent, setNeedMsgContent, Any)       \
  X(int64_t, roleId, setRoleId, Any)                    \
  X(int64_t, role, setRole, Any)

class VanyxSmartHomeInvitationCreateRequestModel : public VanyxModel<VanyxSmartHomeInvitationCreateRequestModel> {
 public:
  VANYX_INVITATION_CREATE_REQUEST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeInvitationCreateRequestModel>& modelSchema();
};

#define VANYX_INVITATION_REINVITE_REQUEST_PROPERTIES(X) \
  X(int64_t, invitationID, setInvitationID, Any)        \
  X(bool, needMsgContent, setNeedMsgContent, Any)

class VanyxSmartHomeInvitationReinviteRequestModel : public VanyxModel<VanyxSmartHomeInvitationReinviteRequestModel> {
 public:
  VANYX_INVITATION_REINVITE_REQUEST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeInvitationReinviteRequestModel>& modelSchema();
};

#define VANYX_INVITATION_INFO_REQUEST_PROPERTIES(X) \
  X(int64_t, invitationID, setInvitationID, Any)    \
  X(std::string, name, setName, Any)                \
  X(int64_t, role, setRole, Any)                    \
  X(int64_t, roleId, setRoleId, Any)

class VanyxSmartHomeInvitationInfoRequestModel : public VanyxModel<VanyxSmartHomeInvitationInfoRequestModel> {
 public:
  VANYX_INVITATION_INFO_REQUEST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeInvitationInfoRequestModel>& modelSchema();
};

#define VANYX_INVITATION_RESULT_PROPERTIES(X)                    \
  X(std::string, invitationMsgContent, setInvitationMsgContent, Any) \
  X(std::string, invitationCode, setInvitationCode, Any)

class VanyxSmartHomeInvitationResultModel : public VanyxModel<VanyxSmartHomeInvitationResultModel> {
 public:
  VANYX_INVITATION_RESULT_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeInvitationResultModel>& modelSchema();
};

// One invitation of a home's list: invitationID from "invitationId". validTime is the cloud's.
#define VANYX_INVITATION_RECORD_PROPERTIES(X)          \
  X(int64_t, validTime, setValidTime, Any)             \
  X(int64_t, invitationID, setInvitationID, Any)       \
  X(std::string, invitationCode, setInvitationCode, Any) \
  X(std::string, name, setName, Any)                   \
  X(uint64_t, dealStatus, setDealStatus, Any)          \
  X(int64_t, role, setRole, Any)                       \
  X(VanyxCustomRolePtr, customRole, setCustomRole, Any)

class VanyxSmartHomeInvitationRecordModel : public VanyxModel<VanyxSmartHomeInvitationRecordModel> {
 public:
  VANYX_INVITATION_RECORD_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartHomeInvitationRecordModel>& modelSchema();
};

}  // namespace vanyx
