#include "ble/manager/smart_ble_manager_dual_mode_bt.h"

#include "ble/frame/ble_device_error.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"

namespace vanyx {

namespace {
constexpr int32_t kDualModeNotConnected = 124;
}  // namespace

void queryBLEDualModeBTInfoWithDeviceId(VanyxSmartBLEManager& manager, const std::string& devId,
                                        std::function<void(const VanyxBLEDualModeBTModel&)> success,
                                        VanyxFailureError failure) {
  auto failOnMain = [failure](const VanyxError& error) {
    if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
  };
  auto model = devId.empty() ? nullptr : VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  auto session = model ? VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac())
                       : nullptr;
  auto config = session ? session->configManager() : nullptr;
  if (!model || !manager.deviceStatueWithUUID(model->uuid()) || !config) {
    failOnMain(BLEError::vanyxsdk_BLEErrorWithErrorCode(kDualModeNotConnected, "device is not connect"));
    return;
  }
  config->publishCommandWithDeviceInfo(
      session, kVanyxBLEDualModeBTInfoCommand, Bytes{}, 0,
      [success](const Bytes& reply) {
        auto info = VanyxBLEDualModeBTModel::initWithData(reply);
        if (success) vanyxsdk_dispatch_async_on_main_thread([success, info] { success(info); });
      },
      failOnMain);
}

}  // namespace vanyx
