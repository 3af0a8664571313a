// The acknowledged sub-packet sender of VanyxBLEUtils: the plug-and-play pairing information path, which
// keeps the link when the device refuses.
#include "ble/frame/acked_transfer.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_utils.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"

namespace vanyx {

namespace {

constexpr uint32_t kUtilsActiveInfoDefaultSize = 20;
constexpr int32_t kUtilsActiveInfoFailure = 1501;

void utilsActiveInfoFail(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

}  // namespace

void VanyxBLEUtils::sendDeviceActiveInfo(const VanyxBLEDevicePtr& device, const Bytes& data, int64_t packageMaxSize,
                                         uint64_t type, VanyxSuccessHandler success, VanyxFailureError failure) {
  auto plan = vanyxBLEActiveInfoTransferPlan(device, data, type, packageMaxSize, kUtilsActiveInfoDefaultSize,
                                             "[VanyxSmartBLEManager+PlugPlay log]");
  if (!plan) {
    utilsActiveInfoFail(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  // Each call cuts with a context of its own, so concurrent calls do not disturb each other.
  std::shared_ptr<VanyxSecTrsmitrContext> context(sec_create_trsmitr_init());
  vanyxsdk_dispatch_async_on_default_global_thread([plan = std::move(*plan), context, success, failure]() mutable {
    vanyxBLERunAckedTransfer(std::move(plan), context, [success, failure](const VanyxBLEAckedTransferOutcome& outcome) {
      switch (outcome.end) {
        case VanyxBLEAckedTransferEnd::Complete:
          if (success) vanyxsdk_dispatch_async_on_main_thread(success);
          return;
        case VanyxBLEAckedTransferEnd::EncoderError:
          utilsActiveInfoFail(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(300, "mtp error"));
          return;
        default:
          utilsActiveInfoFail(failure,
                              vanyxsdk_errorWithErrorCode(kUtilsActiveInfoFailure, "send active info failure, disconnect device"));
          return;
      }
    });
  });
}

}  // namespace vanyx
