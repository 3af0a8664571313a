// VanyxSmartBleMeshGroup's SIG mesh operations: membership through a gateway and the group DP road (the
// mesh proxy to the group address, the members' gateways over LAN, MQTT or the cloud, the standard-group
// report and the local cache bookkeeping), with the member choice rules.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "cloud_api/smart_request.h"
#include "device/device_event_util.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/cache/group_model.h"
#include "device_model/dp/dp_filter_service.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_util.h"
#include "foundation/value_convert.h"
#include "lan/socket_service.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "mesh/sig_manager/ble_mesh_sig_mesh.h"
#include "mesh/sig_manager/mesh_log_event_service.h"
#include "mesh/sig_manager/smart_mesh_group_protocols.h"
#include "mesh/sig_manager/smart_sig_mesh_device.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh_group.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/messaging/message_handle_service.h"
#include "platform/net/network_status_listener.h"

namespace vanyx {

inline constexpr std::string_view kVanyxApiGroupLocalDpReport = "vanyx.m.device.group.local.dp.report";
// LAN command type of group DPs sent to a mesh gateway; MQTT protocols of membership and DP messages.
inline constexpr uint32_t kVanyxLanTypeMeshGroupDps = 13;
inline constexpr int64_t kVanyxProtocolGroupMembership = 202;
inline constexpr int64_t kVanyxProtocolDpCommand = 5;
// Gateway candidate lists are kept only for groups up to this size.
inline constexpr size_t kVanyxMeshGroupCandidateLimit = 100;

namespace {

VanyxError meshGroupSystemError() {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, vanyxsdk_localizedStringOrEmptyForKey("system_error"));
}

// A meta that is not an object, or one without the key, counts as no support. Such a sub-device is
// then handled through its parentId like an ordinary member.
bool meshGroupSupportsElection(const VanyxSmartDeviceModel& device) {
  const Value meta = device.meta();
  return meta.is_object() && meta.contains("supportElection") && vanyxsdk_toBool(meta["supportElection"]);
}

// Anything but an object gives an empty list, and with an empty list filterBestDeviceWithList
// settles for the first non-null device, since a count of 0 already reaches the wanted 0.
std::vector<std::string> meshGroupKeys(const Value& dps) {
  std::vector<std::string> keys;
  if (dps.is_object())
    for (const auto& [key, value] : dps.items()) keys.push_back(key);
  return keys;
}

// Joins the roads of one group DP publish: the caller's blocks run once, on the main queue, after every
// road started has answered; the first failure wins. No road at all is a failure.
class MeshGroupPublishJoin : public std::enable_shared_from_this<MeshGroupPublishJoin> {
 public:
  // The count begins at one for the setting-up, so a road that answers while later roads are still
  // being started cannot complete the publish early. With two roads it goes 1, 2, 3 as they start,
  // then 2 and 1 as they answer, and close() brings it to 0, in whatever order these finishes
  // come.
  MeshGroupPublishJoin(VanyxSuccessHandler success, VanyxFailureError failure)
      : success_(std::move(success)), failure_(std::move(failure)) {}

  void start() {
    // Call this before the road is handed its callbacks, because a road may answer at once, and
    // before close().
    std::lock_guard lock(mutex_);
    ++pending_;
    started_ = true;
  }
  void finish(std::optional<VanyxError> error) {
    {
      std::lock_guard lock(mutex_);
      if (error && !error_) error_ = std::move(error);
      // Just the call that brings the count to zero goes on, so the caller's blocks are posted
      // once.
      if (--pending_ > 0) return;
      // Reached with no start() when close() is the sole finish, so a publish with no road ends as
      // a system error and not as a silent success.
      if (!started_) error_ = meshGroupSystemError();
    }
    // The captured self keeps the join alive until the main queue has run the block, by which time
    // the roads may have let go of it.
    auto self = shared_from_this();
    vanyxsdk_dispatch_async_on_main_thread([self] {
      if (self->error_) {
        if (self->failure_) self->failure_(*self->error_);
      } else if (self->success_) {
        self->success_();
      }
    });
  }
  // Ends the setting-up: from here the last road to answer completes the publish.
  void close() { finish(std::nullopt); }

 private:
  std::mutex mutex_;
  int pending_ = 1;  // the setting-up itself
  bool started_ = false;
  std::optional<VanyxError> error_;
  VanyxSuccessHandler success_;
  VanyxFailureError failure_;
};

}  // namespace

// --- Member choice -------------------------------------------------------------------------------------

int64_t VanyxSmartBleMeshGroup::dpsCountFromDevice(const VanyxSmartDeviceModel& device,
                                                   const std::vector<std::string>& dpsKeys) {
  // Keys are compared as integers, so the device and the request may write the same DP id
  // differently. What is counted is the device's own keys that were asked for, with their values
  // ignored.
  const Value dps = device.dps();
  if (!dps.is_object()) return 0;
  int64_t count = 0;
  for (const auto& [key, value] : dps.items()) {
    const int64_t id = vanyxsdk_toInt(Value(key));
    if (std::any_of(dpsKeys.begin(), dpsKeys.end(), [&](const std::string& k) { return vanyxsdk_toInt(Value(k)) == id; }))
      ++count;
  }
  return count;
}

// Returns the first device that holds all the wanted keys, or else the one that holds the most,
// the earlier one winning a tie. For three wanted keys and counts of 1, 2 and 2, the second device
// is chosen.
std::shared_ptr<VanyxSmartDeviceModel> VanyxSmartBleMeshGroup::filterBestDeviceWithList(
    const DeviceList& list, const std::vector<std::string>& dpsKeys) {
  std::shared_ptr<VanyxSmartDeviceModel> best;
  // Starting below zero lets a device with no matching key be chosen too, so the result is null
  // only when the list has no non-null entry.
  int64_t bestCount = -1;
  for (const auto& device : list) {
    if (!device) continue;
    const int64_t count = dpsCountFromDevice(*device, dpsKeys);
    if (count >= static_cast<int64_t>(dpsKeys.size())) return device;
    if (count > bestCount) {
      best = device;
      bestCount = count;
    }
  }
  return best;
}

// Turns hex text into decimal text: "c001" becomes "49153". Empty text stays empty, text that does
// not start as hex becomes "0", and reading stops at the first character that is not a hex digit.
std::string VanyxSmartBleMeshGroup::numberWithHexString(const std::string& text) {
  if (text.empty()) return {};
  unsigned int value = 0;
  if (std::sscanf(text.c_str(), "%x", &value) != 1) value = 0;
  return std::to_string(value);
}

// A localId may be decimal or hex text, and its length decides which is tried first. "49153" has
// five characters and is taken as decimal 49153, while "c001" has four and is read as hex, giving
// the same address. A short text made of digits alone is hex as well: "1234" gives 4660. A long
// text whose decimal value is 0 also falls back to hex.
uint32_t VanyxSmartBleMeshGroup::groupAddressOfModel(const VanyxSmartGroupModel& model) {
  const std::string localId = model.localId();
  if (localId.size() >= 5) {
    const int64_t decimal = vanyxsdk_toInt(Value(localId));
    if (decimal != 0) return static_cast<uint32_t>(decimal);
  }
  return VanyxSDKUtil::vanyxsdk_getIntValueByHex(localId);
}

// --- Membership ----------------------------------------------------------------------------------------

void VanyxSmartBleMeshGroup::startLogEvent() {
  const std::string mesh = meshId();
  // Without a mesh id or a manager for it the log event is simply skipped, and the membership
  // change goes on.
  if (mesh.empty()) return;
  auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(mesh);
  if (!manager) return;
  auto event = manager->groupEventService();
  event->setGroupType("gateWay");
  event->setFreeDate(Clock::wallNow());
}

// Stores the group's identity before the change, since membershipChange takes the address from
// localId() and the log event finds its manager through meshId(). The mesh id comes from the first
// device, and an empty list leaves the stored one as it was.
void VanyxSmartBleMeshGroup::addSubDeviceWithSubList(const DeviceList& list, const std::string& localId,
                                                     const std::string& mainDevId, const std::string& categoryCode,
                                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  setMainDevId(mainDevId);
  setCategoryCode(categoryCode);
  setLocalId(localId);
  if (!list.empty() && list.front()) setMeshId(list.front()->meshId());
  addSubDeviceWithSubList(list, std::move(success), std::move(failure));
}

// Sets up the same state as the adding overload and differs just in the action that is sent.
void VanyxSmartBleMeshGroup::removeSubDeviceWithSubList(const DeviceList& list, const std::string& localId,
                                                        const std::string& mainDevId, const std::string& categoryCode,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  setMainDevId(mainDevId);
  setCategoryCode(categoryCode);
  setLocalId(localId);
  if (!list.empty() && list.front()) setMeshId(list.front()->meshId());
  removeSubDeviceWithSubList(list, std::move(success), std::move(failure));
}

void VanyxSmartBleMeshGroup::addSubDeviceWithSubList(const DeviceList& list, VanyxSuccessHandler success,
                                                     VanyxFailureError failure) {
  // Action 0 adds the nodes to the group, action 1 in the method below removes them.
  membershipChange(list, 0, std::move(success), std::move(failure));
}

void VanyxSmartBleMeshGroup::removeSubDeviceWithSubList(const DeviceList& list, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  membershipChange(list, 1, std::move(success), std::move(failure));
}

// Sends one MQTT message that names all usable nodes of the list, through a single gateway. The
// caller's blocks go on to the message service, so the outcome is that of the one message and not
// of each device.
void VanyxSmartBleMeshGroup::membershipChange(const DeviceList& list, int64_t action, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  Value nodes = Value::array();
  std::string gateway;
  for (const auto& device : list) {
    if (!device) continue;
    VanyxDeviceModelPtr candidate;
    // A plain SIG mesh node is reached through its parent, while a sub-device that supports
    // election acts as its own gateway. A device of another type offers no gateway, but its node
    // id may still be collected below.
    if (device->deviceType() == kVanyxDeviceTypeSIGMesh && !device->parentId().empty()) {
      if (auto gw = VanyxSmartDevice::deviceWithDeviceId(device->parentId())) candidate = gw->deviceModel();
    } else if (device->deviceType() == kVanyxDeviceTypeSIGMeshSub && meshGroupSupportsElection(*device)) {
      candidate = device;
    }
    // Offline devices are left out of the message without an error, so a list of three with one
    // offline sends two ids.
    if (device->isOnline() && !device->nodeId().empty()) nodes.push_back(device->nodeId());
    // A later device's online gateway replaces an earlier one.
    if (candidate && candidate->isOnline()) gateway = candidate->devId();
  }
  // This failure runs directly on the calling thread, before the method returns, unlike the one in
  // publishDps, which is posted to the main queue.
  if (nodes.empty() || gateway.empty()) {
    if (failure) failure(VanyxError(std::string(kVanyxMeshGroupErrorDomain), -1, "empty node list or no gateway"));
    return;
  }
  // The event starts after the check, so a change that cannot be sent leaves no start time behind.
  startLogEvent();
  const std::string local = localId();
  uint32_t address = 0;
  // The group's own localId is read as hex. Just when it is empty does the cached model supply the
  // address, by the length rule of groupAddressOfModel.
  if (!local.empty()) {
    address = VanyxSDKUtil::vanyxsdk_getIntValueByHex(local);
  } else if (auto model = meshGroupModel()) {
    address = groupAddressOfModel(*model);
  }
  // The group address travels as at least four lower-case hex digits, so 26 is sent as "001a".
  const Value message{{"action", action}, {"gid", fmt::format("{:04x}", address)}, {"cids", nodes}};
  VanyxMessageHandleService::sharedInstance().publishMessage(message, gateway, kVanyxProtocolGroupMembership,
                                                             std::move(success), std::move(failure));
}

// --- Group DPs -------------------------------------------------------------------------------------------

void VanyxSmartBleMeshGroup::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  // Works in a fixed order: check the group and filter the DPs, choose a speaking node for each
  // gateway, start the roads, then look after the cache and the cloud report of a standard group.
  // The roads share one join, so the caller hears a single result after the last of them has
  // answered.
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "The mesh group publis dps : {}, groupId : {}", dps.dump(), meshGroupId_);
  auto model = meshGroupModel();
  const DeviceList members = model ? model->deviceList() : DeviceList{};
  const uint64_t type = model ? model->type() : 0;
  // Only the two mesh group types are taken, and the first member must exist because its schema
  // and id are read just below.
  if (!model || (type != kVanyxGroupTypeVendorMesh && type != kVanyxGroupTypeSigMesh) || !dps.is_object() ||
      members.empty() || !members.front()) {
    vanyxsdk_dispatch_async_on_main_thread([failure = std::move(failure)] {
      if (failure) failure(meshGroupSystemError());
    });
    return;
  }
  const std::string groupId = model->groupId();
  const bool standard = model->standard();
  const std::vector<std::string> keys = meshGroupKeys(dps);

  // The schema the DPs are checked with, and the device it belongs to.
  VanyxSmartSchemaModelList schema = members.front()->schemaArray();
  std::string schemaDevId = members.front()->devId();
  // A standard group is checked against its own schema, falling back to the first member's when it
  // has none. In other groups the members may differ, so the member that holds most of the
  // requested keys supplies both the schema and the device id.
  if (standard) {
    auto groupSchema = model->schemaArray();
    if (!groupSchema.empty()) schema = std::move(groupSchema);
  } else if (auto best = filterBestDeviceWithList(members, keys)) {
    schema = best->schemaArray();
    schemaDevId = best->devId();
  }
  std::optional<VanyxError> filterError;
  // The caller's own DPs are kept for updateGroupDps after a mesh send, while the roads, the
  // report and the group cache use the filtered ones.
  const Value requested = dps;
  const Value checked = VanyxDpFilterService::filter(dps, schemaDevId, schema, true, &filterError);
  if (filterError) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "publish sig mesh group dps filter error, groupId: {} dps: {}", groupId,
               dps.dump());
    vanyxsdk_dispatch_async_on_main_thread([failure = std::move(failure), e = *filterError] {
      if (failure) failure(e);
    });
    return;
  }

  // Members by gateway, in the order the gateways first appear.
  struct Gateway {
    std::string id;
    // The member that stands for the group behind this gateway. While it is empty, nothing is sent
    // through the gateway.
    std::string node;
    DeviceList candidates;
  };
  std::vector<Gateway> gateways;
  // Together these choose the way: the phone sends over the mesh itself just when some member is
  // in Bluetooth reach and no member's gateway is online.
  bool memberMeshOnline = false, gatewayOnline = false;
  // With 100 members the lists are still kept, with 101 they are not. Without them a gateway's
  // node is the first member whose schema covers all the DPs.
  const bool keepCandidates = type == kVanyxGroupTypeSigMesh && standard && members.size() <= kVanyxMeshGroupCandidateLimit;
  for (const auto& member : members) {
    if (!member || !member->isOnline()) continue;
    // Noted before the gateway lookup, so a member whose gateway is unknown still counts for the
    // mesh road.
    if (member->isMeshBleOnline()) memberMeshOnline = true;
    const bool elected = member->deviceType() == kVanyxDeviceTypeSIGMeshSub && meshGroupSupportsElection(*member);
    // An elected sub-device is its own gateway, so it is listed under its own id and not under its
    // parent's.
    const std::string gwId = elected ? member->devId() : member->parentId();
    auto gwDevice = VanyxSmartDevice::deviceWithDeviceId(gwId);
    auto gwModel = gwDevice ? gwDevice->deviceModel() : nullptr;
    if (!gwModel) continue;
    auto it = std::find_if(gateways.begin(), gateways.end(), [&](const Gateway& g) { return g.id == gwId; });
    if (it == gateways.end()) it = gateways.insert(gateways.end(), Gateway{gwId, {}, {}});
    if (keepCandidates) it->candidates.push_back(member);
    // Looks for the first member behind this gateway whose schema has every DP to be sent. For DPs
    // 1 and 2, a member with schema {1} covers one and is passed over, and the next with {1, 2, 3}
    // covers both and becomes the node.
    if (it->node.empty()) {
      size_t covered = 0;
      for (const auto& entry : member->schemaArray())
        if (entry && !entry->dpId().empty() && checked.contains(entry->dpId())) ++covered;
      if (covered == checked.size()) it->node = member->nodeId();
    }
    if (gwModel->isOnline()) gatewayOnline = true;
  }
  // For these groups the choice made above is replaced by one based on the members' current DP
  // values. It also accepts the best partial match, so a gateway that no member covers fully still
  // gets a node.
  if (keepCandidates) {
    for (auto& gw : gateways)
      if (auto best = filterBestDeviceWithList(gw.candidates, meshGroupKeys(checked))) gw.node = best->nodeId();
  }

  auto join = std::make_shared<MeshGroupPublishJoin>(std::move(success), std::move(failure));
  // The pending mesh callback must not keep the group alive. If the group is gone, the publish
  // still completes and just the members' cache update is left out.
  std::weak_ptr<VanyxSmartBleMeshGroup> weak = weak_from_this();

  bool meshSent = false;
  if (memberMeshOnline && !gatewayOnline) {
    const std::string address = fmt::format("{:04x}", groupAddressOfModel(*model));
    VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(Value{{"pid", model->productId()},
                                                                       {"subId", ""},
                                                                       {"device_group_id", groupId},
                                                                       {"scene_id", ""},
                                                                       {"category", ""},
                                                                       {"category_code", ""},
                                                                       {"dps", checked}});
    auto manager = VanyxSmartBleMeshSIGMesh::getSIGMeshManager(model->meshId());
    // Started before the manager is looked at, so that having no usable manager counts as a failed
    // road and reaches the caller as an error.
    join->start();
    if (manager && manager->implementsPublishDps()) {
      // Remembered for the standard-group part below, which reports to the cloud just the DPs that
      // the phone sent by itself.
      meshSent = true;
      manager->publishDpsWithDestinationAddress(address, model->pcc(), schema, checked, true, [join, weak, requested] {
        join->finish(std::nullopt);
        if (auto self = weak.lock()) self->updateGroupDps(requested);
      });
    } else {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "mesh group {}: no SIG mesh manager can send to {}", groupId, address);
      join->finish(meshGroupSystemError());
    }
  }

  for (const auto& gw : gateways) {
    // The gateway's online state is not asked here. updateDpsWithNodeId picks LAN, MQTT or the
    // cloud by what is reachable at that moment.
    if (gw.node.empty()) continue;
    join->start();
    updateDpsWithNodeId(
        gw.node, gw.id, checked, [join](const Value&) { join->finish(std::nullopt); },
        [join](const VanyxError& e) { join->finish(e); });
  }

  if (standard) {
    const bool reachable = VanyxNetworkStatusListener::sharedInstance().isReachable();
    // Merges the sent DPs into the cached group and tells observers. A cached {1: true, 2: 5} with
    // {2: 7} sent becomes {1: true, 2: 7}. The notification is posted even when the group is no
    // longer cached. All captures but the member id are local copies, and that id is copied too,
    // because the report's failure block may run this long after publishDps has returned.
    auto localUpdate = [meshGroupId = meshGroupId_, groupId, checked] {
      if (auto group = VanyxCoreCacheService::sharedInstance().getGroupInfoWithGroupId(meshGroupId)) {
        Value merged = group->dps().is_object() ? group->dps() : Value::object();
        for (const auto& [key, value] : checked.items()) merged[key] = value;
        group->setDps(merged);
      }
      VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationGroupDpsUpdate,
                                                          Value{{"groupId", groupId}, {"dps", checked}});
    };
    if (meshSent) {
      // The report leaves out DPs whose schema mode is "wr" in either letter case, and those with
      // no schema entry. If 1 is "rw", 2 is "wr" and 3 is unknown, just 1 is kept.
      Value kept = Value::object();
      for (const auto& [key, value] : checked.items()) {
        auto entry = VanyxDpFilterService::getSchemaModel(key, schema);
        std::string mode = entry ? entry->mode() : std::string();
        std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::toupper(c); });
        if (entry && mode != "WR") kept[key] = value;
      }
      const std::string text = checked.dump();
      if (kept.empty())
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "The mesh group publis dps : {}, groupId : {}; DPS count == 0", text,
                   groupId);
      if (reachable) {
        // The report is a road of its own, so the caller waits for it, and its failure becomes the
        // result of the publish unless another road failed earlier.
        join->start();
        auto request = std::make_shared<VanyxSmartRequest>();
        request->requestWithApiName(
            kVanyxApiGroupLocalDpReport, Value{{"groupId", groupId}, {"dps", kept.dump()}}, "1.0",
            [join, text, groupId](const Value&) {
              VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "The mesh group publis dps : {}, groupId : {}; Report success",
                         text, groupId);
              join->finish(std::nullopt);
            },
            [join, text, groupId, localUpdate](const VanyxError& e) {
              VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule,
                         "The mesh group publis dps : {}, groupId : {}; Report failure : error : {}", text, groupId,
                         e.message);
              // The cache is brought up to date by hand here, before the join may complete,
              // because the report did not get through.
              localUpdate();
              join->finish(e);
            });
      } else {
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule,
                   "The mesh group publis dps : {}, groupId : {}; Report failure : error : Network not reachable", text,
                   groupId);
        // With no network no report is started, so the result depends on the other roads alone and
        // the cache takes the DPs at once.
        localUpdate();
      }
    } else if (gatewayOnline && memberMeshOnline) {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule,
                 "The mesh group publis dps : {}, groupId : {}; GatewayOnline, SendGroupCommandWithBle, isReachable : {}",
                 checked.dump(), groupId, reachable ? 1 : 0);
      // A gateway carries the DPs in this case and the phone sent nothing over the mesh, so the
      // cache is written here only without a network.
      if (!reachable) localUpdate();
    }
  }
  // Must stay the last step: it gives back the count held for the setting-up, and without it the
  // caller's blocks would not run.
  join->close();
}

// Sends straight over the mesh to the address and product given in the parameters. The cached
// group supplies just the mesh, the product id and the group id for the event, and no gateway or
// cloud road is tried.
void VanyxSmartBleMeshGroup::publishDpsWithParams(const Value& params, VanyxSuccessHandler success,
                                                  VanyxFailureError failure) {
  auto model = meshGroupModel();
  const Value p = params.is_object() ? params : Value::object();
  const std::string pcc = vanyxsdk_toString(p.value("pcc", Value()));
  const Value dps = p.value("dps", Value::object());
  // The hex text goes through decimal and back to get its four-digit form: "1a" becomes "26", then
  // 26, then "001a".
  const std::string address =
      fmt::format("{:04x}", static_cast<uint32_t>(vanyxsdk_toInt(Value(numberWithHexString(vanyxsdk_toString(p.value("localId", Value())))))));
  auto manager = model ? VanyxSmartBleMeshSIGMesh::getSIGMeshManager(model->meshId()) : nullptr;
  if (!manager || !manager->implementsPublishDps()) {
    // Nothing could send it: say so rather than leave the caller waiting.
    vanyxsdk_dispatch_async_on_main_thread([failure = std::move(failure)] {
      if (failure) failure(meshGroupSystemError());
    });
    return;
  }
  // The schema comes from the first device of the mesh with the same pcc. If there is none, the
  // manager is given an empty list.
  VanyxSmartSchemaModelList schema;
  for (const auto& device : VanyxSmartMeshUtils::getMeshDeviceListByMeshId(model->meshId())) {
    if (device && device->pcc() == pcc) {
      schema = device->schemaArray();
      break;
    }
  }
  VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(Value{{"pid", model->productId()},
                                                                     {"subId", ""},
                                                                     {"device_group_id", model->groupId()},
                                                                     {"scene_id", ""},
                                                                     {"category", ""},
                                                                     {"category_code", ""},
                                                                     {"dps", dps}});
  manager->publishDpsWithDestinationAddress(address, pcc, schema, dps, true, [success = std::move(success)] {
    if (success) success();
  });
}

// Tries the LAN when the gateway is listed there, and otherwise goes directly to MQTT or the
// cloud. A failed LAN send is not reported at once but retried on that second way, so the caller's
// failure tells how the last attempt ended.
void VanyxSmartBleMeshGroup::updateDpsWithNodeId(const std::string& nodeId, const std::string& gwId, const Value& dps,
                                                 VanyxSuccessID success, VanyxFailureError failure) {
  auto model = meshGroupModel();
  const uint32_t address = model ? groupAddressOfModel(*model) : VanyxSDKUtil::vanyxsdk_getIntValueByHex(localId());
  const Value body{{"cid", nodeId}, {"ctype", 2}, {"dps", dps}, {"mbid", fmt::format("{:04x}", address)}};
  const Value lanGateways = VanyxSocketService::sharedInstance().gatewayList();
  if (!lanGateways.is_object() || !lanGateways.contains(gwId)) {
    updateDpsUseHttpWithNodeId(nodeId, gwId, dps, std::move(success), std::move(failure));
    return;
  }
  std::weak_ptr<VanyxSmartBleMeshGroup> weak = weak_from_this();
  // The success block is copied and not moved, because the failure block needs it as well for the
  // retry.
  VanyxSocketService::sharedInstance().tcpRequest(
      gwId, kVanyxLanTypeMeshGroupDps, body, success,
      [weak, nodeId, gwId, dps, success, failure](const VanyxError& e) {
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "mesh group LAN send to {} failed ({}), trying MQTT or the cloud", gwId,
                   e.message);
        // The retry needs the group object. When that is gone, the LAN error itself goes to the
        // caller, who is thus still answered.
        if (auto self = weak.lock()) {
          self->updateDpsUseHttpWithNodeId(nodeId, gwId, dps, success, failure);
        } else if (failure) {
          failure(e);
        }
      });
}

// Despite the name, MQTT comes first and the cloud is used just when the channel is not connected.
// An MQTT send that fails is passed to the caller without a try at the cloud.
void VanyxSmartBleMeshGroup::updateDpsUseHttpWithNodeId(const std::string& nodeId, const std::string& gwId,
                                                        const Value& dps, VanyxSuccessID success,
                                                        VanyxFailureError failure) {
  auto model = meshGroupModel();
  if (VanyxSmartMQTTChannel::sharedInstance().isConnected()) {
    const uint32_t address = model ? groupAddressOfModel(*model) : VanyxSDKUtil::vanyxsdk_getIntValueByHex(localId());
    const Value body{{"cid", nodeId}, {"ctype", 2}, {"dps", dps}, {"mbid", fmt::format("{:04x}", address)}};
    VanyxMessageHandleService::sharedInstance().publishMessage(
        body, gwId, kVanyxProtocolDpCommand,
        [success = std::move(success)] {
          if (success) success(Value());
        },
        std::move(failure));
    return;
  }
  // The cloud takes the DPs for the whole group: node and gateway are not part of the request.
  const std::string groupId = model ? model->groupId() : std::to_string(meshGroupId_);
  const std::string mesh = model && !model->meshId().empty() ? model->meshId() : meshId();
  groupService()->batchUpdateDeviceDpsToCloud(groupId, dps, mesh, std::move(success), std::move(failure));
}

// Brings the online members' cached DPs in line after a mesh send. Just keys a member already has
// are changed: {1: false, 2: 10} with {1: true, 3: 4} becomes {1: true, 2: 10}.
void VanyxSmartBleMeshGroup::updateGroupDps(const Value& dps) {
  auto model = meshGroupModel();
  if (!model || !dps.is_object()) return;
  for (const auto& member : model->deviceList()) {
    if (!member || !member->isOnline()) continue;
    Value updated = member->dps().is_object() ? member->dps() : Value::object();
    for (const auto& [key, value] : dps.items())
      if (updated.contains(key)) updated[key] = value;
    member->setDps(updated);
    // The announcement starts from all DPs given, not from the merged set, and drops those the
    // member's schema marks "wr". If nothing remains, the cache stays updated but no notification
    // is posted.
    Value announced = dps;
    for (const auto& entry : member->schemaArray())
      if (entry && entry->mode() == "wr") announced.erase(entry->dpId());
    if (announced.empty()) continue;
    VanyxSDKNotification::vanyxsdk_postNotificationName(
        kNotificationDeviceDpsUpdate, Value{{"gwId", member->devId()}, {"devId", member->devId()}, {"dps", announced}});
  }
}

}  // namespace vanyx
