// The BLE manager's QR-code reset: a device bound to another account is found by the uuid its QR code names,
// the cloud hands out its reset key for the code's short URL, and the device is reset under that key.
#include <utility>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/ble_active_utils.h"
#include "ble/manager/smart_ble_device_check_model.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/core/config_protocol.h"
#include "ble/core/active_protocols.h"
#include "ble/session/secret_new_config.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"

namespace vanyx {
namespace {

constexpr double kQRListeningSeconds = 10.0;
constexpr int64_t kQRListeningScanType = 1;

VanyxError qrNotConnected() {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorNotConnected, "device is not connect");
}

void qrFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

}  // namespace

// One QR listening with blocks: the first ending (the wanted device, the time-out, a newer listening) takes
// the blocks and the timer, so each block runs at most once.
struct VanyxSmartBLEManager::QRListening {
  std::mutex mutex;
  bool done = false;
  std::string uuid;
  std::function<void(const VanyxBLEDevicePtr&)> success;
  std::function<void()> failure;
  std::shared_ptr<VanyxBLEGCDTimer> timer;

  // Ends the listening once: with `device` the success block, without it the failure block.
  void finish(VanyxSmartBLEManager& manager, const VanyxBLEDevicePtr& device) {
    std::function<void(const VanyxBLEDevicePtr&)> found;
    std::function<void()> missed;
    std::shared_ptr<VanyxBLEGCDTimer> ownTimer;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      found = std::move(success);
      missed = std::move(failure);
      ownTimer = std::move(timer);
    }
    if (ownTimer) ownTimer->invalidate();
    manager.stopListening(false);
    if (device) {
      if (found) vanyxsdk_dispatch_async_on_main_thread([found, device] { found(device); });
    } else if (missed) {
      vanyxsdk_dispatch_async_on_main_thread(missed);
    }
  }
};

void VanyxSmartBLEManager::startListeningWithUUID(const std::string& uuid) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- start scan Scan, Filter by UUID");
  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  startEnhancedQRListenWithCache(
      true,
      [weak, uuid](const VanyxBLEDevicePtr& device, bool) {
        auto self = weak.lock();
        if (!self || !device || device->uuid() != uuid) return;
        auto delegate = std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(self);
        if (auto active = device->activeManager()) active->setHandlerDelegate(delegate);
        if (auto config = device->configManager()) config->setHandlerDelegate(delegate);
        self->_didScanDevices({device});
      },
      vanyxSmartBLEManagerPackageReceiver(), kQRListeningScanType);
}

void VanyxSmartBLEManager::startListeningWithUUID(const std::string& uuid,
                                                  std::function<void(const VanyxBLEDevicePtr&)> success,
                                                  std::function<void()> failure) {
  auto listening = std::make_shared<QRListening>();
  listening->uuid = uuid;
  listening->success = std::move(success);
  listening->failure = std::move(failure);
  std::shared_ptr<QRListening> older;
  {
    std::lock_guard lock(mutex_);
    older = std::exchange(qrListening_, listening);
  }
  if (older) older->finish(*this, nullptr);

  std::weak_ptr<VanyxSmartBLEManager> weak = weak_from_this();
  std::weak_ptr<QRListening> weakListening = listening;
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(kQRListeningSeconds, {}, false, mainQueue(),
                                                       [weak, weakListening](VanyxBLEGCDTimer&) {
                                                         auto self = weak.lock();
                                                         auto l = weakListening.lock();
                                                         if (self && l) l->finish(*self, nullptr);
                                                       });
  {
    std::lock_guard lock(listening->mutex);
    listening->timer = timer;
  }
  timer->fire();
  startEnhancedQRListenWithCache(
      true,
      [weak, weakListening](const VanyxBLEDevicePtr& device, bool) {
        auto self = weak.lock();
        auto l = weakListening.lock();
        if (!self || !l || !device || device->uuid() != l->uuid) return;
        // A device bound to this phone is not the one whose QR code was scanned.
        if (device->fields().bondState) return;
        l->finish(*self, device);
      },
      vanyxSmartBLEManagerPackageReceiver(), kQRListeningScanType);
}

void VanyxSmartBLEManager::fetchResetKeyWithUUID(const std::string& uuid, const std::string& shortUrl,
                                                 std::function<void(const VanyxSmartBLEDeviceCheckModel&)> success,
                                                 VanyxFailureError failure) {
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  if (!device) {
    qrFailOnMain(failure, qrNotConnected());
    return;
  }
  // The short URL and the answer's key and random are secrets of the device's owner: never logged.
  VanyxBLEActiveUtils::fetchResetKeyWithShortUrl(
      shortUrl, device->fields().advModel,
      [success](const Value& answer) {
        if (!success) return;
        auto model = VanyxSmartBLEDeviceCheckModel::fromAnswer(answer);
        vanyxsdk_dispatch_async_on_main_thread([success, model = std::move(model)] { success(model); });
      },
      [failure](const VanyxError& error) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "fetchResetKeyWithUUID ==> errorMsg:{}", error.message);
        qrFailOnMain(failure, vanyxBLEQRResetFetchError(error));
      });
}

void VanyxSmartBLEManager::scanQRCodeToResetDeviceWithUUID(const std::string& uuid, const std::string& encryptedAuthKey,
                                                           const std::string& random, VanyxSuccessHandler success,
                                                           VanyxFailureError failure) {
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  if (!device) {
    qrFailOnMain(failure, qrNotConnected());
    return;
  }
  // The device's own refusal is not passed on: the app is told only that the reset did not happen.
  auto refused = [failure, uuid](const VanyxError& error) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> QR reset -> failed at the device: {} {}", uuid, error.code,
               error.message);
    qrFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEQRResetFailed));
  };
  auto config = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(device->configManager());
  if (!config) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> QR reset -> the session cannot reset with a key", uuid);
    refused(VanyxError());
    return;
  }
  // A session found by the QR listening with blocks has no cloud-work delegate yet, and the reset's connect
  // needs one: the manager is every session's.
  if (!config->handlerDelegate()) config->setHandlerDelegate(std::static_pointer_cast<VanyxSmartBLEActiveDelegate>(shared_from_this()));
  config->resetDeviceWithDeviceInfo(
      device, random, encryptedAuthKey,
      [success] {
        if (success) vanyxsdk_dispatch_async_on_main_thread(success);
      },
      std::move(refused));
}

void VanyxSmartBLEManager::_didScanDevices(const std::vector<VanyxBLEDevicePtr>& devices) {
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> models;
  Value texts = Value::array();
  auto delegate = this->delegate();
  for (const auto& device : devices) {
    if (!device) continue;
    const auto fields = device->fields();
    auto model = fields.advModel;
    if (!model) continue;
    // A shared device that is active elsewhere is listed without its product.
    if (fields.businessType == kVanyxBLEBusinessTypeMultiUser && model->isActive) model->productId = std::string();
    if (delegate) {
      vanyxsdk_dispatch_async_on_main_thread([delegate, model] { delegate->didDiscoveryDeviceWithDeviceInfo(model); });
    }
    models.push_back(model);
    texts.push_back(Value{{"uuid", model->uuid.value_or("")},
                          {"productId", model->productId.value_or("")},
                          {"mac", model->mac.value_or("")},
                          {"isActive", model->isActive},
                          {"bleType", model->bleType}});
  }
  Notification notification;
  notification.name = std::string(kNotificationBLEUnActiveDeviceUpdate);
  notification.object = std::move(texts);
  notification.userInfoObjects["advModels"] = models;
  VanyxSDKNotification::post(std::move(notification));
}

}  // namespace vanyx
