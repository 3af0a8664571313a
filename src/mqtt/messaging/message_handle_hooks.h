// What the device message service asks of the MQTT channel and of later subsystems (device control, LAN,
// online tables, DP rules). Each is installed at start-up by its owner; a hook left empty behaves as a
// message to a missing service would: fire-and-forget calls do nothing, calls with a failure path fail with
// the general error 1501, questions answer false / none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;
class VanyxSmartPublishMessageModel;

using VanyxDeviceModelSuccess = std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)>;
using VanyxDeviceModelListSuccess = std::function<void(const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>&)>;

// The cloud MQTT channel as the service uses it. Bound to the shared VanyxSmartMQTTChannel at start-up;
// tests may bind a separate channel.
struct VanyxMessageChannelOps {
  std::function<void(const std::string& topic, const Value& devInfo, VanyxSuccessHandler success,
                     VanyxFailureError failure)>
      subscribeToTopic;
  std::function<void(const std::string& topic, VanyxSuccessHandler success, VanyxFailureError failure)>
      unsubscribeToTopic;
  // Raw bytes, unencoded.
  std::function<void(const Bytes& data, const std::string& topic, VanyxSuccessHandler success,
                     VanyxFailureError failure)>
      publishMessage;
  // A device message, encoded by the channel with the model's version and key.
  std::function<void(const VanyxSmartPublishMessageModel& model, const std::string& topic,
                     VanyxSuccessHandler success, VanyxFailureError failure)>
      publishMessageWithMessageModel;
  // Sign-out: detach the service from the channel and close the MQTT login configuration.
  std::function<void()> closeForLogout;
};

struct VanyxMessageHandleHooks {
  // --- Device control: device object and device / group services -------------------------------------
  // The device's current record from the cloud (the caller stores it).
  std::function<void(const std::string& devId, VanyxDeviceModelSuccess success, VanyxFailureError failure)>
      syncDeviceInfoWithDevId;
  // Current local keys of a gateway's sub-devices: success gets an array of {"devId", "localKey", ...}.
  std::function<void(const std::string& gwId, const Value& nodeIds, VanyxSuccessList success,
                     VanyxFailureError failure)>
      syncSubDeviceLocalKeyWithGatewayId;
  // Refreshes a device's sub-device list from the cloud (fire and forget).
  std::function<void(const std::string& devId)> getSubDeviceListFromCloud;
  std::function<void(const std::string& gwId, VanyxDeviceModelListSuccess success, VanyxFailureError failure)>
      getGatewaySubDeviceListWithGwId;
  std::function<void(const std::string& gwId, const std::string& devId, VanyxDeviceModelSuccess success,
                     VanyxFailureError failure)>
      getGatewaySubDeviceInfoWithGwId;
  // The gateway's record; `userInfo` is null or {"gid": home id}.
  std::function<void(const std::string& devId, const Value& userInfo, VanyxDeviceModelSuccess success,
                     VanyxFailureError failure)>
      updateGatewayDataFromCloud;
  // A group's record as JSON.
  std::function<void(const std::string& groupId, VanyxSuccessDict success, VanyxFailureError failure)>
      getGroupInfoWithGroupId;
  // Fetches and caches a group product record.
  std::function<void(const std::string& productId, const std::string& productVersion, VanyxSuccessHandler success,
                     VanyxFailureError failure)>
      getGroupProductInfoWithProductId;
  // The devices that may join a (non-standard) group: success gets an array of {"devId", "checked"}.
  std::function<void(const std::string& groupId, const std::string& productId, VanyxSuccessList success,
                     VanyxFailureError failure)>
      getGroupDevList;
  // DP diagnostics: a DP report that was not applied (the error carries the option code).
  std::function<void(const std::string& devId, const std::optional<std::string>& groupId, const Value& dps,
                     const VanyxError& error)>
      dpBuriedReportFail;

  // --- LAN: whether the LAN channel holds a TCP session to the device. Default false.
  std::function<bool(const std::string& devId)> hasTcp;

  // --- Online tables: whether the device is online over one of this phone's BLE links. Default false.
  std::function<bool(const VanyxSmartDeviceModel& model)> bleOnlineStatus;
  // Whether a BLE device is reachable through the cloud. Default: the record's Wi-Fi online state.
  std::function<bool(const VanyxSmartDeviceModel& model)> bleCloudOnlineStatus;

  // --- DP write funnel operations for online states, names and capability-model messages.
  std::function<void(const std::string& gwId, bool online, const Value& subNodes, double cloudChangeTime)>
      updateGatewayOnline;
  std::function<void(const std::string& devId, const std::string& name, const std::string& iconUrl)>
      updateDeviceNameIcon;
  std::function<void(const Value& info, int64_t homeId)> updateSubDeviceOnlineInfo;
  std::function<void(const Value& list, int64_t homeId)> updateSubDeviceDpsList;
  std::function<void(const std::string& devId, uint64_t type, const Value& data)> updateVanyxModelData;

  // --- DP rules: a group's DPs keyed by standard code, or none when that fails. Default none.
  std::function<std::optional<Value>(const Value& dps, const VanyxSmartGroupModel& group)> standardizeGroupReport;
};

}  // namespace vanyx
