#include "ble/frame/packet_service.h"

#include "ble/frame/acked_transfer.h"
#include "ble/frame/ble_device_error.h"
#include "foundation/dispatch.h"

namespace vanyx {

namespace {

constexpr uint32_t kPacketServiceDefaultSize = 20;

void packetServiceFail(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

}  // namespace

std::shared_ptr<VanyxSecTrsmitrContext> VanyxBLEPacketService::sec_trsmitr_proc() {
  if (!secTrsmitrProc_) secTrsmitrProc_ = std::shared_ptr<VanyxSecTrsmitrContext>(sec_create_trsmitr_init());
  return secTrsmitrProc_;
}

void VanyxBLEPacketService::sendDeviceActiveInfo(const VanyxBLEDevicePtr& device, const Bytes& data, uint64_t type,
                                                 int64_t packageMaxSize, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  auto plan = vanyxBLEActiveInfoTransferPlan(device, data, type, packageMaxSize, kPacketServiceDefaultSize,
                                             "[VanyxBLEPacketService log]");
  if (!plan) {
    packetServiceFail(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  auto context = sec_trsmitr_proc();
  vanyxsdk_dispatch_async_on_default_global_thread([plan = std::move(*plan), context, success, failure]() mutable {
    auto device = plan.device;
    auto config = plan.config;
    vanyxBLERunAckedTransfer(std::move(plan), context,
                             [device, config, success, failure](const VanyxBLEAckedTransferOutcome& outcome) {
                               switch (outcome.end) {
                                 case VanyxBLEAckedTransferEnd::Complete:
                                   if (success) vanyxsdk_dispatch_async_on_main_thread(success);
                                   return;
                                 case VanyxBLEAckedTransferEnd::EncoderError:
                                   packetServiceFail(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(
                                                                  kVanyxBLEPacketMtpError, "mtp error"));
                                   return;
                                 default:
                                   break;
                               }
                               config->disconnectWithDeviceInfo(device, nullptr, nullptr);
                               if (outcome.error && outcome.error->code == VanyxBLEErrorActiveInfoTimeout) {
                                 packetServiceFail(failure, *outcome.error);
                               } else {
                                 packetServiceFail(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(
                                                                kVanyxBLEPacketUnknownError));
                               }
                             });
  });
}

}  // namespace vanyx
