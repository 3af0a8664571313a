// Capability-model messages of VanyxSmartDevice: fetching a product's capability model, and publishing a
// property set or an action call through the chain of the device's communication plan.
#include "device/device_event_util.h"
#include "device/device_service.h"
#include "device/pipeline.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/device_errors.h"
#include "device_model/dp/vanyx_model.h"
#include "device_model/dp/vanyx_model_message_filter_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// The name of a message type in analytics and logs; none for a type that cannot be published.
std::optional<std::string> vanyxMessageTypeName(uint64_t type) {
  if (type == kVanyxModelMessageProperty) return "property";
  if (type == kVanyxModelMessageAction) return "action";
  return std::nullopt;
}

// The capability-model control event: "result" true, or false with the error's text and option code.
void recordVanyxControlEvent(const std::string& devId, const std::string& typeName,
                             const std::optional<VanyxError>& error) {
  Value attribute{{"devId", devId}, {"type", typeName}, {"result", error ? "false" : "true"}};
  if (error) {
    attribute["errorMsg"] = error->message;
    auto optCode = vanyxErrorOptCode(*error);
    attribute["optCode"] = optCode ? std::to_string(*optCode) : std::string();
  }
  VanyxSmartDeviceEventUtil::vanyxsdkVanyxModelControlWithAttribute(attribute);
}

std::vector<uint64_t> vanyxPlanTypes(const VanyxSmartDeviceModel& model) {
  std::vector<uint64_t> types;
  if (auto plan = model.communication()) {
    for (const auto& mode : plan->communicationModes()) {
      if (mode) types.push_back(mode->type());
    }
  }
  return types;
}

}  // namespace

void VanyxSmartDevice::getVanyxModelWithProductId(const std::string& productId, const std::string& productVersion,
                                                  VanyxModelSuccess success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto service = std::make_shared<VanyxDeviceService>();
  service->requestVanyxModelWithPid(
      productId, productVersion,
      [service, productId, productVersion, success](const std::shared_ptr<VanyxSmartVanyxModel>& model) {
        if (!model) {
          if (success) success(nullptr);
          return;
        }
        // The cache files the model under its product and version; an answer without them is the asked one.
        if (model->productId().empty()) model->setProductId(productId);
        if (model->productVersion().empty()) model->setProductVersion(productVersion);
        VanyxCoreCacheService::sharedInstance().addVanyxModel(model, [success](const auto& stored) {
          vanyxsdk_dispatch_async_on_main_thread([success, stored] {
            if (success) success(stored);
          });
        });
      },
      std::move(failure));
}

void VanyxSmartDevice::getVanyxModelWithSuccess(VanyxModelSuccess success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  const std::string productId = model ? model->productId() : std::string();
  const std::string productVersion = model ? model->productVer() : std::string();
  getVanyxModelWithProductId(
      productId, productVersion,
      [productId, productVersion, success](const std::shared_ptr<VanyxSmartVanyxModel>& fetched) {
        // The record reads its capability model from the cache: an empty answer clears it there.
        if (!fetched) VanyxCoreCacheService::sharedInstance().removeVanyxModelWithProductId(productId, productVersion);
        if (success) success(fetched);
      },
      std::move(failure));
}

void VanyxSmartDevice::publishVanyxMessageWithType(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                                   VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  auto model = deviceModel();
  const auto types = model ? vanyxPlanTypes(*model) : std::vector<uint64_t>{};
  Value typeList = Value::array();
  for (auto t : types) typeList.push_back(t);
  VANYX_LOGI(kVanyxSmartKitLogModule, "will send vanyx msg dev:{}, use:{}, payload:{}", devId_, typeList.dump(),
             payload.dump());

  const auto name = vanyxMessageTypeName(type);
  const std::string typeName = name.value_or("event");
  const std::string devId = devId_;
  auto fail = [devId, typeName, failure](const VanyxError& error) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "publish vanyx msg fail.({})", error.message);
    recordVanyxControlEvent(devId, typeName, error);
    if (failure) failure(error);
  };

  if (!name) {
    fail(vanyxsdk_errorWithErrorCode(1501, "not support vanyx message type"));
    return;
  }
  auto vanyxModel = model ? model->vanyxModel() : nullptr;
  if (!vanyxModel) {
    // Nothing to check the payload against: the caller fetches the model first.
    fail(vanyxDeviceCoreError(VanyxDeviceCoreErrorMissingInput, "system_error"));
    return;
  }
  std::optional<VanyxError> error;
  auto filtered =
      VanyxVanyxModelMessageFilterService::filterPayload(payload, type, *vanyxModel, devId_, true, &error);
  if (error || !filtered) {
    fail(error.value_or(vanyxDeviceCoreError(VanyxDeviceCoreErrorDpIllegal, "dp_data_illegal")));
    return;
  }
  auto head = vanyxLinkPipelineWithCommunications(types);
  if (!head) {
    fail(vanyxDeviceCoreError(VanyxDeviceCoreErrorCommunicationIllegal, "communication_types_illegal"));
    return;
  }
  // The callbacks keep the chain alive until one of them ran.
  head->publishVanyxMessageWithType(
      type, *filtered,
      [head, devId, typeName, success] {
        recordVanyxControlEvent(devId, typeName, std::nullopt);
        if (success) success();
      },
      [head, fail](const VanyxError& chainError) { fail(chainError); });
}

}  // namespace vanyx
