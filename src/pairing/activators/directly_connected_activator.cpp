#include "pairing/activators/directly_connected_activator.h"

#include "device/smart_product.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_module_model.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/time_util.h"
#include "foundation/value_convert.h"
#include "lan/lan_message_model.h"
#include "lan/socket_channel.h"
#include "lan/socket_read_model.h"
#include "pairing/activators/directly_connected_presence.h"
#include "pairing/activators/home_activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"
#include "platform/system/time_zone.h"
#include "sdk/session_end.h"

namespace vanyx {

namespace {

constexpr int32_t kDirectSchemaMissingCode = 1501;
constexpr std::string_view kDirectDefaultProductVersion = "1.0.0";

void directSetText(Value& dictionary, const char* key, const std::string& text) {
  if (!text.empty()) dictionary[key] = text;
}

void directSetPresent(Value& dictionary, const char* key, const Value& source, const char* sourceKey) {
  if (!source.is_object()) return;
  auto it = source.find(sourceKey);
  if (it != source.end() && !it->is_null()) dictionary[key] = *it;
}

// The device's report (hotspot frame 22) written into its cached record: versions, attributes, the Wi-Fi
// module's state, MAC and protocol versions. Entries the report lacks keep their cached values.
void directApplyDeviceReport(VanyxSmartDeviceModel& model, const Value& body, const std::string& lpv) {
  if (body.is_object()) {
    if (body.contains("baselineVer")) model.setBv(vanyxsdk_toDouble(body["baselineVer"]));
    if (body.contains("devAttribute")) model.setDevAttribute(vanyxsdk_toUInt(body["devAttribute"]));
    if (body.contains("hid")) model.setMac(vanyxsdk_toString(body["hid"]));
    if (body.contains("protocolVer")) model.setPv(vanyxsdk_toDouble(body["protocolVer"]));
    auto modules = model.moduleMap() ? std::make_shared<VanyxSmartDeviceModuleModel>(*model.moduleMap())
                                     : std::make_shared<VanyxSmartDeviceModuleModel>();
    auto wifi = modules->wifi() ? std::make_shared<VanyxSmartDeviceWifiModel>(*modules->wifi())
                                : std::make_shared<VanyxSmartDeviceWifiModel>();
    if (body.contains("cadVer")) wifi->setCadv(vanyxsdk_toString(body["cadVer"]));
    if (body.contains("cdVer")) wifi->setCdv(vanyxsdk_toString(body["cdVer"]));
    if (body.contains("modules_online")) wifi->setIsOnline(vanyxsdk_toBool(body["modules_online"]));
    if (body.contains("modules_softVer")) wifi->setVerSw(vanyxsdk_toString(body["modules_softVer"]));
    modules->setWifi(wifi);
    model.setModuleMap(modules);
  }
  if (!lpv.empty()) model.setLpv(vanyxsdk_toDouble(Value(lpv)));
}

}  // namespace

VanyxSmartDirectlyConnectedActivator::VanyxSmartDirectlyConnectedActivator() = default;

VanyxSmartDirectlyConnectedActivator::~VanyxSmartDirectlyConnectedActivator() {
  vanyxsdk_removeSessionEndAction(sessionEndToken_);
  if (pairMgr_) pairMgr_->stopConfigWiFi();
}

const std::shared_ptr<VanyxPairingManager>& VanyxSmartDirectlyConnectedActivator::pairMgr() {
  if (!pairMgr_) pairMgr_ = std::make_shared<VanyxPairingManager>();
  return pairMgr_;
}

VanyxSmartDirectlyConnectedActivator::Exchange VanyxSmartDirectlyConnectedActivator::exchange() const {
  std::lock_guard lock(mutex_);
  return exchange_;
}

std::string VanyxSmartDirectlyConnectedActivator::devId() const { return exchange().devId; }

double VanyxSmartDirectlyConnectedActivator::timeout() const { return exchange().timeout; }

// --- Cloud activation ------------------------------------------------------------------------------------

void VanyxSmartDirectlyConnectedActivator::deviceCloudActivateWithUUID(const std::string& uuid, int64_t groupId,
                                                                       const std::string& groupType,
                                                                       DeviceModelSuccess success,
                                                                       VanyxFailureError failure) {
  VanyxSmartDirectlyConnectedRequestModel request;
  request.uuid = uuid;
  request.homeId = groupId;
  request.groupType = groupType;
  deviceCloudActivateWithModel(request, std::move(success), std::move(failure));
}

void VanyxSmartDirectlyConnectedActivator::deviceCloudActivateWithModel(
    const VanyxSmartDirectlyConnectedRequestModel& model, DeviceModelSuccess success, VanyxFailureError failure) {
  Value params = Value::object();
  directSetText(params, "uuid", model.uuid);
  params["groupId"] = model.homeId;
  directSetText(params, "groupType", model.groupType);
  directSetText(params, "pin", model.pin);
  directSetText(params, "hotspotName", model.hotspotName);
  // The completion needs nothing of the activator: the caller is answered even when it is gone by then. The
  // service adds the time zone.
  auto service = std::make_shared<VanyxHomeActivatorApiService>();
  service->addAPDirectDeviceWithParams(
      params,
      [model, success, failure](const Value& record) {
        const Value dictionary = record.is_object() ? record : Value::object();
        const std::string productId = vanyxsdk_toString(dictionary.value("productId", Value()));
        std::string productVer = vanyxsdk_toString(dictionary.value("productVer", Value()));
        if (productVer.empty()) productVer = std::string(kDirectDefaultProductVersion);
        VanyxSmartProduct::getProductListWithProductIds(
            {productId}, {productVer},
            [model, dictionary, success](const Value& products) {
              completeCloudActivation(model, dictionary, products, success);
            },
            failure);
      },
      failure);
}

void VanyxSmartDirectlyConnectedActivator::completeCloudActivation(const VanyxSmartDirectlyConnectedRequestModel& request,
                                                                   const Value& record, const Value& products,
                                                                   const DeviceModelSuccess& success) {
  // The record completed by its product (the product's entries win). Without a product the record alone
  // still describes the device: dropping it would hand the app a model with no id and no key.
  Value merged = record;
  if (products.is_array() && !products.empty() && products[0].is_object()) merged.update(products[0]);
  auto device = VanyxSmartDeviceModel::modelWithJSON(merged);
  if (!device) device = std::make_shared<VanyxSmartDeviceModel>();
  if (device->roomId() < 1) {
    auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(device->devId());
    device->setRoomId(cached ? cached->roomId() : 0);
  }
  Value meta = device->meta().is_object() ? device->meta() : Value::object();
  if (!request.hotspotName.empty()) {
    meta["hotspotName"] = request.hotspotName;
  } else {
    directSetPresent(meta, "hotspotName", record, "hotspotName");
  }
  meta["isSupportDirectlyDevice"] = 1;
  directSetPresent(meta, "secKey", record, "secKey");
  directSetPresent(meta, "schemaId", record, "schemaId");
  if (record.contains("fastActive")) meta["fastActive"] = vanyxsdk_toBool(record["fastActive"]);
  device->setMeta(meta);
  if (!request.pin.empty()) device->setLocalKey(request.pin);
  if (success) success(device);
}

// --- Local exchange --------------------------------------------------------------------------------------

void VanyxSmartDirectlyConnectedActivator::activeDirectlyConnectedDeviceWithDevieId(const std::string& devId,
                                                                                    double timeout) {
  stopConfigure();
  {
    std::lock_guard lock(mutex_);
    exchange_.devId = devId;
    exchange_.startDate = Clock::monotonicNow();
    exchange_.timeout = timeout <= 0 ? kDefaultTimeout : timeout;
    exchange_.finished = false;
    exchange_.live = true;
    ++exchange_.generation;
  }
  if (sessionEndToken_ == 0) {
    std::weak_ptr<VanyxSmartDirectlyConnectedActivator> weak = weak_from_this();
    sessionEndToken_ = vanyxsdk_addSessionEndAction([weak] {
      vanyxsdk_dispatch_sync_on_main_thread([weak] {
        if (auto self = weak.lock()) self->endAtSignOut();
      });
    });
  }
  const uint64_t generation = exchange().generation;
  VanyxSmartPairConfiguration config;
  config.isApDirect = true;
  logTrackConfiguration_ = std::make_shared<VanyxSmartLogTrackConfiguration>();
  logTrackConfiguration_->delegate = weak_from_this();
  pairMgr()->setLogTrackConfiguration(logTrackConfiguration_);
  // The phone's Wi-Fi name is read as the hotspot road expects, but the exchange starts whatever it answers.
  std::weak_ptr<VanyxSmartDirectlyConnectedActivator> weak = weak_from_this();
  auto start = [weak, config, generation] {
    auto self = weak.lock();
    if (!self) return;
    // An exchange stopped (or ended by sign-out) while the Wi-Fi name was read does not start.
    const Exchange current = self->exchange();
    if (current.generation != generation || !current.live || current.finished) return;
    self->pairMgr()->startPairingWithConfiguration(config, VanyxActivatorModeAP, weak);
  };
  VanyxSmartActivator::getSSID([start](const std::string&) { start(); }, [start](const VanyxError&) { start(); });
}

void VanyxSmartDirectlyConnectedActivator::stopConfigure() {
  {
    std::lock_guard lock(mutex_);
    exchange_.live = false;
  }
  if (pairMgr_) pairMgr_->stopConfigWiFi();
}

void VanyxSmartDirectlyConnectedActivator::endAtSignOut() {
  const Exchange current = exchange();
  if (!current.live || current.finished) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "VanyxSmartDirectlyConnectedActivator: the user signed out");
  finish(current.generation, nullptr, vanyxsdk_signedOutError());
}

bool VanyxSmartDirectlyConnectedActivator::isTimeout() {
  const Exchange current = exchange();
  const double elapsed = std::chrono::duration<double>(Clock::monotonicNow() - current.startDate).count();
  if (elapsed <= current.timeout) return false;
  const uint64_t generation = current.generation;
  std::weak_ptr<VanyxSmartDirectlyConnectedActivator> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, generation] {
    auto self = weak.lock();
    if (!self || self->pairMgr()->hasSuccess()) return;
    VANYX_LOGE(kVanyxActivatorCoreKitModule, "VanyxSmartDirectlyConnectedActivator: timeout");
    self->finish(generation, nullptr,
                 VanyxActivatorLogTrack::vanyxsdk_activatorEventErrorWithType(self->pairMgr()->type(),
                                                                              kVanyxActivatorTimeoutCode));
  });
  return true;
}

void VanyxSmartDirectlyConnectedActivator::finish(uint64_t generation, const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                  const std::optional<VanyxError>& error) {
  {
    // One result per exchange: every later question of an ended exchange is answered without a report.
    std::lock_guard lock(mutex_);
    if (generation != exchange_.generation || exchange_.finished) return;
    exchange_.finished = true;
  }
  stopConfigure();
  if (auto d = delegate()) d->directlyConnectedActivatorDidReceiveAutoConfigDevice(*this, model, error);
}

void VanyxSmartDirectlyConnectedActivator::reportOnMain(const std::shared_ptr<VanyxSmartDeviceModel>& model,
                                                        const std::optional<VanyxError>& error) {
  const uint64_t generation = exchange().generation;
  std::weak_ptr<VanyxSmartDirectlyConnectedActivator> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, generation, model, error] {
    if (auto self = weak.lock()) self->finish(generation, model, error);
  });
}

bool VanyxSmartDirectlyConnectedActivator::respondsTo(VanyxPairingHandlerOp op) const {
  switch (op) {
    case VanyxPairingHandlerOp::requestDeviceModel:
    case VanyxPairingHandlerOp::updateDeviceModelWithBody:
    case VanyxPairingHandlerOp::requestDeviceSchema:
    case VanyxPairingHandlerOp::activatorDeviceSuccessed:
    case VanyxPairingHandlerOp::activatorDeviceFailureWithError:
      return true;
    default:
      return false;
  }
}

Value VanyxSmartDirectlyConnectedActivator::requestDeviceModel() {
  if (isTimeout()) return Value();
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId());
  return model ? model->originJson() : Value();
}

void VanyxSmartDirectlyConnectedActivator::updateDeviceModelWithBody(const Value& body, const Bytes& data,
                                                                     const std::string& lpv, int32_t type) {
  if (isTimeout()) return;
  const std::string id = devId();
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto model = cache.getDeviceInfoWithDevId(id);
  if (!model) {
    VANYX_LOGW(kVanyxActivatorCoreKitModule, "VanyxSmartDirectlyConnectedActivator: no cached device {}", id);
    return;
  }
  directApplyDeviceReport(*model, body, lpv);
  VanyxSmartLanMessageModel message;
  message.protocol = type;
  message.data = data;
  message.body = body;
  message.devId = id;
  // The app's device objects learn of the report as of any LAN frame of the device.
  cache.addDeviceModel(model, [message](const VanyxDeviceModelPtr&) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationLanMessage, message.toValue());
  });
}

Value VanyxSmartDirectlyConnectedActivator::requestDeviceSchema() {
  if (isTimeout()) return Value();
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId());
  if (!model || model->schema().empty()) {
    reportOnMain(nullptr, vanyxsdk_errorWithErrorCode(kDirectSchemaMissingCode, "schema is nil"));
    return Value();
  }
  const Value meta = model->meta();
  Value answer = Value::object();
  directSetText(answer, "devId", model->devId());
  answer["capability"] = model->capability();
  directSetText(answer, "localKey", model->localKey());
  directSetPresent(answer, "secKey", meta, "secKey");
  directSetPresent(answer, "schemaId", meta, "schemaId");
  directSetPresent(answer, "dstIntervals", meta, "dstIntervals");
  directSetPresent(answer, "stdTimeZone", meta, "stdTimeZone");
  directSetPresent(answer, "timeZone", meta, "timezone");
  directSetPresent(answer, "resetFactory", meta, "resetFactory");
  answer["schema"] = model->schema();
  return answer;
}

void VanyxSmartDirectlyConnectedActivator::activatorDeviceSuccessed() {
  const uint64_t generation = exchange().generation;
  std::weak_ptr<VanyxSmartDirectlyConnectedActivator> weak = weak_from_this();
  vanyxsdk_dispatch_async_on_main_thread([weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(self->devId());
    self->finish(generation, model, std::nullopt);
  });
}

void VanyxSmartDirectlyConnectedActivator::activatorDeviceFailureWithError(const VanyxError& error) {
  VANYX_LOGE(kVanyxActivatorCoreKitModule, "VanyxSmartDirectlyConnectedActivator: Failure with err : {} {}", error.code,
             error.message);
  reportOnMain(nullptr, error);
}

// --- Presence on the LAN ---------------------------------------------------------------------------------

void VanyxSmartDirectlyConnectedActivator::startSearchDevice() {
  VanyxSmartSocketChannel::sharedInstance().addDelegate(shared_from_this());
}

void VanyxSmartDirectlyConnectedActivator::stopSearchDevice() {
  VanyxSmartSocketChannel::sharedInstance().removeDelegate(shared_from_this());
}

void VanyxSmartDirectlyConnectedActivator::socketDidReceiveUdpData(VanyxSmartSocketChannel& channel,
                                                                   const VanyxSmartSocketReadModel& model) {
  auto presence = vanyxsdk_directPresenceFromDatagram(model.type, model.body);
  if (!presence) return;
  // An active device that already has a session is one the app holds: nothing new to tell.
  if (presence->active && channel.hasTcpClientWithDevId(presence->gwId)) return;
  if (auto d = delegate()) d->activatorDidDiscoveryDeviceWithActive(*this, presence->active);
}

}  // namespace vanyx
