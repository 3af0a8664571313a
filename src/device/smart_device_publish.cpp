// DP publish of VanyxSmartDevice: validation, the capability-model road, the fixed channels of modes 0
// and 1, the pipeline chain of mode 2, the road by device type for records without a channel plan, DP codes,
// custom messages, cached DPs and the infrared command with manual report.
#include <algorithm>

#include "cloud_api/smart_request.h"
#include "device/device_channels.h"
#include "device_model/device_errors.h"
#include "device/device_event_util.h"
#include "device/device_service.h"
#include "device/dp_validation.h"
#include "device/pipeline.h"
#include "device/smart_device.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/host_completion.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/once.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {
constexpr uint64_t kMaxCacheValidity = 172800;

bool usableType(uint64_t type) { return type < 7 || type == 8 || type == 12 || type == 100; }

std::vector<uint64_t> planTypes(const VanyxSmartDeviceModel& model) {
  std::vector<uint64_t> types;
  if (auto plan = model.communication()) {
    for (const auto& mode : plan->communicationModes()) {
      if (mode) types.push_back(mode->type());
    }
  }
  return types;
}

Value typesList(const std::vector<uint64_t>& types) {
  Value list = Value::array();
  for (auto t : types) list.push_back(t);
  return list;
}

std::string typesText(const std::vector<uint64_t>& types) { return typesList(types).dump(); }

// The analytics record of a DP command that validation refused before any channel.
void recordValidationFailure(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dps,
                             const VanyxError& error) {
  VanyxSmartDeviceEventUtil::failedEventWithPipelineType(
      kVanyxEventPipelineValidation, model ? model->pv() : 0, error,
      Value{{"dps", dps}, {"pid", model ? model->productId() : std::string()}});
}

// The pipeline that carried a successful publish: the first marked one (its analytics number when it has a
// negative one, else its type); 0 when none is marked.
int64_t carryingPipeline(const std::shared_ptr<VanyxSmartPipeline>& head) {
  for (auto p = head; p; p = p->nextPipeline()) {
    if (p->success()) {
      return p->eventAppPipeline() < 0 ? p->eventAppPipeline() : static_cast<int64_t>(p->communicationType());
    }
  }
  return 0;
}

}  // namespace

std::optional<VanyxError> VanyxSmartDevice::verifyDps(Value& dps) const {
  VANYX_LOGI(kVanyxSmartKitLogModule, "devId:{}, publish dps:{}", devId_, dps.dump());
  auto model = deviceModel();
  std::optional<VanyxError> error;
  Value filtered = vanyxFilterDps(dps, devId_, model ? model->schemaArray() : VanyxSmartSchemaModelList{}, true, error);
  if (error) {
    // Name what the device's schema refused, so the caller sees which DP made the 3005.
    std::string refused;
    if (dps.is_object()) {
      for (const auto& [dpId, value] : dps.items()) {
        if (!filtered.is_object() || !filtered.contains(dpId)) refused += (refused.empty() ? "" : ", ") + dpId;
      }
    }
    error->message += refused.empty() ? std::string(" (no DP to publish)")
                                      : " (DP " + refused + " of device " + devId_ + " refused by its schema)";
  }
  dps = std::move(filtered);
  return error;
}

void VanyxSmartDevice::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  publishDps(dps, VanyxDevicePublishModeAuto, std::move(success), std::move(failure));
}

void VanyxSmartDevice::publishDps(const Value& dps, uint64_t mode, VanyxSuccessHandler success,
                                  VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  vanyxsdk_answerHostOnMain(success, failure);
  auto model = deviceModel();
  if (!model) {
    // The device left the cache (or never was in it): no road can be chosen, and without its schema every DP
    // would read as refused. The code stays the one callers know; the message says what was wrong.
    VanyxError error = vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error");
    error.message = "no device " + devId_ + " in the device cache (unknown or removed)";
    if (failure) failure(error);
    return;
  }
  Value valid = dps;
  if (auto error = verifyDps(valid)) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "publish dps filter error, devId: {} dps: {}", devId_, dps.dump());
    recordValidationFailure(model, dps, *error);
    VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(model, dps, -1, *error, Value());
    if (failure) failure(*error);
    return;
  }
  if (model->isSupportVanyxModelDevice()) {
    // A capability-model device gets a property-set message with the DPs as payload, whatever the mode; its
    // capability model is fetched first when the cache has none.
    if (model->vanyxModel()) {
      publishVanyxMessageWithType(0, valid, std::move(success), std::move(failure));
      return;
    }
    std::weak_ptr<VanyxSmartDevice> weak = weak_from_this();
    getVanyxModelWithSuccess(
        [weak, valid, success, failure](const auto&) {
          auto self = weak.lock();
          if (!self) {
            if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
            return;
          }
          self->publishVanyxMessageWithType(0, valid, success, failure);
        },
        failure);  // a copy: the success block holds the same failure block
    return;
  }
  if (model->communication()) {
    if (mode == VanyxDevicePublishModeLocal) {
      updateDeviceDpsToLanWithGwId(devId_, devId_, valid, std::move(success), std::move(failure));
    } else if (mode == VanyxDevicePublishModeInternet) {
      updateDeviceDpsToCloud(devId_, valid, std::move(success), std::move(failure));
    } else {
      publishFilterDps(valid, planTypes(*model), std::move(success), std::move(failure));
    }
    return;
  }
  publishByDeviceType(model, valid, mode, std::move(success), std::move(failure));
}

void VanyxSmartDevice::publishThroughKit(const Value& dps, uint64_t mode, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  auto kit = batchedDevice();
  if (!kit) {
    // No registered kit serves this device: say so instead of leaving the caller waiting.
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorUnsupported, "system_error"));
    return;
  }
  // A kit is outside code: whatever it calls back, the caller hears once.
  OnceCompletion<> once(std::move(success), std::move(failure));
  kit->publishDps(dps, mode, once.successBlock(), once.failureBlock());
}

void VanyxSmartDevice::publishByDeviceType(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dps,
                                           uint64_t mode, VanyxSuccessHandler success, VanyxFailureError failure) {
  const uint64_t type = model->deviceType();
  if (type == 1 && device_channels::bleOnlineStatus(*model)) {
    const bool wifiCapable = model->capabilityIsSupport(0) || model->capabilityIsSupport(1);
    if (!wifiCapable || !device_channels::bleCloudOnlineStatus(*model)) {
      publishThroughKit(dps, mode, std::move(success), std::move(failure));
      return;
    }
  }
  if (type == 13 && device_channels::beaconIsOnline(devId_)) {
    publishThroughKit(dps, VanyxDevicePublishModeAuto, std::move(success), std::move(failure));
    return;
  }
  if (type == 6) {
    publishThroughKit(dps, mode, std::move(success), std::move(failure));
    return;
  }
  if (type == 12) {
    auto gateway = VanyxSmartDevice::deviceWithDeviceId(model->parentId());
    auto gatewayModel = gateway ? gateway->deviceModel() : nullptr;
    if ((!gatewayModel || !gatewayModel->isOnline()) && model->isMeshBleOnline()) {
      publishThroughKit(dps, mode, std::move(success), std::move(failure));
      return;
    }
  }
  if (type == 3) {
    auto request = std::make_shared<VanyxSmartRequest>();
    const Value extend{{"dps", dps}, {"deviceID", devId_}, {"productID", model->productId()}};
    const double pv = model->pv();
    request->requestWithApiName(
        "vanyx.m.nb.device.dp.publish", Value{{"dps", dps}, {"devId", devId_}}, "1.0",
        [request, success](const Value&) {
          if (success) success();
          VanyxSmartDeviceEventUtil::successEventWithPipelineType(kVanyxEventPipelineHttp);
        },
        [request, failure, extend, pv](const VanyxError& error) {
          VanyxSmartDeviceEventUtil::failedEventWithPipelineType(kVanyxEventPipelineHttp, pv, error, extend);
          if (failure) failure(error);
        });
    return;
  }
  if (mode == VanyxDevicePublishModeLocal) {
    updateDeviceDpsToLanWithGwId(devId_, devId_, dps, std::move(success), std::move(failure));
    return;
  }
  if (mode == VanyxDevicePublishModeInternet) {
    updateDeviceDpsToCloud(devId_, dps, std::move(success), std::move(failure));
    return;
  }
  std::string target = devId_;
  if (!model->parentId().empty()) {
    if (!VanyxSmartDevice::deviceWithDeviceId(devId_)) {
      // The sub-device left the cache meanwhile: nothing was sent, so this is no success.
      if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
      return;
    }
    target = model->parentId();
  }
  if (device_channels::hasTcp(target)) {
    updateDeviceDpsToLanWithGwId(target, devId_, dps, std::move(success), std::move(failure));
  } else {
    updateDeviceDpsToCloud(devId_, dps, std::move(success), std::move(failure));
  }
}

void VanyxSmartDevice::publishDps(const Value& dps, const Value& communicationTypes, VanyxSuccessHandler success,
                                  VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  vanyxsdk_answerHostOnMain(success, failure);
  if (!communicationTypes.is_array() || communicationTypes.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "publish dps communicationTypes error");
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorCommunicationIllegal, "communication_types_illegal"));
    return;
  }
  Value valid = dps;
  if (auto error = verifyDps(valid)) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "publish dps filter error, devId: {} dps: {}", devId_, dps.dump());
    recordValidationFailure(deviceModel(), dps, *error);
    if (failure) failure(*error);
    return;
  }
  auto model = deviceModel();
  const auto plan = model ? planTypes(*model) : std::vector<uint64_t>{};
  std::vector<uint64_t> kept;
  for (const auto& t : communicationTypes) {
    if (!t.is_number()) continue;
    const uint64_t type = vanyxsdk_toUInt(t);
    if (type == VanyxCommunicationTypeQelCloud || std::find(plan.begin(), plan.end(), type) != plan.end()) {
      kept.push_back(type);
    }
  }
  publishFilterDps(valid, kept, std::move(success), std::move(failure));
}

void VanyxSmartDevice::publishFilterDps(const Value& dps, const std::vector<uint64_t>& types,
                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  std::vector<uint64_t> usable;
  for (auto t : types) {
    if (usableType(t)) {
      usable.push_back(t);
    } else {
      VANYX_LOGE(kVanyxSmartKitLogModule, "not support communication type: {}", t);
    }
  }
  if (usable.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "communication type invalid: {}, please see enum VanyxCommunicationType", typesText(types));
    vanyxsdk_dispatch_async_on_main_thread([self = shared_from_this(), dps, failure] {
      auto error = vanyxDeviceCoreError(VanyxDeviceCoreErrorCommunicationIllegal, "communication_types_illegal", 103);
      VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(self->deviceModel(), dps, -1, error, Value::array());
      if (failure) failure(error);
    });
    return;
  }
  if (std::find(usable.begin(), usable.end(), VanyxCommunicationTypeBLE) != usable.end()) {
    usable.push_back(VanyxCommunicationTypeQelCloud);
  }
  std::vector<uint64_t> chainTypes = usable;
  if (auto kit = batchedDevice()) {
    if (auto fixed = kit->fixCommunications(usable)) chainTypes = *fixed;
  }

  std::shared_ptr<VanyxSmartPipeline> head;
  std::vector<std::shared_ptr<VanyxSmartPipeline>> chain;
  for (auto t : chainTypes) {
    auto p = vanyxMakePipeline(t);
    if (!p) continue;
    if (!chain.empty()) chain.back()->setNextPipeline(p);
    chain.push_back(p);
  }
  const Value orders = typesList(usable);
  if (chain.empty()) {
    vanyxsdk_dispatch_async_on_main_thread([self = shared_from_this(), dps, orders, failure] {
      auto error = vanyxDeviceCoreError(VanyxDeviceCoreErrorCommunicationIllegal, "communication_types_illegal", 103);
      VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(self->deviceModel(), dps, -1, error, orders);
      if (failure) failure(error);
    });
    return;
  }
  head = chain.front();
  head->setDevice(shared_from_this());
  const uint64_t deviceType = deviceModel() ? deviceModel()->deviceType() : 0;
  const std::string devId = devId_;
  // The callbacks keep the chain alive until one of them ran; exactly one of them reaches the caller.
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<VanyxSmartDevice> weak = weak_from_this();
  head->publishDps(
      dps,
      [head, once, weak, dps, orders, deviceType, devId, success] {
        if (once->exchange(true)) return;
        std::shared_ptr<VanyxSmartPipeline> marked;
        for (auto p = head; p; p = p->nextPipeline()) {
          if (p->success()) {
            marked = p;
            break;
          }
        }
        auto self = weak.lock();
        VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(self ? self->deviceModel() : nullptr, dps,
                                                                 carryingPipeline(head), std::nullopt, orders);
        if (deviceType == 13 && marked && marked->communicationType() <= 2) {
          VanyxDeviceCacheService::sharedInstance().updateDeviceDpsToLocal(devId, devId, dps, Value());
        }
        if (success) success();
      },
      [head, once, weak, dps, orders, failure](const VanyxError& error) {
        if (once->exchange(true)) return;
        const Value info = error.userInfo.is_object() ? error.userInfo : Value::object();
        const int64_t pipeline = vanyxsdk_toInt(info.value(std::string(VanyxErrorDpEventPipelineKey), Value(0)));
        auto self = weak.lock();
        VanyxSmartDeviceEventUtil::vanyxsdkDpBuriedPublishDevice(self ? self->deviceModel() : nullptr, dps, pipeline,
                                                                 error, orders);
        if (failure) failure(error);
      });
}

std::shared_ptr<VanyxSmartPipeline> VanyxSmartDevice::vanyxLinkPipelineWithCommunications(
    const std::vector<uint64_t>& types) {
  std::shared_ptr<VanyxSmartPipeline> head, tail;
  for (auto t : types) {
    if (!(t <= 6 || t == 100)) continue;
    auto p = vanyxMakePipeline(t);
    if (!p) continue;
    if (tail) tail->setNextPipeline(p);
    if (!head) head = p;
    tail = p;
  }
  if (head) head->setDevice(shared_from_this());
  return head;
}

// --- Channels of modes 0 and 1 ------------------------------------------------------------------------

void VanyxSmartDevice::updateDeviceDpsToCloud(const std::string& devId, const Value& dps, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto service = deviceService();
  service->updateDeviceDpsToCloudWithDevId(
      devId, dps,
      [success] {
        if (success) success();
      },
      [devId, failure](const VanyxError& error) {
        if (error.code == 1505) {
          if (auto& markOffline = vanyxDeviceChannels().markCloudOffline) markOffline(devId);
        }
        if (failure) failure(error);
      });
}

void VanyxSmartDevice::updateDeviceDpsToLanWithGwId(const std::string& gwId, const std::string& devId, const Value& dps,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto& send = vanyxDeviceChannels().lanPublishDps;
  if (!send) {
    if (failure) failure(device_channels::missingService("LAN service unavailable"));
    return;
  }
  std::weak_ptr<VanyxSmartDevice> weak = weak_from_this();
  send(
      gwId, devId, dps,
      [success] {
        if (success) success();
      },
      [weak, gwId, dps, success, failure](const VanyxError& error) {
        auto self = weak.lock();
        auto model = self ? self->deviceModel() : nullptr;
        if (self && model && model->pv() < 2.2) {
          self->updateDeviceDpsToCloud(gwId, dps, success, failure);
          return;
        }
        if (failure) failure(error);
      });
}

// --- DP codes, custom messages, cached DPs, infrared --------------------------------------------------

void VanyxSmartDevice::publishDpWithCommands(const Value& dpCommands, VanyxSuccessHandler success,
                                             VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  std::optional<VanyxError> error;
  Value dps = Value::object();
  auto& standardize = vanyxDeviceChannels().standardizePublish;
  if (!dpCommands.is_object() || dpCommands.empty()) {
    error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal");
  } else if (!model) {
    error = vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error");
  } else if (standardize) {
    dps = standardize(dpCommands, *model, error);
  } else {
    // Until the standardisation service is installed: codes through the schema's "code" field.
    for (const auto& [code, value] : dpCommands.items()) {
      bool found = false;
      for (const auto& dp : model->schemaArray()) {
        if (dp && dp->code() == code) {
          dps[dp->dpId()] = value;
          found = true;
          break;
        }
      }
      if (!found) error = vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal");
    }
  }
  if (error) {
    VANYX_LOGI(kVanyxSmartKitLogModule, "publish dps filter error, devId: {} dp commands: {}", devId_, dpCommands.dump());
    recordValidationFailure(model, dps, *error);
    vanyxsdk_dispatch_async_on_main_thread([failure, error] {
      if (failure) failure(*error);
    });
    return;
  }
  publishDps(dps, std::move(success), std::move(failure));
}

void VanyxSmartDevice::publishCustomMessageWithData(const Value& message, int64_t protocol,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  const std::string target = model && !model->parentId().empty() ? model->parentId() : devId_;
  auto& publish = vanyxDeviceChannels().publishMessage;
  if (!publish) {
    if (failure) failure(device_channels::missingService("device message service unavailable"));
    return;
  }
  const double pv = model ? model->pv() : 0;
  const Value extend{{"dps", message.is_object() ? message : Value::object()},
                     {"pid", model ? model->productId() : std::string()}};
  publish(
      message, target, protocol,
      [success] {
        if (success) success();
        VanyxSmartDeviceEventUtil::successEventWithPipelineType(kVanyxEventPipelineMqtt);
      },
      [failure, pv, extend](const VanyxError& error) {
        if (failure) failure(error);
        VanyxSmartDeviceEventUtil::failedEventWithPipelineType(kVanyxEventPipelineMqtt, pv, error, extend);
      });
}

void VanyxSmartDevice::sendCacheDps(const Value& dps, uint64_t validity, uint64_t dpCacheType, VanyxSuccessID success,
                                    VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (validity == 0) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "pub cached dps fail.(validity <= 0, {})", devId_);
    if (failure) failure(vanyxGeneralLocalizedError(1501, "invalid_param"));
    return;
  }
  VANYX_LOGI(kVanyxSmartKitLogModule, "will pub cached dps.");
  Value valid = dps;
  if (auto error = verifyDps(valid)) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "pub cached dps fail.(verify fail: {}, {}", devId_, error->message);
    if (failure) failure(*error);
    return;
  }
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName("vanyx.m.device.dp.publish",
                              Value{{"devId", devId_},
                                    {"gwId", devId_},
                                    {"dps", vanyxsdk_JSONString(valid).value_or("{}")},
                                    {"reason", "sdk_api"},
                                    {"validity", std::min(validity, kMaxCacheValidity)},
                                    {"dpCacheType", dpCacheType}},
                              "2.0",
                              [request, success](const Value& result) {
                                if (success) success(result);
                              },
                              [request, failure](const VanyxError& error) {
                                if (failure) failure(error);
                              });
}

void VanyxSmartDevice::infraredPublishDps(const std::string& devId, const Value& actionDps, const Value& reportDps,
                                          VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  VANYX_LOGI(kVanyxSmartKitLogModule, "will publish & manual report device: {} {}", devId_, devId);
  Value valid = actionDps;
  if (auto error = verifyDps(valid)) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "publish dps filter error, devId: {} actionDps: {}", devId_, actionDps.dump());
    if (failure) failure(*error);
    return;
  }
  auto target = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (!target) {
    // The device to command is not cached: nothing can be sent.
    if (failure) failure(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
    return;
  }
  auto targetModel = target->deviceModel();
  auto plan = targetModel ? targetModel->communication() : nullptr;
  std::string reportGateway = plan ? plan->communicationNode() : std::string();
  if (reportGateway.empty() && targetModel) reportGateway = targetModel->parentId();
  auto service = deviceService();
  target->publishDps(
      valid,
      [target, service, reportDps, reportGateway, devId, success] {
        VANYX_LOGI(kVanyxSmartKitLogModule, "manual report device: {}", devId);
        service->manualReportDps(reportDps, reportGateway, devId);
        if (success) success();
      },
      std::move(failure));
}

}  // namespace vanyx
