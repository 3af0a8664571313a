#include "pairing/activators/vanyx_link_activator.h"

#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/value_convert.h"
#include "home/api/device_model_home.h"
#include "pairing/activators/home_activator_api_service.h"
#include "pairing/pairing_log.h"

namespace vanyx {

namespace {

constexpr int32_t kLinkActivatorGeneralErrorCode = 1501;

VanyxError linkActivatorError(std::string_view message) {
  return vanyxsdk_errorWithErrorCode(kLinkActivatorGeneralErrorCode, message);
}

std::string linkActivatorText(const Value& dict, const char* key) {
  if (!dict.is_object()) return {};
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : vanyxsdk_toString(*it);
}

// Runs `task` on the main queue once the caches stored what the sync queued: the home cache files the record
// by a task on the shared cache queue, and that task queues the device cache's write behind it. Two turns of
// the queue put `task` after both.
void linkActivatorAfterCacheWrites(std::function<void()> task) {
  auto queue = VanyxCoreCacheService::sharedInstance().serialQueue();
  if (!queue) return mainQueue()->async(std::move(task));
  queue->async([queue, task = std::move(task)]() mutable {
    queue->async([task = std::move(task)]() mutable { mainQueue()->async(std::move(task)); });
  });
}

}  // namespace

VanyxLinkQRCodeDevice vanyxsdk_linkDeviceOfQRCodeAnswer(const Value& answer) {
  VanyxLinkQRCodeDevice device;
  const std::string actionName = linkActivatorText(answer, "actionName");
  if (actionName != kVanyxLinkBindActionName && actionName != kVanyxLinkBindActionNameAlternative) {
    VANYX_LOGW(kVanyxActivatorCoreKitModule, "[link] QR code action {} does not bind a link device", actionName);
    device.error = linkActivatorError("The QRCode is NOT used to bind VanyxLink device.");
    return device;
  }
  const Value* actionData = answer.is_object() && answer.contains("actionData") ? &answer["actionData"] : nullptr;
  device.uuid = actionData ? linkActivatorText(*actionData, "uuid") : std::string();
  // Binding an empty uuid could only end in a success without a device.
  if (device.uuid.empty()) device.error = linkActivatorError("The QRCode names no VanyxLink device.");
  return device;
}

std::string vanyxsdk_linkDeviceIdOfBindAnswer(const Value& answer) { return linkActivatorText(answer, "devId"); }

void VanyxSmartVanyxLinkActivator::_parseQRCode(const std::string& code, VanyxSuccessString success,
                                                VanyxFailureError failure) {
  VanyxHomeActivatorApiService().parseQRCode(
      code,
      [success, failure](const Value& result) {
        const auto device = vanyxsdk_linkDeviceOfQRCodeAnswer(result);
        if (device.error) {
          if (failure) failure(*device.error);
          return;
        }
        if (success) success(device.uuid);
      },
      failure);
}

void VanyxSmartVanyxLinkActivator::_bindWithUUID(const std::string& uuid, int64_t homeId, VanyxSuccessString success,
                                                 VanyxFailureError failure) {
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[link] bind device uuid {} to home {}", uuid, homeId);
  VanyxHomeActivatorApiService().addVanyxLinkDeviceWithUUID(
      uuid, homeId,
      [success, failure](const Value& result) {
        const std::string devId = vanyxsdk_linkDeviceIdOfBindAnswer(result);
        VANYX_LOGI(kVanyxActivatorCoreKitModule, "[link] bound device id {}", devId);
        // Syncing an empty id could only end in a success without a device.
        if (devId.empty()) {
          if (failure) failure(linkActivatorError("The cloud bound no VanyxLink device."));
          return;
        }
        if (success) success(devId);
      },
      failure);
}

void VanyxSmartVanyxLinkActivator::bindVanyxLinkDeviceWithQRCode(const std::string& code, int64_t homeId,
                                                                 DeviceSuccess success, VanyxFailureError failure) {
  _parseQRCode(
      code,
      [homeId, success, failure](const std::string& uuid) {
        _bindWithUUID(
            uuid, homeId,
            [homeId, success, failure](const std::string& devId) {
              vanyxsdk_syncDeviceInfoWithDevId(
                  devId, homeId, Value(),
                  [devId, success, failure] {
                    linkActivatorAfterCacheWrites([devId, success, failure] {
                      auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
                      auto model = device ? device->deviceModel() : nullptr;
                      if (!model) {
                        if (failure) failure(linkActivatorError("The VanyxLink device did not reach the cache."));
                        return;
                      }
                      if (success) success(model);
                    });
                  },
                  failure);
            },
            failure);
      },
      failure);
}

}  // namespace vanyx
