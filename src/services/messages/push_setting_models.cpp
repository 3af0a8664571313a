#include "services/messages/push_setting_models.h"

#include "foundation/model_mapper.h"

namespace vanyx {

std::string vanyxPushChannelName(uint64_t pushChannel) {
  if (pushChannel == kVanyxPushChannelTextMessage) return "sms_notification";
  if (pushChannel == kVanyxPushChannelPhoneCall) return "phone_notify_serve";
  return {};
}

const ModelSchema<VanyxSmartDeviceAlarmServiceInfoEntity>& VanyxSmartDeviceAlarmServiceInfoEntity::modelSchema() {
  using Self = VanyxSmartDeviceAlarmServiceInfoEntity;
  static const auto schema = ModelSchema<Self>() VANYX_DEVICE_ALARM_SERVICE_INFO_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("configId", {"ruleId"})
                                 .keys("configName", {"name"})
                                 .keys("selected", {"isSelected"});
  return schema;
}
template class VanyxModel<VanyxSmartDeviceAlarmServiceInfoEntity>;

const ModelSchema<VanyxSmartDeviceAlarmItemEntity>& VanyxSmartDeviceAlarmItemEntity::modelSchema() {
  using Self = VanyxSmartDeviceAlarmItemEntity;
  static const auto schema = ModelSchema<Self>() VANYX_DEVICE_ALARM_ITEM_PROPERTIES(VANYX_REGISTER_PROPERTY)
                                 .keys("selectedNum", {"noticeNum"})
                                 .keys("totalNum", {"allNoticeNum"});
  return schema;
}
template class VanyxModel<VanyxSmartDeviceAlarmItemEntity>;

const ModelSchema<VanyxSmartDeviceAlarmListEntity>& VanyxSmartDeviceAlarmListEntity::modelSchema() {
  using Self = VanyxSmartDeviceAlarmListEntity;
  static const auto schema =
      ModelSchema<Self>() VANYX_DEVICE_ALARM_LIST_PROPERTIES(VANYX_REGISTER_PROPERTY).keys("devices", {"noticeSelect"});
  return schema;
}
template class VanyxModel<VanyxSmartDeviceAlarmListEntity>;

VANYX_DEFINE_MODEL_SCHEMA(VanyxSmartDeviceAlarmPurchaseEntity, VANYX_DEVICE_ALARM_PURCHASE_PROPERTIES)

}  // namespace vanyx
