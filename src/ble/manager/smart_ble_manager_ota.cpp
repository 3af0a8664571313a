// The manager's firmware update of one BLE device: the app's entry by uuid and the update centre's entry by
// device model and firmware offer (carrying session, boot mode, reports, reconnection), and the handler
// delegate's version report after a transfer.
#include <fmt/format.h>

#include <mutex>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/ble_utils.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/ota_report_service.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/base_new_config.h"
#include "ble/session/secret_new_config.h"
#include "device/device_connect_models.h"
#include "device/firmware_upgrade_model.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/time_util.h"

namespace vanyx {

namespace {

constexpr int32_t kManagerOtaFailure = 117;
constexpr int32_t kManagerOtaCheckFailure = 114;
constexpr int32_t kManagerOtaNotConnected = 122;
constexpr uint64_t kManagerOtaBootModeCommand = 24;
constexpr uint64_t kManagerOtaCarriedAttribute = 6;
constexpr double kManagerOtaBootModeWait = 4.0;
constexpr int64_t kManagerOtaBootReconnectMs = 15000;
constexpr double kManagerOtaReconnectWait = 10.0;
constexpr double kManagerOtaReconnectPoll = 0.1;
constexpr double kManagerOtaListenAgain = 5.0;
constexpr std::string_view kManagerOtaReconnectEvent = "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac";

void managerOtaOnMain(VanyxSuccessHandler block) {
  if (block) vanyxsdk_dispatch_async_on_main_thread(std::move(block));
}

void managerOtaFailOnMain(const VanyxFailureError& failure, const VanyxError& error) {
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error] { failure(error); });
}

// The OTA type the device is told for a firmware offer's channel.
uint32_t managerOtaTypeOfChannel(int64_t channel) {
  if (channel == 1) return 0;
  if (channel == 9) return 1;
  if (channel >= 10 && channel <= 19) return static_cast<uint32_t>(channel);
  return 0;
}

// The channel an OTA type is reported on.
int64_t managerOtaChannelOfType(uint64_t otaType) {
  if (otaType == 0) return 1;
  if (otaType == 1) return 9;
  return static_cast<int64_t>(otaType);
}

// The wait for a reconnected session to reach state 3, on the SDK clock; ends once either way.
class ManagerOtaReconnectWait : public std::enable_shared_from_this<ManagerOtaReconnectWait> {
 public:
  ManagerOtaReconnectWait(VanyxBLEDevicePtr device, std::function<void(bool)> done)
      : device_(std::move(device)), done_(std::move(done)), until_(Clock::monotonicNow() + secondsToDuration(kManagerOtaReconnectWait)) {}
  void poll() {
    const bool connected = device_ && device_->state() == VanyxBLEDeviceStateConnected;
    if (connected || Clock::monotonicNow() >= until_) {
      if (auto done = std::exchange(done_, nullptr)) done(connected);
      return;
    }
    timers_.perform("poll", secondsToDuration(kManagerOtaReconnectPoll), globalQueue(),
                    [self = shared_from_this()] { self->poll(); });
  }

 private:
  VanyxBLEDevicePtr device_;
  std::function<void(bool)> done_;
  MonoTime until_;
  DelayedCalls timers_;
};

}  // namespace

std::string VanyxSmartBLEManager::otaTypeString(uint32_t otaType) {
  if (otaType == 0) return "00";
  if (otaType == 1) return "01";
  return VanyxBLEUtils::ToHex(otaType);
}

void VanyxSmartBLEManager::sendOTAPack(const std::string& uuid, const Bytes& otaData, VanyxSuccessHandler success,
                                       VanyxSuccessHandler failure) {
  sendOTAPack(uuid, std::string(), otaData, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::sendOTAPack(const std::string& uuid, const std::string& pid, const Bytes& otaData,
                                       VanyxSuccessHandler success, VanyxSuccessHandler failure) {
  sendOTAPack(uuid, pid, otaData, 0, std::string(), std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::sendOTAPack(const std::string& uuid, const std::string& pid, const Bytes& otaData,
                                       uint32_t otaType, const std::string& otaVersion, VanyxSuccessHandler success,
                                       VanyxSuccessHandler failure) {
  if (!checkBLEStatus()) return managerOtaOnMain(std::move(failure));
  if (auto scanned = deviceMapping(uuid)) {
    if (auto config = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(scanned->configManager())) {
      config->sendOTAPackWithDeviceInfo(
          scanned, otaData, otaType, otaVersion, [success] { managerOtaOnMain(success); },
          [failure](const VanyxError&) { managerOtaOnMain(failure); });
      return;
    }
  }
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  auto config = device ? std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager()) : nullptr;
  if (!config) return managerOtaOnMain(std::move(failure));
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(device->fields().devId);
  const std::string sessionPid = !pid.empty() ? pid : (model ? model->productId() : std::string());
  device->updateFields([&](VanyxBLEDeviceFields& f) { f.pid = sessionPid; });
  config->setHandlerDelegate(shared());
  const std::string localKey = model ? model->localKey() : std::string();
  std::weak_ptr<VanyxSmartBLEManager> weak = shared();
  config->sendOTAPackWithDeviceInfo(
      device, sessionPid, otaData, otaType, otaVersion,
      [weak, device, localKey, otaType, success] {
        if (auto self = weak.lock()) self->handleOTASuccess(success, nullptr, device, localKey, otaType);
      },
      [weak, device, localKey, otaType, failure](const VanyxError&) {
        if (auto self = weak.lock()) self->handleOTASuccess(nullptr, failure, device, localKey, otaType);
      });
}

void VanyxSmartBLEManager::sendOTAPack(const Bytes& otaData, const std::shared_ptr<VanyxSmartDeviceModel>& deviceModel,
                                       const VanyxFirmwareUpgradeModelPtr& upgradeModel, VanyxSuccessHandler success,
                                       VanyxFailureError failure) {
  if (!checkBLEStatus()) {
    return managerOtaFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kManagerOtaCheckFailure,
                                                                                  "VANYX_BLE_CHECK_FAILURE"));
  }
  const auto notConnected = BLEError::vanyxsdk_BLEErrorWithErrorCode(kManagerOtaNotConnected, "device is not connect");
  if (!deviceModel || !upgradeModel) return managerOtaFailOnMain(failure, notConnected);
  auto& registry = VanyxBLEStatusService::sharedInstance();
  VanyxBLEDevicePtr device;
  std::shared_ptr<VanyxSmartDeviceModel> foundBy = deviceModel;
  const std::string carrier = deviceModel->localCommunicationNode();
  if (deviceModel->baseAttributeIsSupport(kManagerOtaCarriedAttribute) && !carrier.empty()) {
    foundBy = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(carrier);
    if (foundBy) device = registry.findDeviceInfoWithUUID(foundBy->uuid(), foundBy->mac());
  } else {
    device = registry.findDeviceInfoWithUUID(deviceModel->uuid(), deviceModel->mac());
  }
  if (!device) return managerOtaFailOnMain(failure, notConnected);
  if (device->fields().pid.empty() && foundBy) {
    const std::string productId = foundBy->productId();
    device->updateFields([&](VanyxBLEDeviceFields& f) { f.pid = productId; });
  }
  const auto fields = device->fields();
  if (fields.bootOTASupport && !fields.bootOTABeing) {
    auto config = device->configManager();
    const uint32_t otaType = managerOtaTypeOfChannel(upgradeModel->type());
    const Bytes payload = vanyxsdk_dataFromHexString("00" + otaTypeString(otaType));
    std::weak_ptr<VanyxSmartBLEManager> weak = shared();
    auto disconnect = [weak, device] {
      if (auto self = weak.lock()) self->disconnectWithDeviceInfo(device, nullptr, nullptr);
    };
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[ota] {} switches to boot mode for type {}", fields.uuid, otaType);
    if (config) {
      config->publishCommandWithDeviceInfo(
          device, kManagerOtaBootModeCommand, payload, [disconnect](const Bytes&) { disconnect(); },
          [disconnect](const VanyxError&) { disconnect(); });
    } else {
      disconnect();
    }
    mainQueue()->after(secondsToDuration(kManagerOtaBootModeWait),
                       [weak, otaData, deviceModel, upgradeModel, success, failure] {
                         if (auto self = weak.lock()) {
                           self->handleSinglePackOTA(otaData, deviceModel, upgradeModel, success, failure);
                         }
                       });
    return;
  }
  handleOTAPack(otaData, deviceModel, device, upgradeModel, std::move(success), std::move(failure));
}

void VanyxSmartBLEManager::handleSinglePackOTA(const Bytes& otaData,
                                               const std::shared_ptr<VanyxSmartDeviceModel>& deviceModel,
                                               const VanyxFirmwareUpgradeModelPtr& upgradeModel,
                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto otaFailure = BLEError::vanyxsdk_BLEErrorWithErrorCode(kManagerOtaFailure, "device ota failure");
  auto smartDevice = VanyxSmartDevice::deviceWithDeviceId(deviceModel->devId());
  if (!smartDevice) return managerOtaFailOnMain(failure, otaFailure);
  VanyxDeviceConnectParams params;
  params.sourceType = 0;
  params.connectType = 0;
  params.setConnectTimeoutMills(kManagerOtaBootReconnectMs);
  std::weak_ptr<VanyxSmartBLEManager> weak = shared();
  smartDevice->connectDeviceWithParams(
      params,
      [weak, otaData, deviceModel, upgradeModel, success, failure, otaFailure] {
        auto self = weak.lock();
        auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(deviceModel->uuid());
        if (!self || !device) return managerOtaFailOnMain(failure, otaFailure);
        self->handleOTAPack(otaData, deviceModel, device, upgradeModel, success,
                            [failure, otaFailure](const VanyxError&) { managerOtaFailOnMain(failure, otaFailure); });
      },
      [failure, otaFailure](const VanyxError&) { managerOtaFailOnMain(failure, otaFailure); });
}

void VanyxSmartBLEManager::handleOTAPack(const Bytes& otaData, const std::shared_ptr<VanyxSmartDeviceModel>& deviceModel,
                                         const VanyxBLEDevicePtr& deviceInfo,
                                         const VanyxFirmwareUpgradeModelPtr& upgradeModel, VanyxSuccessHandler success,
                                         VanyxFailureError failure) {
  const int64_t channel = upgradeModel->type();
  const uint32_t otaType = managerOtaTypeOfChannel(channel);
  const std::string devId = deviceModel->devId();
  auto report = VanyxBLEOtaReportService::create();
  report->updateDeviceStatusWithDevId(devId, channel, kVanyxBLEOtaUpgradeStatusUpgrading, nullptr, nullptr);
  auto base = std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(deviceInfo->configManager());
  if (!base) {
    report->updateDeviceStatusWithDevId(devId, channel, kVanyxBLEOtaUpgradeStatusFailed, nullptr, nullptr);
    return managerOtaFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kManagerOtaNotConnected,
                                                                                  "device is not connect"));
  }
  base->setHandlerDelegate(shared());
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(deviceInfo->fields().devId);
  const std::string localKey = cached ? cached->localKey() : deviceModel->localKey();
  std::weak_ptr<VanyxSmartBLEManager> weak = shared();
  // The report service lives in these blocks until the transfer ends.
  auto onSuccess = [weak, report, deviceInfo, localKey, otaType, success] {
    report->stopReport();
    if (auto self = weak.lock()) self->handleOTASuccess(success, nullptr, deviceInfo, localKey, otaType);
  };
  auto onFailure = [weak, report, devId, channel, deviceInfo, localKey, otaType, failure](const VanyxError& error) {
    report->updateDeviceStatusWithDevId(devId, channel, kVanyxBLEOtaUpgradeStatusFailed, nullptr, nullptr);
    auto self = weak.lock();
    if (!self) return managerOtaFailOnMain(failure, error);
    self->handleOTASuccess(nullptr, [failure, error] { if (failure) failure(error); }, deviceInfo, localKey, otaType);
  };
  const std::string carrier = deviceModel->localCommunicationNode();
  if (deviceModel->baseAttributeIsSupport(kManagerOtaCarriedAttribute) && !carrier.empty()) {
    auto secret = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(base);
    if (!secret) return onFailure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kManagerOtaFailure, "device ota failure"));
    secret->sendOTAPackWithDeviceInfo(deviceInfo, deviceModel->localNodeId(), deviceModel->productId(), devId, otaData,
                                      otaType, upgradeModel->version(), std::move(onSuccess), std::move(onFailure));
    return;
  }
  base->sendOTAPackWithDeviceInfo(deviceInfo, deviceInfo->fields().pid, otaData, otaType, upgradeModel->version(),
                                  std::move(onSuccess), std::move(onFailure));
}

void VanyxSmartBLEManager::handleOTASuccess(VanyxSuccessHandler success, VanyxSuccessHandler failure,
                                            const VanyxBLEDevicePtr& devInfo, const std::string& localKey,
                                            uint32_t otaType) {
  auto outcome = [success, failure] { managerOtaOnMain(success ? success : failure); };
  if (otaType == 1 || !devInfo) return outcome();
  disconnectWithDeviceInfo(devInfo, nullptr, nullptr);
  auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devInfo->fields().devId);
  const std::optional<std::string> secKey = cached ? std::optional<std::string>(cached->secKey()) : std::nullopt;
  // The session pairs the new link with the uuid the home knows the device by, which a session made by
  // pairing (rather than by a connect of this manager) was never given: its pairing would fail.
  if (cached) {
    const std::string uuid = cached->uuid();
    devInfo->updateFields([&](VanyxBLEDeviceFields& f) {
      if (f.pairUuid.empty()) f.pairUuid = uuid;
    });
  }
  std::weak_ptr<VanyxSmartBLEManager> weak = shared();
  auto reconnect = [weak, devInfo, localKey, secKey] {
    if (auto self = weak.lock()) self->connectWithDeviceInfo(devInfo, localKey, secKey, std::nullopt, nullptr, nullptr);
  };
  // The new connection starts once the old link's end has been handled. Started before, the end of the old
  // link reached a session that was connecting again: it was taken for the loss of that new link, which was
  // dropped, and the device came back only through a second connection from the listening that restarts
  // after the version report (when both ran, the two sessions on one link made each other fail).
  const auto fields = devInfo->fields();
  if (fields.agent && fields.peripheral && fields.peripheral->cbPeripheral() &&
      (fields.agent->role() & VanyxBLEAgent::kRoleSession)) {
    auto once = std::make_shared<std::once_flag>();
    fields.agent->disconnectPeripheral(
        fields.peripheral,
        [once, reconnect](const std::shared_ptr<VanyxBLEPeripheral>&, const std::optional<VanyxError>&) {
          std::call_once(*once, reconnect);
        },
        kManagerOtaReconnectWait);
  } else {
    reconnect();
  }
  const std::string pid = cached ? cached->productId() : std::string();
  auto wait = std::make_shared<ManagerOtaReconnectWait>(devInfo, [pid, outcome](bool connected) {
    Value attributes{{"pid", pid},
                     {"type", "ota_reconnect"},
                     {"errorCode", "ble_ota_reconnect"},
                     {"result", connected ? "success" : "failure"}};
    if (!connected) attributes["resultErrorCode"] = "ota_reconnect_timeout";
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kManagerOtaReconnectEvent, attributes);
    outcome();
  });
  globalQueue()->async([wait] { wait->poll(); });
}

void VanyxSmartBLEManager::updateOTAVersion(const VanyxBLEDevicePtr& device, uint64_t otaType,
                                            const std::string& otaVersion) {
  if (!device) return;
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(device->uuid());
  auto report = VanyxBLEOtaReportService::create();
  // The blocks hold the service until the cloud answered.
  report->updateDeviceVersionWithDevId(model ? model->devId() : std::string(), managerOtaChannelOfType(otaType),
                                       otaVersion, [report] {}, [report](const VanyxError&) {});
  if (otaType != 0) return;
  if (auto config = device->configManager()) config->disconnectWithDeviceInfo(device, nullptr, nullptr);
  std::weak_ptr<VanyxSmartBLEManager> weak = shared();
  mainQueue()->after(secondsToDuration(kManagerOtaListenAgain), [weak] {
    if (auto self = weak.lock()) self->startListening(true);
  });
}

}  // namespace vanyx
