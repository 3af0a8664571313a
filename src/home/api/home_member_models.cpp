#include "home/api/home_member_models.h"

#include "foundation/model_mapper.h"
#include "home/cache/home_model.h"

namespace vanyx {

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeCustomRoleResourceModel, VANYX_CUSTOM_ROLE_RESOURCE_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeCustomRoleModel, VANYX_CUSTOM_ROLE_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeCustomRoleListModel, VANYX_CUSTOM_ROLE_LIST_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeSaveResultModel, VANYX_HOME_SAVE_RESULT_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeCustomRoleRequestModel, VANYX_CUSTOM_ROLE_REQUEST_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeResourceRequestModel, VANYX_RESOURCE_REQUEST_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeMemberRequestModel, VANYX_MEMBER_REQUEST_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeAddMemberRequestModel, VANYX_ADD_MEMBER_REQUEST_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeInvitationCreateRequestModel, VANYX_INVITATION_CREATE_REQUEST_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeInvitationReinviteRequestModel, VANYX_INVITATION_REINVITE_REQUEST_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeInvitationInfoRequestModel, VANYX_INVITATION_INFO_REQUEST_PROPERTIES)
VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartHomeInvitationResultModel, VANYX_INVITATION_RESULT_PROPERTIES)

const ModelSchema<VanyxSmartHomeResourceModel>& VanyxSmartHomeResourceModel::modelSchema() {
  using Self = VanyxSmartHomeResourceModel;
  static const auto schema =
      ModelSchema<Self>() VANYX_HOME_RESOURCE_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("resourceId", {"id"});
  return schema;
}
template class VanyxModel<VanyxSmartHomeResourceModel>;

const ModelSchema<VanyxSmartHomeMemberModel>& VanyxSmartHomeMemberModel::modelSchema() {
  using Self = VanyxSmartHomeMemberModel;
  static const auto schema = ModelSchema<Self>() VANYX_HOME_MEMBER_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("memberId", {"id"})
                                 .keys("homeId", {"gid"})
                                 .keys("userName", {"username"})
                                 .keys("customRoleModel", {"customRole"})
                                 .keys("isAdmin", {"admin"});
  return schema;
}
template class VanyxModel<VanyxSmartHomeMemberModel>;

const ModelSchema<VanyxSmartHomeInvitationRecordModel>& VanyxSmartHomeInvitationRecordModel::modelSchema() {
  using Self = VanyxSmartHomeInvitationRecordModel;
  static const auto schema = ModelSchema<Self>() VANYX_INVITATION_RECORD_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("invitationID", {"invitationId"});
  return schema;
}
template class VanyxModel<VanyxSmartHomeInvitationRecordModel>;

VanyxSmartHomeMemberRequestModel::VanyxSmartHomeMemberRequestModel() { setRole(VanyxHomeRoleUnset); }

}  // namespace vanyx
