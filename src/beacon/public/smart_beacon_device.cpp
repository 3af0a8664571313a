/*
 * Carries a beacon device's publish, reset, removal and connect requests to the shared beacon
 * manager under the id the object was made with. A connect is the one request that leaves state
 * here: it becomes a ConnectAttempt that a timer, a newer connect, the manager's online check and
 * an online notification can all finish, and the first to do so decides the answer. mutex_ guards
 * the pointer to the latest attempt, and attempts are finished after it is released. Gateway
 * refreshes run alongside, and their outcome does not reach the attempt.
 */
#include "beacon/public/smart_beacon_device.h"

#include "beacon/command/beacon_frame_utils.h"
#include "beacon/peripheral_manager/b_peripheral_manager.h"
#include "beacon/public/smart_beacon_manager.h"
#include "ble/frame/ble_device_error.h"
#include "device/device_class_registry.h"
#include "device_model/cache/beacon_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_utils.h"
#include "device_model/records/device_model.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/timed_attempt.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// The capability a cached record must support for connectDevIdList() to count it as a beacon
// device.
constexpr uint64_t kBeaconDeviceCapability = 21;

}  // namespace

// One connect attempt: its first ending stops its timer and drops its blocks.
struct VanyxSmartBeaconDevice::ConnectAttempt : VanyxTimedAttempt<VanyxBLEGCDTimer> {};

VanyxSmartBeaconDevice::VanyxSmartBeaconDevice(std::string devId) : VanyxSmartDevice(std::move(devId)) {}

bool VanyxSmartBeaconDevice::canHandleMessage(uint64_t deviceType) { return deviceType == 13; }

std::shared_ptr<VanyxSmartDevice> VanyxSmartBeaconDevice::deviceWithDeviceId(const std::string& devId) {
  if (devId.empty() || !VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)) return nullptr;
  std::shared_ptr<VanyxSmartBeaconDevice> device(new VanyxSmartBeaconDevice(devId));
  device->didInit();
  // The block holds the device weakly: the device keeps this observer's token, and a strong
  // pointer in the block would keep the device alive for as long as the observer stands.
  std::weak_ptr<VanyxSmartBeaconDevice> weak = device;
  device->onlineObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationDeviceOnlineUpdate), [weak](const Notification& n) {
        if (auto self = weak.lock()) self->onlineStateUpdate(n);
      });
  return device;
}

void VanyxSmartBeaconDevice::registerDeviceClass() {
  VanyxSmartDeviceClass cls;
  cls.name = "VanyxSmartBeaconDevice";
  cls.canHandleMessage = &VanyxSmartBeaconDevice::canHandleMessage;
  cls.deviceWithDeviceId = &VanyxSmartBeaconDevice::deviceWithDeviceId;
  VanyxRegisterDevice(std::move(cls));
}

void VanyxSmartBeaconDevice::publishDps(const Value& dps, uint64_t, VanyxSuccessHandler success,
                                        VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  VanyxSmartBeaconManager::sharedInstance()->publishDpsWithDevicId(devId(), dps, std::move(success),
                                                                   std::move(failure));
}

void VanyxSmartBeaconDevice::resetFactory(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  VanyxSmartBeaconManager::sharedInstance()->resetWithDevId(devId(), std::move(success),
                                                            [failure](const VanyxError& error) {
                                                              if (!failure) return;
                                                              // Callers see the same error for each failed reset;
                                                              // the manager's own domain, code and message go
                                                              // under NSUnderlyingError, so the cause is not lost.
                                                              VanyxError reported = vanyxBeaconResetFailureError();
                                                              reported.userInfo = Value::object();
                                                              reported.userInfo["NSUnderlyingError"] =
                                                                  Value{{"domain", error.domain},
                                                                        {"code", error.code},
                                                                        {"message", error.message}};
                                                              failure(reported);
                                                            });
}

void VanyxSmartBeaconDevice::remove(VanyxSuccessHandler success, VanyxFailureError failure) {
  if (refusedAfterSessionEnd(failure)) return;  // an object of an ended session does nothing
  // A device that does not hear its reset is still removed: the cloud removal follows either way.
  VanyxSmartBeaconManager::sharedInstance()->resetWithDevId(
      devId(),
      [success] {
        if (success) success();
      },
      [success](const VanyxError&) {
        if (success) success();
      });
}

void VanyxSmartBeaconDevice::handleLocalGroupWithRemoteControlModel(
    const std::shared_ptr<VanyxSmartRemoteControlAuthParams>&, VanyxSuccessID, VanyxFailureError failure) {
  if (failure) failure(vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, "no local groups on beacon devices"));
}

// Puts the new attempt in place before any work starts, so that an online update raised by the
// gateway refresh finds this attempt and not the one before. Type 0 runs both routes against one
// attempt.
void VanyxSmartBeaconDevice::connectDeviceWithParams(const VanyxDeviceConnectParams& params,
                                                     VanyxSuccessHandler success, VanyxFailureError failure) {
  const int64_t type = params.connectType;
  if (type < 0 || type > 2) {
    if (failure) {
      // Posted to the main queue, so that the failure block does not run inside the caller's own
      // call. A running attempt is left as it is.
      VanyxBAsyncOnMain([failure] {
        failure(vanyxbErrorWithCode(kInvalidConnectTypeCode, std::string(kInvalidConnectTypeMessage)));
      });
    }
    return;
  }
  auto attempt = std::make_shared<ConnectAttempt>();
  attempt->connectType = type;
  attempt->success = std::move(success);
  attempt->failure = std::move(failure);
  std::weak_ptr<ConnectAttempt> weakAttempt = attempt;
  // The limit comes in milliseconds and the timer takes seconds: 15000 becomes 15.0. The attempt
  // owns the timer, so the block holds the attempt weakly; otherwise the two would keep each other
  // alive until finish().
  attempt->timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      static_cast<double>(params.connectTimeoutMills()) / 1000.0, {}, false, mainQueue(),
      [weakAttempt](VanyxBLEGCDTimer&) {
        if (auto a = weakAttempt.lock()) a->finish(BLEError::vanyxsdk_BLEErrorWithErrorCode(101, kVanyxBMsgBleTimeout));
      });
  std::shared_ptr<ConnectAttempt> replaced;
  {
    // Only the swap is under the lock. finish() may run the replaced caller's block, and one that
    // connects again would wait for ever on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    replaced = std::move(connect_);
    connect_ = attempt;
  }
  // The replaced attempt is told so rather than left without an answer.
  if (replaced) replaced->finish(vanyxbErrorWithCode(VanyxBeaconErrorTaskCancelled, std::string(kVanyxBMsgTaskCancelled)));
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    // Read under the attempt's own lock, because a newer call on another thread may be finishing
    // this attempt now. The copy keeps the timer alive through fire().
    std::lock_guard lock(attempt->mutex);
    timer = attempt->timer;
  }
  if (timer) timer->fire();

  auto model = deviceModel();
  std::weak_ptr<VanyxSmartBeaconDevice> weak =
      std::static_pointer_cast<VanyxSmartBeaconDevice>(shared_from_this());
  if (type == 0 || type == 2) {
    // The record is read again when the block runs, since the device may have left the cache or
    // its gateway by then. Without a parent or a cached gateway nothing is sent, and a type 2
    // attempt is left to an online update, its timer or a newer call.
    mainQueue()->async([weak] {
      auto self = weak.lock();
      auto record = self ? self->deviceModel() : nullptr;
      if (!record || record->parentId().empty()) return;
      auto gateway = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(record->parentId());
      if (!gateway) return;
      self->connectDevIdList({record->devId()}, gateway->devId());
    });
  }
  // An offline result ends a type 0 attempt too, without waiting for the gateway to refresh.
  if (type == 0 || type == 1) {
    VanyxSmartBeaconManager::sharedInstance()->checkOnlineStateForDevice(
        model, [weakAttempt](bool online, const Value&, const std::optional<VanyxError>&) {
          auto a = weakAttempt.lock();
          if (!a) return;
          if (online) {
            a->finish(std::nullopt);
          } else {
            a->finish(vanyxbErrorWithCode(VanyxBeaconErrorConnectTimeout, std::string(kVanyxBMsgBleTimeout)));
          }
        });
  }
}

// One listed device that matches is enough, as the message names no device and asks the gateway as
// a whole. If the second of three ids matches, the third is not looked up.
void VanyxSmartBeaconDevice::connectDevIdList(const std::vector<std::string>& devIds, const std::string& gatewayId) {
  if (devIds.empty() || gatewayId.empty()) return;
  bool beaconUnderGateway = false;
  for (const auto& id : devIds) {
    auto record = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(id);
    if (record && record->capabilityIsSupport(kBeaconDeviceCapability) && record->parentId() == gatewayId) {
      beaconUnderGateway = true;
      break;
    }
  }
  if (!beaconUnderGateway) return;
  auto gateway = VanyxSmartDevice::deviceWithDeviceId(gatewayId);
  if (!gateway) return;
  const Value message = {{"code", 100}, {"data", {{"type", "CONNECT"}, {"subdevRefresh", "enable"}}}};
  VANYX_LOGD(kVanyxSmartKitLogModule, "[BLE GATEWAY]: data = {}", message.dump());
  // Both messages go out, one after the other, whatever becomes of the first. The blocks capture
  // the gateway to keep its object alive while they are held.
  gateway->publishCustomMessageWithData(
      message, kGatewayRefreshProtocol,
      [gateway] { VANYX_LOGD(kVanyxSmartKitLogModule, "[BLE GATEWAY]: sendConnectMessage success"); },
      [gateway](const VanyxError& error) {
        VANYX_LOGD(kVanyxSmartKitLogModule, "[BLE GATEWAY]: send error = {}", error.message);
      });
  gateway->publishMessageInLanWithBody(Value{{"reqType", "ble_dev_control"}, {"data", {{"subdevRefresh", "enable"}}}},
                                       kGatewayRefreshLanType, [gateway](const Value&) {},
                                       [gateway](const VanyxError&) {});
}

void VanyxSmartBeaconDevice::onlineStateUpdate(const Notification& notification) {
  const Value& object = notification.object;
  if (!object.is_object() || vanyxsdk_toString(object.value("gwId", Value())) != devId()) return;
  std::shared_ptr<ConnectAttempt> attempt;
  {
    std::lock_guard lock(mutex_);
    attempt = connect_;
  }
  // Null only before the first valid connect: the pointer stays after an attempt has ended, and a
  // further finish() finds its blocks already dropped.
  if (!attempt) return;
  auto record = deviceModel();
  bool met = false;
  if (record && record->isOnline()) {
    // The route must be the one asked for: type 1 with a device that is online through the cloud
    // alone ends as "beacon offline". The default case is type 2, since connectDeviceWithParams()
    // lets only 0 to 2 through.
    switch (attempt->connectType) {
      case 0:
        met = true;
        break;
      case 1:
        met = VanyxBeaconOnlineStatus::sharedInstance().isOnline(devId());
        break;
      default:
        met = record->isCloudOnline();
        break;
    }
  }
  if (met) {
    attempt->finish(std::nullopt);
  } else {
    attempt->finish(vanyxsdk_errorWithErrorCode(-1, "beacon offline"));
  }
}

}  // namespace vanyx
