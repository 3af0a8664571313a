/*
 * Maps the sharing records onto the cloud's JSON and builds member records from two kinds of
 * answer. For four records a modelSchema() registers the properties from the header's macro and
 * then lists the wire keys that differ from the property names; the received-share user gets its
 * schema from one macro. The member list goes through the codec and so through these key lists,
 * while the answer to adding a share is read by hand because its keys are different ones.
 */
#include "services/sharing/share_models.h"

#include "foundation/model_mapper.h"
#include "foundation/value_convert.h"

namespace vanyx {

const ModelSchema<VanyxSmartShareMemberModel>& VanyxSmartShareMemberModel::modelSchema() {
  using Self = VanyxSmartShareMemberModel;
  // The function-local static is built on the first call and then shared, so later calls return
  // the same schema by reference.
  static const auto schema = ModelSchema<Self>() VANYX_SHARE_MEMBER_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("memberId", {"id"})
                                 .keys("nickName", {"receivedName", "memberName"})
                                 .keys("userName", {"username"})
                                 .keys("iconUrl", {"headPic"});
  return schema;
}
// The explicit instantiation places the base template's members for this record in this source
// file, where model_mapper.h is included.
template class VanyxModel<VanyxSmartShareMemberModel>;

const ModelSchema<VanyxSmartShareDeviceModel>& VanyxSmartShareDeviceModel::modelSchema() {
  using Self = VanyxSmartShareDeviceModel;
  static const auto schema = ModelSchema<Self>() VANYX_SHARE_DEVICE_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("devId", {"id"})
                                 .keys("roomName", {"room"});
  return schema;
}
template class VanyxModel<VanyxSmartShareDeviceModel>;

const ModelSchema<VanyxSmartShareMemberDetailModel>& VanyxSmartShareMemberDetailModel::modelSchema() {
  using Self = VanyxSmartShareMemberDetailModel;
  static const auto schema = ModelSchema<Self>() VANYX_SHARE_MEMBER_DETAIL_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("name", {"nameWithoutRemark"});
  return schema;
}
template class VanyxModel<VanyxSmartShareMemberDetailModel>;

const ModelSchema<VanyxSmartReceiveMemberDetailModel>& VanyxSmartReceiveMemberDetailModel::modelSchema() {
  using Self = VanyxSmartReceiveMemberDetailModel;
  static const auto schema = ModelSchema<Self>() VANYX_RECEIVE_MEMBER_DETAIL_MODEL_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("name", {"nameWithoutRemark"});
  return schema;
}
template class VanyxModel<VanyxSmartReceiveMemberDetailModel>;

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartReceivedShareUserModel, VANYX_RECEIVED_SHARE_USER_MODEL_PROPERTIES)

VanyxSmartShareMemberList vanyxShareMemberListFromJSON(const Value& list) {
  VanyxSmartShareMemberList out;
  if (list.is_array()) ModelCodec<VanyxSmartShareMemberList>::read(list, out, ModelForm::Cloud, JsonKind::Any);
  return out;
}

std::shared_ptr<VanyxSmartShareMemberModel> vanyxShareMemberFromAddAnswer(const Value& answer,
                                                                          const std::string& userAccount) {
  auto member = std::make_shared<VanyxSmartShareMemberModel>();
  // Named lookups need an object, so any other answer leaves memberId and nickName at their
  // defaults.
  if (answer.is_object()) {
    member->setMemberId(vanyxsdk_toInt(answer.value("relationId", Value())));
    member->setNickName(vanyxsdk_toString(answer.value("receiverName", Value())));
  }
  // Outside the check on purpose of the result: even an answer that is not an object yields a
  // record carrying the account.
  member->setUserName(userAccount);
  return member;
}

}  // namespace vanyx
