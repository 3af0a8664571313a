#include "ble/extras/ext_module/smart_ext_module_manager.h"

#include <algorithm>

#include "ble/extras/ext_module/ext_module_formats.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "cloud_api/smart_request.h"
#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "device_model/records/exten_module_model.h"
#include "foundation/hex.h"
#include "foundation/host_completion.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_notifications.h"
#include "platform/system/sdk_device.h"

namespace vanyx {

namespace {

constexpr const char* kExtModuleReportVersion = "2.0";
constexpr int64_t kExtModuleReportNormal = 1;
constexpr int64_t kExtModuleReportUnplugged = 2;

VanyxError extModuleError(std::string message) {
  return VanyxError(std::string(kVanyxBleExtModuleErrorDomain), -1, std::move(message));
}

void extModuleFail(const VanyxFailureError& failure, std::string message) {
  VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] {}", message);
  if (failure) failure(extModuleError(std::move(message)));
}

// "auto" with a true value: a true boolean, or a non-zero number.
bool extModuleAutomatic(const Value& params) {
  if (!params.is_object()) return false;
  const Value flag = params.value("auto", Value());
  if (flag.is_boolean()) return flag.get<bool>();
  return flag.is_number() && vanyxsdk_toInt(flag) != 0;
}

std::string extModuleParamText(const Value& params, const char* key) {
  if (!params.is_object()) return {};
  const Value v = params.value(key, Value());
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The parameter set as it may be logged: secrets masked, and for NB-IoT the module's own "d" and "s" too.
std::string extModuleLoggable(int64_t moduleType, const Value& params) {
  Value shown = vanyxsdk_redacted(params);
  if (moduleType == VanyxBleExtModuleTypeNBIoT && shown.is_object()) {
    for (const char* key : {"d", "s"}) {
      if (shown.contains(key)) shown[key] = vanyxsdk_redactSecret(extModuleParamText(params, key));
    }
  }
  return shown.dump(-1, ' ', false, Value::error_handler_t::replace);
}

const char* extModuleTypeName(int64_t moduleType) {
  switch (moduleType) {
    case VanyxBleExtModuleTypeNBIoT: return "NB";
    case VanyxBleExtModuleTypeWiFi: return "WiFi";
    case VanyxBleExtModuleTypeCat1: return "Cat.1";
    default: return "unknown";
  }
}

}  // namespace

// ---- the callback and its handler ----

void VanyxExtModuleActivateCallback::setDeadline(TimerHandle deadline) {
  std::lock_guard lock(mutex_);
  deadline_ = std::move(deadline);
}

void VanyxExtModuleActivateCallback::cancelDeadline() {
  TimerHandle deadline;
  {
    std::lock_guard lock(mutex_);
    deadline = std::move(deadline_);
    deadline_ = TimerHandle();
  }
  if (deadline) deadline.cancel();
}

void VanyxExtModuleActivateCallbackHandler::addCallback(const VanyxExtModuleActivateCallbackPtr& callback) {
  if (!callback) return;
  std::lock_guard lock(lock_);
  listArray_.push_back(callback);
}

VanyxExtModuleActivateCallbackPtr VanyxExtModuleActivateCallbackHandler::getAndRemoveFirstCallback() {
  std::lock_guard lock(lock_);
  if (listArray_.empty()) return nullptr;
  auto first = listArray_.front();
  listArray_.erase(listArray_.begin());
  return first;
}

bool VanyxExtModuleActivateCallbackHandler::removeCallback(const VanyxExtModuleActivateCallbackPtr& callback) {
  std::lock_guard lock(lock_);
  auto it = std::find(listArray_.begin(), listArray_.end(), callback);
  if (it == listArray_.end()) return false;
  listArray_.erase(it);
  return true;
}

void VanyxExtModuleActivateCallbackHandler::removeFirstCallback() {
  std::lock_guard lock(lock_);
  if (!listArray_.empty()) listArray_.erase(listArray_.begin());
}

size_t VanyxExtModuleActivateCallbackHandler::count() const {
  std::lock_guard lock(lock_);
  return listArray_.size();
}

// ---- the manager ----

VanyxSmartExtModuleManager& VanyxSmartExtModuleManager::sharedInstance() {
  static NeverDestroyed<VanyxSmartExtModuleManager> instance;
  return *instance;
}

VanyxSmartExtModuleManager::VanyxSmartExtModuleManager() : request_(std::make_shared<VanyxSmartRequest>()) {
  auto& center = NotificationCenter::defaultCenter();
  // The manager is never destroyed, so the observers may reach it for the life of the process.
  observers_.push_back(center.addObserver(std::string(kNotificationExtModuleAdded),
                                          [this](const Notification& n) { extModuleActived(n); }));
  // A failed confirmation ends no pending activation: each keeps waiting for its own deadline.
  observers_.push_back(center.addObserver(std::string(kNotificationExtModuleFailed), [](const Notification&) {}));
}

void VanyxSmartExtModuleManager::activateExtendedModule(const std::string& devId, bool automatic,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (devId.empty()) return extModuleFail(failure, "Invalid devId");
  queryRoad(devId, Value{{"auto", automatic}}, std::move(success), std::move(failure));
}

void VanyxSmartExtModuleManager::activateExtendedWiFiModule(const std::string& devId, bool automatic,
                                                            const std::string& ssid, const std::string& password,
                                                            VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (devId.empty()) return extModuleFail(failure, "Invalid devId");
  if (ssid.empty() || password.empty()) return extModuleFail(failure, "Invalid ssid or pwd");
  queryRoad(devId, Value{{"ssid", ssid}, {"pwd", password}, {"auto", automatic}}, std::move(success),
            std::move(failure));
}

void VanyxSmartExtModuleManager::activeExtenModuleByBLEActived(const std::string& devId, VanyxSuccessHandler success,
                                                               VanyxFailureError failure) {
  activateExtendedModule(devId, false, std::move(success), std::move(failure));
}

void VanyxSmartExtModuleManager::activateExtendedModule(const std::string& devId, const Value& params,
                                                        VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  queryRoad(devId, params, std::move(success), std::move(failure));
}

void VanyxSmartExtModuleManager::queryRoad(const std::string& devId, const Value& params, VanyxSuccessHandler success,
                                           VanyxFailureError failure) {
  if (devId.empty()) return extModuleFail(failure, "Invalid devId");
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto deviceModel = device ? device->deviceModel() : nullptr;
  if (!deviceModel) {
    return extModuleFail(failure, "Failed to query VanyxSmartDevice object by devId, the device cache was not found");
  }
  auto session = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(deviceModel->uuid(), deviceModel->mac());
  auto config = session ? session->configManager() : nullptr;
  // Without a session the query could not be sent and nothing would ever answer: the call ends here.
  if (!config) return extModuleFail(failure, "Invalid devInfo to query the extended module.");
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] query module information devId:{} auto:{}", devId,
             extModuleAutomatic(params) ? 1 : 0);
  queriesInFlightChange(devId, 1);
  config->publishCommandWithDeviceInfo(
      session, kVanyxBleExtModuleQueryType, Bytes{}, kVanyxExtModuleQueryTimeout,
      [this, devId, session, params, success, failure](const Bytes& data) {
        queriesInFlightChange(devId, -1);
        afterQuery(devId, session, params, data, success, failure);
      },
      [this, devId, failure](const VanyxError& error) {
        queriesInFlightChange(devId, -1);
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] query failed devId:{} code:{} {}", devId,
                   error.code, error.message);
        if (failure) failure(error);
      });
}

void VanyxSmartExtModuleManager::afterQuery(const std::string& devId, const VanyxBLEDevicePtr& session,
                                            const Value& params, const Bytes& data, VanyxSuccessHandler success,
                                            VanyxFailureError failure) {
  auto model = vanyxsdk_extenModuleModelWithData(data);
  if (!model || !model->module()) return extModuleFail(failure, "Invalid module information data");
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] module information devId:{} data:{}", devId,
             vanyxsdk_hexString(data));
  storeAndAnnounce(devId, data, *model);
  const bool automatic = extModuleAutomatic(params);
  const int64_t reportType = reportTypeOf(devId, *model);
  reportModuleInfo(
      devId, data, automatic, reportType,
      [this, devId, session, model, automatic, params, success,
       failure](const std::shared_ptr<VanyxSmartExtenModuleReport>& report) {
        activateByType(devId, session, model, automatic, params, report, success, failure);
      },
      failure);
}

void VanyxSmartExtModuleManager::activateByType(const std::string& devId, const VanyxBLEDevicePtr& session,
                                                const std::shared_ptr<VanyxSmartExtenModuleModel>& model,
                                                bool automatic, const Value& params,
                                                const std::shared_ptr<VanyxSmartExtenModuleReport>& report,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  const auto& module = *model->module();
  const int64_t moduleType = module.emt();
  Value commandParams = Value::object();
  switch (moduleType) {
    case VanyxBleExtModuleTypeWiFi:
      for (const char* key : {"ssid", "pwd"}) {
        if (params.is_object() && params.contains(key)) commandParams[key] = params[key];
      }
      [[fallthrough]];
    case VanyxBleExtModuleTypeCat1:
      if (automatic) {
        sendActivateCommand(session, moduleType, report, commandParams, std::move(success), std::move(failure));
      } else {
        activateAwaitingCloud(devId, session, moduleType, report, commandParams, std::move(success),
                              std::move(failure));
      }
      return;
    case VanyxBleExtModuleTypeNBIoT:
      if (module.state() == 0) return extModuleFail(failure, "BLE_FRONT_OPERATION_ILLEGAL");
      sendActivateCommand(session, moduleType, report, commandParams, std::move(success), std::move(failure));
      return;
    default:
      return extModuleFail(failure, "Unsupported extended module types");
  }
}

void VanyxSmartExtModuleManager::activateAwaitingCloud(const std::string& devId, const VanyxBLEDevicePtr& session,
                                                       int64_t moduleType,
                                                       const std::shared_ptr<VanyxSmartExtenModuleReport>& report,
                                                       const Value& params, VanyxSuccessHandler success,
                                                       VanyxFailureError failure) {
  auto handler = handlerFor(devId, true);
  auto callback = std::make_shared<VanyxExtModuleActivateCallback>(std::move(success), std::move(failure));
  handler->addCallback(callback);
  // Each activation has its own deadline, so that one waiting behind another is not left hanging when the
  // first one's time runs out.
  std::weak_ptr<VanyxExtModuleActivateCallback> weakCallback = callback;
  callback->setDeadline(
      mainQueue()->after(secondsToDuration(kVanyxExtModuleActivateTimeout), [handler, weakCallback, devId] {
        auto pending = weakCallback.lock();
        if (!pending || !handler->removeCallback(pending)) return;
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] activation timed out devId:{}", devId);
        if (pending->failure) pending->failure(extModuleError("VANYX_TIMEOUT_ERROR"));
      }));
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] {} activation waits for the cloud devId:{}",
             extModuleTypeName(moduleType), devId);
  sendActivateCommand(
      session, moduleType, report, params,
      [devId] { VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] activation written devId:{}", devId); },
      [handler, weakCallback, devId](const VanyxError& error) {
        auto pending = weakCallback.lock();
        if (!pending || !handler->removeCallback(pending)) return;
        pending->cancelDeadline();
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] activation write failed devId:{} code:{}", devId,
                   error.code);
        if (pending->failure) pending->failure(error);
      });
}

void VanyxSmartExtModuleManager::sendActivateCommand(const VanyxBLEDevicePtr& session, int64_t moduleType,
                                                     const std::shared_ptr<VanyxSmartExtenModuleReport>& report,
                                                     const Value& params, VanyxSuccessHandler success,
                                                     VanyxFailureError failure) {
  const std::string name = extModuleTypeName(moduleType);
  const auto fields = session ? session->fields() : VanyxBLEDeviceFields{};
  if (!session || fields.devId.empty()) {
    return extModuleFail(failure, "Invalid devInfo to activate " + name + " extended module.");
  }
  if (!report) return extModuleFail(failure, "Invalid report model to activate " + name + " extended module.");
  const std::string ssid = extModuleParamText(params, "ssid");
  const std::string password = extModuleParamText(params, "pwd");
  if (moduleType == VanyxBleExtModuleTypeWiFi && (ssid.empty() || password.empty())) {
    return extModuleFail(failure, "Invalid ssid or pwd to activate WiFi extended module.");
  }
  auto commandParams = VanyxBleExtModuleFormats::activationParams(moduleType, *report, ssid, password);
  auto payload = commandParams ? VanyxBleExtModuleFormats::activationPayload(moduleType, *commandParams) : std::nullopt;
  if (!payload) return extModuleFail(failure, "Invalid parameters to activate " + name + " extended module.");
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] send {} activation devId:{} params:{}", name,
             fields.devId, extModuleLoggable(moduleType, *commandParams));
  VanyxSmartBLEManager::sharedInstance().sendPacketInfoWithDev(session, *payload, kVanyxBleExtModuleActivateType,
                                                               static_cast<int64_t>(fields.packetMaxSize()),
                                                               std::move(success), std::move(failure));
}

void VanyxSmartExtModuleManager::reportModuleInfo(
    const std::string& devId, const Bytes& data, bool automatic, int64_t reportType,
    std::function<void(const std::shared_ptr<VanyxSmartExtenModuleReport>&)> success, VanyxFailureError failure) {
  const Value post = VanyxBleExtModuleFormats::reportPostData(devId, data, automatic, reportType);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] report devId:{} type:{} trigger:{}", devId, reportType,
             automatic ? 1 : 2);
  request_->requestWithApiName(
      kVanyxBleExtModuleReportApi, post, kExtModuleReportVersion,
      [devId, success, failure](const Value& result) {
        VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] report answer devId:{} result:{}", devId,
                   vanyxsdk_redacted(result).dump(-1, ' ', false, Value::error_handler_t::replace));
        auto report = VanyxBleExtModuleFormats::reportWithResult(result);
        if (!report) return extModuleFail(failure, "Invalid module report response data");
        if (success) success(report);
      },
      [devId, failure](const VanyxError& error) {
        VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] report failed devId:{} code:{} {}", devId,
                   error.code, error.message);
        if (failure) failure(error);
      });
}

int64_t VanyxSmartExtModuleManager::reportTypeOf(const std::string& devId, const VanyxSmartExtenModuleModel& model) const {
  const auto& module = *model.module();
  if (module.state() == 0) return kExtModuleReportUnplugged;
  if (module.emt() != VanyxBleExtModuleTypeNBIoT && module.bindState() == 0 && isExtModuleActivated(devId)) {
    return kExtModuleReportUnplugged;
  }
  return kExtModuleReportNormal;
}

bool VanyxSmartExtModuleManager::isExtModuleActivated(const std::string& devId) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto model = device ? device->deviceModel() : nullptr;
  if (!model) return false;
  const Value meta = model->meta();
  return meta.is_object() && meta.contains("ext_module_in") && vanyxsdk_toInt(meta["ext_module_in"]) == 1;
}

void VanyxSmartExtModuleManager::storeAndAnnounce(const std::string& devId, const Bytes& data,
                                                  const VanyxSmartExtenModuleModel& model) {
  const int64_t state = model.module()->state();
  // Compared, stored and queued in one step: a record from the notify path and a query answer on the main
  // queue can neither both see "no record yet" nor reach the listeners in another order than they were
  // stored, which would leave them with a state the cache no longer holds.
  std::lock_guard lock(mutex_);
  bool changed = true;
  if (auto it = moduleInfoDataCache_.find(devId); it != moduleInfoDataCache_.end()) {
    auto cached = vanyxsdk_extenModuleModelWithData(it->second);
    changed = !cached || !cached->module() || cached->module()->state() != state;
  }
  moduleInfoDataCache_[devId] = data;
  if (changed) announce(devId, state);
}

// Only queues (never runs inline), so it may be called under the manager's lock.
void VanyxSmartExtModuleManager::announce(const std::string& devId, int64_t state) {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] plug state devId:{} state:{}", devId, state);
  mainQueue()->async([this, devId, state] {
    NotificationCenter::defaultCenter().post(kVanyxBleExtModuleStatusChangeNotification, nullptr,
                                             Value{{"devId", devId}, {"state", state}});
    // A copy, called without the lock: a listener may register or unregister from inside its call.
    std::vector<std::shared_ptr<VanyxSmartExtModuleStatusListeningDelegate>> listeners;
    {
      std::lock_guard lock(delegateLock_);
      listeners = plugStausDelegates_;
    }
    for (const auto& listener : listeners) listener->extendedModule(devId, state);
  });
}

void VanyxSmartExtModuleManager::queriesInFlightChange(const std::string& devId, int change) {
  std::lock_guard lock(mutex_);
  auto& count = queriesInFlight_[devId];
  count += change;
  if (count <= 0) queriesInFlight_.erase(devId);
}

std::shared_ptr<VanyxExtModuleActivateCallbackHandler> VanyxSmartExtModuleManager::handlerFor(const std::string& devId,
                                                                                              bool make) {
  std::lock_guard lock(mutex_);
  auto it = handlersDict_.find(devId);
  if (it != handlersDict_.end()) return it->second;
  if (!make) return nullptr;
  auto handler = std::make_shared<VanyxExtModuleActivateCallbackHandler>(devId);
  handlersDict_.emplace(devId, handler);
  return handler;
}

void VanyxSmartExtModuleManager::extModuleActived(const Notification& notification) {
  const Value& info = notification.userInfo;
  const Value id = info.is_object() ? info.value("devId", Value()) : Value();
  const std::string devId = id.is_null() ? std::string() : vanyxsdk_toString(id);
  if (devId.empty()) return;
  auto handler = handlerFor(devId, false);
  auto callback = handler ? handler->getAndRemoveFirstCallback() : nullptr;
  if (!callback) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] confirmation without activation devId:{}", devId);
    return;
  }
  callback->cancelDeadline();
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] activation confirmed devId:{}", devId);
  if (callback->success) callback->success();
}

void VanyxSmartExtModuleManager::saveExtendedModuleInfoData(const Bytes& data, const std::string& devId) {
  if (data.empty() || devId.empty()) return;
  auto model = vanyxsdk_extenModuleModelWithData(data);
  if (!model || !model->module()) {
    VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] unreadable module information devId:{} data:{}",
               devId, vanyxsdk_hexString(data));
    return;
  }
  storeAndAnnounce(devId, data, *model);
  if (model->module()->autoReport() == 0) return;
  {
    std::lock_guard lock(mutex_);
    if (auto it = queriesInFlight_.find(devId); it != queriesInFlight_.end() && it->second > 0) {
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] record answers the query devId:{}", devId);
      return;
    }
  }
  reportModuleInfo(
      devId, data, true, reportTypeOf(devId, *model),
      [this, devId, model](const std::shared_ptr<VanyxSmartExtenModuleReport>& report) {
        auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
        auto deviceModel = device ? device->deviceModel() : nullptr;
        auto session = deviceModel ? VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(
                                         deviceModel->uuid(), deviceModel->mac())
                                   : nullptr;
        if (!session) return;
        const int64_t moduleType = model->module()->emt();
        const bool activate = moduleType == VanyxBleExtModuleTypeCat1 ||
                              (moduleType == VanyxBleExtModuleTypeNBIoT && model->module()->state() != 0);
        if (!activate) return;
        sendActivateCommand(
            session, moduleType, report, Value::object(),
            [devId] { VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] auto activation done {}", devId); },
            [devId](const VanyxError& error) {
              VANYX_LOGE(kVanyxSmartBLEKitLogModule, "[VanyxBleExtModule] auto activation failed {} code:{}", devId,
                         error.code);
            });
      },
      nullptr);
}

int64_t VanyxSmartExtModuleManager::moduleTypeOfRecord(const std::optional<Bytes>& record) {
  if (!record) return -1;
  auto model = vanyxsdk_extenModuleModelWithData(*record);
  if (!model || !model->module()) return -1;
  const auto& module = *model->module();
  if (module.emt() == VanyxBleExtModuleTypeNBIoT) return VanyxBleExtModuleTypeNBIoT;
  return module.state() != 0 ? module.emt() : 0;
}

int64_t VanyxSmartExtModuleManager::getExtModuleType(const std::string& devId) const {
  if (devId.empty()) return -1;
  return moduleTypeOfRecord(moduleInfoData(devId));
}

std::optional<Bytes> VanyxSmartExtModuleManager::moduleInfoData(const std::string& devId) const {
  std::lock_guard lock(mutex_);
  auto it = moduleInfoDataCache_.find(devId);
  if (it == moduleInfoDataCache_.end()) return std::nullopt;
  return it->second;
}

size_t VanyxSmartExtModuleManager::pendingActivations(const std::string& devId) const {
  std::lock_guard lock(mutex_);
  auto it = handlersDict_.find(devId);
  return it == handlersDict_.end() ? 0 : it->second->count();
}

void VanyxSmartExtModuleManager::registerExtModuleStatusListeningDelegate(
    const std::shared_ptr<VanyxSmartExtModuleStatusListeningDelegate>& listener) {
  if (!listener) return;
  std::lock_guard lock(delegateLock_);
  if (std::find(plugStausDelegates_.begin(), plugStausDelegates_.end(), listener) == plugStausDelegates_.end()) {
    plugStausDelegates_.push_back(listener);
  }
}

void VanyxSmartExtModuleManager::unregisterExtModuleStatusListeningDelegate(
    const std::shared_ptr<VanyxSmartExtModuleStatusListeningDelegate>& listener) {
  std::lock_guard lock(delegateLock_);
  plugStausDelegates_.erase(std::remove(plugStausDelegates_.begin(), plugStausDelegates_.end(), listener),
                            plugStausDelegates_.end());
}

void VanyxSmartExtModuleManager::resetForTesting() {
  std::map<std::string, std::shared_ptr<VanyxExtModuleActivateCallbackHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers.swap(handlersDict_);
    moduleInfoDataCache_.clear();
    queriesInFlight_.clear();
  }
  for (auto& [devId, handler] : handlers) {
    while (auto callback = handler->getAndRemoveFirstCallback()) callback->cancelDeadline();
  }
  std::lock_guard lock(delegateLock_);
  plugStausDelegates_.clear();
}

std::shared_ptr<DispatchQueue> VanyxEMSerialQueue() {
  static NeverDestroyed<std::shared_ptr<DispatchQueue>> queue(
      DispatchQueue::create("com.zv.ext.module.serialQueue-" + VanyxSDKDevice::vanyxsdk_generateUUID()));
  return *queue;
}

}  // namespace vanyx
