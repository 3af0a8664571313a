/*
 * Turns the advertisements delivered by the Bluetooth agent into registered device sessions and
 * passes these on. A discovered peripheral first goes to the plug-ins; beacon Wi-Fi frames are
 * then answered apart, and the remaining ones reach handlerPeripheral, which finds or builds the
 * session, registers it and calls handOff. The listening scan and scan-and-connect share this path
 * but keep separate handlers: the listening one stays until stopScan, the connect one is used up
 * by the first match or dropped by its timer. mutex_ guards the handlers, timers and scan filter,
 * and handlers are called only after it is released.
 */
#include "ble/scanner/ble_scan.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "ble/frame/ble_device_error.h"
#include "ble/frame/scan/beacon_wifi_adv_frame.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/frame/scan/bw_adv_helper.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
#include "ble/scanner/system_device_log_service.h"
#include "ble/platform/ble_core_error.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/ble_factory.h"
#include "ble/session/device_info.h"
#include "foundation/ble_gcd_timer.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"

namespace vanyx {

namespace {

// In these three states handlerPeripheral leaves a session untouched; in other states an
// advertisement may refresh the session or, from protocol version 4 on, replace it.
bool bleScanIsBusyState(uint64_t state) {
  return state == VanyxBLEDeviceStateConnecting || state == VanyxBLEDeviceStateConnected ||
         state == VanyxBLEDeviceStateUpgrading;
}

// Makes "AA:BB:CC:00:11:22" and "aabbcc001122" equal. Only ":" is removed, so other separators
// still count as differences. An empty MAC stays empty, which is why callers test for that before
// comparing. The unsigned char parameter matters, as tolower is undefined for negative values.
std::string bleScanComparableMac(std::string mac) {
  mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
  std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::tolower(c); });
  return mac;
}

// A null part adds nothing, so absent advertisement data can be passed straight in.
void bleScanAppend(Bytes& out, const Bytes* part) {
  if (part) out.insert(out.end(), part->begin(), part->end());
}

}  // namespace

// ---- life ----

VanyxBLEScan::VanyxBLEScan() : logEventService_(VanyxSystemDeviceLogService::create()) {}

VanyxBLEScan::~VanyxBLEScan() = default;

std::shared_ptr<VanyxBLEScan> VanyxBLEScan::create() {
  std::shared_ptr<VanyxBLEScan> scan(new VanyxBLEScan());
  // Cannot move into the constructor: observeAppState calls shared_from_this, which works only
  // once a shared_ptr owns the object.
  scan->observeAppState();
  return scan;
}

void VanyxBLEScan::observeAppState() {
  // Without the background mode neither observer is registered, and the scan filter changes only
  // if enterFrontDesk or enterBackground is called directly.
  if (!vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central")) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule,
               "Bluetooth Background Permission is not enabled in the current application");
    return;
  }
  // The observer blocks hold the scanner weakly; a strong capture would keep it alive for as long
  // as they stay registered.
  std::weak_ptr<VanyxBLEScan> weak = shared_from_this();
  auto& center = NotificationCenter::defaultCenter();
  activeObserver_ = center.addObserver(std::string(UIApplicationDidBecomeActiveNotification),
                                       [weak](const Notification&) {
                                         if (auto self = weak.lock()) self->enterFrontDesk();
                                       });
  backgroundObserver_ = center.addObserver(std::string(UIApplicationDidEnterBackgroundNotification),
                                           [weak](const Notification&) {
                                             if (auto self = weak.lock()) self->enterBackground();
                                           });
}

// The caller gets a strong reference, so the delegate cannot go away in the middle of a call made
// on it. Null when none was set or it is already gone.
std::shared_ptr<VanyxBLEScanDelegate> VanyxBLEScan::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void VanyxBLEScan::setDelegate(std::weak_ptr<VanyxBLEScanDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<VanyxBWAdvHelper> VanyxBLEScan::bwAdvHelper() {
  std::lock_guard lock(mutex_);
  if (!bwAdvHelper_) bwAdvHelper_ = std::make_shared<VanyxBWAdvHelper>();
  return bwAdvHelper_;
}

std::shared_ptr<VanyxBLEAgent> VanyxBLEScan::agent() {
  std::shared_ptr<VanyxBLEAgent> made;
  {
    std::lock_guard lock(mutex_);
    if (agent_) return agent_;
    // If the hub has no agent to give, nothing is remembered and the next call asks again.
    agent_ = VanyxBLEAgentHub::hub().getAgentWithAgentKey(Vanyx_BLE_AGENT_SIGEL_BLE);
    made = agent_;
  }
  // Only the call that obtained the agent gets here, so the scanner joins as delegate once. It
  // does so without mutex_, which the agent's events may need.
  if (made) made->addDelegate(shared_from_this());
  return made;
}

std::vector<std::string> VanyxBLEScan::service() const {
  std::lock_guard lock(mutex_);
  return service_;
}

std::optional<BleScanOptions> VanyxBLEScan::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

// ---- listening ----

void VanyxBLEScan::startScan(bool needConnect, VanyxBLEScanDeviceHandler handler,
                             VanyxBLEBeaconWiFiHandler bwHandler) {
  {
    std::lock_guard lock(mutex_);
    scanHandler_ = std::move(handler);
    listening_ = true;
    listeningNeedConnect_ = needConnect;
    // A null beacon handler keeps the one set before, while the scan handler is replaced in every
    // case.
    if (bwHandler) bwHandler_ = std::move(bwHandler);
  }
  // Without this, advertisements cached during an earlier scan would be dropped as repeats and the
  // new handler would not hear of those devices.
  removeAllAdvManuDataDict();
  std::weak_ptr<VanyxBLEScan> weak = shared_from_this();
  // The block carries no handler of its own: handOff reads scanHandler_ when a device is found, so
  // stopScan or a newer startScan takes effect at once.
  startScanPeripheral([weak, needConnect](const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                          const std::optional<VanyxError>&) {
    if (auto self = weak.lock()) self->handlerPeripheral(peripheral, needConnect, VanyxBLEScanHandlerKind::scanHandler);
  });
  connectSystemBLEDevice(nullptr, VanyxBLEScanHandlerKind::scanHandler);
}

void VanyxBLEScan::scanWithTimeInterval(double seconds, VanyxBLEScanDeviceHandler handler,
                                        std::function<void()> finishHandler) {
  // 12.5 stays 12.5, while 0 or -1 becomes 40.
  const double interval = seconds > 0 ? seconds : kVanyxBLEScanConnectTimeout;
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      interval, {}, false, mainQueue(), [finishHandler = std::move(finishHandler)](VanyxBLEGCDTimer&) {
        if (finishHandler) finishHandler();
      });
  std::shared_ptr<VanyxBLEGCDTimer> previous;
  {
    std::lock_guard lock(mutex_);
    // A newer timed scan takes over the slot. The earlier timer is invalidated outside the lock,
    // and its finishHandler is not called from here.
    previous = std::exchange(scanScheduleTimer_, timer);
  }
  if (previous) previous->invalidate();
  timer->fire();
  startScan(true, std::move(handler));
}

void VanyxBLEScan::stopScan() {
  // The delegate hears this first, while the scan handler is still set and discovery still runs.
  if (auto d = delegate()) d->scanHasStopped();
  {
    std::lock_guard lock(mutex_);
    scanHandler_ = nullptr;
    listening_ = false;
  }
  // The agent is shared, so this also ends discovery begun by scanAndConnect. That request's
  // handler and timer are left alone, and it can still end by its time-out.
  if (auto a = agent()) a->stopDiscovering();
}

// ---- discovery ----

void VanyxBLEScan::startScanPeripheral(VanyxBLEPeripheralCallback handler, VanyxBLEBeaconWiFiHandler bwHandler) {
  std::vector<std::string> services;
  std::optional<BleScanOptions> options;
  {
    // Copies the filter and lets go of the lock before agent() below, which takes mutex_ itself.
    std::lock_guard lock(mutex_);
    if (bwHandler) bwHandler_ = std::move(bwHandler);
    services = service_;
    options = options_;
  }
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule,
             "VanyxBLEScan  ==> BLE Device Start Listening  : discoverServiceUUID \n service {} \n options {}",
             Value(services).dump(), options && options->allowDuplicates ? "duplicates" : "default");
  auto a = agent();
  if (!a) return;
  std::weak_ptr<VanyxBLEScan> weak = shared_from_this();
  // An empty filter is passed as no value. The advertisement test accepts everything because the
  // choice is made in handleDiscovered, where plug-ins must also see foreign devices.
  a->discoverServiceUUID(services.empty() ? std::nullopt : std::optional(services), options,
                         [](const BleAdvertisementData&, int) { return true; },
                         [weak, handler = std::move(handler)](const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                              const std::optional<VanyxError>& error) {
                           if (auto self = weak.lock()) self->handleDiscovered(peripheral, error, handler);
                         });
}

void VanyxBLEScan::handleDiscovered(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                    const std::optional<VanyxError>& error, const VanyxBLEPeripheralCallback& handler) {
  if (!peripheral) return;
  // Comes before the checks below, so plug-ins also see peripherals that are not ours and would be
  // dropped there.
  runScanPlugins(peripheral, error);
  const auto advertisement = peripheral->advertisingData();
  // A beacon Wi-Fi advertisement ends here whether or not a frame can be read from it; it never
  // becomes a session on this path.
  if (advertisement && VanyxBLEBeaconWiFiAdvFrame::validateBeaconWiFiFormatData(*advertisement)) {
    auto frame = VanyxBLEBeaconWiFiAdvFrame::frameWithServices(advertisement->serviceUuids);
    if (!frame) return;
    handleBeaconWiFiFrame(frame);
  }
  const bool own = advertisement && VanyxBLECommonMethod::isVanyxBLEDevice(*advertisement);
  // A foreign peripheral, or one with no advertisement, goes on only when it reports
  // isConnectedNotOpenApp.
  if (!own && !peripheral->isConnectedNotOpenApp()) return;
  if (handler) handler(peripheral, error);
}

void VanyxBLEScan::runScanPlugins(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                  const std::optional<VanyxError>& error) {
  const auto hooks = vanyxSmartBLEManagerHooks();
  const auto plugins = hooks.scanProtocolMap();
  if (plugins.empty()) return;
  auto a = agent();
  std::weak_ptr<VanyxBLEScan> weak = shared_from_this();
  // Called by plug-ins, possibly after the scanner is gone, hence the weak reference. A reported
  // session without an advertisement model or uuid is ignored, as both the new object and the
  // store are keyed by that uuid.
  auto result = [weak, store = hooks.storeScannedDevice](const VanyxBLEDevicePtr& reported) {
    auto self = weak.lock();
    if (!self || !reported) return;
    const auto model = reported->fields().advModel;
    if (!model || !model->uuid || model->uuid->empty()) return;
    // The delegate gets a new object that shares the advertisement model, and only while the model
    // is not active. The store gets the plug-in's own session, active or not.
    auto fresh = VanyxBLEDeviceInfo::initWithUUID(*model->uuid, model->mac.value_or(""));
    fresh->updateFields([&](VanyxBLEDeviceFields& f) { f.advModel = model; });
    if (!model->isActive) {
      if (auto d = self->delegate()) d->didScanDevices({fresh});
    }
    store(*model->uuid, reported);
  };
  for (const auto& plugin : plugins) {
    if (plugin) plugin->didScanBLEDevicePeripheral(a, *this, peripheral, error, result);
  }
}

void VanyxBLEScan::handleBeaconWiFiFrame(const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame) {
  const Bytes cmd = vanyxsdk_dataFromHexString(frame->cmd());
  // The command must be exactly one byte: hex text "0102" decodes to two and is ignored, as is
  // text that decodes to nothing.
  if (cmd.size() != 1) return;
  if (cmd[0] == kVanyxBeaconWiFiCmdHello) {
    // Sent before the handler is told, and also when no handler is set.
    bwAdvHelper()->sendBreathAdvWithMac(Bytes(kVanyxBeaconWiFiMacLength, 0xFF));
    VanyxBLEBeaconWiFiHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = bwHandler_;
    }
    if (handler) handler(frame);
  } else if (cmd[0] == kVanyxBeaconWiFiCmdError) {
    const Bytes params = frame->params();
    Value object = Value::object();
    object["uuid"] = frame->mac();
    // Missing parameters count as 0: a single byte 02 gives stage 2, status 0.
    object["stage"] = params.size() > 0 ? params[0] : 0;
    object["status"] = params.size() > 1 ? params[1] : 0;
    VanyxSDKNotification::vanyxsdk_postNotificationName(kVanyxBeaconWiFiErrorUpload, object);
  }
}

// ---- resolution ----

Bytes VanyxBLEScan::advertisementKeyBytes(const BleAdvertisementData& advertisement, int32_t protocolVersion) {
  // For version 4, manufacturer data 01 02 and FD50 data 0A give the key 01 02 0A. A201 data is
  // left out there, so a change in it alone makes no new key. Below version 3 only the
  // manufacturer data counts.
  Bytes key;
  bleScanAppend(key, advertisement.manufacturerData ? &*advertisement.manufacturerData : nullptr);
  if (protocolVersion == 3) {
    bleScanAppend(key, advertisement.serviceDataFor(BleUuid::from16(kVanyxBLEServiceUuidA201)));
  } else if (protocolVersion >= 4) {
    bleScanAppend(key, advertisement.serviceDataFor(BleUuid::from16(kVanyxBLEServiceUuidFD50)));
  }
  return key;
}

void VanyxBLEScan::handlerPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, bool needConnect,
                                     VanyxBLEScanHandlerKind handler) {
  if (!peripheral) return;
  if (const auto advertisement = peripheral->advertisingData()) {
    const auto model = VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(*advertisement);
    // Only advertisements of protocol version 3 and above are checked for repeats. Older ones, and
    // those that cannot be interpreted, are resolved each time they arrive.
    if (model && model->bleProtocolV >= 3) {
      const std::string uuid = model->idValue().value_or("");
      if (exitCacheAdv(advertisementKeyBytes(*advertisement, model->bleProtocolV), uuid)) return;
    }
  }
  handlerPeripheral(peripheral, needConnect, nullptr, handler, false);
}

void VanyxBLEScan::handlerPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, bool needConnect,
                                     const VanyxBLEDevicePtr& advInfo, VanyxBLEScanHandlerKind handler,
                                     bool fromSystemBLE) {
  if (!peripheral) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "[blescan] handlerPeripheral without peripheral");
    return;
  }
  auto& registry = VanyxBLEStatusService::sharedInstance();
  const std::string parsedUuid = VanyxBLEDeviceInfo::getDeviceUUIDWithPeripheral(peripheral).value_or("");
  // The search goes by uuid alone. A peripheral without a readable uuid always gets a new object
  // below, and the registry's answer to addDeviceInfo then decides which one is used.
  VanyxBLEDevicePtr device = parsedUuid.empty() ? nullptr : registry.findDeviceInfoWithUUID(parsedUuid, "");
  if (device) {
    // A session that is connecting, connected or updating keeps its link and its object, whatever it
    // advertises meanwhile.
    const uint64_t state = device->state();
    if (bleScanIsBusyState(state)) {
      VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "cach adv info {} state:{} ", device->uuid(), state);
      return;
    }
    // Must come before the two steps below, so that a replacement session is the one to receive
    // the agent and the peripheral.
    if (device->fields().bleProtocolV >= 4) device = replacedWhenAdvertChanged(device, peripheral);
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      // An agent the session already has is kept.
      if (!f.agent) f.agent = agent();
    });
    device->handlePeripheral(peripheral);
  } else {
    device = VanyxBLEDeviceInfo::initWithBLEPeripheral(peripheral, agent());
    VanyxBLEFactory::distributionMgr(device);
  }

  // Read only now, after the peripheral was applied, so that the checks below see the identity
  // from this advertisement.
  const auto fields = device->fields();
  const auto model = fields.advModel;
  // A device with neither uuid nor MAC could not be found again, so it is not registered.
  if (!model || ((!model->uuid || model->uuid->empty()) && (!model->mac || model->mac->empty()))) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule,
               "[blescan] error handlerPeripheral p: {} uuid :{} mac:{} connect:{}  AdvModel :{} item uuid:{}",
               peripheral->UUIDString(), fields.uuid, fields.mac, needConnect, model ? "yes" : "none", fields.uuid);
    return;
  }
  if (advInfo) {
    const auto target = advInfo->fields();
    // Either match is enough. The uuid counts only for a device identified by uuid; a target that
    // has just "AA:BB:CC:00:11:22" matches an advertised "aabbcc001122". Empty values are ruled
    // out first, or two devices lacking a MAC would match each other.
    const bool byUuid = fields.IDType == VanyxBLEIDTypeUUID && !target.uuid.empty() && target.uuid == fields.uuid;
    const std::string targetMac = bleScanComparableMac(target.mac);
    const bool byMac = !targetMac.empty() && targetMac == bleScanComparableMac(model->mac.value_or(""));
    if (!byUuid && !byMac) {
      VANYX_LOGD(kVanyxSmartBLECoreKitLogModule,
                 "handlerPeripheral return: {} uuid :{},mac:{}, connect:{}  AdvModel :{} item uuid:{}",
                 peripheral->UUIDString(), fields.uuid, fields.mac, needConnect, model->uuid.value_or(""),
                 target.uuid);
      return;
    }
    // Only a match stops the time-out. Other devices returned above, so they leave the request
    // waiting with its timer running.
    stopConnectGuard();
  }
  // Stored only from version 4 on, because only those sessions are compared by
  // replacedWhenAdvertChanged.
  if (fields.bleProtocolV >= 4) rememberAdvertOf(fields.uuid, peripheral);
  auto registered = registry.addDeviceInfo(device);
  // The registry may answer with another object than the one passed in. From here on only that one
  // is used, or the local one if there was no answer.
  if (!registered) registered = device;
  registered->updateFields([fromSystemBLE](VanyxBLEDeviceFields& f) { f.isFromeSysBle = fromSystemBLE; });
  // Without needConnect the device is still registered, but no handler is told.
  if (!needConnect) return;
  handOff(registered, peripheral->isWillRestoreState(), handler);
}

// Keeps the known session when there is no advertisement, when none was remembered for its uuid,
// or when the bytes are the same. With 01 02 remembered and 01 03 arriving, a new session is built
// from the peripheral; nothing is copied over from the old one.
VanyxBLEDevicePtr VanyxBLEScan::replacedWhenAdvertChanged(const VanyxBLEDevicePtr& known,
                                                          const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  const auto advertisement = peripheral->advertisingData();
  if (!advertisement) return known;
  const auto resolved = resolvedAdverts_.bytesOf(known->uuid());
  // Passing 4 also suits later versions, as every version from 4 up selects the same parts.
  if (!resolved || *resolved == advertisementKeyBytes(*advertisement, 4)) return known;
  auto fresh = VanyxBLEDeviceInfo::initWithBLEPeripheral(peripheral, agent());
  VanyxBLEFactory::distributionMgr(fresh);
  return fresh;
}

void VanyxBLEScan::rememberAdvertOf(const std::string& uuid, const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
  const auto advertisement = peripheral->advertisingData();
  if (uuid.empty() || !advertisement) return;
  // Has to build the key just as replacedWhenAdvertChanged does; otherwise every advertisement
  // would look changed and sessions would be rebuilt each time.
  resolvedAdverts_.add(advertisementKeyBytes(*advertisement, 4), uuid);
}

void VanyxBLEScan::handOff(const VanyxBLEDevicePtr& device, bool willRestoreState, VanyxBLEScanHandlerKind handler) {
  VanyxBLEScanDeviceHandler call;
  {
    std::lock_guard lock(mutex_);
    // A device resolved for the listening scan goes to its handler only (none after stopScan); one resolved
    // for a scan-and-connect goes to the one-shot connect handler.
    if (handler == VanyxBLEScanHandlerKind::scanHandler) {
      call = scanHandler_;
    } else if (connectHandler_) {
      // Taken out under the lock, so when the device is seen twice only the first match gets the
      // handler and the second finds none. The failure block goes with it, as the request has
      // ended.
      call = std::exchange(connectHandler_, nullptr);
      connectFailure_ = nullptr;
    }
  }
  // Called without the lock, so the handler may itself call stopScan or start another scan, which
  // take mutex_.
  if (call) call(device, willRestoreState);
}

// ---- scan and connect ----

void VanyxBLEScan::startScanAndConnectAdvInfo(const VanyxBLEDevicePtr& target, VanyxBLEScanDeviceHandler handler,
                                              VanyxSuccessHandler /*success*/, VanyxFailureError failure) {
  // Empties only advCache_. The connect scan uses the long handlerPeripheral, which does not read
  // that cache, and the data in resolvedAdverts_ stays for comparing sessions.
  removeAllAdvManuDataDict();
  scanAndConnect(target, std::move(handler), std::move(failure));
}

void VanyxBLEScan::scanAndConnect(const VanyxBLEDevicePtr& target, VanyxBLEScanDeviceHandler handler,
                                  VanyxFailureError failure) {
  std::weak_ptr<VanyxBLEScan> weak = shared_from_this();
  auto timer = VanyxBLEGCDTimer::timerWithTimeInterval(
      kVanyxBLEScanConnectTimeout, {}, false, mainQueue(), [weak, failure](VanyxBLEGCDTimer& fired) {
        auto self = weak.lock();
        if (!self) return;
        {
          // Reporting the time-out ends the operation: a match seen later must not report it again.
          std::lock_guard lock(self->mutex_);
          // A timer that was replaced by a newer request, or cleared by stopConnectGuard after a
          // match, is no longer the stored one. If its block was already queued it stops here and
          // cannot end another caller's request.
          if (self->connectScanTimer_.get() != &fired) return;
          self->connectScanTimer_ = nullptr;
          self->connectHandler_ = nullptr;
          self->connectFailure_ = nullptr;
        }
        if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEScanErrorTimeout, "VANYX_BLE_TIMEOUT"));
      });
  std::shared_ptr<VanyxBLEGCDTimer> previous;
  VanyxFailureError replacedFailure;
  {
    std::lock_guard lock(mutex_);
    // Only one scan-and-connect runs at a time; the one it replaces must still hear how it ended.
    if (connectHandler_) replacedFailure = std::exchange(connectFailure_, nullptr);
    connectHandler_ = std::move(handler);
    connectFailure_ = failure;
    // Swapped in the same locked step as the handler and failure block, so the three always belong
    // to one request.
    previous = std::exchange(connectScanTimer_, timer);
  }
  if (previous) previous->invalidate();
  if (replacedFailure) {
    // On the main queue, where its time-out would have been reported.
    mainQueue()->async([replacedFailure = std::move(replacedFailure)] {
      replacedFailure(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConfigCancel, "VANYX_BLE_CONFIG_CANCEL"));
    });
  }
  // Started only after it was stored, since the time-out block compares itself with
  // connectScanTimer_.
  timer->fire();
  startScanPeripheral([weak, target](const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                     const std::optional<VanyxError>&) {
    if (auto self = weak.lock()) {
      self->handlerPeripheral(peripheral, true, target, VanyxBLEScanHandlerKind::connectHandler, false);
    }
  });
  // The system pass gets the same target and handler kind, so a device the phone already holds
  // connected can complete this request too.
  connectSystemBLEDevice(target, VanyxBLEScanHandlerKind::connectHandler);
}

void VanyxBLEScan::startScanAndConnectDevice(const std::string& uuid, VanyxBLEScanDeviceHandler handler,
                                             VanyxSuccessHandler success, VanyxFailureError failure) {
  auto& registry = VanyxBLEStatusService::sharedInstance();
  VanyxBLEDevicePtr target = registry.findDeviceInfoWithUUID(uuid, "");
  // Without a target every device would match; a target of the uuid alone keeps the search on that device.
  if (!target) target = registry.createDeviceInfoWithUUID(uuid, "");
  (void)success;
  scanAndConnect(target, std::move(handler), std::move(failure));
}

// Clears the slot as well as invalidating the timer, so a time-out already on its way finds itself
// replaced. The connect handler stays for handOff, and without a timer nothing happens.
void VanyxBLEScan::stopConnectGuard() {
  std::shared_ptr<VanyxBLEGCDTimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::exchange(connectScanTimer_, nullptr);
  }
  if (timer) timer->invalidate();
}

// ---- device search ----

void VanyxBLEScan::startBleBeaconScanWithDeviceId(const std::string& devId, const std::string& uuid,
                                                  const std::string& macId, VanyxBLEScanPeripheralCallback callBack) {
  // The device id is only tested for being empty; matching below uses the uuid and the MAC.
  if (devId.empty()) return;
  auto a = agent();
  if (!a || !a->isPoweredOn()) {
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "smartphone bluetooth is close, can not scan deviece");
    return;
  }
  std::optional<std::vector<std::string>> services;
  std::optional<BleScanOptions> options;
  {
    std::lock_guard lock(mutex_);
    if (!service_.empty()) services = service_;
    options = options_;
  }
  std::weak_ptr<VanyxBLEAgent> weakAgent = a;
  // Normalised once here and not for every advertisement.
  const std::string wantedMac = bleScanComparableMac(macId);
  a->discoverServiceUUID(
      services, options, [](const BleAdvertisementData&, int) { return true; },
      [weakAgent, uuid, wantedMac, callBack = std::move(callBack)](
          const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::optional<VanyxError>&) {
        if (!peripheral || !callBack) return;
        const auto advertisement = peripheral->advertisingData();
        if (!advertisement || !VanyxBLECommonMethod::isVanyxBLEDevice(*advertisement)) return;
        // Built only for comparing and for the callback; it is not put in the registry.
        auto device = VanyxBLEDeviceInfo::initWithBLEPeripheral(peripheral, weakAgent.lock());
        const auto fields = device->fields();
        // With a uuid given, a uuid-identified device is judged by that alone: a different uuid is
        // no match even if the MAC is equal. The MAC decides for other devices, or when no uuid
        // was given.
        if (fields.IDType == VanyxBLEIDTypeUUID && !uuid.empty()) {
          if (fields.uuid == uuid) callBack(peripheral, device);
        } else if (!wantedMac.empty() && wantedMac == bleScanComparableMac(fields.mac)) {
          callBack(peripheral, device);
        }
      });
}

void VanyxBLEScan::stopBeaconScan() {
  // Stops discovery on the shared agent, so a listening scan finds nothing more either, although
  // its handler stays set.
  if (auto a = agent()) a->stopDiscovering();
}

// ---- app state ----

void VanyxBLEScan::enterFrontDesk() {
  std::lock_guard lock(mutex_);
  // Nothing is restarted here: a discovery already running keeps the filter it began with, and the
  // next one starts without any.
  service_.clear();
  options_.reset();
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLEScan : app did become active, scan filter cleared");
}

void VanyxBLEScan::enterBackground() {
  // Collected before locking, because it calls into plug-ins, and one that called back into the
  // scanner would need mutex_.
  const auto services = vanyxBLEBackgroundScanServiceUUIDs();
  std::lock_guard lock(mutex_);
  service_ = services;
  options_ = BleScanOptions{false};
  VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxBLEScan : app did enter background \n service {}",
             Value(service_).dump());
}

std::vector<std::string> vanyxBLEBackgroundScanServiceUUIDs() {
  std::vector<std::string> services{"A201", "FD50"};
  // Compares exact text, so a plug-in's "FD50" is left out while "fd50" would become another
  // entry. With a plug-in giving "FD50" and "ABCD", the list is A201, FD50, ABCD.
  auto addOnce = [&services](const std::string& uuid) {
    if (!uuid.empty() && std::find(services.begin(), services.end(), uuid) == services.end()) services.push_back(uuid);
  };
  const auto hooks = vanyxSmartBLEManagerHooks();
  for (const auto& plugin : hooks.scanProtocolMap()) {
    if (!plugin) continue;
    for (const auto& uuid : plugin->thirdDevicesScanServiceUUID()) addOnce(uuid);
  }
  const Value extra = hooks.thirdDevicesScanServiceUUIDs();
  // The hook value is loosely typed: anything but an array is ignored, and entries that are not
  // strings are skipped.
  if (extra.is_array()) {
    for (const auto& uuid : extra) {
      if (uuid.is_string()) addOnce(uuid.get<std::string>());
    }
  }
  return services;
}

// ---- advertisement cache ----

bool VanyxBLEScan::exitCacheAdv(const Bytes& keyBytes, const std::string& uuid) {
  return advCache_.exitCacheAdv(keyBytes, uuid);
}
void VanyxBLEScan::addAdvManuDataDictWithData(const Bytes& keyBytes, const std::string& uuid) {
  advCache_.add(keyBytes, uuid);
}
// The uuid's next advertisement is then handled as new, but its bytes in resolvedAdverts_ remain,
// so an unchanged device still keeps its session.
void VanyxBLEScan::removeAdvManuDataArrayWithUUID(const std::string& uuid) { advCache_.remove(uuid); }
void VanyxBLEScan::removeAllAdvManuDataDict() { advCache_.removeAll(); }

}  // namespace vanyx
