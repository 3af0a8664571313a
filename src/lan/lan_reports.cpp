// What devices send over their LAN sessions: DP reports (checked against replays and against the session
// they came on, then written into the DP cache with source "lan"), gateway messages (sub-device online
// lists, local-key refresh requests) and the frames passed on to the device objects.
#include <fmt/format.h>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/anti_replay_service.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/value_convert.h"
#include "lan/lan_protocol.h"
#include "lan/socket_read_model.h"
#include "lan/socket_service.h"
#include "lan/socket_service_internal.h"

namespace vanyx {

using namespace lan_service;

namespace {


// "s" values below this skip the replay check of devices that restart their numbering (attribute bit 12).
constexpr uint64_t kReplaySkipLimit = 1001;

bool isDuplicateReport(int64_t s, const std::string& devId) {
  if (auto& hook = VanyxSocketService::hooks().isDuplicate) return hook(s, devId);
  if (s == 0 || devId.empty()) return false;
  return !VanyxAntiReplayService::sharedInstance().isNormalReplayReport(s, 0, devId);
}

void postLanMessage(const std::string& devId, const VanyxSmartSocketReadModel& model) {
  VanyxSmartLanMessageModel message;
  message.protocol = model.type;
  message.devId = devId;
  message.body = model.body;
  message.data = model.data;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLanMessage, message.toValue());
}

void setConnectStatus(VanyxSmartDeviceModel& model, int64_t status) {
  auto communication = model.communication();
  if (!communication) return;
  auto changed = std::make_shared<VanyxSmartCommunication>(*communication);
  changed->setConnectStatus(status);
  model.setCommunication(std::move(changed));
}

// Whether a gateway's list of node ids names `device`, as the gateway names it (a vendor mesh node in hex).
bool listHolds(const Value& list, const VanyxSmartDeviceModel& device) {
  if (!list.is_array()) return false;
  for (const auto& id : list) {
    if (VanyxGatewayNodeId::fromGateway(vanyxsdk_toString(id)).names(device)) return true;
  }
  return false;
}

}  // namespace

// ---- received frames ------------------------------------------------------------------------------------

void VanyxSocketService::socketDidReceiveTcpData(VanyxSmartSocketChannel&, const VanyxSmartSocketReadModel& model,
                                                 long, const std::string& devId) {
  using namespace lan;
  switch (model.type) {
    case kLanTypeDpReport:
      report(devId, model.body);
      return;
    case kLanTypeGatewayMessage: {
      const std::string reqType = stringOf(model.body, "reqType");
      if (reqType == "subdev_online_stat_report") {
        handleSubDeviceOnlineReport(devId, model.body.is_object() ? model.body.value("data", Value()) : Value());
      } else if (reqType == "local_key_update") {
        handleLocalKeyUpdate(devId);
      } else if (reqType == "thread_network_params_rsp" || reqType == "set_thread_rsp" ||
                 reqType == "matter_commission" || reqType == "matter_command") {
        postLanMessage(devId, model);
      }
      return;
    }
    case kLanTypeKeyAgreementStart:
    case kLanTypeKeyAgreementAnswer:
    case kLanTypeKeyAgreementFinish:
    case kLanTypeDpCommand:
    case kLanTypeHeartbeat:
    case kLanTypeQuery:
    case kLanTypeSubDeviceDpCommand:
      return;
    default:
      postLanMessage(devId, model);
  }
}

// ---- reports --------------------------------------------------------------------------------------------

void VanyxSocketService::report(const std::string& sessionDevId, const Value& dict) {
  if (!dict.is_object()) return;
  std::string devId = stringOf(dict, "devId");
  const Value dps = dict.value("dps", Value());
  if (!dps.is_object()) {
    VANYX_LOGW(kServiceLogModule, "drop lan report without DP dictionary from {}", sessionDevId);
    return;
  }

  Value dpsTime = Value::object();
  if (dict.contains("t") && dict["t"].is_number()) {
    const double ms = dict["t"].get<double>() * 1000.0;
    for (auto& [dpId, value] : dps.items()) dpsTime[dpId] = ms;
  } else {
    const std::string ms = fmt::format("{}000", serverSeconds());
    for (auto& [dpId, value] : dps.items()) dpsTime[dpId] = ms;
  }

  // A group report: only for a group of this gateway's mesh.
  if (dict.contains("ctype") && vanyxsdk_toInt(dict["ctype"]) == 2 && dict.contains("mbid")) {
    const std::string localId = vanyxsdk_toString(dict["mbid"]);
    for (auto& group : VanyxCoreCacheService::sharedInstance().getAllGroupList()) {
      if (group->localId() == localId && group->meshId() == sessionDevId) {
        VanyxDeviceCacheService::sharedInstance().updateGroupDpsWithGroupId(vanyxsdk_toInt(Value(group->groupId())),
                                                                           dps);
        break;
      }
    }
    return;
  }

  if (dict.contains("cid")) {
    const auto cid = VanyxGatewayNodeId::fromGateway(vanyxsdk_toString(dict["cid"]));
    if (auto sub = VanyxCoreCacheService::sharedInstance().getSubDeviceWithGatewayId(sessionDevId, cid)) {
      devId = sub->devId();
      if (!sub->isOnline()) {
        sub->setIsLocalOnline(true);
        VanyxDeviceUtils::gatewayInfoUpdate(devId);
        VanyxDeviceUtils::deviceOnlineUpdate(devId);
      }
    }
  }
  if (devId.empty()) devId = sessionDevId;

  // A session speaks only for its own device and the devices behind it.
  if (devId != sessionDevId) {
    auto model = cachedDevice(devId);
    if (!model || !isBehindSession(*model, sessionDevId)) {
      VANYX_LOGW(kServiceLogModule, "drop lan report for {} received on the session of {}", devId, sessionDevId);
      return;
    }
  }

  if (!acceptReplayCheck(sessionDevId, devId, dict, dps)) return;

  if (VanyxLogSettings::isActive()) {  // the report's text is written only when it goes somewhere
    VANYX_LOGI(kServiceLogModule, "newMessage from tcp devId: {}, data:{}", sessionDevId, dict.dump());
  }
  if (mqttConnectState() != 2) {
    if (auto& event = hooks().reportDpsEvent) event(dps, cachedDevice(devId), kVanyxCommunicationTypeLan, false);
  }
  VanyxDeviceCacheService::sharedInstance().updateDpsFromLAN(devId, dps, std::move(dpsTime));
}

bool VanyxSocketService::acceptReplayCheck(const std::string& sessionDevId, const std::string& devId,
                                           const Value& dict, const Value& dps) {
  auto session = cachedDevice(sessionDevId);
  const double pv = session ? session->pv() : 0;
  bool accepted = true;
  if (pv < 2.2 - 1e-6) {
    if (dict.contains("s") && isDuplicateReport(vanyxsdk_toInt(dict["s"]), devId)) {
      VANYX_LOGI(kServiceLogModule, "filter dps from lan ");
      accepted = false;
    }
  } else {
    const int64_t s = dict.contains("s") ? vanyxsdk_toInt(dict["s"]) : 0;
    const bool skip = session && session->attributeIsSupport(12) && session->deviceType() == 0 &&
                      static_cast<uint64_t>(s) < kReplaySkipLimit;
    const int64_t o = dict.contains("o") ? vanyxsdk_toInt(dict["o"]) : 0;
    if (!skip && !VanyxAntiReplayService::sharedInstance().isNormalReplayReport(s, o, devId)) {
      VANYX_LOGI(kServiceLogModule, "AntiReplay is not normal report -- lan ");
      accepted = false;
    }
  }
  if (accepted) return true;
  VanyxError error = vanyxsdk_errorWithErrorCode(1501, "replayed lan report");
  error.userInfo = Value{{"VanyxErrorDpEventOptCodeKey", 203}};
  if (auto& event = hooks().reportFailEvent) event(devId, dps, error);
  return false;
}

// ---- gateway messages -----------------------------------------------------------------------------------

void VanyxSocketService::handleSubDeviceOnlineReport(const std::string& sessionDevId, const Value& data) {
  if (!data.is_object()) return;
  const Value online = data.value("online", Value());
  const Value offline = data.value("offline", Value());
  const Value nearby = data.value("nearby", Value());
  auto announce = [](const std::string& devId, const char* state) {
    VanyxDeviceUtils::gatewayInfoUpdate(devId);
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEDeviceConnecting,
                                                        Value{{"devId", devId}, {"state", state}});
  };
  for (auto& device : allCachedDevices()) {
    // Node ids are unique only below one gateway: a list speaks for the devices behind its own session.
    if (VanyxGatewayNodeId::ofRecord(*device).empty() || !isBehindSession(*device, sessionDevId)) continue;
    if (listHolds(online, *device)) {
      device->setIsLocalOnline(true);
      setConnectStatus(*device, 1);
      announce(device->devId(), "CONNECTED");
    }
    if (listHolds(offline, *device)) {
      device->setIsLocalOnline(false);
      if (device->capability() == 1024) {
        device->setIsCloudOnline(false);
        device->setIsOnline(false);
      }
      setConnectStatus(*device, 0);
      announce(device->devId(), "CONNECT_BREAK");
    }
    if (listHolds(nearby, *device)) {
      setConnectStatus(*device, 2);
      announce(device->devId(), "NEARBY");
    }
  }
}

void VanyxSocketService::handleLocalKeyUpdate(const std::string& sessionDevId) {
  auto expired = [sessionDevId](const VanyxError&) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLocalKeyExpired, Value(sessionDevId));
  };
  auto sync = hooks().syncSubDeviceLocalKey;
  if (!sync) {
    expired(vanyxsdk_errorWithErrorCode(1501, "no device service"));
    return;
  }
  sync(
      sessionDevId, Value::array(),
      [sessionDevId](const Value& list) {
        if (!list.is_array()) return;
        for (const auto& item : list) {
          if (stringOf(item, "devId") != sessionDevId) continue;
          const std::string localKey = stringOf(item, "localKey");
          auto model = cachedDevice(sessionDevId);
          if (!localKey.empty() && model) {
            model->setLocalKey(localKey);
            VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
            VANYX_LOGI(kServiceLogModule, "local key refreshed for {}", sessionDevId);
          }
          return;
        }
      },
      expired);
}

}  // namespace vanyx
