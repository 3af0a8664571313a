#include "ble/manager/smart_ble_manager_comm_rod.h"

#include "ble/frame/scan/ble_adv_model.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/core/config_protocol.h"
#include "ble/core/active_protocols.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"

namespace vanyx {

namespace {
constexpr int64_t kCommRodScanType = 1;
}  // namespace

void startCommRodScan(VanyxSmartBLEManager& manager) {
  std::weak_ptr<VanyxSmartBLEManager> weak = manager.shared_from_this();
  std::weak_ptr<VanyxSmartBLEConfigPackageNotify> notify = vanyxSmartBLEManagerPackageReceiver();
  manager.startEnhancedQRListenWithCache(
      true,
      [weak](const VanyxBLEDevicePtr& device, bool) {
        auto self = weak.lock();
        if (!self || !device) return;
        if (auto active = device->activeManager()) active->setHandlerDelegate(self);
        if (auto config = device->configManager()) config->setHandlerDelegate(self);
        localDeviceDiscovery(*self, device);
      },
      notify, kCommRodScanType);
}

void localDeviceDiscovery(VanyxSmartBLEManager& manager, const VanyxBLEDevicePtr& device) {
  if (!device) return;
  const auto fields = device->fields();
  auto model = fields.advModel;
  if (!model) return;
  const std::string uuid = model->uuid.value_or("");
  const std::string productId = model->productId.value_or("");
  model->peripheral = fields.peripheral;
  if (uuid.empty()) return;
  if (auto delegate = manager.delegate()) {
    vanyxsdk_dispatch_async_on_main_thread([delegate, uuid, productId, model] {
      delegate->didDiscoveryDeviceWithUUID(uuid, productId);
      delegate->didDiscoveryDeviceWithDeviceInfo(model);
    });
  }
  Notification notification;
  notification.name = std::string(kNotificationBLEUnActiveDeviceUpdate);
  notification.object = Value::array({Value{{"uuid", uuid}, {"productId", productId}}});
  notification.userInfoObjects["advModels"] = std::vector<std::shared_ptr<VanyxBLEAdvModel>>{model};
  VanyxSDKNotification::post(std::move(notification));
}

}  // namespace vanyx
