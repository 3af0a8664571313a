// What the LAN device service sends: the one road of every TCP command (with the anti-replay envelope of
// control commands from version 3.4), the heartbeat, the DP command with its body per LAN version, the
// device and sub-device queries, and the time correction.
#include <cmath>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/anti_replay_service.h"
#include "foundation/clock.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "lan/socket_service_internal.h"
#include "lan/socket_write_model.h"

namespace vanyx {

namespace lan_service {

int mqttConnectState() {
  auto& hook = VanyxSocketService::hooks().mqttConnectState;
  return hook ? hook() : 0;  // not connected until the device layer binds the MQTT channel
}

// Stays false while no hook is bound, which keeps the lan_control event of tcpRequest off.
bool isMakersApp() {
  auto& hook = VanyxSocketService::hooks().isMakersApp;
  return hook && hook();
}

}  // namespace lan_service

using namespace lan_service;

namespace {

constexpr int kLanPipelineType = 1;

// The types that carry DP writes: tcpRequest gives these the anti-replay envelope and the
// lan_control event.
bool isControlType(uint32_t type) {
  return type == lan::kLanTypeDpCommand || type == lan::kLanTypeSubDeviceDpCommand;
}

bool sameVersion(double a, double b) { return std::fabs(a - b) < 1e-6; }

}  // namespace

// ---- the one road ---------------------------------------------------------------------------------------

void VanyxSocketService::tcpRequest(const std::string& devId, uint32_t type, const Value& body,
                                    VanyxSuccessDict success, VanyxFailureError failure) {
  const std::string lpv = getLpvFromGwId(devId).value_or("");
  const double version = lan::lpvValue(lpv);
  Value sent = body;
  if (lan::lpvAtLeast(version, 3.4) && isControlType(type)) {
    if (auto record = VanyxAntiReplayService::sharedInstance().getReplayPublishModel(devId)) {
      // incrementPublishS runs once per control command, before publishR is read. At version 3.4
      // the {"devId", "dps"} body of deviceDpPublish ends up under "data"; a 3.3 body is left as
      // it is.
      const int64_t s = record->incrementPublishS();
      sent = Value{{"protocol", 5}, {"t", serverSeconds()}, {"s", s}, {"o", record->publishR()}, {"data", body}};
    }
  }

  VanyxSmartSocketWriteModel request;
  request.gwId = devId;
  request.type = static_cast<int32_t>(type);
  request.body = sent;
  request.lpv = lpv;
  {
    // The lock covers only the look-up in gwList_ and is released before the device cache and the
    // channel are called. A device that is not listed, or whose entry has no "encrypt", gives
    // false.
    std::lock_guard lock(lock_);
    auto it = gwList_.find(devId);
    request.encrypt = it != gwList_.end() && it->contains("encrypt") && vanyxsdk_toBool((*it)["encrypt"]);
  }
  if (auto model = cachedDevice(devId)) request.localKey = model->localKey();

  // Captures by value so that the callback can outlive this call. The hooks are looked up when the
  // answer comes, so one bound in the meantime is used.
  auto onSuccess = [devId, type, success = std::move(success)](const Value& answer) {
    auto& h = hooks();
    if (h.pipelineSuccessEvent) h.pipelineSuccessEvent(kLanPipelineType);
    if (isMakersApp() && isControlType(type) && h.lanEvent) {
      h.lanEvent("lan_control", Value{{"device_id", devId}, {"mqtt_status", mqttConnectState()}});
    }
    if (success) success(answer);
  };
  auto onFailure = [devId, version, sent, failure = std::move(failure)](const VanyxError& error) {
    if (auto& event = hooks().pipelineFailedEvent) {
      event(kLanPipelineType, version, error, Value{{"body", sent}, {"gwId", devId}});
    }
    if (failure) failure(error);
  };
  channel_->sendTcpWithRequest(std::move(request), std::move(onSuccess), std::move(onFailure));
}

void VanyxSocketService::heartbeat(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure) {
  tcpRequest(devId, lan::kLanTypeHeartbeat, Value(), std::move(success), std::move(failure));
}

// ---- DP command -----------------------------------------------------------------------------------------

void VanyxSocketService::deviceDpPublish(const std::string& targetDevId, const std::string& devId, const Value& dps,
                                         VanyxSuccessDict success, VanyxFailureError failure) {
  VANYX_LOGI(kServiceLogModule, "deviceDpPublish use tcp");
  // Null DPs are refused before anything is sent or reported, and failure runs before this method
  // returns.
  if (dps.is_null()) {
    if (failure) {
      failure(VanyxError("com.vanyx.smart.devicecorekit", 3002, vanyxsdk_localizedStringForKey("system_error")));
    }
    return;
  }
  auto model = cachedDevice(devId);
  const double lpv = lan::lpvValue(getLpvFromGwId(devId).value_or(""));
  // Text here, while the envelope of tcpRequest carries "t" as the number itself.
  const std::string t = std::to_string(serverSeconds());
  const std::string uid = this->uid();

  Value body;
  if (lan::lpvAtLeast(lpv, 3.4)) {
    // No t, s or o from 3.4 on, because tcpRequest wraps this body in an envelope that holds them.
    body = Value{{"dps", dps}, {"devId", devId}};
  } else if (lan::lpvAtLeast(lpv, 3.2)) {
    auto record = VanyxAntiReplayService::sharedInstance().getReplayPublishModel(devId);
    // For 3.2 and 3.3, s and o sit in the body itself, as tcpRequest adds no envelope below 3.4;
    // without a record both are 0.
    const int64_t s = record ? record->incrementPublishS() : 0;
    body = Value{{"t", t}, {"s", s}, {"o", record ? record->publishR() : 0}, {"uid", uid}, {"devId", devId},
                 {"dps", dps}};
  } else if (sameVersion(lpv, 3.1)) {
    body = Value{{"t", t}, {"uid", uid}, {"devId", devId}, {"dps", dps}};
  } else {
    // Takes the remaining versions: below 3.1, between 3.1 and 3.2, and unreadable text, which
    // counts as 0.
    body = Value{{"uid", uid}, {"devId", devId}, {"dps", dps}};
  }

  std::string target = targetDevId;
  if (model && isSubDevice(*model)) {
    // A sub-device is reached through its gateway's session, with a body of the gateway's version.
    // The gateway: the cached device of the communication node, else the cached parent; when neither is
    // cached, the node's id names the session to try.
    const std::string node = linkNodeOf(*model);
    auto gateway = cachedDevice(node);
    if (!gateway) gateway = cachedDevice(model->parentId());
    target = gateway ? gateway->devId() : node;
    // tcpRequest looks up version, key and replay record under target, so the body has to follow
    // the gateway's version and not the sub-device's.
    const double gatewayLpv = lan::lpvValue(getLpvFromGwId(target).value_or(""));
    if (model->deviceType() == 8) {
      // A type 8 sub-device is addressed by the id of the session, not by a cid. Behind a 3.4
      // gateway "t" and "uid" are left out; behind a 3.3 one they stay.
      body = lan::lpvAtLeast(gatewayLpv, 3.4)
                 ? Value{{"devId", target}, {"dps", dps}}
                 : Value{{"t", t}, {"uid", uid}, {"devId", target}, {"dps", dps}};
    } else {
      // Other sub-devices are named by their node id. This body is the same for each gateway
      // version; from 3.4 on tcpRequest can add the envelope around it.
      body = Value{{"cid", VanyxGatewayNodeId::ofRecord(*model).text()}, {"ctype", 0}, {"dps", dps}};
    }
  }

  // Runs before the send and with the caller's dps, not the built body, so it also reports
  // commands that fail later. model is null for a device that is not cached.
  if (auto& event = hooks().reportDpsEvent) event(dps, model, kVanyxCommunicationTypeLan, true);
  tcpRequest(target, lan::kLanTypeDpCommand, body, std::move(success), std::move(failure));
}

// ---- queries and time -----------------------------------------------------------------------------------

void VanyxSocketService::queryDevInfo(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure) {
  auto model = cachedDevice(devId);
  std::string cadv;
  if (model) {
    auto modules = model->moduleMap();
    auto wifi = modules ? modules->wifi() : nullptr;
    // cadv stays empty when the device, its module map or its Wi-Fi module is missing, which leads
    // to the single query at the end.
    if (wifi) cadv = wifi->cadv();
  }
  const uint64_t kind = model ? model->deviceType() : 0;
  if (!cadv.empty() && (kind == 4 || kind == 9 || kind == 11)) {
    // A gateway with a component version answers one query per sub-device; each answer reaches `success`.
    for (auto& sub : cachedSubDevicesOf(model->devId())) {
      const auto cid = VanyxGatewayNodeId::ofRecord(*sub);
      if (cid.empty()) continue;  // a vendor mesh record whose id names no node: no gateway answers for it
      // The callbacks are copied for each query, not moved, because the next round of the loop
      // needs them again; three sub-devices can mean three calls of success.
      tcpRequest(devId, lan::kLanTypeSubDeviceQuery, Value{{"cid", cid.text()}}, success, failure);
    }
    // With null callbacks the outcome of this query is not handed to the caller of queryDevInfo.
    querySubDevOnlineStatusWithGatewayId(devId, nullptr, nullptr);
    return;
  }
  tcpRequest(devId, lan::kLanTypeQuery, Value{{"devId", devId}, {"gwId", devId}}, std::move(success),
             std::move(failure));
}

void VanyxSocketService::querySubDevOnlineStatusWithGatewayId(const std::string& gwId, VanyxSuccessDict success,
                                                              VanyxFailureError failure) {
  tcpRequest(gwId, lan::kLanTypeGatewayMessage,
             Value{{"reqType", "subdev_online_stat_query"}, {"data", {{"cids", Value::array()}}}}, std::move(success),
             std::move(failure));
}

void VanyxSocketService::correctionTimeWithDevId(const std::string& devId, VanyxSuccessDict success,
                                                 VanyxFailureError failure) {
  tcpRequest(devId, lan::kLanTypeTimeCorrection, Value{{"timeStamp", getTimeStamp()}, {"timeZone", getTimeZone()}},
             std::move(success), std::move(failure));
}

int64_t VanyxSocketService::getTimeStamp() { return std::llround(Clock::wallSecondsSince1970()); }

int32_t VanyxSocketService::getTimeZone() { return timeZoneFromOffsetText(vanyxsdk_timeZone()); }

// Gives hundredths of an hour. "+05:30", read as hours 5 and minutes 30, becomes 30 / 60 * 100 +
// 500 = 550; "-03:30" becomes 30 / -60 * 100 - 300 = -350.
int32_t VanyxSocketService::timeZoneFromOffsetText(std::string_view offset) {
  const size_t colon = offset.find(':');
  const std::string_view first = offset.substr(0, colon);
  const std::string_view last = colon == std::string_view::npos ? std::string_view() : offset.substr(colon + 1);
  const int64_t hours = vanyxsdk_toInt(Value(std::string(first)));
  const int64_t minutes = vanyxsdk_toInt(Value(std::string(last)));
  const bool positive = offset.find('+') != std::string_view::npos;
  // The hours carry their own sign but the minutes do not, so theirs comes from the search for
  // '+'. The later cast cuts fractions: 20 minutes give 33.
  const double fraction = static_cast<double>(minutes) / (positive ? 60.0 : -60.0) * 100.0;
  return static_cast<int32_t>(static_cast<int64_t>(fraction) + hours * 100);
}

}  // namespace vanyx
