/*
 * Decides whether a sub-device can be upgraded through its gateway, then asks that gateway which
 * upgrade method applies. The rules read cached device records first and turn to the cloud when
 * the cache holds no usable capability for the gateway; a pass leads on to an MQTT query with a
 * time-out. The callbacks of a whole query hold weak references, so its registry entry keeps it
 * alive and has to be made before the query runs. Answer, time-out, publish failure and
 * cancellation compete for one stored callback, which the first of them empties before calling it.
 */
#include "ota/gateway_sub_dev_ota_support.h"

#include <mutex>
#include <utility>

#include "cloud_api/smart_request.h"
#include "device/firmware_status_model.h"
#include "device/smart_device.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_ota_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/value_convert.h"
#include "mqtt/messaging/message_notifications.h"
#include "ota/ota_device_kinds.h"

namespace vanyx {

namespace {

VanyxError gatewayOTAError(std::string_view message) {
  return vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, message);
}

// True for a device with the BLE capability bit whose meta is an object holding the extension
// module key; the key's value is not read. Such a device passes the type rule whatever its device
// type is.
bool gatewayRulesExtensionModule(const VanyxSmartDeviceModel& model) {
  const Value meta = model.meta();
  return model.capabilityIsSupport(kVanyxOTACapabilityBleBit) && meta.is_object() &&
         meta.contains(kVanyxOTAMetaExtensionModule);
}

// The mutex guards the map. The map's strong references own the running queries, so erasing an
// entry can release the last one.
struct QueryRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<VanyxBleGatewaySubDevOTASupport>> objects;
};

QueryRegistry& queryRegistry() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive together.
  static NeverDestroyed<QueryRegistry> registry;
  return *registry;
}

// Takes the device's entry out when it is `expected` (any entry when none is given).
std::shared_ptr<VanyxBleGatewaySubDevOTASupport> takeRegistered(
    const std::string& devId, const std::shared_ptr<VanyxBleGatewaySubDevOTASupport>& expected = nullptr) {
  auto& registry = queryRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.objects.find(devId);
  // The identity check lets a finished query remove its own entry without evicting a newer query
  // registered under the same device id.
  if (it == registry.objects.end() || (expected && it->second != expected)) return nullptr;
  // Moved out before the erase, so the object outlives its entry and is not destructed while the
  // mutex is held.
  auto object = std::move(it->second);
  registry.objects.erase(it);
  return object;
}

void destroyOnMain(std::shared_ptr<VanyxBleGatewaySubDevOTASupport> object) {
  if (!object) return;
  // The captured copy keeps the object alive until destroy() has run, even when the registry held
  // the last other reference.
  vanyxsdk_dispatch_async_on_main_thread([object] { object->destroy(); });
}

}  // namespace

std::optional<int64_t> vanyxGatewayOTAMethodAnswer(const Value& message, const Value& userInfo,
                                                   std::string_view gatewayId, const VanyxGatewayNodeId& nodeId) {
  // Empty ids are refused up front; otherwise a message carrying an empty "cid" would match a
  // device that has no node id.
  if (!message.is_object() || !userInfo.is_object() || gatewayId.empty() || nodeId.empty()) return std::nullopt;
  auto sender = userInfo.find("devId");
  // The type test comes before the text is read, so a numeric devId counts as no match.
  if (sender == userInfo.end() || !sender->is_string() || sender->get_ref<const std::string&>() != gatewayId) {
    return std::nullopt;
  }
  auto reqType = message.find("reqType");
  if (reqType == message.end() || !reqType->is_string() ||
      reqType->get_ref<const std::string&>() != kVanyxGatewayOTAMethodReqType) {
    return std::nullopt;
  }
  auto data = message.find("data");
  if (data == message.end() || !data->is_object()) return std::nullopt;
  auto cid = data->find("cid");
  if (cid == data->end() || !cid->is_string() || cid->get_ref<const std::string&>() != nodeId.text()) {
    return std::nullopt;
  }
  auto type = data->find("type");
  // A matching answer without "type" still counts as an answer and yields 0, not nullopt. For
  // example, data {"cid": nodeId, "type": 2} gives 2, while {"cid": nodeId} gives 0, which
  // runSubDevOTAMethodQuery later turns into a failure.
  return type == data->end() ? 0 : vanyxsdk_toInt(*type);
}

// --- VanyxGatewaySubDevOTAMethodQuery -----------------------------------------------------------------------

VanyxGatewaySubDevOTAMethodQuery::VanyxGatewaySubDevOTAMethodQuery(std::string devId) : devId_(std::move(devId)) {}

std::shared_ptr<VanyxGatewaySubDevOTAMethodQuery> VanyxGatewaySubDevOTAMethodQuery::queryWithDevId(
    const std::string& devId) {
  // Built with new because the constructor is private and std::make_shared could not reach it. The
  // shared_ptr must exist before a weak reference can be taken for the observer.
  std::shared_ptr<VanyxGatewaySubDevOTAMethodQuery> query(new VanyxGatewaySubDevOTAMethodQuery(devId));
  query->device_ = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (query->device_) {
    if (auto model = query->device_->deviceModel(); model && !model->parentId().empty()) {
      // A missing device, record or parent id leaves gateway_ null; creation still succeeds and
      // queryOTAMethod reports the error.
      query->gateway_ = VanyxSmartDevice::deviceWithDeviceId(model->parentId());
    }
  }
  // A strong capture would let the observer keep the query alive, and the destructor that ends the
  // observation might then never run.
  std::weak_ptr<VanyxGatewaySubDevOTAMethodQuery> weak = query;
  query->observer_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationAppExtendedProtocolMessage), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->mqttMessageResponse(n);
      });
  return query;
}

// Often a second destroy(), after the support object's own call, so destroy() has to stay
// repeatable.
VanyxGatewaySubDevOTAMethodQuery::~VanyxGatewaySubDevOTAMethodQuery() { destroy(); }

void VanyxGatewaySubDevOTAMethodQuery::queryOTAMethod(VanyxGatewayOTAMethodResult callback) {
  // The checks up to the node id return before any state changes: no callback is stored and no
  // timer started.
  if (!gateway_) {
    if (callback) callback(false, 0, gatewayOTAError("No gateway found for the device"));
    return;
  }
  auto gatewayModel = gateway_->deviceModel();
  if (!gatewayModel || !gatewayModel->isOnline()) {
    if (callback) callback(false, 0, gatewayOTAError("Gateway offline"));
    return;
  }
  auto model = device_ ? device_->deviceModel() : nullptr;
  // The gateway names a vendor mesh node in hex, not by its record's decimal id.
  const std::string nodeId = model ? VanyxGatewayNodeId::ofRecord(*model).text() : std::string();
  if (nodeId.empty()) {
    if (callback) callback(false, 0, gatewayOTAError("Invalid nodeId"));
    return;
  }
  // Callback and timer are in place before the publish, so an answer or error that arrives at once
  // finds a query to settle.
  callbackHandler_ = std::move(callback);
  scheduledTimer();
  const std::string gatewayId = gateway_->devId();
  // The "cid" sent here is the text that the answer must echo; mqttMessageResponse derives it
  // again from the device record to compare.
  const Value message{{"reqType", kVanyxGatewayOTAMethodReqType}, {"data", {{"cid", nodeId}}}};
  std::weak_ptr<VanyxGatewaySubDevOTAMethodQuery> weak = weak_from_this();
  gateway_->publishCustomMessageWithData(
      message, kVanyxGatewayOTAMethodQueryProtocol,
      [devId = devId_, gatewayId, nodeId] {
        // A successful publish settles nothing: the callback and the timer stay until the gateway
        // answers or time runs out.
        VANYX_LOGI(kVanyxSmartKitLogModule,
                   "[ota] gateway sub publish 0x64 mqtt message success devId:{} gatewayId:{} nodeId:{}", devId,
                   gatewayId, nodeId);
      },
      [weak, devId = devId_, gatewayId, nodeId](const VanyxError& error) {
        // The error moves to the main queue because the callback and timer it touches are used
        // there.
        vanyxsdk_dispatch_async_on_main_thread([weak, devId, gatewayId, nodeId, error] {
          auto self = weak.lock();
          // By the time this runs, the answer or time-out may have taken the callback, or
          // destroy() may have dropped it; the error is then ignored.
          if (!self || !self->callbackHandler_) return;
          self->cancelTimer();
          VANYX_LOGE(kVanyxSmartKitLogModule,
                     "[ota] gateway sub publish 0x64 mqtt message failed. devId:{} gatewayId:{} nodeId:{} error:{}",
                     devId, gatewayId, nodeId, error.message);
          // The member is emptied before the call, so a callback that starts another query does
          // not have its new handler wiped afterwards.
          auto callback = std::exchange(self->callbackHandler_, nullptr);
          callback(false, 0, error);
        });
      });
}

void VanyxGatewaySubDevOTAMethodQuery::mqttMessageResponse(const Notification& notification) {
  // Observation starts at creation, so messages can arrive before a query or after it has settled;
  // an empty handler marks both cases.
  if (!callbackHandler_ || !gateway_) return;
  auto gatewayModel = gateway_->deviceModel();
  auto model = device_ ? device_->deviceModel() : nullptr;
  if (!gatewayModel || !model) return;
  auto type = vanyxGatewayOTAMethodAnswer(notification.object, notification.userInfo, gatewayModel->devId(),
                                          VanyxGatewayNodeId::ofRecord(*model));
  // Messages that are not the awaited answer leave the timer running, so unrelated traffic cannot
  // extend or end the wait.
  if (!type) return;
  cancelTimer();
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] gateway sub received 0x65 mqtt message devId:{} gatewayId:{} nodeId:{}",
             devId_, gatewayModel->devId(), model->nodeId());
  auto callback = std::exchange(callbackHandler_, nullptr);
  // Success here means that the gateway answered. The type is passed on unjudged, even when it is
  // 0 or unknown.
  callback(true, *type, std::nullopt);
}

void VanyxGatewaySubDevOTAMethodQuery::scheduledTimer() {
  // A timer left from an earlier query would otherwise fire during this one and end it too soon.
  cancelTimer();
  std::weak_ptr<VanyxGatewaySubDevOTAMethodQuery> weak = weak_from_this();
  queryTimer_ = mainQueue()->after(kVanyxGatewayOTAMethodTimeout, [weak] {
    if (auto self = weak.lock()) self->queryTimeout();
  });
}

void VanyxGatewaySubDevOTAMethodQuery::queryTimeout() {
  // This timer has already fired, so its handle is replaced without a cancel.
  queryTimer_ = TimerHandle();
  if (!callbackHandler_) return;
  auto callback = std::exchange(callbackHandler_, nullptr);
  callback(false, 0, gatewayOTAError("Query gateway subdev ota method timeout"));
}

void VanyxGatewaySubDevOTAMethodQuery::cancelTimer() {
  queryTimer_.cancel();
  queryTimer_ = TimerHandle();
}

// Drops the callback without calling it; when a support object owns this query, its finish()
// reports the cancellation instead.
void VanyxGatewaySubDevOTAMethodQuery::destroy() {
  cancelTimer();
  callbackHandler_ = nullptr;
  observer_.reset();
}

// --- VanyxBleGatewaySubDevOTASupport -------------------------------------------------------------------------

VanyxBleGatewaySubDevOTASupport::VanyxBleGatewaySubDevOTASupport(std::string devId) : devId_(std::move(devId)) {}

std::shared_ptr<VanyxBleGatewaySubDevOTASupport> VanyxBleGatewaySubDevOTASupport::supportWithDevId(
    const std::string& devId) {
  std::shared_ptr<VanyxBleGatewaySubDevOTASupport> support(new VanyxBleGatewaySubDevOTASupport(devId));
  // Made for rules-only checks as well, so each support object observes the answer notification
  // from its creation.
  support->otaMethodQuery_ = VanyxGatewaySubDevOTAMethodQuery::queryWithDevId(devId);
  return support;
}

std::shared_ptr<VanyxSmartRequest> VanyxBleGatewaySubDevOTASupport::request() {
  // Stays null until the cloud is needed, which is why destroy() tests it before cancelling.
  if (!request_) request_ = std::make_shared<VanyxSmartRequest>();
  return request_;
}

void VanyxBleGatewaySubDevOTASupport::supportSubDevOTA(const std::string& devId,
                                                       const VanyxFirmwareUpgradeModelList& firmwares,
                                                       VanyxGatewayOTASupportResult result) {
  if (devId.empty()) {
    if (result) result(false, gatewayOTAError("Invalid devId"));
    return;
  }
  // Nothing else owns this support object: its answer keeps it alive until the rules have answered.
  auto support = supportWithDevId(devId);
  support->checkSupportSubDevOTA(devId, firmwares,
                                 [support, result = std::move(result)](bool supported,
                                                                       const std::optional<VanyxError>& error) {
                                   if (result) result(supported, error);
                                 });
}

void VanyxBleGatewaySubDevOTASupport::checkSupportSubDevOTA(const std::string& devId,
                                                            const VanyxFirmwareUpgradeModelList& /*firmwares*/,
                                                       VanyxGatewayOTASupportResult result) {
  // Holds the result by reference, so it may be used only before the result is moved into `once`
  // further down.
  auto refuse = [&result](std::string_view message) {
    if (result) result(false, gatewayOTAError(message));
  };
  auto& cache = VanyxCoreCacheService::sharedInstance();
  auto model = cache.getDeviceInfoWithDevId(devId);
  if (!model) return refuse("only ble and sigmesh device supported");
  const uint64_t deviceType = model->deviceType();
  const bool extensionModule = gatewayRulesExtensionModule(*model);
  // The order of the rules decides which error a caller sees: an offline device of an unsupported
  // type is refused for its type.
  if (deviceType != kVanyxOTADeviceTypeBle && deviceType != kVanyxOTADeviceTypeSigMesh &&
      deviceType != kVanyxOTADeviceTypeBeacon && !extensionModule) {
    return refuse("only ble and sigmesh device supported");
  }
  if (!model->isOnline()) return refuse("sub device is offline");
  const std::string parentId = model->parentId();
  if (parentId.empty()) return refuse("Invalid parentid of current device.");
  auto parent = cache.getDeviceInfoWithDevId(parentId);
  if (!parent || !parent->isOnline()) return refuse("Invalid gateway or gateway device offline");
  const uint64_t onlineType = model->onlineType();
  // A device the phone reaches locally is refused, judged by the link matching its type. A SigMesh
  // device with just the BLE bit set passes unless it is also an extension module; a beacon that
  // is no extension module is not tested.
  if (((deviceType == kVanyxOTADeviceTypeBle || extensionModule) && (onlineType & kVanyxOTAOnlineTypeBle)) ||
      (deviceType == kVanyxOTADeviceTypeSigMesh && (onlineType & kVanyxOTAOnlineTypeMesh))) {
    return refuse("sub device is local online");
  }
  constexpr std::string_view kUnsupported = "The gateway does not support upgrading sub-devices";
  // A missing or zero cached capability counts as unknown and falls through to the cloud. A
  // non-zero one is final, so a cached capability that excludes this device type is refused
  // without a request.
  if (auto ota = cache.getDeviceOtaInfoWithDevId(parentId); ota && ota->gwBTSubDevOtaCap().value_or(0) != 0) {
    if (ota->isGatewaySubDevOTASupported(deviceType)) {
      if (result) result(true, std::nullopt);
    } else {
      refuse(kUnsupported);
    }
    return;
  }
  std::weak_ptr<VanyxBleGatewaySubDevOTASupport> weak = weak_from_this();
  // Both request callbacks share this one slot. Whichever empties it first reports, and emptying
  // it also releases the support object that supportSubDevOTA stored in its result.
  auto once = std::make_shared<VanyxGatewayOTASupportResult>(std::move(result));
  request()->requestWithApiName(
      "vanyx.m.device.ext.prop.batch.get", Value{{"devIds", Value::array({parentId})}}, "1.1",
      [weak, once, deviceType, kUnsupported](const Value& answer) {
        auto self = weak.lock();
        if (!self || self->destroyed_ || !*once) return;
        auto result = std::exchange(*once, nullptr);
        bool supported = false;
        // An empty or malformed answer is reported as an unsupported gateway, not as a request
        // error. The first element suffices because one device id was requested.
        if (answer.is_array() && !answer.empty() && answer.front().is_object()) {
          auto ota = VanyxSmartDeviceOTAModel::modelWithJSON(answer.front());
          supported = ota && ota->isGatewaySubDevOTASupported(deviceType);
        }
        if (supported) {
          result(true, std::nullopt);
        } else {
          result(false, gatewayOTAError(kUnsupported));
        }
      },
      [weak, once](const VanyxError& error) {
        // Cloud failures may arrive off the main queue; the support object lives there.
        vanyxsdk_dispatch_async_on_main_thread([weak, once, error] {
          auto self = weak.lock();
          if (!self || self->destroyed_ || !*once) return;
          auto result = std::exchange(*once, nullptr);
          result(false, error);
        });
      });
}

void VanyxBleGatewaySubDevOTASupport::querySubDevOTAMethod(const std::string& devId,
                                                           const VanyxFirmwareUpgradeModelList& firmwares,
                                                           VanyxGatewayOTAMethodResult result) {
  if (devId.empty()) {
    if (result) result(false, 0, gatewayOTAError("Invalid devId"));
    return;
  }
  vanyxsdk_dispatch_async_on_main_thread([devId, firmwares, result = std::move(result)] {
    // The old entry is taken out first, so the registration below finds an empty slot and has
    // nothing to replace.
    destroyOnMain(takeRegistered(devId));
    auto support = supportWithDevId(devId);
    // Must come before the run: the local reference ends with this block and the callbacks hold
    // weak ones, so without the entry a later answer would find no object.
    VanyxCacheOTAMethodQueryObject(support, devId);
    std::weak_ptr<VanyxBleGatewaySubDevOTASupport> weak = support;
    support->runSubDevOTAMethodQuery(
        devId, firmwares,
        [devId, weak, result](bool success, int64_t type, const std::optional<VanyxError>& error) {
          VANYX_LOGI(kVanyxSmartKitLogModule,
                     "[ota] gateway sub gateway ota is supported:{}. method:{} devId:{} error:{}", success ? 1 : 0,
                     type, devId, error ? error->message : std::string("(null)"));
          // Passing self spares a successor's entry. The destroy() that follows sends no second
          // result, because finish() has already emptied pendingResult_.
          if (auto self = weak.lock()) destroyOnMain(takeRegistered(devId, self));
          if (result) result(success, type, error);
        });
  });
}

void VanyxBleGatewaySubDevOTASupport::runSubDevOTAMethodQuery(const std::string& devId,
                                                              const VanyxFirmwareUpgradeModelList& firmwares,
                                                              VanyxGatewayOTAMethodResult result) {
  // Kept in a member rather than in the callbacks, so destroy() can still reach the caller while
  // the rules or the gateway are pending.
  pendingResult_ = std::move(result);
  std::weak_ptr<VanyxBleGatewaySubDevOTASupport> weak = weak_from_this();
  checkSupportSubDevOTA(devId, firmwares, [weak](bool supported, const std::optional<VanyxError>& error) {
    auto self = weak.lock();
    if (!self || self->destroyed_) return;
    if (!supported) return self->finish(false, 0, error);
    self->otaMethodQuery_->queryOTAMethod([weak](bool success, int64_t type, const std::optional<VanyxError>& error) {
      auto self = weak.lock();
      if (!self || self->destroyed_) return;
      if (!success) return self->finish(false, type, error);
      // Both known types succeed and the caller tells them apart by the value: 2 gives (true, 2,
      // no error), while 3 gives (false, 3, error).
      if (type == kVanyxGatewayOTAMethodByGateway || type == kVanyxGatewayOTAMethodDirect) {
        return self->finish(true, type, std::nullopt);
      }
      self->finish(false, type, gatewayOTAError("Invalid oth method，only directly connected devices are supported"));
    });
  });
}

void VanyxBleGatewaySubDevOTASupport::finish(bool success, int64_t type, const std::optional<VanyxError>& error) {
  // Taking the result out makes later calls do nothing, so an outcome followed by destroy()
  // reports once.
  auto result = std::exchange(pendingResult_, nullptr);
  if (result) result(success, type, error);
}

void VanyxBleGatewaySubDevOTASupport::destroy() {
  if (destroyed_) return;
  // Set before the rest, so late callbacks stop at their check and a result that calls destroy()
  // again returns at once.
  destroyed_ = true;
  if (otaMethodQuery_) otaMethodQuery_->destroy();
  if (request_) request_->cancel();
  // A query that is replaced or dropped still answers once, so its caller never waits forever.
  finish(false, 0, gatewayOTAError("Query gateway subdev ota method cancelled"));
}

// --- Registry ------------------------------------------------------------------------------------------------

std::map<std::string, std::shared_ptr<VanyxBleGatewaySubDevOTASupport>> VanyxOTAMethodQueryCache() {
  auto& registry = queryRegistry();
  std::lock_guard lock(registry.mutex);
  // Returns a copy made under the lock. Its shared pointers keep the listed objects alive for as
  // long as the caller holds the map.
  return registry.objects;
}

void VanyxCacheOTAMethodQueryObject(std::shared_ptr<VanyxBleGatewaySubDevOTASupport> object,
                                    const std::string& devId) {
  if (!object || devId.empty()) return;
  std::shared_ptr<VanyxBleGatewaySubDevOTASupport> replaced;
  {
    auto& registry = queryRegistry();
    std::lock_guard lock(registry.mutex);
    // Creates a null slot for a new device id, so `replaced` stays null when nothing was
    // registered.
    auto& slot = registry.objects[devId];
    replaced = std::exchange(slot, std::move(object));
  }
  // Runs after the block above has released the lock, since the getter locks the same
  // non-recursive mutex and would deadlock inside it. The comparison keeps an object that is
  // registered twice under one id from being destroyed.
  if (replaced && replaced != VanyxGetOTAMethodQueryObject(devId)) destroyOnMain(std::move(replaced));
}

std::shared_ptr<VanyxBleGatewaySubDevOTASupport> VanyxGetOTAMethodQueryObject(const std::string& devId) {
  auto& registry = queryRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.objects.find(devId);
  return it == registry.objects.end() ? nullptr : it->second;
}

// A query still pending gets its cancelled result through destroy(); an id without an entry does
// nothing.
void VanyxRemoveOTAMethodQueryCache(const std::string& devId) { destroyOnMain(takeRegistered(devId)); }

}  // namespace vanyx
