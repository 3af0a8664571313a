#include "ble/manager/smart_ble_manager_custom_channel.h"

#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_core_error.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

// A custom-channel error: the wrapper's domain and code, without a message.
VanyxError customChannelError(CoreBLEErrorCode code) { return VanyxError(std::string(kCoreBLEErrorDomain), code, ""); }

struct CustomChannelLink {
  std::shared_ptr<VanyxBLEAgent> agent;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
};

std::optional<CustomChannelLink> customChannelLinkOf(VanyxSmartBLEManager& manager, const std::string& devId) {
  auto session = findAdvDeviceInfoWithDeviceId(manager, devId);
  if (!session) return std::nullopt;
  const auto fields = session->fields();
  return CustomChannelLink{fields.agent, fields.peripheral};
}

}  // namespace

VanyxBLEDevicePtr findAdvDeviceInfoWithDeviceId(VanyxSmartBLEManager&, const std::string& devId) {
  auto model = devId.empty() ? nullptr : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  if (!model) return nullptr;
  return VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac());
}

void readWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId, const std::string& serviceUUID,
                      const std::string& charactUUID, VanyxBLEDataCallback completion) {
  auto link = customChannelLinkOf(manager, devId);
  if (!link || !link->agent) {
    if (completion) completion({}, customChannelError(kCoreBLEErrorReadFailed));
    return;
  }
  link->agent->readDataFromPeriphreral(link->peripheral, charactUUID, serviceUUID, std::move(completion));
}

void writeWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId, const Bytes& data,
                       const std::string& serviceUUID, const std::string& charactUUID,
                       VanyxBLEWriteCallback completion) {
  auto link = customChannelLinkOf(manager, devId);
  if (!link || !link->agent) {
    if (completion) completion(customChannelError(kCoreBLEErrorWriteFailed));
    return;
  }
  // A callback hears a refusal itself; a write without one is the host's own unanswered write.
  const bool answered = static_cast<bool>(completion);
  if (!link->agent->writeData(data, link->peripheral, charactUUID, serviceUUID, std::move(completion)) && !answered) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "{}: custom channel write without response refused", devId);
  }
}

void notifyWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId, bool notifyValue,
                        const std::string& serviceUUID, const std::string& charactUUID,
                        VanyxBLEDataCallback completion) {
  auto link = customChannelLinkOf(manager, devId);
  if (!link || !link->agent) {
    if (completion) completion({}, customChannelError(kCoreBLEErrorNotifyFailed));
    return;
  }
  link->agent->customNotifyData(notifyValue, link->peripheral, charactUUID, serviceUUID, std::move(completion));
}

}  // namespace vanyx
