// The state query and Wi-Fi list scan of VanyxBLESecretDualModeNewActive: the device's answers arrive as
// notifications of the packet dispatcher; one state report and one list are taken per query.
#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "ble/session/pairing/dual_mode_notifications.h"
#include "ble/session/pairing/secret_dual_mode_new_active.h"
#include "ble/session/pairing/secret_dual_mode_wifi_config.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

// The state report window of one query.
constexpr double kSecretDualQueryStateSeconds = 10.0;
// Names the window's entry in performs_, which also holds the 1.5 s rule of the credentials under
// a key of its own.
constexpr const char* kSecretDualQueryTimeoutKey = "dual.queryState";
constexpr int64_t kSecretDualQueryNoScan = 207207;
constexpr int64_t kSecretDualQueryPreActiveFailed = 207221;
constexpr int64_t kSecretDualQueryBlankList = 207222;

constexpr std::string_view kSecretDualQueryEventPreActived = "vanyx_dceitgjrtxhjclitkb4ts6anx5bp0lp9";
constexpr std::string_view kSecretDualQueryEventBegin = "vanyx_eod044e9ozc2gpu9cas30c4t2qigmw04";
constexpr std::string_view kSecretDualQueryEventNoScan = "vanyx_hozczvy9p7qvyejiflz79oxkp9n6thf4";
constexpr std::string_view kSecretDualQueryEventPreActiveFailed = "vanyx_hxcn2kchz2roao1hmk75blvptd734qej";
constexpr std::string_view kSecretDualQueryEventList = "vanyx_7e8qo1ds87o3zupm6sq6go1f4letk2jj";

double secretDualQueryNowMillis() { return Clock::wallSecondsSince1970() * 1000.0; }

// Reads the uuid from the notification's object and turns to userInfo just when the object is
// null. An object without a string uuid gives "", without a second look in userInfo.
std::string secretDualQueryUuidOf(const Notification& n) {
  const Value& holder = n.object.is_null() ? n.userInfo : n.object;
  if (holder.is_object() && holder.contains("uuid") && holder["uuid"].is_string()) return holder["uuid"].get<std::string>();
  return {};
}

}  // namespace

// Set up once by create() and kept by its own token, unlike the state and list observers, which
// belong to one query. A dropped link must be noticed between queries too, because it ends the
// permission to scan.
void VanyxBLESecretDualModeNewActive::observeDeviceDisconnect() {
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  deviceDisconnectObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLEDeviceDisconnect), [weakBase](const Notification& n) {
        if (auto self = std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock())) self->deviceDisconnect(n);
      });
}

// The attributes are taken by value, so the two entries added here do not reach the caller's
// object. miniPairId() locks secretDualMutex_, so this must be called without holding it.
void VanyxBLESecretDualModeNewActive::postQueryEvent(std::string_view event, Value attributes) const {
  attributes["type"] = "wifi_config_ble_wifi_7";
  attributes["pairId"] = miniPairId();
  VanyxSDKLogUtils::vanyxsdk_eventWithType(event, attributes);
}

// Listens first and asks afterwards, so that a quick answer is not missed. Then it takes one of
// three paths: an immediate scan when an earlier report allowed it, 207207 for a wired device, or
// a pre-activation followed by the state query.
void VanyxBLESecretDualModeNewActive::queryStateWithDevice(const VanyxBLEDevicePtr& device,
                                                           std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                                                           VanyxSuccessID success, VanyxFailureError failure) {
  std::weak_ptr<VanyxBLEBaseNewActive> weakBase = shared_from_this();
  auto mine = [weakBase] { return std::dynamic_pointer_cast<VanyxBLESecretDualModeNewActive>(weakBase.lock()); };
  ObserverToken oldState = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLENotificationConfigStateReport), [mine](const Notification& n) {
        if (auto self = mine()) self->configStateReport(n);
      });
  ObserverToken oldList = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationBLENotificationWifiList), [mine](const Notification& n) {
        if (auto self = mine()) self->replyQueryWifiList(n);
      });
  bool scanAllowed = false;
  {
    std::lock_guard lock(secretDualMutex_);
    // After the swap the two local tokens hold the previous query's observers. They are dropped
    // below, outside the lock, so removing an observer does not happen while the mutex is held.
    std::swap(oldState, configStateObserver_);
    std::swap(oldList, wifiListObserver_);
    scanAllowed = pairstate_;
  }
  oldState.reset();
  oldList.reset();
  // When the window closes, listening for the state report stops. No block is called then, so a
  // device that stays silent produces no failure from here.
  performs_.perform(kSecretDualQueryTimeoutKey, secondsToDuration(kSecretDualQueryStateSeconds), mainQueue(), [mine] {
    if (auto self = mine()) self->queryDeviceStateTimeout();
  });
  if (device) setDualDevice(device);
  // The device has already reported a state that allows a scan, and its link has not been reported
  // as dropped since. The pre-activation is skipped and neither block is called; the list goes to
  // the delegate.
  if (scanAllowed) {
    scanWifiList();
    return;
  }
  const auto model = device ? device->fields().advModel : nullptr;
  if (model && model->bleType == VanyxBLETypeSecurityDualMode9) {
    // A wired device is not pre-activated for a query; until it reported a scan-allowing state it has no list.
    observeReconnect(true);
    // The failure is handed to the main thread instead of being called here, so the caller's block
    // does not run inside its own call to queryStateWithDevice.
    vanyxsdk_dispatch_async_on_main_thread([failure] {
      if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kSecretDualQueryNoScan));
    });
    return;
  }
  activeDevice(
      device, std::move(handlerDelegate),
      [mine, success, failure](const Value& result) {
        auto self = mine();
        if (!self) return;
        // A refusal ends the query in the success block: no state is posted and the device is not
        // asked anything.
        if (isBindRefusal(result)) {
          if (success) success(result);
          return;
        }
        auto device = self->dualDevice();
        const auto fields = device ? device->fields() : VanyxBLEDeviceFields{};
        self->postQueryEvent(kSecretDualQueryEventPreActived, Value::object());
        postActiveDeviceUpdateState(fields.uuid);
        self->postQueryEvent(kSecretDualQueryEventBegin,
                             Value{{"uuid", fields.uuid}, {"pid", fields.pid}, {"beginTime", secretDualQueryNowMillis()}});
        // A device that supports the list gets the state query, and from there on results go to
        // the delegate, not to the blocks. Other devices end here with 207207.
        if (fields.isSupportQueryWifiList) {
          self->queryDeviceState();
          return;
        }
        vanyxsdk_dispatch_async_on_main_thread([failure] {
          if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kSecretDualQueryNoScan));
        });
        self->postQueryEvent(kSecretDualQueryEventNoScan, Value{{"uuid", fields.uuid},
                                                               {"pid", fields.pid},
                                                               {"errorCode", kSecretDualQueryNoScan},
                                                               {"errorMsg", "Device does not support scan wifi list"},
                                                               {"currentTime", secretDualQueryNowMillis()}});
      },
      [mine, failure](const VanyxError& error) {
        if (auto self = mine()) {
          self->postQueryEvent(kSecretDualQueryEventPreActiveFailed, Value{{"errorCode", error.code},
                                                                           {"errorMsg", error.message},
                                                                           {"currentTime", secretDualQueryNowMillis()}});
        }
        // The caller sees one code for any failed pre-activation, with the original code as text:
        // an error 110 arrives as 207221 with "110".
        const auto reported = BLEError::errorWithErrorCode(kSecretDualQueryPreActiveFailed, std::to_string(error.code));
        // Stands outside the test for the manager, so the caller hears of the failure even when
        // the manager is already gone.
        vanyxsdk_dispatch_async_on_main_thread([failure, reported] {
          if (failure) failure(reported);
        });
      });
}

void VanyxBLESecretDualModeNewActive::activeDevice(const VanyxBLEDevicePtr& device,
                                                   std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                                                   VanyxSuccessID success, VanyxFailureError failure) {
  // The reconnect rule and the delegate are set before the pre-activation starts, so both are in
  // place for whatever happens during it.
  observeReconnect(true);
  setHandlerDelegate(handlerDelegate);
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakDevice = device;
  startPreActiveWithDevice(
      device,
      [success, weakDevice](const Value& result) {
        // The block runs ahead of the refusal test, so the caller gets either outcome. The state
        // is posted for an accepted device alone.
        if (success) success(result);
        if (isBindRefusal(result)) return;
        if (auto device = weakDevice.lock()) postActiveDeviceUpdateState(device->uuid());
      },
      std::move(failure));
}

// Both blocks are null because the answer comes as a notification, which configStateReport takes.
// Without a device or a configuration nothing is sent.
void VanyxBLESecretDualModeNewActive::queryDeviceState() {
  auto device = dualDevice();
  auto config = device ? device->configManager() : nullptr;
  if (config) config->publishWifiTransportDataWithDeviceInfo(device, vanyxDualModeStateQueryRequest(), nullptr, nullptr);
}

// The answer comes as a notification to replyQueryWifiList. The 10 s window does not cover it: the
// list observer stays until this device's list arrives or another query replaces it.
void VanyxBLESecretDualModeNewActive::scanWifiList() {
  auto device = dualDevice();
  auto config = device ? device->configManager() : nullptr;
  if (config) config->publishWifiTransportDataWithDeviceInfo(device, vanyxDualModeWifiListScanRequest(), nullptr, nullptr);
}

void VanyxBLESecretDualModeNewActive::queryDeviceStateTimeout() {
  ObserverToken old;
  {
    std::lock_guard lock(secretDualMutex_);
    // The token is moved out under the lock and released after it, so the observer is not removed
    // while the mutex is held. The list observer is left alone, because the list is asked for
    // after the state report.
    old = std::move(configStateObserver_);
  }
  old.reset();
}

void VanyxBLESecretDualModeNewActive::configStateReport(const Notification& notification) {
  // Only the first report after a query is taken.
  queryDeviceStateTimeout();
  auto device = dualDevice();
  const std::string uuid = secretDualQueryUuidOf(notification);
  if (uuid.empty() || !device || uuid != device->uuid()) return;
  // A report without a configState is passed on as a null value, so the reader below decides what
  // it means.
  const Value state = notification.object.is_object() && notification.object.contains("configState")
                          ? notification.object["configState"]
                          : Value();
  const auto reading = vanyxDualModeReadConfigState(state);
  if (reading.allowsScan) {
    {
      std::lock_guard lock(secretDualMutex_);
      // Remembered beyond this query: the next queryStateWithDevice scans at once, until a dropped
      // link or a reported failure clears it. The lock ends before scanWifiList sends its request.
      pairstate_ = true;
    }
    scanWifiList();
    return;
  }
  auto receiver = delegate();
  // A state that neither allows a scan nor carries an error is not reported, and pairstate_ keeps
  // its value. The same holds when no delegate is set.
  if (!reading.error || !receiver) return;
  {
    std::lock_guard lock(secretDualMutex_);
    // Cleared before the delegate is told, so a query that it starts from its callback does not
    // take the direct scan path.
    pairstate_ = false;
  }
  receiver->activeManagerStage(*this, reading.stage, *reading.error);
}

void VanyxBLESecretDualModeNewActive::replyQueryWifiList(const Notification& notification) {
  auto device = dualDevice();
  // Another device's list is not this device's answer; the query goes on listening.
  if (!device || secretDualQueryUuidOf(notification) != device->uuid()) return;
  ObserverToken old;
  {
    std::lock_guard lock(secretDualMutex_);
    // The token is taken before the delegate is called, so a second list for the same query is not
    // delivered. If the delegate starts a new query from its callback, that query's observer is
    // untouched, since the old one is already gone.
    old = std::move(wifiListObserver_);
  }
  old.reset();
  // A missing or null wifiList counts as blank, but an empty array does not: null gives an empty
  // list with error 207222, while [] gives an empty list without an error.
  const bool hasList = notification.object.is_object() && notification.object.contains("wifiList") &&
                       !notification.object["wifiList"].is_null();
  std::optional<VanyxError> error;
  if (!hasList) error = BLEError::errorWithErrorCode(kSecretDualQueryBlankList, "Wifi List is Blank");
  const auto fields = device->fields();
  postQueryEvent(kSecretDualQueryEventList,
                 Value{{"uuid", fields.uuid}, {"pid", fields.pid}, {"currentTime", secretDualQueryNowMillis()}});
  const Value list = vanyxDualModeUniqueWifiList(hasList ? notification.object["wifiList"] : Value::array());
  // The same delegate call carries both outcomes, so its receiver has to look at the error and not
  // just at the list.
  if (auto receiver = delegate()) receiver->activeManagerDidScanWifiListSuccess(*this, device, list, error);
}

// A dropped link takes back the permission to scan, so the next query goes through the other paths
// again. Notices for another device, or without a uuid, change nothing.
void VanyxBLESecretDualModeNewActive::deviceDisconnect(const Notification& notification) {
  auto device = dualDevice();
  const std::string uuid = secretDualQueryUuidOf(notification);
  if (!device || uuid.empty() || uuid != device->uuid()) return;
  std::lock_guard lock(secretDualMutex_);
  pairstate_ = false;
}

}  // namespace vanyx
