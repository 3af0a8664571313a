// The records of the push and device-alarm settings: what the app fills for a call (plain structs, sent as
// given) and what the cloud answers (records built from its JSON).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// Push channels of device alarms: notification by telephone call and by text message.
inline constexpr uint64_t kVanyxPushChannelPhoneCall = 9;
inline constexpr uint64_t kVanyxPushChannelTextMessage = 10;

// The channel's name on the wire ("serverType"): "phone_notify_serve", "sms_notification", else "".
std::string vanyxPushChannelName(uint64_t pushChannel);

// One alarm rule of a device. configId from "ruleId", configName from "name", selected from "isSelected":
// the rule notifies on the channel.
#define VANYX_DEVICE_ALARM_SERVICE_INFO_PROPERTIES(X)  \
  X(std::string, configId, setConfigId, Any)           \
  X(std::string, templateId, setTemplateId, Any)       \
  X(std::string, productId, setProductId, Any)         \
  X(std::string, configName, setConfigName, Any)       \
  X(bool, selected, setSelected, Any)                  \
  X(uint64_t, bizType, setBizType, Any)

class VanyxSmartDeviceAlarmServiceInfoEntity : public VanyxModel<VanyxSmartDeviceAlarmServiceInfoEntity> {
 public:
  VANYX_DEVICE_ALARM_SERVICE_INFO_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartDeviceAlarmServiceInfoEntity>& modelSchema();
};

using VanyxSmartDeviceAlarmServiceInfoEntityPtr = std::shared_ptr<VanyxSmartDeviceAlarmServiceInfoEntity>;

// One device of the alarm list: selectedNum from "noticeNum" (rules chosen for notification), totalNum from
// "allNoticeNum" (rules the device has).
#define VANYX_DEVICE_ALARM_ITEM_PROPERTIES(X)   \
  X(std::string, deviceId, setDeviceId, Any)    \
  X(std::string, name, setName, Any)            \
  X(std::string, iconUrl, setIconUrl, Any)      \
  X(int64_t, selectedNum, setSelectedNum, Any)  \
  X(int64_t, totalNum, setTotalNum, Any)

class VanyxSmartDeviceAlarmItemEntity : public VanyxModel<VanyxSmartDeviceAlarmItemEntity> {
 public:
  VANYX_DEVICE_ALARM_ITEM_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartDeviceAlarmItemEntity>& modelSchema();
};

// One page of the alarm list; devices from "noticeSelect".
#define VANYX_DEVICE_ALARM_LIST_PROPERTIES(X)                                                \
  X(bool, hasMore, setHasMore, Any)                                                          \
  X(std::vector<std::shared_ptr<VanyxSmartDeviceAlarmItemEntity>>, devices, setDevices, Any)

class VanyxSmartDeviceAlarmListEntity : public VanyxModel<VanyxSmartDeviceAlarmListEntity> {
 public:
  VANYX_DEVICE_ALARM_LIST_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartDeviceAlarmListEntity>& modelSchema();
};

// The notification package of a channel: expiry, status, remaining count and description (the cloud's).
#define VANYX_DEVICE_ALARM_PURCHASE_PROPERTIES(X)     \
  X(int64_t, expireDate, setExpireDate, Any)          \
  X(int64_t, packageStatus, setPackageStatus, Any)    \
  X(int64_t, remainingTimes, setRemainingTimes, Any)  \
  X(std::string, packageDesc, setPackageDesc, Any)

class VanyxSmartDeviceAlarmPurchaseEntity : public VanyxModel<VanyxSmartDeviceAlarmPurchaseEntity> {
 public:
  VANYX_DEVICE_ALARM_PURCHASE_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartDeviceAlarmPurchaseEntity>& modelSchema();
};

// Request records.
struct VanyxSmartMessagePushSwitchRequestModel {
  bool open = false;
  uint64_t type = 0;  // the message kind (numbering is the cloud's)
};

struct VanyxSmartDeviceAlarmSwitchRequestModel {
  bool open = false;
  uint64_t pushChannel = 0;
};

struct VanyxSmartDeviceAlarmThrottleTimeRequestModel {
  int64_t minute = 0;  // repeat-suppression time in minutes
  uint64_t pushChannel = 0;
};

struct VanyxSmartDeviceAlarmServiceRequestModel {
  std::string deviceId;
  int64_t homeId = 0;
  uint64_t pushChannel = 0;
};

struct VanyxSmartDeviceAlarmServiceUpdateRequestModel {
  std::string deviceId;
  int64_t homeId = 0;
  uint64_t pushChannel = 0;
  std::vector<std::string> configIds;  // kept for the app; no call sends it
  std::vector<VanyxSmartDeviceAlarmServiceInfoEntityPtr> alarmServices;
};

struct VanyxSmartDeviceAlarmListRequestModel {
  int64_t pageNumber = 0;
  int64_t pageSize = 0;
  int64_t homeId = 0;
  uint64_t pushChannel = 0;
};

}  // namespace vanyx
