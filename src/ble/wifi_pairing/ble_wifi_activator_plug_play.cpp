// The activator's plug-and-play operations: the Zigbee sub-device pairing through the BLE channel (the device
// reports its Zigbee MAC over BLE, the gateway admits it and answers its network information, the device gets
// that information over BLE and joins; the cloud announces the new sub-device), the switch of such a device to
// ordinary Zigbee pairing, and BLE-only activation with its result through the activator's funnel.
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/core/log_event_service.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "ble/wifi_pairing/ble_wifi_activator.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_notifications.h"
#include "mqtt/messaging/mqtt_message_model.h"

namespace vanyx {

namespace {

constexpr const char* kZigbeeActLogTag = "[VanyxSmartBLEWifiActivator+PlugPlay log]";
constexpr const char* kZigbeeActTimeoutKey = "zigbeeActiveTimeout";
constexpr uint32_t kZigbeeActBleZigbeeType = 8;
constexpr int64_t kZigbeeActAdmissionProtocol = 64;
constexpr int64_t kZigbeeActGatewayProtocol = 65;
// The gateway keeps its admission window open this long, whatever the pairing's own time-out.
constexpr int64_t kZigbeeActAdmissionSeconds = 30;
constexpr uint64_t kZigbeeActSwitchCommand = 65;

void zigbeeActOnMain(std::function<void()> task) { vanyxsdk_dispatch_async_on_main_thread(std::move(task)); }

}  // namespace

// Receives the gateway's protocol-65 answers for the activator (which is no device delegate itself).
class VanyxBLEWifiActivatorZigbeeListener : public VanyxSmartDeviceDelegate {
 public:
  VanyxBLEWifiActivatorZigbeeListener(std::weak_ptr<VanyxSmartBLEWifiActivator> activator, uint64_t run)
      : activator_(std::move(activator)), run_(run) {}
  void didReceiveCustomMessage(VanyxSmartDevice&, const VanyxSmartMQTTMessageModel& message) override {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} didReceiveCustomMessage {}", kZigbeeActLogTag,
               vanyxsdk_redacted(message.data).dump());
    if (message.protocol != kZigbeeActGatewayProtocol) return;
    auto weak = activator_;
    const uint64_t run = run_;
    const Value data = message.data;
    zigbeeActOnMain([weak, run, data] {
      if (auto self = weak.lock()) self->zigbeeGatewayMessage(run, data);
    });
  }

 private:
  std::weak_ptr<VanyxSmartBLEWifiActivator> activator_;
  const uint64_t run_;
};

// ---- analytics ----

void VanyxSmartBLEWifiActivator::zigbeeLogEventStep(std::string_view step, const std::optional<VanyxError>& error) {
  if (!error || logDate_ == 0 || !zigbeeLogEvent_) return;
  zigbeeLogEvent_->freeDate = logDate_;
  zigbeeLogEvent_->errorMsg = error->failureReason();
  zigbeeLogEvent_->step = std::string(step);
  zigbeeLogEvent_->isSuccess = false;
  zigbeeLogEvent_->logEvent();
}

void VanyxSmartBLEWifiActivator::zigbeeLogEventSuccess() {
  if (!zigbeeLogEvent_) return;
  zigbeeLogEvent_->freeDate = logDate_;
  zigbeeLogEvent_->isSuccess = true;
  zigbeeLogEvent_->logEvent();
}

// ---- the result funnel of this category ----

void VanyxSmartBLEWifiActivator::resultCallback(const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                                const std::optional<VanyxError>& error) {
  bleWifiActivatorDidReceiveBLEWifiConfigDevice(device, error);
  stopActivator();
}

void VanyxSmartBLEWifiActivator::stopActivator() {
  deviceMacAddress_.clear();
  if (gatewayDevice_ && zigbeeListener_) gatewayDevice_->removeDelegate(zigbeeListener_, kZigbeeActGatewayProtocol);
  zigbeeListener_.reset();
  zigbeeAddObserver_ = ObserverToken();
  watchObservers_.clear();
  deviceObservers_.clear();
  wifiListObserver_.reset();
  delayed_.cancelAll();
}

void VanyxSmartBLEWifiActivator::zigbeeFail(const VanyxError& error, std::string_view step) {
  if (!step.empty()) zigbeeLogEventStep(step, error);
  resultCallback(nullptr, error);
}

// ---- Zigbee sub-device pairing ----

void VanyxSmartBLEWifiActivator::activatorZigbeeSubDeviceWithBleChannel(
    const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId,
    const std::shared_ptr<VanyxSmartDevice>& gatewayDevice, double timeout) {
  onMain([&] {
    stopActivator();
    const uint64_t run = ++run_;
    logDate_ = Clock::wallSecondsSince1970();
    zigbeeLogEvent_ = std::make_shared<VanyxBLELogEventService>();
    zigbeeLogEvent_->event = "a5edb7fb59a6b10ff6959150ddf73388";
    zigbeeLogEvent_->type = "ble_config_ble_zb";
    zigbeeLogEvent_->pid = advModel && advModel->productId ? *advModel->productId : std::string();
    zigbeeLogEvent_->uuid = advModel && advModel->uuid ? *advModel->uuid : std::string();
    if (!advModel || homeId == 0 || !gatewayDevice) {
      zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(407, "advModel\u3001homeId or device invalid"), "ble_zb_check");
      return;
    }
    if (advModel->bleType != kZigbeeActBleZigbeeType) {
      zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(
                     407, "device type error, this method only support device with bleType VanyxSmartBLETypeBLEZigbee"),
                 "ble_zb_check");
      return;
    }
    auto gatewayModel = gatewayDevice->deviceModel();
    const Value origin = gatewayModel ? gatewayModel->originJson() : Value();
    const Value meta = origin.is_object() ? origin.value("meta", Value()) : Value();
    if (!meta.is_object() || !vanyxsdk_toBool(meta.value("zigBleSubEnable", Value()))) {
      zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(400, "zigbee gateway not support"), "ble_zb_gw_not_sup");
      return;
    }
    std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
    delayed_.cancelAll();
    delayed_.perform(kZigbeeActTimeoutKey, secondsToDuration(std::max(0.0, timeout)), [weak, run] {
      auto self = weak.lock();
      if (self && self->run_ == run) self->zigbeeActiveTimeoutAction();
    });
    auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(advModel->uuid.value_or(""));
    if (!device) {
      zigbeeFail(VanyxError(std::string(kVanyxErrorDomain), 1501,
                            "bluetooth device object is not scaned\uFF0Cplease scan again"),
                 "ble_zb_check");
      return;
    }
    gatewayDevice_ = gatewayDevice;
    dev_ = device;
    VanyxSmartBLEManager::sharedInstance().activatorZigbeeSubDeviceWithBleChannel(
        device, homeId,
        [weak, run](const Value& result) {
          zigbeeActOnMain([weak, run, result] {
            if (auto self = weak.lock()) self->zigbeePaired(run, result);
          });
        },
        [weak, run](const VanyxError& error) {
          zigbeeActOnMain([weak, run, error] {
            auto self = weak.lock();
            if (!self || self->run_ != run) return;
            const char* step = error.code == VanyxBLEErrorQueryDeviceInfoTimeout ? "ble_zb_get_devinfo"
                               : error.code == VanyxBLEErrorPair                  ? "ble_active"
                                                                                  : "ble_connect";
            self->zigbeeFail(error, step);
          });
        });
  });
}

void VanyxSmartBLEWifiActivator::zigbeePaired(uint64_t run, const Value& result) {
  if (run != run_) return;
  if (result.is_object()) {
    if (auto bound = activeSuccessError(result)) {
      zigbeeLogEventStep("ble_active_bind", bound);
      resultCallback(modelOfBoundAnswer(result), std::nullopt);
      return;
    }
  }
  if (result.is_string()) {
    deviceMacAddress_ = result.get<std::string>();
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} deviceMacAddress {}", kZigbeeActLogTag, deviceMacAddress_);
    // A device that reported no MAC at all has nothing for the gateway to admit.
    publishZigbeeSubDeviceMacAddressToGateway(deviceMacAddress_.empty() ? std::vector<std::string>{}
                                                                         : std::vector<std::string>{deviceMacAddress_});
    return;
  }
  zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(401, "zigbee sub device return wrong mac address"),
             "ble_zb_get_devinfo");
}

void VanyxSmartBLEWifiActivator::publishZigbeeSubDeviceMacAddressToGateway(const std::vector<std::string>& macs) {
  if (macs.empty()) {
    resultCallback(nullptr, BLEError::vanyxsdk_BLEErrorWithErrorCode(405, "zigbee sub device mac address is nil"));
    return;
  }
  const uint64_t run = run_;
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  zigbeeListener_ = std::make_shared<VanyxBLEWifiActivatorZigbeeListener>(weak, run);
  gatewayDevice_->addDelegate(zigbeeListener_, kZigbeeActGatewayProtocol);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} publishZigbeeSubDeviceMacAddressToGateway {} gatewaydevice {}",
             kZigbeeActLogTag, Value(macs).dump(), gatewayDevice_->deviceModel() ? gatewayDevice_->deviceModel()->devId() : "");
  const Value message{{"reqType", "zigbee_join_whitelist"}, {"cids", macs}, {"timeout", kZigbeeActAdmissionSeconds}};
  gatewayDevice_->publishCustomMessageWithData(message, kZigbeeActAdmissionProtocol, nullptr,
                                               [weak, run](const VanyxError& error) {
                                                 zigbeeActOnMain([weak, run, error] {
                                                   auto self = weak.lock();
                                                   if (self && self->run_ == run) self->zigbeeFail(error, "ble_zb_mac");
                                                 });
                                               });
}

void VanyxSmartBLEWifiActivator::zigbeeGatewayMessage(uint64_t run, const Value& data) {
  // A message that comes after the pairing ended (or from an earlier pairing) changes nothing.
  if (run != run_ || !zigbeeListener_ || !data.is_object()) return;
  const std::string reqType = vanyxsdk_toString(data.value("reqType", Value()));
  if (reqType == "zigbee_join_whitelist") {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} zigbee gateway return error", kZigbeeActLogTag);
    zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(403, vanyxsdk_toString(data.value("errCode", Value()))),
               "ble_zb_gw_error");
    return;
  }
  if (reqType != "zigbee_network_info") return;
  const Value info = data.value("info", Value());
  // The network information holds the network key: logged redacted.
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} didReceiveCustomMessage Protocol_65_ReqType {}", kZigbeeActLogTag,
             vanyxsdk_redacted(info).dump());
  if (!info.is_object() || info.empty()) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} zigbee gateway return protocol info error", kZigbeeActLogTag);
    zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(404, "zigbee gateway return protocol info error"),
               "ble_zb_gw_info");
    return;
  }
  auto device = dev_;
  auto manager = device ? device->activeManager() : nullptr;
  if (!manager) {
    zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(110, "VANYX_BLE_DEVICE_NOT_EXIST"), "ble_zb_send_gw_info");
    return;
  }
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  manager->publishGatewayInfoWithBleChannel(
      device, info,
      [weak, run](bool accepted) {
        zigbeeActOnMain([weak, run, accepted] {
          auto self = weak.lock();
          if (!self || self->run_ != run) return;
          if (!accepted) {
            VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} publishGatewayInfoWithBleChannel failure", kZigbeeActLogTag);
            self->zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(406, "device return zigbee gateway info error"),
                             "ble_zb_device_gw_info_error");
            return;
          }
          VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} publishGatewayInfoWithBleChannel success, starting listening",
                     kZigbeeActLogTag);
          self->zigbeeAddObserver_ = NotificationCenter::defaultCenter().addObserver(
              std::string(kNotificationZigbeeAddDevice), mainQueue(), [weak, run](const Notification& n) {
                if (auto activator = weak.lock()) activator->zigbeeDeviceAdd(run, n);
              });
        });
      },
      [weak, run](const VanyxError& error) {
        zigbeeActOnMain([weak, run, error] {
          auto self = weak.lock();
          if (self && self->run_ == run) self->zigbeeFail(error, "ble_zb_send_gw_info");
        });
      });
}

void VanyxSmartBLEWifiActivator::zigbeeDeviceAdd(uint64_t run, const Notification& notification) {
  if (run != run_ || deviceMacAddress_.empty() || !gatewayDevice_) return;
  const Value& object = notification.object;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "{} zigbeeDeviceAdd {}", kZigbeeActLogTag, vanyxsdk_redacted(object).dump());
  if (!object.is_object()) return;
  // Only the run's gateway announces its sub-device.
  auto gatewayModel = gatewayDevice_->deviceModel();
  if (!gatewayModel || vanyxsdk_toString(object.value("gwId", Value())) != gatewayModel->devId()) return;
  const std::string devId = vanyxsdk_toString(object.value("devId", Value()));
  if (devId.empty()) return;
  auto joined = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto model = joined ? joined->deviceModel() : nullptr;
  if (!model) return;
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "deviceModel nodeid {} deviceMacAddress {}", model->nodeId(),
             deviceMacAddress_);
  if (model->nodeId() != deviceMacAddress_) return;
  zigbeeLogEventSuccess();
  resultCallback(model, std::nullopt);
}

void VanyxSmartBLEWifiActivator::zigbeeActiveTimeoutAction() {
  stopActivator();
  zigbeeFail(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorTimeout, "zigbee activator time out"), "ble_zb_timeout");
}

// ---- the switch to Zigbee pairing ----

void VanyxSmartBLEWifiActivator::switchZigbeeSubDeviceToZigbeeActivator(const std::shared_ptr<VanyxBLEAdvModel>& advModel,
                                                                        int64_t homeId, VanyxSuccessHandler success,
                                                                        VanyxFailureError failure) {
  auto onMainFailure = [failure](const VanyxError& error) {
    if (failure) zigbeeActOnMain([failure, error] { failure(error); });
  };
  auto device = advModel && advModel->uuid
                    ? VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(*advModel->uuid)
                    : nullptr;
  if (!device) {
    const auto error = BLEError::vanyxsdk_BLEErrorWithErrorCode(407, "bluetooth device object is not scaned\uFF0Cplease scan again");
    onMain([&] { zigbeeLogEventStep("ble_pp_check", error); });
    onMainFailure(error);
    return;
  }
  VanyxSmartBLEManager::sharedInstance().switchZigbeeSubDeviceToZigbeeActivator(
      device, homeId,
      [device, success, onMainFailure] {
        auto config = device->configManager();
        auto disconnect = [device] { VanyxSmartBLEManager::sharedInstance().disconnectWithDeviceInfo(device, nullptr, nullptr); };
        if (!config) {
          onMainFailure(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
          return;
        }
        config->publishCommandWithDeviceInfo(
            device, kZigbeeActSwitchCommand, Bytes{0x00},
            [success, onMainFailure, disconnect](const Bytes& reply) {
              if (!reply.empty() && reply[0] == 0x00) {
                if (success) zigbeeActOnMain(success);
              } else {
                onMainFailure(BLEError::vanyxsdk_BLEErrorWithErrorCode(1501, "device return command error"));
              }
              disconnect();
            },
            [onMainFailure, disconnect](const VanyxError& error) {
              VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} publish query info command failure, {}", kZigbeeActLogTag,
                         error.message);
              onMainFailure(error);
              disconnect();
            });
      },
      [onMainFailure](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "{} connect device failure, {}", kZigbeeActLogTag, error.message);
        onMainFailure(error);
      });
}

// ---- BLE-only activation ----

void VanyxSmartBLEWifiActivator::activatorDualDeviceWithBleChannel(
    const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, const std::string& token,
    std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success, VanyxFailureError failure) {
  onMain([&] {
    // A run of its own, so its one result reaches the delegate.
    ++run_;
    activateDualDeviceInRun(advModel, homeId, token, success, failure);
  });
}

void VanyxSmartBLEWifiActivator::activateDualDeviceInRun(
    const std::shared_ptr<VanyxBLEAdvModel>& advModel, int64_t homeId, const std::string& token,
    std::function<void(const std::shared_ptr<VanyxSmartDeviceModel>&)> success, VanyxFailureError failure) {
  std::weak_ptr<VanyxSmartBLEWifiActivator> weak = weak_from_this();
  onMain([&] {
    const uint64_t run = run_;
    VanyxSmartBLEManager::sharedInstance().activatorDualDeviceWithBleChannel(
        advModel, homeId, token,
        [weak, run, success](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
          zigbeeActOnMain([weak, run, success, model] {
            auto self = weak.lock();
            if (self && self->run_ == run) self->resultCallback(model, std::nullopt);
            if (success) success(model);
          });
        },
        [weak, run, failure](const VanyxError& error) {
          zigbeeActOnMain([weak, run, failure, error] {
            auto self = weak.lock();
            if (self && self->run_ == run) self->resultCallback(nullptr, error);
            if (failure) failure(error);
          });
        });
  });
}

}  // namespace vanyx
