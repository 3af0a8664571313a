// The received-message dispatcher: entry, link topics, online and local-key messages, DP reports, the
// simple rows of the protocol table and the sub-device DP cache.
#include <fmt/format.h>

#include <cmath>

#include "device_model/cache/device_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/anti_replay_service.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/redact.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/command_filter_service.h"
#include "mqtt/messaging/message_dispatch_internal.h"
#include "mqtt/messaging/messaging_util.h"

namespace vanyx {

namespace {

// A status outside 0 to 2 gives an empty name. handleOnlineMessage still posts its notice then, so
// observers can meet an empty "state".
std::string connectStateName(int64_t state) {
  switch (state) {
    case 0: return "CONNECT_BREAK";
    case 1: return "CONNECTED";
    case 2: return "NEARBY";
    default: return "";
  }
}

// A non-empty dictionary member, or null.
const Value* nonEmptyDictionary(const Value& dict, std::string_view key) {
  // The result points into `dict` itself and holds only while the caller keeps that value alive
  // and unchanged. A missing key, a member of another type and an empty dictionary all give null,
  // so callers need a single test.
  if (!dict.is_object()) return nullptr;
  auto it = dict.find(key);
  if (it == dict.end() || !it->is_object() || it->empty()) return nullptr;
  return &*it;
}

// Copies the fields at the time of the call. postGeneralNotice runs after the protocol handler, so
// a change the handler made to the message, such as the "data" filled in for protocol 23, is
// included.
Value messageModelValue(const VanyxSmartResponseMessageModel& m) {
  Value v = Value::object();
  v["devId"] = m.devId();
  v["message"] = m.message();
  v["protocol"] = m.protocol();
  v["type"] = m.type();
  v["responseS"] = m.responseS();
  v["responseR"] = m.responseR();
  v["time"] = m.time();
  return v;
}

}  // namespace

namespace messaging_detail {
// Lets code whose hook is not installed go through the same failure handler as a failed request:
// handleLocalKeyMessage uses it for an unset sync hook, protocol 111 for an unset hook or a null
// device record.
VanyxError missingServiceError(std::string_view what) {
  return VanyxError(std::string(kVanyxErrorDomain), 1501, fmt::format("{} is not available", what));
}
}  // namespace messaging_detail

// The mesh wins when the topic id finds both a mesh and a device. 0 means that neither is cached,
// and it is passed on as it is to the hooks of protocols 25 and 30.
int64_t VanyxMessageHandleService::Dispatch::homeId() const {
  if (mesh) return mesh->homeId();
  if (topicDevice) return topicDevice->homeId();
  return 0;
}

void VanyxMessageHandleService::mqttChannelDidReceiveMessage(
    VanyxSmartMQTTChannel& /*channel*/, const std::shared_ptr<VanyxSmartResponseMessageModel>& message,
    const std::string& topic) {
  didReceiveMessage(message, topic);
}

// Dereferences the message without a check; didReceiveMessage has already turned null away.
void VanyxMessageHandleService::postGeneralNotice(const std::shared_ptr<VanyxSmartResponseMessageModel>& message) {
  // The object is the message model's fields; the model itself travels under "messageModel".
  Notification n;
  n.name = std::string(kNotificationMQTTMessage);
  n.object = messageModelValue(*message);
  n.userInfoObjects["messageModel"] = message;
  VanyxSDKNotification::post(std::move(n));
}

// Sorts by topic first and by protocol number second. Link and data-channel messages leave early,
// without a cache lookup or a general notice. For the rest, the handler's answer decides whether
// the general notice follows.
void VanyxMessageHandleService::didReceiveMessage(const std::shared_ptr<VanyxSmartResponseMessageModel>& message,
                                                  const std::string& topic) {
  if (!message) return;
  VANYX_LOGI(kVanyxMessagingLogModule, "newMessage from MQTT topic:{} protocol:{} data:{} type:{} s:{} r:{}", topic,
             message->protocol(), message->message().is_binary() ? std::string("<bytes>")
                                                                  : vanyxsdk_redacted(message->message()).dump(),
             message->type(), message->responseS(), message->responseR());
  if (isVanyxLinkTopic(topic)) {
    handleLinkMessage(*message, topic);
    return;
  }
  Dispatch d;
  d.message = message;
  d.topic = topic;
  d.topicId = vanyxsdk_lastTopicComponent(topic);
  d.devId = message->devId();
  // Has to come before the binary test: a data-channel payload is passed on in whatever form it
  // has, while a binary body on the remaining topics is dropped, because the protocol handlers
  // work on structured values.
  if (isDataChannelTopic(topic)) {
    VANYX_LOGI(kVanyxMessagingLogModule, "mqtt data channel : {}", d.topicId);
    Value object = Value::object();
    object["gwId"] = d.topicId;
    object["data"] = message->message();
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMQTTDataChannel, object);
    return;
  }
  if (message->message().is_binary()) {
    VANYX_LOGE(kVanyxMessagingLogModule, "mqtt data analysic error : {}", topic);
    return;
  }
  auto& cache = VanyxCoreCacheService::sharedInstance();
  // Both records are looked up by the id in the topic, and either may be null. d.devId comes from
  // the message instead, and handleDpReport may later change it to a sub-device's id.
  d.mesh = cache.getMeshModelWithMeshId(d.topicId);
  d.topicDevice = cache.getDeviceInfoWithDevId(d.topicId);

  bool notice = true;
  switch (message->protocol()) {
    case 1: notice = handleOnlineMessage(d); break;
    case 3: notice = handleLocalKeyMessage(d); break;
    case 4: notice = handleDpReport(d); break;
    case 9: notice = handleFirmwareStatus(d); break;
    case 16: notice = handleFirmwareProgress(d); break;
    case 33: notice = handleSubDeviceChange(d); break;
    case 34: notice = handleGatewayRecord(d); break;
    case 37: notice = handleGroupRecord(d); break;
    case 44: notice = handleGatewayHome(d); break;
    case 54: notice = handleSubDeviceRelation(d); break;
    case 67: notice = handleSubDeviceLeave(d); break;
    case 110: notice = handleProductFirmwareEvent(d); break;
    default: notice = handleOtherProtocol(d); break;
  }
  // Posted after the handler returns, so observers see the message as the handler left it. A fetch
  // the handler started may still be running at this point.
  if (notice) postGeneralNotice(message);
}

void VanyxMessageHandleService::handleLinkMessage(const VanyxSmartResponseMessageModel& message,
                                                  const std::string& topic) {
  const auto parts = vanyxsdk_split(topic, '/');
  // For "zvlink/abc/vanyx/event/trigger" the second part, "abc", is the device id. Shorter topics
  // and bodies that are not dictionaries are ignored.
  if (parts.size() < 2 || !message.message().is_object()) return;
  const std::string& devId = parts[1];
  std::optional<uint64_t> type;
  // The numbers are what the hook expects and do not follow the order of the topic templates: an
  // event is 2 and an action response is 1. Any other ending leaves the type unset and the message
  // is dropped.
  if (topic.ends_with("/property/report")) type = 0;
  else if (topic.ends_with("/event/trigger")) type = 2;
  else if (topic.ends_with("/action/execute_response")) type = 1;
  if (!type) return;
  // A body without "data" still reaches the hook, with a null value in its place.
  const Value data = message.message().contains("data") ? message.message()["data"] : Value();
  if (auto& update = hooks().updateVanyxModelData) update(devId, *type, data);
}

double VanyxMessageHandleService::fixReportTime(double time) {
  // The digit count decides the unit: 1700000000 has 10 digits and becomes 1700000000000, while
  // 1700000000000 has 13 and is returned unchanged. A time of 0, as from a message without one,
  // has a single digit and gives the current clock time.
  const std::string text = fmt::format("{:.0f}", time);
  if (text.size() == 10) return time * 1000.0;
  if (text.size() == 13) return time;
  VANYX_LOGD(kVanyxMessagingLogModule, "fix report time: {}", text);
  return std::floor(Clock::wallSecondsSince1970() * 1000.0);
}

bool VanyxMessageHandleService::isMatchedGwId(const std::string& gwId,
                                              const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& list) {
  for (const auto& m : list) {
    // Null entries are skipped, and an empty list gives false, so a group without cached members
    // matches no gateway.
    if (m && m->parentId() == gwId) return true;
  }
  return false;
}

// --- Protocols 1 and 3 --------------------------------------------------------------------------------------

bool VanyxMessageHandleService::handleOnlineMessage(Dispatch& d) {
  if (!d.bodyIsDictionary()) return false;
  const Value& body = d.body();
  auto& cache = VanyxCoreCacheService::sharedInstance();
  // Tested first, so a body with "online" is handled entirely here, even if it also carries a name
  // or an icon. The answer is false: the hook and the BLE notice stand in for the general notice.
  if (body.contains("online")) {
    const bool online = vanyxsdk_toBool(body["online"]);
    if (body.contains("connectStatus")) {
      const int64_t status = vanyxsdk_toInt(body["connectStatus"]);
      if (auto device = cache.getDeviceInfoWithDevId(d.devId)) {
        auto communication = device->communication();
        // The communication record is replaced by a changed copy rather than edited in place, so
        // code that still holds the earlier pointer sees no change under it. A device without a
        // record gets a fresh one.
        auto updated = communication ? std::make_shared<VanyxSmartCommunication>(*communication)
                                     : std::make_shared<VanyxSmartCommunication>();
        updated->setConnectStatus(status);
        device->setCommunication(std::move(updated));
      }
      Value object = Value::object();
      object["devId"] = vanyxsdk_memberString(body, "devId");
      object["state"] = connectStateName(status);
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEDeviceConnecting, object);
    }
    // A missing or non-array member is passed as a null value, which the hook can tell apart from
    // an empty list of nodes.
    const Value* nodes = body.contains("onlineNodeIds") ? vanyxsdk_toArray(body["onlineNodeIds"]) : nullptr;
    double changeTime = 0;
    // Only a 13-digit time is taken; a 10-digit one such as 1700000000 leaves changeTime at 0, as
    // does a missing one.
    if (body.contains("lastOnlineChangeTime") && vanyxsdk_toString(body["lastOnlineChangeTime"]).size() == 13) {
      changeTime = vanyxsdk_toDouble(body["lastOnlineChangeTime"]);
    }
    if (auto& update = hooks().updateGatewayOnline) update(d.devId, online, nodes ? *nodes : Value(), changeTime);
    return false;
  }
  const std::string name = vanyxsdk_memberString(body, "name");
  const std::string icon = vanyxsdk_memberString(body, "iconUrl");
  // One of the two is enough to take this path, so the hook may receive an empty name or an empty
  // icon and has to cope with that.
  if (!name.empty() || !icon.empty()) {
    if (auto& update = hooks().updateDeviceNameIcon) update(d.devId, name, icon);
    return false;
  }
  // A mesh topic has no single device record to fetch, so only the general notice follows.
  if (d.mesh) return true;
  auto device = cache.getDeviceInfoWithDevId(d.devId);
  if (device && device->deviceType() == 13) return false;
  auto& sync = hooks().syncDeviceInfoWithDevId;
  if (!sync) return true;
  // Read before the fetch starts, since the test in the callback needs the state from before the
  // fetched record can replace the cached one.
  const bool wasBleCloudOnline = device && device->deviceType() == 14 && device->isCloudOnline();
  const int64_t topicHome = d.topicDevice ? d.topicDevice->homeId() : 0;
  const bool hasTopicDevice = d.topicDevice != nullptr;
  const std::string devId = d.devId;
  // Captures copies rather than `d`, which is gone once didReceiveMessage returns, while the
  // callback may run later. The fetched record takes the home id of the device named in the topic;
  // without such a device it keeps its own.
  auto store = [topicHome, hasTopicDevice](const VanyxDeviceModelPtr& fetched) {
    if (!fetched) return;
    if (hasTopicDevice) fetched->setHomeId(topicHome);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(fetched);
  };
  sync(devId,
       [devId, wasBleCloudOnline, store](const VanyxDeviceModelPtr& fetched) {
         // A BLE device that the cloud just reported offline is fetched once more before it is believed.
         if (wasBleCloudOnline && fetched && !fetched->isCloudOnline()) {
           // The second answer goes straight to `store`, which does not look at the online state,
           // so there is at most one repeat. If the repeat fails, nothing is stored and the cached
           // record stays.
           if (auto& again = hooks().syncDeviceInfoWithDevId) {
             again(devId, store, nullptr);
             return;
           }
         }
         store(fetched);
       },
       nullptr);
  return true;
}

bool VanyxMessageHandleService::handleLocalKeyMessage(Dispatch& d) {
  if (!d.bodyIsDictionary()) return false;
  const Value& body = d.body();
  const bool keyUpdate = vanyxsdk_memberString(body, "reqType") == "local_key_update";
  // "updateLocalKey" is read only when the request type is not already a key update. The two
  // differ on failure: just the request type leads to the key-expired notice.
  const bool flagUpdate = !keyUpdate && body.contains("updateLocalKey") && vanyxsdk_toBool(body["updateLocalKey"]);
  // Protocol 3 carries online and name changes as well, so a body without either key flag goes
  // through the same rules as protocol 1.
  if (!keyUpdate && !flagUpdate) return handleOnlineMessage(d);
  const std::string devId = d.devId;
  auto onFailure = [devId, keyUpdate](const VanyxError&) {
    if (keyUpdate) VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLocalKeyExpired, devId);
  };
  // Takes the first entry with this device's id and ignores the others. An empty key in it leaves
  // the cached key alone, because an empty key would make every later publish to the device fail.
  auto onSuccess = [devId](const Value& list) {
    if (!list.is_array()) return;
    for (const auto& entry : list) {
      if (vanyxsdk_memberString(entry, "devId") != devId) continue;
      const std::string key = vanyxsdk_memberString(entry, "localKey");
      if (!key.empty()) {
        auto& cache = VanyxCoreCacheService::sharedInstance();
        if (auto device = cache.getDeviceInfoWithDevId(devId)) {
          // The key is set on the cached record, which is then added again so that the change
          // passes through the cache service.
          device->setLocalKey(key);
          cache.addDeviceModel(device);
        }
      }
      break;
    }
  };
  if (auto& sync = hooks().syncSubDeviceLocalKeyWithGatewayId) {
    sync(devId, Value::array(), onSuccess, onFailure);
  } else {
    // An unset hook counts as a failed sync, so a "local_key_update" still ends in the key-expired
    // notice instead of going unnoticed.
    onFailure(messaging_detail::missingServiceError("syncSubDeviceLocalKey"));
  }
  // Does not wait for the sync: the general notice may go out before the new key is in the cache.
  return true;
}

// --- Protocol 4 ---------------------------------------------------------------------------------------------

void VanyxMessageHandleService::recordReportFailure(const std::string& devId, const Value& dps, int64_t optCode) {
  // The reason travels as an option code in the error's user info, 203 for a replay or duplicate
  // and 204 for a BLE block, while error code and message are the same for all refusals.
  Value userInfo = Value::object();
  userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = optCode;
  const VanyxError error(std::string(kVanyxErrorDomain), 1501, "dp report not applied", userInfo);
  if (auto& record = hooks().dpBuriedReportFail) {
    record(devId, std::nullopt, dps, error);
  } else {
    VANYX_LOGI(kVanyxMessagingLogModule, "dp report of {} not applied (opt code {})", devId, optCode);
  }
}

// A report passes several gates in order: BLE preference, missing sequence number, mesh, group or
// sub-device lookup, and last the replay or duplicate filter. The order matters, because the
// lookup may replace d.devId and the filter then works on the new id. A false answer suppresses
// the general notice.
bool VanyxMessageHandleService::handleDpReport(Dispatch& d) {
  const Value& body = d.body();
  const Value* dpsPtr = nonEmptyDictionary(body, "dps");
  if (dpsPtr == nullptr) return false;
  const Value& dps = *dpsPtr;  // the body outlives this call: nothing here changes it
  const auto& m = *d.message;

  // Report times, in milliseconds.
  Value dpsTime = Value::object();
  // Without "t" all DPs share one time, taken from "dpsTime" if that has 10 or 13 digits and from
  // the message otherwise. So "dpsTime" 1700000000 gives each DP 1700000000000.
  if (!body.contains("t")) {
    double base = m.time();
    if (body.contains("dpsTime")) {
      const std::string text = vanyxsdk_toString(body["dpsTime"]);
      if (text.size() == 10 || text.size() == 13) base = static_cast<double>(vanyxsdk_toInt(body["dpsTime"]));
    }
    const double fixed = fixReportTime(base);
    for (const auto& item : dps.items()) dpsTime[item.key()] = fixed;
  } else if (body["t"].is_object()) {
    // The times come from the keys of "t", not from those of "dps", so a DP missing in "t" gets no
    // time. A "t" that is not a dictionary leaves all times out.
    for (const auto& item : body["t"].items()) dpsTime[item.key()] = fixReportTime(vanyxsdk_toDouble(item.value()));
  }

  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto& hk = hooks();
  // Devices that this phone also reaches over BLE report there; their cloud copies are not applied.
  if (auto device = cache.getDeviceInfoWithDevId(d.devId)) {
    // An unset hook counts as not online over BLE, so the cloud report is not held back for that
    // reason.
    const bool bleOnline = hk.bleOnlineStatus ? hk.bleOnlineStatus(*device) : false;
    // Dropped without a failure record, unlike the gated cases below. The checks look at the
    // device named in the message, before any sub-device is looked up.
    if (device->capability() == 1024 && !device->isVirtualDevice() && bleOnline) return false;
    const uint64_t type = device->deviceType();
    const Value meta = device->meta();
    const bool extModule = meta.is_object() && meta.contains("ext_module_in") && vanyxsdk_toInt(meta["ext_module_in"]) == 1;
    const bool gated = (type == 1 && (device->capabilityIsSupport(0) || extModule)) ||
                       (type == 14 && device->capabilityIsSupport(10));
    if (gated) {
      // Without the hook, the device's own Wi-Fi state stands in for its cloud state.
      const bool cloudOnline = hk.bleCloudOnlineStatus ? hk.bleCloudOnlineStatus(*device) : device->isWifiOnline();
      if (!cloudOnline) {
        recordReportFailure(d.devId, dps, kVanyxDpOptCodeBleBlocked);
        return false;
      }
      auto communication = device->communication();
      // Only the first entry of the list counts, so a type 3 entry further down does not block the
      // report. The checks for an empty list and a null entry have to come before the type is
      // read.
      const bool bleFirst = communication && !communication->communicationModes().empty() &&
                            communication->communicationModes().front() &&
                            communication->communicationModes().front()->type() == 3;
      if (bleFirst && bleOnline) {
        VANYX_LOGD(kVanyxMessagingLogModule, "mqtt devId: {} blocked", d.devId);
        recordReportFailure(d.devId, dps, kVanyxDpOptCodeBleBlocked);
        return false;
      }
    }
  }

  auto& funnel = VanyxDeviceCacheService::sharedInstance();
  // Has to come before the filters at the end, which compare sequence numbers and could not judge
  // a negative one.
  if (m.responseS() < 0) {
    // Without a sequence number the LAN path, when open, carries the same report.
    const bool lan = hk.hasTcp ? hk.hasTcp(d.devId) : false;
    if (!lan) funnel.updateDpsFromCloud(d.devId, dps, std::move(dpsTime));
    return true;
  }

  if (d.mesh) {
    Value object = Value::object();
    object["meshId"] = d.mesh->meshId();
    object["dps"] = body;
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMeshDeviceDpsUpdate, object);
    // The hook takes a list of reports, so the single body is wrapped in an array. The whole body
    // is passed, not just its DPs, so that the other members stay with them.
    if (hk.updateSubDeviceDpsList) hk.updateSubDeviceDpsList(Value::array({body}), d.mesh->homeId());
    return true;
  }
  if (body.contains("cid")) {
    // A body with "ctype" 2 is addressed to a group, so it leaves before its "cid" could be taken
    // for a sub-device's node id. A missing "ctype" is read from a null value.
    if (vanyxsdk_toInt(body.value("ctype", Value())) == 2) return handleGroupReport(d, dps);
    std::string nodeKey = vanyxsdk_toString(body["cid"]);
    const bool roam = nodeKey.starts_with("roam_");
    if (roam) {
      // Cuts the five characters of the prefix: "roam_a1b2" becomes "a1b2". The sequence check
      // gets the untouched body, in which the prefix is still present.
      nodeKey = nodeKey.substr(5);
      if (!cache.validateCachRoamDeviceSN(body)) {
        VANYX_LOGD(kVanyxMessagingLogModule, "[deviceCore] -- roam -- filter seq,mesage:{}", vanyxsdk_redacted(body).dump());
        return false;
      }
    }
    VanyxDeviceModelPtr found;
    if (roam) {
      // A roaming node may also be named by its uuid, which no index keeps: the rare roaming report scans.
      for (const auto& candidate : cache.getAllDeviceList()) {
        // The node id counts only together with the gateway as parent, since another gateway may
        // use the same one. The uuid is compared without looking at the parent, so a node that has
        // moved from another gateway is still found.
        if ((candidate->parentId() == d.topicId && VanyxGatewayNodeId::fromGateway(nodeKey).names(*candidate)) ||
            candidate->uuid() == nodeKey) {
          found = candidate;
          break;
        }
      }
    } else {
      found = cache.getSubDeviceWithGatewayId(d.topicId, VanyxGatewayNodeId::fromGateway(nodeKey));
    }
    if (found) {
      // From here on the replay filter, the failure record and the cache update all work on the
      // sub-device instead of the gateway.
      d.devId = found->devId();
    } else if (!nodeKey.empty()) {
      VANYX_LOGI(kVanyxMessagingLogModule, "dps update no found nodeId:{}, devId:{}", nodeKey, m.devId());
      // The DPs are parked until updateDpsWithDeviceModel picks them up, which builds its key from
      // parent id and node id; the two formats have to stay equal. For gateway "gw1" and node
      // "a1b2" the key is "gw1-a1b2". An empty node id is not parked, and the report carries on
      // under the message's own device id.
      updateDpsWithNode(fmt::format("{}-{}", m.devId(), nodeKey), VanyxSmartDPTimeModel{dps, dpsTime});
      return false;
    }
  }

  // Acceptance by protocol version: anti-replay from 2.2, the duplicate filter below.
  const double pv = d.topicDevice ? d.topicDevice->pv() : 0.0;
  bool accept = false;
  if (pv >= 2.2) {
    auto target = cache.getDeviceInfoWithDevId(d.devId);
    if (target && target->attributeIsSupport(12) && target->deviceType() == 0 && m.responseS() <= 1000) {
      accept = true;
    } else if (!VanyxAntiReplayService::sharedInstance().isNormalReplayReport(m.responseS(), m.responseR(), d.devId)) {
      recordReportFailure(d.devId, dps, kVanyxDpOptCodeReplayReport);
      VANYX_LOGI(kVanyxMessagingLogModule, "AntiReplay is no normal report -- mqtt ");
    } else {
      accept = true;
    }
  } else if (VanyxCommandFilterService::sharedInstance().isDuplicate(m.responseS(), d.devId)) {
    recordReportFailure(d.devId, dps, kVanyxDpOptCodeReplayReport);
    VANYX_LOGI(kVanyxMessagingLogModule, "filter dps from mqtt ");
  } else {
    accept = true;
  }
  if (accept) funnel.updateDpsFromCloud(d.devId, dps, std::move(dpsTime));
  return true;
}

bool VanyxMessageHandleService::handleGroupReport(Dispatch& d, const Value& dps) {
  const Value& body = d.body();
  const std::string mbid = vanyxsdk_memberString(body, "mbid");
  // The id is turned into a number once, outside the loop. Group types 3 and 4 compare by number,
  // which ignores letter case and leading zeros; other types compare the text.
  const uint32_t mbidHex = VanyxSDKUtil::vanyxsdk_getIntValueByHex(mbid);
  auto& cache = VanyxCoreCacheService::sharedInstance();
  for (const auto& group : cache.getAllGroupList()) {
    if (!group) continue;
    const std::string localId = group->localId();
    bool match = false;
    if (group->type() == 4) {
      match = VanyxSDKUtil::vanyxsdk_getIntValueByHex(localId) == mbidHex;
    } else if (group->type() == 3) {
      // A local id of more than four characters is read as decimal, a shorter one as hex, and both
      // are written as decimal text. "32769" and an "mbid" of "8001" thus both give "32769", while
      // "00C1" and "C1" both give "0193".
      const std::string key = localId.size() > 4 ? fmt::format("{:04d}", vanyxsdk_toInt(Value(localId)))
                                                 : fmt::format("{:04d}", VanyxSDKUtil::vanyxsdk_getIntValueByHex(localId));
      // The gateway test runs only when the ids agree, so the member list is not fetched for other
      // groups. It is needed because groups under different gateways may share a local id.
      match = key == fmt::format("{:04d}", mbidHex) &&
              isMatchedGwId(d.topicId, cache.getDeviceListWithGroupId(vanyxsdk_toInt(Value(group->groupId()))));
    } else {
      match = localId == mbid && group->meshId() == d.topicId;
    }
    if (!match) continue;
    if (!group->groupId().empty()) {
      VanyxDeviceCacheService::sharedInstance().updateGroupDpsWithGroupId(vanyxsdk_toInt(Value(group->groupId())), dps);
    }
    // At most one group is updated. The search stops at the first match, even when that group has
    // no id to update by.
    break;
  }
  // Group reports are not followed by a general notice, whether or not a group matched.
  return false;
}

// --- The simple rows ----------------------------------------------------------------------------------------

bool VanyxMessageHandleService::handleOtherProtocol(Dispatch& d) {
  const Value& body = d.body();
  const bool dict = d.bodyIsDictionary();
  auto& hk = hooks();
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto devIdInfo = [](const std::string& id) {
    Value info = Value::object();
    info["devId"] = id;
    return info;
  };
  // Most rows pass the body on to one notification or hook. Rows that need a dictionary answer
  // false for other bodies, which also drops the general notice; the others pass on what came.
  switch (d.message->protocol()) {
    case 23: {
      // Works on a copy and writes it back only when "data" was added, so this notice and the
      // general one that follows both carry the completed body.
      Value completed = body;
      if (completed.is_object() && !completed.contains("data")) {
        completed["data"] = Value::object();
        d.message->setMessage(completed);
      }
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationCustomMessage, completed,
                                                          devIdInfo(d.message->devId()));
      return true;
    }
    case 25:
      if (hk.updateSubDeviceOnlineInfo) hk.updateSubDeviceOnlineInfo(body, d.homeId());
      return true;
    case 29: {
      // Without a mesh record the mesh id is posted empty.
      Value object = Value::object();
      object["meshId"] = d.mesh ? d.mesh->meshId() : std::string();
      object["data"] = body;
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMeshDeviceRawData, object);
      return true;
    }
    case 30:
      if (hk.updateSubDeviceDpsList) hk.updateSubDeviceDpsList(body, d.homeId());
      return true;
    case 43: {
      if (!dict) return false;
      // A copy, so that the two added members do not show up in the message that the general
      // notice carries.
      Value copy = body;
      copy["devId"] = d.topicId;
      copy["t"] = d.message->time();
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMQTTMessageNotification, copy);
      return true;
    }
    case 47: {
      if (!dict) return false;
      auto& funnel = VanyxDeviceCacheService::sharedInstance();
      // On this protocol the last part of the topic is the group's id, not a device's. A body may
      // hold "dps", "dpCodes" or both, and each non-empty one is applied on its own.
      const int64_t groupId = vanyxsdk_toInt(Value(d.topicId));
      if (const Value* dps = nonEmptyDictionary(body, "dps")) funnel.updateGroupDpsWithGroupId(groupId, *dps);
      if (const Value* codes = nonEmptyDictionary(body, "dpCodes")) funnel.updateGroupDpsCodeWithGroupId(groupId, *codes);
      return true;
    }
    case 50: {
      if (!dict) return false;
      if (vanyxsdk_memberString(body, "eventType") != "DP_NAME_UPDATE") return true;
      const std::string devId = vanyxsdk_memberString(body, "devId");
      const std::string dpId = vanyxsdk_memberString(body, "dpId");
      const std::string name = vanyxsdk_memberString(body, "name");
      if (devId.empty() || dpId.empty() || name.empty()) return true;
      if (auto device = cache.getDeviceInfoWithDevId(devId)) {
        // The whole name table is copied, changed in one entry and set again, so the names of the
        // other DPs are kept. A device without a table starts with an empty one.
        Value names = device->dpName().is_object() ? device->dpName() : Value::object();
        names[dpId] = name;
        device->setDpName(names);
      }
      // Sent even when the device is not cached, so listeners hear of the rename although no
      // record was changed.
      VanyxDeviceUtils::gatewayInfoUpdate(devId);
      return true;
    }
    case 52:
      if (!dict) return false;
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMessagePush, body);
      return true;
    case 53: {
      if (!dict) return false;
      const std::string gid = vanyxsdk_memberString(body, "gid");
      const std::string dpId = vanyxsdk_memberString(body, "dpId");
      const std::string name = vanyxsdk_memberString(body, "name");
      if (gid.empty() || dpId.empty() || name.empty()) return true;
      // Same steps as for protocol 50, but on a group: one entry of the name table is replaced,
      // and the update goes out even if the group is not cached.
      if (auto group = cache.getGroupInfoWithGroupId(vanyxsdk_toInt(Value(gid)))) {
        Value names = group->dpName().is_object() ? group->dpName() : Value::object();
        names[dpId] = name;
        group->setDpName(names);
      }
      VanyxDeviceUtils::groupUpdate(gid);
      return true;
    }
    case 56:
      if (!dict) return false;
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationProductWarning, body);
      return true;
    case 65:
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationAppExtendedProtocolMessage, body,
                                                          devIdInfo(d.message->devId()));
      return true;
    case 68:
      // "subDevIds" only triggers the refresh: its ids are not read, and the gateway's sub-device
      // list is requested as a whole.
      if (dict && body.contains("subDevIds") && body["subDevIds"].is_array() && hk.getGatewaySubDeviceListWithGwId) {
        hk.getGatewaySubDeviceListWithGwId(d.topicId, nullptr, nullptr);
      }
      return true;
    case 105:
      if (!dict) return false;
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationServerOTAMqttEvent, body, devIdInfo(d.topicId));
      return true;
    case 111: {
      const std::string devId = d.topic.starts_with(kVanyxTopicDeviceIn) ? d.topicId : std::string();
      auto failed = [](const VanyxError&) {
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationExtModuleFailed);
      };
      if (!hk.syncDeviceInfoWithDevId) {
        failed(messaging_detail::missingServiceError("syncDeviceInfo"));
        return true;
      }
      hk.syncDeviceInfoWithDevId(
          devId,
          [devId, failed](const VanyxDeviceModelPtr& model) {
            // An answer without a record is treated like a failed request, so one of the two
            // notices follows in either case.
            if (!model) return failed(messaging_detail::missingServiceError("device record"));
            auto& cache = VanyxCoreCacheService::sharedInstance();
            cache.addDeviceModel(model);
            // The notice follows the cache write: an observer reading the device on it finds the new record.
            cache.afterQueuedWrites([devId] {
              Value info = Value::object();
              info["devId"] = devId;
              VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationExtModuleAdded, nullptr, info);
            });
          },
          failed);
      return true;
    }
    case 112: {
      // A body of another kind is ignored.
      if (!dict || !hk.syncDeviceInfoWithDevId) return true;
      std::vector<std::string> ids;
      // "update" names one device and "bat_update" a list. Another type leaves the list empty, so
      // nothing is fetched but the general notice still follows.
      if (d.type() == "update") {
        ids.push_back(vanyxsdk_memberString(body, "devId"));
      } else if (d.type() == "bat_update" && body.contains("devIds") && body["devIds"].is_array()) {
        for (const auto& id : body["devIds"]) ids.push_back(vanyxsdk_toString(id));
      }
      for (const auto& id : ids) {
        if (id.empty()) continue;
        // Each device is fetched on its own, so one failure does not hold up the others; a failed
        // fetch leaves the cached record as it was.
        hk.syncDeviceInfoWithDevId(
            id,
            [](const VanyxDeviceModelPtr& model) {
              if (model) VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
            },
            nullptr);
      }
      return true;
    }
    case 203: {
      // The answering device rides along, so that an answer is taken only by a request sent to it.
      Value info = Value::object();
      info["devId"] = d.topicId;
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationZigbeeLocalGroup, body, info);
      return true;
    }
    case 401:
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationAutoSceneUpdate, body);
      return true;
    case 501: {
      if (!dict) return false;
      Value copy = body;
      copy["devId"] = d.topicId;
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationSpeakerMqttEvent, copy);
      return true;
    }
    case 802: {
      const std::string biz = vanyxsdk_memberString(body, "bizType");
      if (dict && (biz == "securityMsg" || biz == "securityAlertMsg")) {
        VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationSecurityMessageCenter, body);
      }
      return true;
    }
    default:
      // Unknown protocol numbers still get the general notice, so observers can handle protocols
      // that have no row here.
      return true;
  }
}

// --- Sub-device DP cache ------------------------------------------------------------------------------------

void VanyxMessageHandleService::updateDpsWithNode(const std::string& nodeKey, const VanyxSmartDPTimeModel& model) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = cidDpsDict_.find(nodeKey);
  if (it != cidDpsDict_.end()) {
    // Merges by key: held {"1": true, "2": 5} and a report of {"2": 7} give {"1": true, "2": 7}.
    // The times are merged the same way, so a DP that the new report leaves out keeps both its
    // value and its time.
    Value dps = it->second.dps.is_object() ? it->second.dps : Value::object();
    Value times = it->second.dpsTime.is_object() ? it->second.dpsTime : Value::object();
    if (model.dps.is_object()) dps.update(model.dps);
    if (model.dpsTime.is_object()) times.update(model.dpsTime);
    it->second.dps = std::move(dps);
    it->second.dpsTime = std::move(times);
    VANYX_LOGD(kVanyxMessagingLogModule, "[deviceCore] -- [zigbee] -- updateDps 1 nodeId:{} - dps:{} - dpsTime:{}", nodeKey,
               it->second.dps.dump(), it->second.dpsTime.dump());
  } else {
    cidDpsDict_[nodeKey] = model;
    VANYX_LOGD(kVanyxMessagingLogModule, "[deviceCore] -- [zigbee] -- updateDps 1 - 1 nodeId:{} - dps:{} - dpsTime:{}", nodeKey,
               model.dps.dump(), model.dpsTime.dump());
  }
}

std::optional<VanyxSmartDPTimeModel> VanyxMessageHandleService::dpsModelWithNode(const std::string& nodeKey) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = cidDpsDict_.find(nodeKey);
  if (it == cidDpsDict_.end()) return std::nullopt;
  // Returns a copy, so the caller can use it after the lock is released while other threads change
  // the entry.
  return it->second;
}

void VanyxMessageHandleService::removeCidDpsNode(const std::string& nodeKey) {
  // Ignores an empty key; an unknown one is no error either, as erase then removes nothing.
  if (nodeKey.empty()) return;
  std::lock_guard<std::mutex> lock(lock_);
  cidDpsDict_.erase(nodeKey);
}

void VanyxMessageHandleService::removeNoFindSubDevDpsCache() {
  std::lock_guard<std::mutex> lock(lock_);
  cidDpsDict_.clear();
}

void VanyxMessageHandleService::updateDpsWithDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model) return;
  // The DPs were held under the id the gateway sent, not under the record's own text.
  const std::string nodeId = VanyxGatewayNodeId::ofRecord(*model).text();
  const std::string parentId = model->parentId();
  // Without a node id or a parent there is no key under which DPs could have been held, so a
  // device that is not behind a gateway ends here.
  if (nodeId.empty() || parentId.empty()) return;
  const std::string key = fmt::format("{}-{}", parentId, nodeId);
  std::optional<VanyxSmartDPTimeModel> held;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = cidDpsDict_.find(key);
    if (it == cidDpsDict_.end()) return;
    // Taking the entry and erasing it happen under one lock, so two calls for the same device
    // cannot both apply it. A report parked afterwards starts a new entry.
    held = std::move(it->second);
    cidDpsDict_.erase(it);
  }
  // Called after the lock is released: lock_ is not recursive, and a call back into this cache
  // from the update would otherwise deadlock.
  VanyxDeviceCacheService::sharedInstance().updateDeviceDpsCompareTimeToLocal(model, held->dps, held->dpsTime);
}

}  // namespace vanyx
