/*
 * Connects the app-facing read and delete calls, which name a device by id, to the service, which
 * works by uuid. Each operation first resolves the device record and stops there if none exists,
 * the failure having been queued already. Reads wrap success and failure so they arrive on the
 * main queue. A delete goes through a once-only completion for which the device's answer and a
 * timer compete. The size limit is passed straight to the shared cache.
 */
#include "ble/report/big_data/smart_ble_manager_big_data.h"

#include "ble/frame/ble_device_error.h"
#include "ble/report/big_data/ble_big_data_cache.h"
#include "ble/report/big_data/ble_big_data_service.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/once.h"

namespace vanyx {

namespace {

// The device record of `devId`, or none after failing `failure` with 208 on the main queue.
std::shared_ptr<VanyxSmartDeviceModel> bigDataModelOf(const std::string& devId, const VanyxFailureError& failure) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto model = device ? device->deviceModel() : nullptr;
  // Without a failure block nothing is reported, and the caller sees only the null result.
  if (!model && failure) {
    vanyxsdk_dispatch_async_on_main_thread(
        [failure] { failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEBigDataFailedCode)); });
  }
  return model;
}

template <typename... Args>
std::function<void(Args...)> bigDataOnMain(std::function<void(Args...)> block) {
  // An empty block must stay empty. Wrapped in a lambda it would pass a callee's null check and
  // then throw std::bad_function_call when run.
  if (!block) return nullptr;
  return [block](Args... args) {
    // The arguments are copied into the queued block, because a reference such as the error's may
    // be gone by the time the main queue runs it.
    vanyxsdk_dispatch_async_on_main_thread([block, args...] { block(args...); });
  };
}

}  // namespace

void postBleBigDataChannel(VanyxSmartBLEManager& manager, const std::string& devId, const Value& params,
                           VanyxSuccessID success, VanyxFailureError failure) {
  postBleBigDataChannel(manager, devId, params, nullptr, std::move(success), std::move(failure));
}

void postBleBigDataChannel(VanyxSmartBLEManager&, const std::string& devId, const Value& params,
                           VanyxBLEBigDataProgress progress, VanyxSuccessID success, VanyxFailureError failure) {
  // The lookup borrows failure by reference, so it has to come before the std::move that gives the
  // block away. Progress is handed on unwrapped, so this layer does not bring it to the main
  // queue.
  auto model = bigDataModelOf(devId, failure);
  if (!model) return;
  VanyxBLEBigDataService::sharedInstance().readDataInfoWithUUID(model->uuid(), params, std::move(progress),
                                                                bigDataOnMain(std::move(success)),
                                                                bigDataOnMain(std::move(failure)));
}

void postBleBigDataChannel(VanyxSmartBLEManager&, const std::string& devId, const Value& params,
                           VanyxBLEBigDataProgress progress, VanyxBLEBigDataRecordsBlock receivedDps,
                           VanyxSmartBatchProgress uploadProgress, VanyxSuccessID success, VanyxFailureError failure) {
  auto model = bigDataModelOf(devId, failure);
  if (!model) return;
  // The records and upload-progress blocks also go on unwrapped, so an app that touches its
  // interface in them must switch threads itself.
  VanyxBLEBigDataService::sharedInstance().readDataInfoWithUUID(
      model->uuid(), params, std::move(progress), std::move(receivedDps), std::move(uploadProgress),
      bigDataOnMain(std::move(success)), bigDataOnMain(std::move(failure)));
}

void deleteBleBigDataChannel(VanyxSmartBLEManager&, const std::string& devId, VanyxSuccessHandler success,
                             VanyxFailureError failure) {
  auto model = bigDataModelOf(devId, failure);
  if (!model) return;
  // Each delete has its own time-out, so an earlier one still waiting also ends exactly once.
  OnceCompletion<> once(std::move(success), [devId, failure = std::move(failure)](const VanyxError& error) {
    // The time-out error built below carries this domain, which lets the log tell it apart from an
    // error of another domain. The failure block runs in either case.
    if (error.domain == kVanyxBLEBigDataDomain) {
      VANYX_LOGW(kVanyxSmartBLEKitLogModule, "Delete Big Data called timeout failure block! {}", devId);
    }
    if (failure) failure(error);
  });
  // The timer is armed before the request goes out, so the 10 seconds cover the whole delete,
  // including a device that never answers.
  once.failAfter(secondsToDuration(kVanyxBLEBigDataDeleteTimeout), mainQueue(),
                 VanyxError{std::string(kVanyxBLEBigDataDomain), kVanyxBLEBigDataDeleteTimeoutCode,
                            std::string(kVanyxBLEBigDataDeleteTimeoutText), Value::object()});
  VanyxBLEBigDataService::sharedInstance().delBigData(
      model->uuid(),
      [once, devId] {
        // Answers are moved to the main queue, where the time-out also fires, so the two are
        // settled one after the other. If the time-out came first, succeed returns false and the
        // late answer is neither logged nor reported.
        vanyxsdk_dispatch_async_on_main_thread([once, devId] {
          if (once.succeed()) VANYX_LOGI(kVanyxSmartBLEKitLogModule, "Delete Big Data called normal success block! {}", devId);
        });
      },
      [once, devId](const VanyxError& error) {
        // The error is captured by value, since the reference need not outlive this call.
        vanyxsdk_dispatch_async_on_main_thread([once, devId, error] {
          if (once.fail(error)) VANYX_LOGI(kVanyxSmartBLEKitLogModule, "Delete Big Data called normal failure block! {}", devId);
        });
      });
}

void setBleBigDataMaximumLength(VanyxSmartBLEManager&, int64_t bytes) {
  // The limit is held in the shared cache and the manager argument is unused, so one value applies
  // to every device.
  VanyxBLEBigDataCache::sharedInstance().setMaximumDataLength(bytes);
}

int64_t bleBigDataMaximumLength(VanyxSmartBLEManager&) { return VanyxBLEBigDataCache::sharedInstance().maximumDataLength(); }

}  // namespace vanyx
