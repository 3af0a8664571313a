/*
 * Sends commands over the concrete channels: LAN, MQTT, cloud HTTP, the kit objects and the relay.
 * A publish method that depends on a connection checks live state first, then either starts a send
 * that reports through callbacks or hands the command on along the chain. Once a send has started,
 * its failure goes back to the caller, except that LAN retries older devices through the cloud and
 * Matter passes the command to the next pipeline. MQTT can also park a command while a connection
 * opens and later restart it from the resume point. Channel functions come from the shared
 * vanyxDeviceChannels() table and may be unset.
 */
#include "device/pipelines.h"

#include <mutex>
#include <vector>

#include "cloud_api/smart_request.h"
#include "device/device_channels.h"
#include "device_model/device_errors.h"
#include "device/device_event_util.h"
#include "device/device_service.h"
#include "device/dp_validation.h"
#include "device/smart_device.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/notification_center.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "sdk/session_end.h"

namespace vanyx {
namespace {
constexpr int64_t kGatewayOfflineCode = 1505;

// Null when the pipeline has no device or the device has no model, so callers test the result
// before they read from it.
std::shared_ptr<VanyxSmartDeviceModel> modelOf(const VanyxSmartPipeline& p) {
  auto device = p.device();
  return device ? device->deviceModel() : nullptr;
}

// A pipeline without a device gives an empty id, not a failure.
std::string devIdOf(const VanyxSmartPipeline& p) {
  auto device = p.device();
  return device ? device->devId() : std::string();
}

// One cloud HTTP publish for pipelines 2 and 100.
void httpPublish(const std::shared_ptr<VanyxSmartPipeline>& self, std::string_view api, const Value& post,
                 VanyxSuccessHandler success, VanyxFailureError failure, bool markSuccess) {
  auto model = modelOf(*self);
  // Read now and captured, so that a failure event reports the value from the time of sending; a
  // missing model counts as 0.
  const double pv = model ? model->pv() : 0;
  // The cloud API takes the DPs as JSON text; the analytics record keeps the dictionary.
  Value dps = post.value("dps", Value());
  // Cloud and property-set posts carry the DPs as text and are parsed back here, while the NB-IoT
  // post carries the value as given. Text that does not parse is recorded as text, and an action
  // call, which has no "dps", is recorded with null.
  if (dps.is_string()) dps = vanyxsdk_objectFromJSONString(dps.get<std::string>()).value_or(dps);
  const Value extend{{"dps", dps},
                     {"deviceID", devIdOf(*self)},
                     {"productID", model ? model->productId() : std::string()}};
  auto request = std::make_shared<VanyxSmartRequest>();
  // Both closures own the pipeline, so it exists for as long as they are held. The analytics event
  // is raised before the caller's callback runs.
  request->requestWithApiName(
      api, post, "1.0",
      [self, request, success, markSuccess](const Value&) {
        if (markSuccess) self->setSuccess(true);
        VanyxSmartDeviceEventUtil::successEventWithPipelineType(kVanyxEventPipelineHttp);
        if (success) success();
      },
      [self, request, failure, pv, extend](const VanyxError& error) {
        // The analytics event and the caller receive the same wrapped error, with option code 101.
        const VanyxError wrapped = self->pipelineError(error, kVanyxPipelineOptHttpFailed);
        VanyxSmartDeviceEventUtil::failedEventWithPipelineType(kVanyxEventPipelineHttp, pv, wrapped, extend);
        if (failure) failure(wrapped);
      });
}

std::shared_ptr<VanyxSmartDevice> kitOf(const VanyxSmartPipeline& p) {
  auto device = p.device();
  return device ? device->batchedDevice() : nullptr;
}

// The id whose LAN session carries the device's commands: its gateway's for a sub-device.
std::string lanTargetOf(const VanyxSmartPipeline& p) {
  auto model = modelOf(p);
  // A sub-device "s1" under gateway "g1" gives "g1"; a device without a parent, or without a
  // model, gives its own id.
  if (model && !model->parentId().empty()) return model->parentId();
  return devIdOf(p);
}

// Sends through the device's kit object with mode 2; none when the device has no kit object.
bool kitPublish(const std::shared_ptr<VanyxSmartPipeline>& self, const Value& dps, VanyxSuccessHandler success,
                VanyxFailureError failure) {
  auto device = self->device();
  auto kit = device ? device->batchedDevice() : nullptr;
  // False means that nothing was sent and neither callback will run, so the caller still has to
  // hand the command over. True only means that a send was started; its outcome arrives in the
  // callbacks.
  if (!kit) return false;
  kit->publishDps(
      dps, VanyxDevicePublishModeAuto,
      [self, success] {
        self->setSuccess(true);
        if (success) success();
      },
      [self, failure](const VanyxError& error) {
        // Code 0 leaves the option code of the kit's error as it was. The failure is reported and
        // not handed on, so no later pipeline repeats the command.
        if (failure) failure(self->pipelineError(error, 0));
      });
  return true;
}

}  // namespace

std::shared_ptr<VanyxSmartPipeline> vanyxMakePipeline(uint64_t type) {
  std::shared_ptr<VanyxSmartPipeline> p;
  switch (type) {
    case VanyxCommunicationTypeLAN: p = std::make_shared<VanyxSmartSocketPipeline>(); break;
    case VanyxCommunicationTypeMQTT: p = std::make_shared<VanyxSmartMQTTPipeline>(); break;
    case VanyxCommunicationTypeHTTP: p = std::make_shared<VanyxSmartHTTPPipeline>(); break;
    case VanyxCommunicationTypeBLE: p = std::make_shared<VanyxSmartBLEPipeline>(); break;
    case VanyxCommunicationTypeSIGMesh: p = std::make_shared<VanyxSmartSIGMeshPipeline>(); break;
    case VanyxCommunicationTypeBLEMesh: p = std::make_shared<VanyxSmartBLEMeshPipeline>(); break;
    case VanyxCommunicationTypeBLEBeacon: p = std::make_shared<VanyxSmartBLEBeaconPipeline>(); break;
    case VanyxCommunicationTypeMatterDpEngine: p = std::make_shared<VanyxSmartMatterDpEnginePipeline>(); break;
    case VanyxCommunicationTypeQelCloud: p = std::make_shared<VanyxSmartQelCloudPipeline>(); break;
    case VanyxCommunicationTypeCloud: p = std::make_shared<VanyxSmartCloudPipeline>(); break;
    // Returns before the setter below, which would dereference a null pointer.
    default: return nullptr;
  }
  // pipelineError() reports this number; a pipeline left at the default 0 would be named as LAN.
  p->setCommunicationType(type);
  return p;
}

// --- 0 LAN --------------------------------------------------------------------------------------------

bool VanyxSmartSocketPipeline::reachesDevice() {
  // For a sub-device the gateway's TCP session decides. The channel function is tested as well,
  // because publishDps calls it without a check of its own.
  return vanyxDeviceChannels().lanPublishDps && device_channels::hasTcp(lanTargetOf(*this));
}

void VanyxSmartSocketPipeline::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  auto model = modelOf(*this);
  const std::string devId = devIdOf(*this);
  // Comes before the reachability test, since the gateway's session can be up although the
  // sub-device is gone. The command ends here, without trying the next pipelines.
  if (model && !model->parentId().empty() && !VanyxSmartDevice::deviceWithDeviceId(devId)) {
    // The sub-device left the cache meanwhile: nothing can address it.
    if (failure) failure(pipelineError(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"), 0));
    return;
  }
  if (!reachesDevice()) {
    handOver(dps, std::move(success), std::move(failure));
    return;
  }
  const std::string targetId = lanTargetOf(*this);
  auto& send = vanyxDeviceChannels().lanPublishDps;
  // Recorded before the send, so the event stands for an attempt and not for a delivery.
  VanyxSmartDeviceEventUtil::vanyxsdkControlEventWithAttribute(
      Value{{"pid", model ? model->productId() : std::string()},
            {"subId", devId},
            {"device_group_id", ""},
            {"scene_id", ""},
            {"category", model ? model->category() : std::string()},
            {"category_code", model ? model->categoryCode() : std::string()},
            {"dps", dps}});
  // The channel's callbacks hold the pipeline weakly and so do not prolong its life; a late
  // success still reaches the caller, but then sets no flag.
  std::weak_ptr<VanyxSmartPipeline> weak = weak_from_this();
  const double pv = model ? model->pv() : 0;
  auto device = this->device();
  send(
      targetId, devId, dps,
      [weak, success] {
        if (auto self = weak.lock()) self->setSuccess(true);
        if (success) success();
      },
      [weak, device, targetId, dps, pv, success, failure](const VanyxError& error) {
        auto self = weak.lock();
        if (!self) return;
        // With pv 2.1 a failed LAN send is retried through the cloud; with 2.2 the LAN error is
        // reported at once. This retry goes directly to the device object and not through the
        // chain, and its failure carries option code 111.
        if (pv < 2.2 && device) {
          // Older devices may not answer on the LAN: try the cloud.
          device->updateDeviceDpsToCloud(
              targetId, dps,
              [weak, success] {
                if (auto s = weak.lock()) s->setSuccess(true);
                if (success) success();
              },
              [weak, failure](const VanyxError& cloudError) {
                auto s = weak.lock();
                if (failure) failure(s ? s->pipelineError(cloudError, kVanyxPipelineOptLanAndCloudFailed) : cloudError);
              });
          return;
        }
        if (failure) failure(self->pipelineError(error, 0));
      });
}

// --- 1 MQTT -------------------------------------------------------------------------------------------

// One wait of a command for the connection a sign-in is opening, or for a closed road of its chain to open.
struct VanyxSmartMQTTPipeline::OpeningWait {
  // A strong reference: it keeps this pipeline, and through nextPipeline_ those after it, alive
  // while the command waits.
  std::shared_ptr<VanyxSmartMQTTPipeline> pipeline;
  Value dps;
  VanyxSuccessHandler success;
  VanyxFailureError failure;
  // The chain's other pipelines that did not reach the device when the wait began.
  std::vector<std::shared_ptr<VanyxSmartPipeline>> closedRoads;
  std::atomic<bool> began{false};  // the connection's opening had not ended when the wait was set up
  // Whoever turns this to true first ends the wait; later callers return, so the command continues
  // only once.
  std::atomic<bool> over{false};
  std::mutex mutex;
  ObserverToken roadOpened;  // guarded by mutex
};

// True when the cloud sees the device and, if its plan names another device as communication node,
// sees that node too. It says nothing about this client's own connection.
bool VanyxSmartMQTTPipeline::cloudReachable() {
  auto model = modelOf(*this);
  if (!model || !model->isCloudOnline()) return false;
  const std::string devId = devIdOf(*this);
  auto plan = model->communication();
  const std::string node = plan ? plan->communicationNode() : std::string();
  // No node, or the device as its own node, means that its own online state is enough.
  if (node.empty() || node == devId) return true;
  auto nodeDevice = VanyxSmartDevice::deviceWithDeviceId(node);
  auto nodeModel = nodeDevice ? nodeDevice->deviceModel() : nullptr;
  // A node that is missing from the cache or has no model counts as offline.
  return nodeModel && nodeModel->isCloudOnline();
}

// publishDps tests the two halves separately, because a device the cloud can reach may be worth
// waiting for while the client's connection is still opening.
bool VanyxSmartMQTTPipeline::reachesDevice() { return cloudReachable() && device_channels::hasNetwork(); }

void VanyxSmartMQTTPipeline::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  const std::string devId = devIdOf(*this);
  const bool reachable = cloudReachable();
  if (reachable && !device_channels::hasNetwork() && !outwaitedOpening_) {
    // Right after a sign-in the flag has not yet heard of the connection being opened.
    if (!waited_.exchange(true)) {
      waitForARoad(dps, std::move(success), std::move(failure));
      return;
    }
    handOverWithoutConnection(dps, std::move(success), std::move(failure));
    return;
  }
  if (!reachable) {
    handOver(dps, std::move(success), std::move(failure));
    return;
  }
  // Reached with a connection, or without one after the opening exceeded its bound. The closures
  // own the pipeline and the service until the answer is in.
  auto self = shared_from_this();
  auto service = std::make_shared<VanyxDeviceService>();
  service->updateDeviceDpsToCloudWithDevId(
      devId, dps,
      [self, service, success] {
        self->setSuccess(true);
        if (success) success();
      },
      [self, service, devId, failure](const VanyxError& error) {
        // The cloud reports the device as offline, so the local online state is corrected where a
        // handler is set. The caller still gets the error.
        if (error.code == kGatewayOfflineCode) {
          if (auto& markOffline = vanyxDeviceChannels().markCloudOffline) markOffline(devId);
        }
        if (failure) failure(self->pipelineError(error, 0));
      });
}

// Parks the command until the connection's opening ends, its time bound passes or a closed road
// opens, whichever is first. endWait() may run inside this method, before it returns.
void VanyxSmartMQTTPipeline::waitForARoad(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  auto wait = std::make_shared<OpeningWait>();
  wait->pipeline = std::static_pointer_cast<VanyxSmartMQTTPipeline>(shared_from_this());
  wait->dps = dps;
  wait->success = std::move(success);
  wait->failure = std::move(failure);
  // Starts at the resume point, so pipelines up to and including one that already sent the command
  // are left out.
  for (auto p = resumePoint(); p; p = p->nextPipeline()) {
    if (p.get() == this) continue;
    // Pipelines after this one get the device at their hand-over; they are asked before it.
    if (!p->device()) p->setDevice(device());
    // Only closed roads are recorded: one that is open already announces no change that could end
    // the wait.
    if (!p->reachesDevice()) wait->closedRoads.push_back(p);
  }
  // The callback owns the wait and so keeps it alive. If it runs before this call returns, `began`
  // is still false, which tells endWait() that there was no opening to wait for.
  device_channels::afterMqttConnectionOpening(kVanyxMqttOpeningWait,
                                              [wait](bool boundPassed) { endWait(wait, boundPassed); });
  wait->began = true;
  // With no closed road, only the end of the opening or the bound can end the wait, and no
  // observer is needed.
  if (wait->over || wait->closedRoads.empty()) return;
  // A road opening is announced as the device's (or its gateway's) online update, on the main queue.
  std::weak_ptr<OpeningWait> weak = wait;
  // The observer holds the wait weakly, since the wait owns the observer's token and a strong
  // pointer would tie the two together.
  ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationDeviceOnlineUpdate), [weak](const Notification&) {
        // The notification is not specific to this device, so the roads themselves are asked
        // whether one has opened.
        auto held = weak.lock();
        if (held && !held->over && aClosedRoadOpened(*held)) endWait(held, false);
      });
  {
    // endWait() may take the token from another thread at the same time, hence the lock.
    std::lock_guard lock(wait->mutex);
    wait->roadOpened = std::move(token);
  }
  // A road that opened while the wait was being set up.
  if (aClosedRoadOpened(*wait)) endWait(wait, false);
}

bool VanyxSmartMQTTPipeline::aClosedRoadOpened(const OpeningWait& wait) {
  for (const auto& road : wait.closedRoads) {
    // Asks live state again; one reachable road is enough to restart the command.
    if (road->reachesDevice()) return true;
  }
  return false;
}

void VanyxSmartMQTTPipeline::endWait(const std::shared_ptr<OpeningWait>& wait, bool boundPassed) {
  // The opening's callback, the observer and the set-up code can all arrive here; the exchange
  // lets exactly one through.
  if (wait->over.exchange(true)) return;
  ObserverToken observer;
  {
    std::lock_guard lock(wait->mutex);
    // The token is moved out under the lock and released after it, so that removing the observer
    // does not run with the mutex held.
    observer = std::move(wait->roadOpened);
  }
  observer.reset();
  auto self = wait->pipeline;
  // A sign-out ends the wait: nothing is sent for the signed-out user.
  auto device = self->device();
  // Tested before either way of continuing, so that a command parked before the sign-out is not
  // delivered after it.
  if (device && device->sessionEnded()) {
    if (wait->failure) wait->failure(vanyxsdk_signedOutError());
    return;
  }
  if (!wait->began) {
    // No connection was being opened (or its opening ended at this moment): the roads before this one
    // were asked just now.
    self->handOverWithoutConnection(wait->dps, wait->success, wait->failure);
    return;
  }
  // A connection that neither came up nor failed within the bound is not waited for further: the cloud's
  // HTTP road carries the command, as it does once the opening has failed.
  if (boundPassed) self->outwaitedOpening_ = true;
  // The callbacks this pipeline holds are those its predecessors handed over; a second pass through their
  // hand-overs leaves the outcome as one pass does. A pipeline that already sent the command is not asked
  // again.
  self->resumePoint()->publishDps(wait->dps, wait->success, wait->failure);
}

void VanyxSmartMQTTPipeline::handOverWithoutConnection(const Value& dps, VanyxSuccessHandler success,
                                                       VanyxFailureError failure) {
  // The wrapper from handOver() runs first and turns 997 into 100, then this closure sees the
  // result. It is passed even when the caller gave no failure callback, hence the test inside.
  handOver(dps, std::move(success), [failure](const VanyxError& error) {
    if (!failure) return;
    // Only an exhausted chain gets the added text. An HTTP failure further down, code 101, passes
    // unchanged, because there another road was tried.
    if (vanyxErrorOptCode(error) != kVanyxPipelineOptHandedOver) return failure(error);
    VanyxError named = error;
    named.message += " (no MQTT connection to the cloud, and no other road of the device's plan reached it)";
    failure(named);
  });
}

void VanyxSmartMQTTPipeline::publishVanyxMessageWithType(uint64_t type, const Value& payload,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  auto model = modelOf(*this);
  // Messages do not wait for an opening connection: an offline device or a missing network hands
  // them over at once, whatever their type.
  if (!(model && model->isOnline() && device_channels::hasNetwork())) {
    handOverVanyxMessage(type, payload, std::move(success), std::move(failure));
    return;
  }
  const std::string devId = devIdOf(*this);
  std::string topic;
  // For device "d1", type 0 publishes to "zvlink/d1/vanyx/property/set" and type 1 to
  // "zvlink/d1/vanyx/action/execute".
  if (type == 0) {
    topic = "zvlink/" + devId + "/vanyx/property/set";
  } else if (type == 1) {
    topic = "zvlink/" + devId + "/vanyx/action/execute";
  } else {
    VANYX_LOGI(kVanyxSmartKitLogModule, "vanyx msg not support this type: {}", type);
    // Every call completes once: an unsupported type is refused.
    if (failure) failure(vanyxGeneralLocalizedError(1501, "system_error"));
    return;
  }
  auto& publish = vanyxDeviceChannels().publishVanyxMessage;
  // An unset channel function is reported as a missing service and not handed over; calling it
  // empty would throw.
  if (!publish) {
    if (failure) failure(device_channels::missingService("device message service unavailable"));
    return;
  }
  publish(payload, devId, topic, std::move(success), std::move(failure));
}

// --- 2 NB-IoT HTTP and 100 cloud HTTP -----------------------------------------------------------------

void VanyxSmartHTTPPipeline::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  // Sends without asking for reachability and does not hand over, so a pipeline placed after this
  // one gets no DP command.
  httpPublish(shared_from_this(), "vanyx.m.nb.device.dp.publish", Value{{"dps", dps}, {"devId", devIdOf(*this)}},
              std::move(success), std::move(failure), true);
}

void VanyxSmartHTTPPipeline::publishVanyxMessageWithType(uint64_t type, const Value& payload,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  const std::string devId = devIdOf(*this);
  Value post{{"devId", devId}};
  std::string_view api;
  if (type == 1) {
    // A payload that is not an object still gives a complete request, with a null action code and
    // empty input parameters.
    post["actionCode"] = payload.is_object() ? payload.value("actionCode", Value()) : Value();
    const Value input = payload.is_object() ? payload.value("inputParams", Value::object()) : Value::object();
    // The parameters travel as JSON text inside the post; if they cannot be serialised, an empty
    // object is sent.
    post["inputParams"] = vanyxsdk_JSONString(input).value_or("{}");
    api = "vanyx.m.device.action.async.publish";
  } else if (type == 0) {
    // The device's own id is sent as the gateway id too, and the whole payload becomes the DPs.
    post["gwId"] = devId;
    post["dps"] = vanyxsdk_JSONString(payload).value_or("{}");
    api = "vanyx.m.device.dp.publish";
  } else {
    VANYX_LOGI(kVanyxSmartKitLogModule, "not support vanyx msg type: {}", type);
    // Refused here without a request, so the caller still gets an answer.
    if (failure) failure(vanyxGeneralLocalizedError(1501, "system_error"));
    return;
  }
  httpPublish(shared_from_this(), api, post, std::move(success), std::move(failure), false);
}

void VanyxSmartCloudPipeline::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  // Like the NB-IoT pipeline this sends unconditionally, but the DPs go out as text: a DP 1 set to
  // true becomes the string {"1":true}.
  httpPublish(shared_from_this(), "vanyx.m.device.dp.publish",
              Value{{"dps", vanyxsdk_JSONString(dps).value_or("{}")}, {"devId", devIdOf(*this)}}, std::move(success),
              std::move(failure), true);
}

// --- 3-6 kit channels ---------------------------------------------------------------------------------

bool VanyxSmartBLEPipeline::reachesDevice() {
  auto model = modelOf(*this);
  // Both are needed: the online status shows that the device is connected, and the kit object does
  // the sending.
  return model && device_channels::bleOnlineStatus(*model) && kitOf(*this);
}

void VanyxSmartBLEPipeline::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  // The callbacks are copied and not moved, because the hand-over below needs them when
  // kitPublish() returns false.
  if (reachesDevice() && kitPublish(shared_from_this(), dps, success, failure)) return;
  handOver(dps, std::move(success), std::move(failure));
}

bool VanyxSmartSIGMeshPipeline::reachesDevice() {
  auto model = modelOf(*this);
  // Uses the mesh online state where BLE uses its own status; the rest of the decision is the
  // same.
  return model && model->isMeshBleOnline() && kitOf(*this);
}

void VanyxSmartSIGMeshPipeline::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (reachesDevice() && kitPublish(shared_from_this(), dps, success, failure)) return;
  handOver(dps, std::move(success), std::move(failure));
}

// The kit object alone decides here; no online state is consulted.
bool VanyxSmartBLEMeshPipeline::reachesDevice() { return kitOf(*this) != nullptr; }

void VanyxSmartBLEMeshPipeline::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (kitPublish(shared_from_this(), dps, success, failure)) return;
  handOver(dps, std::move(success), std::move(failure));
}

bool VanyxSmartBLEBeaconPipeline::reachesDevice() {
  // The last pipeline of a chain tries even a beacon that is not online, since no other road is
  // left. With a successor, an offline beacon is handed on instead. Either way a kit object is
  // required.
  return (device_channels::beaconIsOnline(devIdOf(*this)) || !nextPipeline()) && kitOf(*this);
}

void VanyxSmartBLEBeaconPipeline::publishDps(const Value& dps, VanyxSuccessHandler success,
                                             VanyxFailureError failure) {
  if (reachesDevice()) {
    batchedDevicePublishDps(dps, std::move(success), std::move(failure));
    return;
  }
  handOver(dps, std::move(success), std::move(failure));
}

void VanyxSmartBLEBeaconPipeline::batchedDevicePublishDps(const Value& dps, VanyxSuccessHandler success,
                                                          VanyxFailureError failure) {
  // Looks the kit object up again, so one that vanished after the reachability check leads to a
  // hand-over and not to a lost command.
  if (kitPublish(shared_from_this(), dps, success, failure)) return;
  handOver(dps, std::move(success), std::move(failure));
}

// --- 8 Matter -----------------------------------------------------------------------------------------

bool VanyxSmartMatterDpEnginePipeline::reachesDevice() { return kitOf(*this) != nullptr; }

void VanyxSmartMatterDpEnginePipeline::publishDps(const Value& dps, VanyxSuccessHandler success,
                                                  VanyxFailureError failure) {
  auto kit = kitOf(*this);
  if (!kit) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "no matter device:{}", devIdOf(*this));
    handOver(dps, std::move(success), std::move(failure));
    return;
  }
  // Weak, so that the kit's stored callbacks do not keep the pipeline alive.
  std::weak_ptr<VanyxSmartPipeline> weak = weak_from_this();
  kit->publishDps(
      dps, VanyxDevicePublishModeAuto,
      [weak, success] {
        if (auto self = weak.lock()) self->setSuccess(true);
        if (success) success();
      },
      [weak, dps, success, failure](const VanyxError&) {
        // The kit's error is dropped: the next pipeline gets the command.
        auto self = std::static_pointer_cast<VanyxSmartMatterDpEnginePipeline>(weak.lock());
        // Marks the command as sent. If MQTT follows and has to wait, it resumes at itself and
        // does not come back to Matter, which could deliver the command twice.
        if (self) self->handOverAfterSending(dps, success, failure);
      });
}

// --- 12 relay -----------------------------------------------------------------------------------------

bool VanyxSmartQelCloudPipeline::reachesDevice() {
  // The relay function must be set and the device online over the relay cloud; publishDps relies
  // on the first part when it calls the function.
  return vanyxDeviceChannels().qelPublish && device_channels::hasQelCloudOnline(devIdOf(*this));
}

void VanyxSmartQelCloudPipeline::publishDps(const Value& dps, VanyxSuccessHandler success,
                                            VanyxFailureError failure) {
  const std::string devId = devIdOf(*this);
  auto& publish = vanyxDeviceChannels().qelPublish;
  if (!reachesDevice()) {
    // Calls the base directly and not handOver(), so a 997 passes through unwrapped and the error
    // names an earlier pipeline that wraps, if there is one.
    VanyxSmartPipeline::publishDps(dps, std::move(success), std::move(failure));
    return;
  }
  auto model = modelOf(*this);
  std::optional<VanyxError> ignored;
  // The DPs go through the device's schema first, or through an empty schema list when there is no
  // model. The filter's error is not looked at; its returned value is what gets sent.
  Value filtered = vanyxFilterDps(dps, devId, model ? model->schemaArray() : VanyxSmartSchemaModelList{}, false, ignored);
  publish(devId, filtered, true, std::move(success), std::move(failure));
}

bool VanyxSmartQelLocalPipeline::reachesDevice() {
  return vanyxDeviceChannels().qelPublish && device_channels::hasQelLocalOnline(devIdOf(*this));
}

// The local counterpart of the relay cloud: it shares the publish function but passes false where
// the cloud passes true, and sends the DPs as given, without the schema filter.
void VanyxSmartQelLocalPipeline::publishDps(const Value& dps, VanyxSuccessHandler success,
                                            VanyxFailureError failure) {
  const std::string devId = devIdOf(*this);
  auto& publish = vanyxDeviceChannels().qelPublish;
  if (!reachesDevice()) {
    // As in the relay cloud pipeline, the base hand-over adds no wrapper of its own.
    VanyxSmartPipeline::publishDps(dps, std::move(success), std::move(failure));
    return;
  }
  publish(devId, dps, false, std::move(success), std::move(failure));
}

}  // namespace vanyx
