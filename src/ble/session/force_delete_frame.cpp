#include "ble/session/force_delete_frame.h"

#include "ble/frame/ble_device_error.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_characteristic.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

constexpr double kForceDeleteDisconnectSeconds = 10;

}  // namespace

const Bytes& vanyxBLEForceDeleteFrame() {
  static const Bytes frame{0x00, 0x00, 0x63};
  return frame;
}

void vanyxBLEWriteForceDeleteFrame(const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const auto fields = device->fields();
  if (!fields.writeCharacteristic) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "{} ==> force delete: no write characteristic", fields.uuid);
    return;
  }
  std::weak_ptr<VanyxBLEAgent> weakAgent = fields.agent;
  std::weak_ptr<VanyxBLEPeripheral> weakPeripheral = fields.peripheral;
  // Refused or answered, the callback runs and the link goes either way.
  static_cast<void>(fields.writeCharacteristic->writeData(
      vanyxBLEForceDeleteFrame(), [weakAgent, weakPeripheral](const std::optional<VanyxError>&) {
        auto agent = weakAgent.lock();
        auto peripheral = weakPeripheral.lock();
        if (agent && peripheral) agent->disconnectPeripheral(peripheral, nullptr, kForceDeleteDisconnectSeconds);
      }));
}

OnceCompletion<> vanyxBLEForceDeleteOutcome(VanyxSuccessHandler success, VanyxFailureError failure) {
  return OnceCompletion<>(
      [success] {
        if (success) vanyxsdk_dispatch_async_on_main_thread(success);
      },
      [failure](const VanyxError& error) {
        if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
      });
}

VanyxBLEDevicePtr vanyxBLEForceDeleteTarget(const VanyxBLEDevicePtr& argument, const OnceCompletion<>& outcome,
                                            std::string_view manager) {
  const std::string uuid = argument ? argument->uuid() : std::string();
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  if (!device) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "forceDeleteWithDeviceInfo {} ==> Device is not find", manager);
    outcome.fail(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
  }
  return device;
}

}  // namespace vanyx
