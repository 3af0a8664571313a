/*
 * Carries out the operations of one BLE device: publishing DPs, removal and reset, preparing and
 * sending firmware, connect requests and remote-control commands. A publish first passes the
 * checks and special roads of publishDps and then publishThroughSession picks how the session
 * sends it. A connect request lives as one attempt in connect_, and its timer, the manager's
 * failure, an online notification or a newer request can end it. The object's mutex guards that
 * attempt, the connection-policy manager and the cached schema, and it is released before an
 * attempt's own lock is taken. Objects should come from deviceWithDeviceId, since that is where
 * the online observer is added.
 */
#include "ble/manager/smart_ble_device.h"

#include <cctype>

#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/manager/smart_ble_connect_manager.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/manager/smart_ble_manager_service_hooks.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "ble/session/device_info.h"
#include "ble/core/device_info_protocol.h"
#include "device/device_class_registry.h"
#include "device/firmware_status_model.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/timed_attempt.h"
#include "foundation/value_convert.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx {
namespace {

constexpr uint64_t kBleDeviceCommunicationMqtt = 1;

// A general-domain error carrying the operation code of the refused publish.
VanyxError bleDevicePublishError(std::string_view message, int64_t optCode) {
  VanyxError error = vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, message);
  // The user info must be an object before the operation code can be stored in it by key.
  if (!error.userInfo.is_object()) error.userInfo = Value::object();
  error.userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = optCode;
  return error;
}

int64_t bleDeviceNotConnectOptCode() {
  // The message is the same in both cases, so this code is how the app can tell a missing link
  // from Bluetooth being switched off.
  return VanyxSmartBLEManager::sharedInstance().isPoweredOn() ? kVanyxBLEPublishOptOffPowerOn
                                                              : kVanyxBLEPublishOptOffPowerOff;
}

void bleDeviceFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  // Without a failure block nothing is queued. Otherwise the error moves into the queued closure,
  // so it outlives the caller's frame.
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

// The caller's blocks of a session publish, moved to the main queue; a transport error of the link's packet
// size is marked with its own operation code so the app can tell it from a refused command.
VanyxSuccessHandler bleDeviceSuccessOnMain(VanyxSuccessHandler success) {
  // The returned block is callable even when the caller gave none, so publishThroughSession can
  // call it without a check.
  return [success = std::move(success)] {
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
  };
}
VanyxFailureError bleDeviceFailureOnMain(VanyxFailureError failure) {
  return [failure = std::move(failure)](const VanyxError& error) {
    // The incoming error is const, so the operation code goes into a copy. Errors with another
    // reason are passed on unchanged.
    VanyxError reported = error;
    if (error.failureReason() == kVanyxBLEMsgMtpError) {
      if (!reported.userInfo.is_object()) reported.userInfo = Value::object();
      reported.userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = kVanyxBLEPublishOptTransport;
    }
    bleDeviceFailOnMain(failure, std::move(reported));
  };
}

// Every value the null object (also for no values): the caller asks for those DPs rather than setting them.
bool bleDeviceIsQuery(const Value& dps) {
  if (!dps.is_object()) return true;
  // One value that is not null makes the whole batch a set: {"1":null,"2":null} is a query,
  // {"1":null,"2":true} is not.
  for (const auto& [key, value] : dps.items()) {
    if (!value.is_null()) return false;
  }
  return true;
}

bool bleDeviceCapabilitySet(const VanyxBLEDevicePtr& session, uint32_t bit) {
  // A session that has no capability text yet counts as lacking the bit.
  const std::string hex = session->fields().bleCapability;
  return !hex.empty() && vanyxBLECapabilityBitIsSet(bit, hex);
}

}  // namespace

// One connect request: its first ending stops its timer and drops its blocks.
struct VanyxSmartBLEDevice::ConnectAttempt : VanyxTimedAttempt<VanyxBLEGCDTimer> {};

VanyxSmartBLEDevice::VanyxSmartBLEDevice(std::string devId) : VanyxSmartDevice(std::move(devId)) {}

VanyxSmartBLEDevice::~VanyxSmartBLEDevice() {
  if (connectManager_) connectManager_->cancelAll();
  std::shared_ptr<ConnectAttempt> attempt = takeAttempt();
  if (!attempt) return;
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(attempt->mutex);
    // The request is marked done without running its blocks, so the app hears nothing from a
    // device object that has gone. The timer is moved out and invalidated after the lock is
    // released.
    attempt->done = true;
    timer = std::move(attempt->timer);
  }
  if (timer) timer->invalidate();
}

bool VanyxSmartBLEDevice::canHandleMessage(uint64_t deviceType) {
  // The generation bit is masked off first, so a BLE type matches with or without it. The fitting
  // type must match exactly.
  return (deviceType & ~kVanyxDeviceTypeBleGenerationBit) == kVanyxDeviceTypeBle ||
         deviceType == kVanyxDeviceTypeBleFitting;
}

std::shared_ptr<VanyxSmartDevice> VanyxSmartBLEDevice::deviceWithDeviceId(const std::string& devId) {
  // A device object is made only for a record already in the cache; otherwise the caller gets
  // null.
  if (devId.empty() || !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return nullptr;
  std::shared_ptr<VanyxSmartBLEDevice> device(new VanyxSmartBLEDevice(devId));
  device->didInit();
  // The observer holds a weak reference, so the subscription does not keep the device alive.
  // Locking it keeps the device alive while onlineStateUpdate runs.
  std::weak_ptr<VanyxSmartBLEDevice> weak = device;
  device->onlineObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationDeviceOnlineUpdate), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->onlineStateUpdate(n);
      });
  return device;
}

void VanyxSmartBLEDevice::registerDeviceClass() {
  static std::once_flag once;
  // Repeated or concurrent calls register the class once.
  std::call_once(once, [] {
    VanyxSmartDeviceClass cls;
    cls.name = "VanyxSmartBLEDevice";
    cls.canHandleMessage = &VanyxSmartBLEDevice::canHandleMessage;
    cls.deviceWithDeviceId = &VanyxSmartBLEDevice::deviceWithDeviceId;
    VanyxRegisterDevice(std::move(cls));
  });
}

// ---- DP publish ----------------------------------------------------------------------------------------

std::shared_ptr<VanyxBLEDeviceInfoProtocol> VanyxSmartBLEDevice::session(
    const std::shared_ptr<VanyxSmartDeviceModel>& model, bool* behindNode) const {
  // The flag is written before the first return, so the caller reads a defined value even when
  // there is no model.
  if (behindNode) *behindNode = false;
  if (!model) return nullptr;
  auto& registry = VanyxBLEStatusService::sharedInstance();
  const std::string node = model->localCommunicationNode();
  // A node equal to the device's own id counts as no node, and the device's own session is used.
  if (!node.empty() && node != model->devId()) {
    // The flag is set even if the node is not cached or has no session. The result is then null,
    // and publishThroughSession refuses the publish before it looks at the flag.
    if (behindNode) *behindNode = true;
    auto nodeModel = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(node);
    return nodeModel ? registry.findDeviceInfoWithUUID(nodeModel->uuid(), nodeModel->mac()) : nullptr;
  }
  return registry.findDeviceInfoWithUUID(model->uuid(), model->mac());
}

void VanyxSmartBLEDevice::publishDps(const Value& dps, uint64_t, VanyxSuccessHandler success,
                                     VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  auto model = deviceModel();
  if (!model) {
    bleDeviceFailOnMain(failure, bleDevicePublishError(kVanyxBLEMsgNotConnect, bleDeviceNotConnectOptCode()));
    return;
  }
  // A virtual device has no link: its DPs are reported as if it had sent them. The report completes once,
  // with the batch's result or its failure (marked with the virtual road's operation code).
  if (model->gwType() == "v") {
    reportVirtualDeviceDps(
        dps,
        [success](const Value&) {
          if (success) vanyxsdk_dispatch_async_on_main_thread(success);
        },
        [failure](const VanyxError& error) {
          VanyxError reported = error;
          if (!reported.userInfo.is_object()) reported.userInfo = Value::object();
          reported.userInfo[std::string(VanyxErrorDpEventOptCodeKey)] = kVanyxBLEPublishOptVirtual;
          bleDeviceFailOnMain(failure, std::move(reported));
        });
    return;
  }
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  const uint64_t type = model->deviceType();
  if (!model->isOnline() && (type == kVanyxDeviceTypeBle || type == kVanyxDeviceTypeBleFitting)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "-> {} -> publish -> refused, device is offline", model->uuid());
    // Listening is started so that the device can be found again, but this publish is not kept or
    // retried: the caller gets the failure now.
    manager.startListening(true);
    bleDeviceFailOnMain(failure, bleDevicePublishError(kVanyxBLEMsgNotConnect, bleDeviceNotConnectOptCode()));
    return;
  }
  // A scan plug-in's device: its own session manager carries the DPs with the caller's blocks.
  if (auto item = manager.deviceMapping(model->uuid())) {
    // An item without a session manager falls through to the ordinary session. The blocks are
    // moved only in the branch that returns, so they are still whole for the call below.
    if (auto config = item->configManager()) {
      config->publishDpsWithDeviceInfo(item, dps, std::move(success), std::move(failure));
      return;
    }
  }
  publishThroughSession(model, dps, std::move(success), std::move(failure));
}

void VanyxSmartBLEDevice::publishThroughSession(const std::shared_ptr<VanyxSmartDeviceModel>& model, const Value& dps,
                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  bool behindNode = false;
  auto device = session(model, &behindNode);
  // A missing session and a session without a manager are treated alike, as not connected.
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    bleDeviceFailOnMain(failure, bleDevicePublishError(kVanyxBLEMsgNotConnect, bleDeviceNotConnectOptCode()));
    return;
  }
  // During a firmware transfer a publish is refused unless the session's capability text has the
  // bit that allows it.
  if (device->state() == VanyxBLEDeviceStateUpgrading &&
      !bleDeviceCapabilitySet(device, kVanyxBLECapabilityPublishDuringOta)) {
    bleDeviceFailOnMain(failure, bleDevicePublishError(kVanyxBLEMsgIsOta, kVanyxBLEPublishOptUpgrading));
    return;
  }
  // The blocks are wrapped only after the refusals above, which still need the caller's own
  // failure block; the move leaves it empty.
  auto onSuccess = bleDeviceSuccessOnMain(std::move(success));
  auto onFailure = bleDeviceFailureOnMain(std::move(failure));
  auto schema = parsedSchema(model->schema());
  if (behindNode) {
    // A follower is named by its uuid's text, an accessory by its short id in hex.
    auto plan = model->communication();
    // Without a communication plan the child is named by its short id in hex.
    const uint32_t secType = plan && plan->localDataModel() == kVanyxLocalDataModelThroughNode
                                 ? kVanyxChildNodeSecTypeTextId
                                 : kVanyxChildNodeSecTypeHexId;
    // The child's schema goes into a field of its own on the node's session, so the schema the
    // node uses for its own DPs is not overwritten. It is set before the publish that follows.
    device->updateFields([&](VanyxBLEDeviceFields& f) { f.fittingSchemaDict = schema; });
    config->publishDpsWithDeviceInfo(device, model->localNodeId(), secType, dps, std::move(onSuccess),
                                     std::move(onFailure));
    return;
  }
  const bool query = bleDeviceIsQuery(dps);
  // The pipe is tested before the query case, so a device with this bit gets its null-valued DPs
  // through the pipe too. On this road the query flag is only logged.
  if (bleDeviceCapabilitySet(device, kVanyxBLECapabilityTransportPipe)) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "publish dps use ble down tansport: {} {}, {}", model->devId(),
               model->uuid(), static_cast<int>(query));
    config->publishDpsUseTransportPipeWithDeviceInfo(device, dps, std::move(onSuccess), std::move(onFailure));
    return;
  }
  if (query) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "publish dps query ble normal: {} {}", model->devId(), model->uuid());
    // The keys alone are sent: {"1":null,"4":null} becomes ["1","4"]. Input that is not an object
    // gives an empty list.
    Value ids = Value::array();
    if (dps.is_object()) {
      for (const auto& [key, value] : dps.items()) ids.push_back(key);
    }
    VanyxSmartBLEManager::sharedInstance().publishQueryDpCommand(
        model->devId(), ids, [onSuccess](bool) { onSuccess(); }, std::move(onFailure));
    return;
  }
  // The parsed schema is put on the session before the publish, so it is there when the session
  // handles these DPs.
  device->updateFields([&](VanyxBLEDeviceFields& f) { f.schemaDict = schema; });
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "publish dps use ble normal: {} {}", model->devId(), model->uuid());
  config->publishDpsWithDeviceInfo(device, dps, std::move(onSuccess), std::move(onFailure));
}

std::shared_ptr<const VanyxBLESchemaDict> VanyxSmartBLEDevice::parsedSchema(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    // The parse is reused as long as the schema text is the same. A null result is not treated as
    // cached, so such a text is parsed again on the next call.
    if (schema_ && schemaText_ == text) return schema_;
  }
  // Parsing runs without the lock. Two threads may then parse the same text, and the later one's
  // result is kept. The text and its parse are stored under one lock so that they always belong
  // together.
  auto parsed = VanyxBLEDeviceInfo::schemaDictOf(Value(text));
  std::lock_guard lock(mutex_);
  schemaText_ = text;
  schema_ = parsed;
  return parsed;
}

// ---- removal and factory reset ------------------------------------------------------------------------------

namespace {

// Runs the manager's local step once the cloud succeeded, then the caller's success on the main queue (not a
// synchronous hop from the cloud's thread, which could dead-lock against a main thread waiting for it).
// The record is taken before the call: the cloud's success drops it from the cache.
VanyxSuccessHandler bleDeviceAfterCloud(std::shared_ptr<VanyxSmartDeviceModel> model, bool reset,
                                        VanyxSuccessHandler success) {
  return [model = std::move(model), reset, success = std::move(success)] {
    auto& manager = VanyxSmartBLEManager::sharedInstance();
    // The manager's step runs before the caller's success is queued, so the local clean-up has
    // been requested by the time the app hears of it. Without a record only the success is passed
    // on.
    if (model) {
      if (reset) {
        manager._resetFactoryDeviceModel(model, {}, {});
      } else {
        manager._removeDeviceModel(model, {}, {});
      }
    }
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
  };
}

}  // namespace

void VanyxSmartBLEDevice::remove(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  // The local step hangs on the cloud's success alone. If the cloud refuses, the BLE manager is
  // not touched and the caller's failure block gets the service's error.
  deviceService()->removeDevice(devId(), false, bleDeviceAfterCloud(deviceModel(), false, std::move(success)),
                                std::move(failure));
}

void VanyxSmartBLEDevice::resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  // The flag true selects the manager's factory-reset step instead of its removal step.
  deviceService()->resetFactory(devId(), bleDeviceAfterCloud(deviceModel(), true, std::move(success)),
                                std::move(failure));
}

// ---- firmware transfers ------------------------------------------------------------------------------------

namespace {

constexpr double kBleDeviceOtaConnectDelay = 2.0;
constexpr int64_t kBleDeviceOtaBluetoothOff = 5014;

}  // namespace

void VanyxSmartBLEDevice::prepareForOTAWithSuccess(VanyxSuccessHandler success, VanyxFailureError failure) {
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  // Bluetooth being off is reported first and with its own code, before the device's record or
  // link is looked at.
  if (!manager.isPoweredOn()) {
    bleDeviceFailOnMain(failure, vanyxsdk_OTADefaultErrorWithCode(kBleDeviceOtaBluetoothOff));
    return;
  }
  VanyxError connectFailure = vanyxsdk_errorWithErrorCode(-1, "connect failure");
  // The code is set again because the helper keeps codes as unsigned 32-bit numbers, where -1
  // would read 4294967295.
  connectFailure.code = -1;
  auto model = deviceModel();
  if (!model) {
    bleDeviceFailOnMain(failure, std::move(connectFailure));
    return;
  }
  const std::string uuid = model->uuid();
  // A device that is already linked is ready at once and skips both the listening and the delay.
  if (manager.deviceStatueWithUUID(uuid)) {
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
    return;
  }
  manager.startListening(true);
  // The listening gets the device's advertisement first; the forced connect then finds it at once.
  mainQueue()->after(secondsToDuration(kBleDeviceOtaConnectDelay),
                     [uuid, success = std::move(success), failure = std::move(failure), connectFailure] {
                       // The block holds the uuid and the caller's blocks but not this object, so
                       // the connect still goes ahead if the device object is released during the
                       // two seconds.
                       VanyxSmartBLEManager::sharedInstance().forceConnectBLEWithUUID(
                           uuid, success, [failure, connectFailure] { bleDeviceFailOnMain(failure, connectFailure); });
                     });
}

void VanyxSmartBLEDevice::sendOTAData(const Bytes& image, const VanyxFirmwareUpgradeModelPtr& firmware,
                                      VanyxSuccessHandler success, VanyxFailureError failure) {
  // The manager's entry of the update centre carries the transfer, by the device's record.
  VanyxSmartBLEManager::sharedInstance().sendOTAPack(image, deviceModel(), firmware, std::move(success),
                                                     std::move(failure));
}

// ---- connect requests ------------------------------------------------------------------------------------

std::shared_ptr<VanyxSmartBLEDevice::ConnectAttempt> VanyxSmartBLEDevice::takeAttempt() {
  std::lock_guard lock(mutex_);
  // Moving the pointer out leaves connect_ empty, so of several callers only one gets the attempt
  // to end.
  return std::move(connect_);
}

std::shared_ptr<VanyxSmartBleConnectManager> VanyxSmartBLEDevice::connectManager() {
  std::lock_guard lock(mutex_);
  // The manager is created on first use and under the lock, so two threads cannot end up with
  // different timer maps.
  if (!connectManager_) connectManager_ = std::make_shared<VanyxSmartBleConnectManager>();
  return connectManager_;
}

void VanyxSmartBLEDevice::resetConnectBlock() {
  std::shared_ptr<ConnectAttempt> attempt = takeAttempt();
  if (!attempt) return;
  // The lock is declared after the attempt, so it is released before what may be the last
  // reference destroys the attempt and its mutex. The blocks are dropped here without being
  // called.
  std::lock_guard lock(attempt->mutex);
  attempt->success = nullptr;
  attempt->failure = nullptr;
}

void VanyxSmartBLEDevice::connectDeviceWithParams(const VanyxDeviceConnectParams& params, VanyxSuccessHandler success,
                                                  VanyxFailureError failure) {
  auto model = deviceModel();
  const int64_t type = params.connectType;
  auto attempt = std::make_shared<ConnectAttempt>();
  attempt->connectType = type;
  // The app hears its blocks on the main queue whichever thread ends the request.
  attempt->success = [success = std::move(success)] {
    if (success) vanyxsdk_dispatch_async_on_main_thread(success);
  };
  attempt->failure = [failure = std::move(failure)](const VanyxError& error) { bleDeviceFailOnMain(failure, error); };
  std::shared_ptr<ConnectAttempt> replaced;
  {
    std::lock_guard lock(mutex_);
    // The exchange happens under one lock, so each older request is taken over by exactly one
    // newer one.
    replaced = std::move(connect_);
    connect_ = attempt;
  }
  // A newer request takes the place of the pending one, whose blocks are dropped.
  if (replaced) {
    std::shared_ptr<VanyxBLEGCDTimer> timer;
    {
      std::lock_guard lock(replaced->mutex);
      // The mark also matters if the older request is still being set up on another thread: that
      // call checks it before it stores or starts its timer.
      replaced->done = true;
      replaced->success = nullptr;
      replaced->failure = nullptr;
      timer = std::move(replaced->timer);
    }
    if (timer) timer->invalidate();
  }
  if (!model) {
    // A device without a record is answered like a timeout, but at once.
    attempt->finish(BLEError::vanyxsdk_BLEErrorWithErrorCode(101, kVanyxBLEMsgConnectTimeout));
    return;
  }
  auto& manager = VanyxSmartBLEManager::sharedInstance();
  const std::string uuid = model->uuid();
  // The link state is read once, so all the branches below decide on the same answer.
  const bool connected = manager.mgrUtils()->deviceStatueWithUUID(uuid);
  // For a device without base attribute 5, being online can settle the request early. With that
  // attribute only an open BLE link does, as the last branch shows.
  if (model->isOnline() && !model->baseAttributeIsSupport(5)) {
    if (type == kVanyxBLEConnectTypeAny) {
      // Online counts as reachable: the caller is answered now while the link is still opened below.
      attempt->finish(std::nullopt);
      if (connected) return;
    } else if (type == kVanyxBLEConnectTypeDirect && connected) {
      // A direct request needs the link itself: a device that is online only by another road goes
      // on to the connect below.
      attempt->finish(std::nullopt);
      return;
    } else if (type == kVanyxBLEConnectTypeGateway && model->isCloudOnline()) {
      // A gateway request is settled by the cloud's online state. A device online only over BLE
      // goes on and waits with the timer running.
      attempt->finish(std::nullopt);
      return;
    }
  } else if (model->baseAttributeIsSupport(5) && connected) {
    attempt->finish(std::nullopt);
    return;
  }

  // The attempt owns its timer, so the timer's block and the connect failure hold it weakly. A
  // strong reference in the timer would make a cycle.
  std::weak_ptr<ConnectAttempt> weakAttempt = attempt;
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      static_cast<double>(params.connectTimeoutMills()) / 1000.0, {}, false, mainQueue(),
      [weakAttempt](VanyxBLEGCDTimer&) {
        if (auto a = weakAttempt.lock()) {
          a->finish(BLEError::vanyxsdk_BLEErrorWithErrorCode(101, kVanyxBLEMsgConnectTimeout));
        }
      });
  bool alreadyDone = false;
  {
    std::lock_guard lock(attempt->mutex);
    // The attempt may have ended already, either answered above for an online device or replaced
    // by a newer request. Its timer is then neither stored nor started.
    alreadyDone = attempt->done;
    if (!alreadyDone) attempt->timer = timer;
  }
  if (!alreadyDone) timer->fire();

  if (type == kVanyxBLEConnectTypeAny || type == kVanyxBLEConnectTypeDirect) {
    // Source type 0 forces the connect whatever the device's policy says; other sources leave the
    // decision to the connection policy.
    if (params.sourceType == 0) {
      // The manager's connect failure may come on another thread: the attempt's lock makes its ending once.
      manager.forceConnectBLEWithUUID(uuid, {}, [weakAttempt] {
        if (auto a = weakAttempt.lock()) {
          a->finish(BLEError::vanyxsdk_BLEErrorWithErrorCode(101, kVanyxBLEMsgConnectTimeout));
        }
      });
    } else {
      // A connection the app's panel asked for follows the device's connection policy.
      connectManager()->didEnterConsoleConnectWithDeviceId(devId());
    }
  }
  if (AppLifecycle::shared().applicationState() == UIApplicationStateBackground) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit]-- bleConnect -- app background,not support mqtt CONNECT");
  }
  // The gateway road (types 0 and 2): the parent gateway is asked to connect; the request ends by its own
  // rules.
  if ((type == kVanyxBLEConnectTypeAny || type == kVanyxBLEConnectTypeGateway) && !model->parentId().empty()) {
    vanyxSmartBLEManagerServiceHooks().gatewayConnectDevices({devId()}, model->parentId());
  }
}

void VanyxSmartBLEDevice::onlineStateUpdate(const Notification& notification) {
  const Value& object = notification.object;
  // Notifications for other devices must be turned away before the attempt is taken, or they would
  // use up this device's pending request.
  if (!object.is_object() || vanyxsdk_toString(object.value("gwId", Value())) != devId()) return;
  // The attempt is taken out whatever the outcome, so the first notification for this device ends
  // the request, with success or with the offline error.
  std::shared_ptr<ConnectAttempt> attempt = takeAttempt();
  if (!attempt) return;
  auto model = deviceModel();
  // The general helper stores codes as unsigned 32-bit numbers; the app is told -1 itself.
  VanyxError offline = vanyxsdk_errorWithErrorCode(-1, kVanyxBLEMsgOffline);
  offline.code = -1;
  if (!model || !model->isOnline()) {
    attempt->finish(offline);
    return;
  }
  switch (attempt->connectType) {
    case kVanyxBLEConnectTypeAny:
    case kVanyxBLEConnectTypeDirect:
      // Being online is not enough for these two types: a device that is online through the cloud
      // but has no BLE link ends with the offline error.
      if (VanyxSmartBLEManager::sharedInstance().mgrUtils()->deviceStatueWithUUID(model->uuid())) {
        attempt->finish(std::nullopt);
      } else {
        attempt->finish(offline);
      }
      break;
    case kVanyxBLEConnectTypeGateway:
      // Here the cloud state decides, and an open BLE link alone does not count.
      if (model->isCloudOnline()) {
        attempt->finish(std::nullopt);
      } else {
        attempt->finish(offline);
      }
      break;
    default: {
      // Another type hears no block from an online device; its request ends here.
      {
        // The lock has a scope of its own because finish takes the same lock to end the attempt.
        // With the blocks already cleared, finish ends the request without telling the app.
        std::lock_guard lock(attempt->mutex);
        attempt->success = nullptr;
        attempt->failure = nullptr;
      }
      attempt->finish(std::nullopt);
      break;
    }
  }
}

void VanyxSmartBLEDevice::disconnect(const VanyxDeviceDisconnectParams& params) {
  auto model = deviceModel();
  if (!model) return;
  // Type "any" closes only the direct link. The parent gateway is asked only when the gateway type
  // is given.
  if (params.connectType == kVanyxBLEConnectTypeAny || params.connectType == kVanyxBLEConnectTypeDirect) {
    VanyxSmartBLEManager::sharedInstance().disconnectBLEWithUUID(model->uuid(), {}, {});
  }
  if (params.connectType == kVanyxBLEConnectTypeGateway && !model->parentId().empty()) {
    vanyxSmartBLEManagerServiceHooks().gatewayDisconnectDevices({devId()}, model->parentId());
  }
}

// ---- remote controls -------------------------------------------------------------------------------------

namespace {

// The mac as bytes; none unless it is even-length hex.
std::optional<Bytes> bleDeviceMacBytes(const std::string& mac) {
  // Twelve hex digits such as "A1B2C3D4E5F6" give six bytes. A mac written with colons is refused
  // by the digit check below.
  if (mac.empty() || mac.size() % 2) return std::nullopt;
  for (char c : mac) {
    // The cast is needed because isxdigit is undefined for a negative char.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return vanyxsdk_dataFromHexString(mac);
}

// A group id in the fewest whole bytes, big-endian (one byte up to 0xFF).
void bleDeviceAppendGroupId(Bytes& out, int64_t groupId) {
  // The value is made unsigned so that the shifts reach zero. A negative id therefore takes eight
  // bytes: -1 becomes eight times FF.
  uint64_t value = static_cast<uint64_t>(groupId);
  Bytes bytes;
  // The body runs at least once, so group 0 still gives one byte, 00. Group 300 is 0x012C and
  // gives 01 2C.
  do {
    bytes.insert(bytes.begin(), static_cast<uint8_t>(value & 0xFF));
    value >>= 8;
  } while (value != 0);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

void VanyxSmartBLEDevice::authFittingLocalWithParams(const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params,
                                                     bool cloudResult) {
  auto model = deviceModel();
  Bytes payload;
  if (params) {
    for (const auto& entry : params->remoteControlList) {
      if (!entry) continue;
      auto mac = bleDeviceMacBytes(entry->mac);
      if (!mac) {
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "-> {} -> fitting auth -> a remote control without a valid mac is left out",
                   model ? model->uuid() : "");
        continue;
      }
      // Each remote control adds its type, mac, group id and result. Type 0 with mac A1B2C3D4E5F6,
      // group 300 and a success gives 00 A1 B2 C3 D4 E5 F6 01 2C 00.
      payload.push_back(entry->type == 0 ? 0x00 : 0x01);
      payload.insert(payload.end(), mac->begin(), mac->end());
      bleDeviceAppendGroupId(payload, entry->groupId);
      // Without a cloud result each entry is reported as 01, whatever its own flag says.
      payload.push_back(!cloudResult ? 0x01 : (entry->isSuccess ? 0x00 : 0x01));
    }
  }
  auto device = model ? VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac())
                      : nullptr;
  // The command goes out even when the payload is empty, and no answer is awaited.
  if (auto config = device ? device->configManager() : nullptr) {
    config->publishCommandWithDeviceInfo(device, kVanyxBLECommandFittingAuthResult, payload, {}, {});
  }
  // The refresh is posted whether or not there was a session to send the command to.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxVPNotificationSmartHomeNeedRefresh);
}

void VanyxSmartBLEDevice::handleLocalGroupWithRemoteControlModel(
    const std::shared_ptr<VanyxSmartRemoteControlAuthParams>& params, VanyxSuccessID success,
    VanyxFailureError failure) {
  // Only the first remote control of the list is handled. Missing parameters give handle type -1,
  // which ends in the unsupported error below.
  auto entry = params && !params->remoteControlList.empty() ? params->remoteControlList.front() : nullptr;
  const int64_t handle = params ? params->remoteControlHandleType : -1;
  uint64_t command = 0;
  switch (handle) {
    // Types 2 and 4 share the remove command and differ only in the group id sent with it.
    case 2:
    case 4:
      command = kVanyxBLECommandFittingGroupRemove;
      break;
    case 3:
      command = kVanyxBLECommandFittingGroupAdd;
      break;
    case 5:
      command = kVanyxBLECommandFittingGroupQuery;
      break;
    default:
      bleDeviceFailOnMain(failure, vanyxDeviceCoreError(VanyxDeviceCoreErrorUnsupported, "system_error"));
      return;
  }
  // A valid mac also proves that the entry exists, so its group id can be read below without
  // another null check.
  auto mac = entry ? bleDeviceMacBytes(entry->mac) : std::nullopt;
  if (!mac) {
    VanyxError invalid = vanyxsdk_errorWithErrorCode(-1, "invalid mac");
    invalid.code = -1;
    bleDeviceFailOnMain(failure, std::move(invalid));
    return;
  }
  // A query sends the mac alone. The other types add the group id, so a six-byte mac with group 5
  // makes seven bytes ending in 05.
  Bytes payload = *mac;
  // Handle type 2 takes the remote control out of every group: group 0.
  if (handle != 5) bleDeviceAppendGroupId(payload, handle == 2 ? 0 : entry->groupId);
  auto model = deviceModel();
  auto device = model ? VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid(), model->mac())
                      : nullptr;
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    bleDeviceFailOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEErrorDeviceNotConnect,
                                                                           kVanyxBLEMsgNotConnect));
    return;
  }
  if (handle == 5) {
    // The query is the one type that waits for the device: its answer reaches the caller as hex
    // text.
    config->publishCommandWithDeviceInfo(
        device, command, payload,
        [success](const Bytes& answer) {
          if (success) vanyxsdk_dispatch_async_on_main_thread([success, hex = vanyxsdk_hexString(answer)] { success(hex); });
        },
        [failure](const VanyxError& error) { bleDeviceFailOnMain(failure, error); });
    return;
  }
  // For adding and removing, the success is queued right after the command is handed to the
  // session. It does not mean that the device has carried the command out.
  config->publishCommandWithDeviceInfo(device, command, payload, {}, {});
  if (success) vanyxsdk_dispatch_async_on_main_thread([success] { success(Value()); });
}

std::optional<std::vector<uint64_t>> VanyxSmartBLEDevice::fixCommunications(const std::vector<uint64_t>& types) {
  std::vector<uint64_t> list = types;
  auto model = deviceModel();
  int64_t networkStatus = -1;
  auto device = model ? VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid()) : nullptr;
  if (device) {
    // One copy of the fields is used, so the state and the network status belong to the same
    // moment.
    const auto fields = device->fields();
    networkStatus = fields.networkStatus;
    const bool linked = fields.state == VanyxBLEDeviceStateConnected || fields.state == VanyxBLEDeviceStateUpgrading;
    // The order changes only while the BLE link is up and the network status is 0 or 1; otherwise
    // the list is returned as it came.
    if (linked && (networkStatus == 0 || networkStatus == 1) && !list.empty()) {
      for (auto& entry : list) {
        if (entry == kBleDeviceCommunicationMqtt) {
          // This swaps two entries and does not shift the rest: {1,3,5} becomes {5,3,1}. A list
          // without the value 1 stays as it is.
          std::swap(entry, list.back());
          break;
        }
      }
    }
  }
  std::string text;
  for (auto t : list) {
    if (!text.empty()) text += ',';
    text += std::to_string(t);
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "local communications sort [{}]\n {}", text, networkStatus);
  return list;
}

}  // namespace vanyx
