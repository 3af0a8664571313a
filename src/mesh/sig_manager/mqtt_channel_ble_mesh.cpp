#include "mesh/sig_manager/mqtt_channel_ble_mesh.h"

#include <atomic>
#include <chrono>
#include <cmath>

#include "account/smart_user.h"
#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/random.h"
#include "foundation/safe_id.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/codec/publish_message_model.h"

namespace vanyx {
namespace {

constexpr int64_t kMeshPublishSequenceWrap = 0xFFFFFF;
constexpr int64_t kMeshProtocolDpCommand = 5;

// Publishes come from the main queue and from cloud completions: one atomic counter for all of them.
std::atomic<int64_t>& meshPublishSequence() {
  static std::atomic<int64_t> sequence{0};
  return sequence;
}

// The value the next publish carries; the counter moves on by one. A counter at 0 or at the wrap value
// first draws a random start below the wrap value.
int64_t meshNextPublishSequence() {
  auto& counter = meshPublishSequence();
  int64_t current = counter.load();
  while (true) {
    const int64_t carried = (current == 0 || current == kMeshPublishSequenceWrap)
                                ? static_cast<int64_t>(vanyxsdk_randomUInt32() % kMeshPublishSequenceWrap)
                                : current;
    if (counter.compare_exchange_weak(current, carried + 1)) return carried;
  }
}

VanyxError meshChannelError() {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, vanyxsdk_localizedStringOrEmptyForKey("system_error"));
}

void meshChannelFail(const VanyxFailureError& failure) {
  if (failure) failure(meshChannelError());
}

// The commanded DPs the record already holds take their new values; the others are not added.
void meshMirrorCommandedDps(const std::string& devId, const Value& dps) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto record = device ? device->deviceModel() : nullptr;
  if (!record || !dps.is_object()) return;
  Value merged = record->dps().is_object() ? record->dps() : Value::object();
  Value set = Value::object();
  for (const auto& [key, value] : dps.items()) {
    if (!merged.contains(key)) continue;
    merged[key] = value;
    set[key] = value;
  }
  record->setDps(merged);
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationDeviceDpsUpdate,
                                                      Value{{"gwId", devId}, {"devId", devId}, {"dps", set}});
}

}  // namespace

int64_t vanyxsdk_meshPublishSequenceForTesting() { return meshPublishSequence().load(); }
void vanyxsdk_resetMeshPublishSequenceForTesting() { meshPublishSequence().store(0); }

void subscribeAllMeshTopic(VanyxSmartMQTTChannel& channel) {
  if (!VanyxSmartUser::sharedInstance().isLogin()) return;
  for (const auto& mesh : VanyxCoreCacheService::sharedInstance().getAllMeshList()) {
    if (!mesh) continue;
    const std::string meshId = mesh->meshId();
    if (!vanyxsdk_isSafeId(meshId)) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "mesh topic not subscribed: unsafe mesh id");
      continue;
    }
    const Value devInfo{{"gwId", meshId}, {"localKey", mesh->localKey()}, {"pv", vanyxsdk_toDouble(Value(mesh->pv()))}};
    channel.subscribeToTopic("smart/mb/in/" + meshId, devInfo, nullptr, nullptr);
  }
}

void pusblishMeshDps(VanyxSmartMQTTChannel& channel, const Value& dps, const std::string& nodeId,
                     const std::string& meshId, const std::string& pcc, const std::string& pv, bool multi,
                     int64_t protocol, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (dps.is_null() || pv.empty() || !vanyxsdk_isSafeId(meshId)) {
    meshChannelFail(failure);
    return;
  }
  auto mesh = VanyxCoreCacheService::sharedInstance().getMeshModelWithMeshId(meshId);
  if (!mesh || mesh->localKey().empty()) {
    meshChannelFail(failure);
    return;
  }

  if (channel.isConnected()) {
    Value body;
    if (protocol == kMeshProtocolDpCommand) {
      body = nodeId.empty() ? Value{{"ctype", 1}, {"dps", dps}, {"pcc", pcc}}
                            : Value{{"cid", nodeId}, {"ctype", multi ? 2 : 0}, {"dps", dps}, {"pcc", pcc}};
    } else {
      body = dps;
    }
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, " pusblishMeshDps ------ {} ----- pv: {} -- ", body.dump(), pv);
    VanyxSmartPublishMessageModel message;
    message.setBody(std::move(body));
    message.setDevId("");
    message.setLocalKey(mesh->localKey());
    message.setTime(std::floor(vanyxsdk_serverTimeIntervalSince1970()));
    message.setProtocol(protocol);
    message.setPv(vanyxsdk_toDouble(Value(pv)));
    message.setPublishR(0);
    message.setPublishS(meshNextPublishSequence());
    channel.publishMessageWithMessageModel(message, "smart/mb/out/" + meshId, std::move(success), std::move(failure));
    return;
  }

  // No MQTT: only one node can be reached, through the cloud.
  std::string devId;
  if (!multi) {
    // The node id is the gateways' hex form; the records hold theirs in decimal.
    const auto node = vanyxVendorMeshNodeOfGatewayId(nodeId);
    for (const auto& device : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(mesh->homeId())) {
      if (node && device && vanyxVendorMeshRecordIsNode(*device, meshId, *node)) {
        devId = device->devId();
        break;
      }
    }
  }
  if (devId.empty()) {
    meshChannelFail(failure);
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "publish mesh device dps from http devId: {} dps : {}", devId, dps.dump());
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      kVanyxApiDeviceDpPublish, Value{{"gwId", meshId}, {"devId", devId}, {"dps", dps.dump()}, {"pcc", pcc}}, "1.0",
      [success = std::move(success), devId, dps](const Value&) {
        if (success) success();
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "use http to sync");
        mainQueue()->after(std::chrono::seconds(1), [devId, dps] { meshMirrorCommandedDps(devId, dps); });
      },
      std::move(failure));
}

}  // namespace vanyx
