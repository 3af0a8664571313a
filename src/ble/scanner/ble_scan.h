// VanyxBLEScan: finds our own single (non-mesh) BLE devices and keeps a registered session object for each.
// It listens through the single-device agent ("BLE_SIGEL"), drops repeated advertisements by their key bytes,
// resolves each advertisement to the registered session (building and equipping a new one when needed), and
// hands found devices to a scan handler, a one-shot connect handler or its delegate. It also reaches devices
// the phone's system already holds connected, follows the agent's power, disconnect and service-change
// events, answers beacon Wi-Fi devices, and narrows its scan filter while the app is in the background.
//
// All of its work runs on the main queue, where the agent delivers; calls from other threads are safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/scanner/scan_adv_cache.h"
#include "ble/platform/agent.h"
#include "ble/core/device_info_protocol.h"
#include "ble/session/status_service.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/notification_center.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

class VanyxBWAdvHelper;
class VanyxBLEBeaconWiFiAdvFrame;
class VanyxBLEGCDTimer;
class VanyxSystemDeviceLogService;
class VanyxBLEScan;

// Posted (on the main queue) when a beacon Wi-Fi device reports an error: {"uuid": its MAC, "stage", "status"}.
inline constexpr std::string_view kVanyxBeaconWiFiErrorUpload = "VanyxBeaconWiFiErrorUpload";
// The scanner posts kNotificationBLEDeviceDisconnect and kNotificationBLSecretEDeviceOTAStatusEnd
// (ble/session/status_service.h, beside the other link notices, since the sessions read them too).

// How long a scan-and-connect waits for its device, and how long a timed scan runs when given no time.
inline constexpr double kVanyxBLEScanConnectTimeout = 40.0;
// A pass over the system's connected devices runs at most once in this window, this long after it is asked.
inline constexpr double kVanyxBLESystemPassWindow = 2.0;
inline constexpr double kVanyxBLESystemPassDelay = 1.0;
// A second connect of the same system-connected peripheral within this time is refused.
inline constexpr double kVanyxBLERefuseConnectWindow = 1.0;
// Error codes of the scanner beyond the BLE table's messages.
inline constexpr int32_t kVanyxBLEScanErrorTimeout = 105;
inline constexpr int32_t kVanyxBLEScanErrorRefuseConnect = 101;
inline constexpr int32_t kVanyxBLEScanErrorDeviceReset = 703;

// A found device and whether the platform restored it with the app's state.
using VanyxBLEScanDeviceHandler = std::function<void(const VanyxBLEDevicePtr& device, bool willRestoreState)>;
using VanyxBLEBeaconWiFiHandler = std::function<void(const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame)>;
using VanyxBLEScanPeripheralCallback =
    std::function<void(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const VanyxBLEDevicePtr& device)>;

// Which of the scanner's handlers a resolved device goes to.
enum class VanyxBLEScanHandlerKind { scanHandler, connectHandler };

class VanyxBLEScanDelegate {
 public:
  virtual ~VanyxBLEScanDelegate() = default;
  virtual void didScanDevices(const std::vector<VanyxBLEDevicePtr>& /*devices*/) {}
  virtual void bleOnCentralDidUpdateState(bool /*poweredOn*/) {}
  virtual void syncDevice2Cloud(const VanyxBLEDevicePtr& /*device*/) {}
  virtual void scanHasStopped() {}
};

// A scan plug-in of the BLE manager: it sees every discovered peripheral first and may report a session of
// its own kind through `result`.
class VanyxBLEScanPlugin {
 public:
  virtual ~VanyxBLEScanPlugin() = default;
  virtual void didScanBLEDevicePeripheral(const std::shared_ptr<VanyxBLEAgent>& /*agent*/, VanyxBLEScan& /*scan*/,
                                          const std::shared_ptr<VanyxBLEPeripheral>& /*peripheral*/,
                                          const std::optional<VanyxError>& /*error*/,
                                          const std::function<void(const VanyxBLEDevicePtr&)>& /*result*/) {}
  // Extra service UUID texts to scan for while the app is in the background.
  virtual std::vector<std::string> thirdDevicesScanServiceUUID() const { return {}; }
};

// The background scan filter: "A201", "FD50" and, once each, the extra service UUIDs of the manager's scan
// plug-ins and of its hook table.
std::vector<std::string> vanyxBLEBackgroundScanServiceUUIDs();

class VanyxBLEScan : public VanyxBLEAgentDelegate, public std::enable_shared_from_this<VanyxBLEScan> {
 public:
  // A scanner; it follows the app's foreground and background when the host declares "bluetooth-central".
  static std::shared_ptr<VanyxBLEScan> create();
  ~VanyxBLEScan() override;

  std::shared_ptr<VanyxBLEScanDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxBLEScanDelegate> delegate);
  std::shared_ptr<VanyxBWAdvHelper> bwAdvHelper();
  // The "BLE_SIGEL" agent, obtained (and joined as its delegate) on first use.
  std::shared_ptr<VanyxBLEAgent> agent();
  // The scan filter and options the next discovery starts with (empty list: no filter).
  std::vector<std::string> service() const;
  std::optional<BleScanOptions> options() const;

  // ---- listening ----
  // Listening scan: empties the advertisement cache, discovers, and resolves every own advertisement; with
  // needConnect each resolved device goes to `handler`. Then a pass over system-connected devices.
  void startScan(bool needConnect, VanyxBLEScanDeviceHandler handler, VanyxBLEBeaconWiFiHandler bwHandler = nullptr);
  // The same, and `finishHandler` after `seconds` (40 when 0 or less); the scan itself keeps running.
  void scanWithTimeInterval(double seconds, VanyxBLEScanDeviceHandler handler, std::function<void()> finishHandler);
  // Tells the delegate scanHasStopped, drops the scan handler and stops discovering.
  void stopScan();

  // ---- scan and connect ----
  // Empties the advertisement cache and scans until `target` is seen (matched by uuid, else by MAC), handing
  // its registered session to `handler` once; `failure` gets 105 when 40 s pass first (the handler is then
  // dropped). `success` is never called.
  void startScanAndConnectAdvInfo(const VanyxBLEDevicePtr& target, VanyxBLEScanDeviceHandler handler,
                                  VanyxSuccessHandler success, VanyxFailureError failure);
  // The same, keeping the advertisement cache, with the target looked up by uuid (a target of that uuid
  // alone when none is registered).
  void startScanAndConnectDevice(const std::string& uuid, VanyxBLEScanDeviceHandler handler,
                                 VanyxSuccessHandler success, VanyxFailureError failure);

  // ---- device search ----
  // Without a device id nothing happens; with Bluetooth off it only logs. Otherwise calls back for each own
  // device whose uuid (uuid-identified devices) or MAC (":" removed, any case) equals the one given.
  void startBleBeaconScanWithDeviceId(const std::string& devId, const std::string& uuid, const std::string& macId,
                                      VanyxBLEScanPeripheralCallback callBack);
  void startBleBeaconScanWithDeviceId(const std::string& devId, const std::string& uuid,
                                      VanyxBLEScanPeripheralCallback callBack) {
    startBleBeaconScanWithDeviceId(devId, uuid, std::string(), std::move(callBack));
  }
  void stopBeaconScan();

  // ---- system-connected devices ----
  // Unless a pass ran in the last 2 s: 1 s later, reads the advertisement of every own device the system
  // holds connected and resolves it for `handler` (fromSystemBLE on).
  void connectSystemBLEDevice(const VanyxBLEDevicePtr& target, VanyxBLEScanHandlerKind handler);
  void startScanConnectedPeripheralsWithAdv(const VanyxBLEDevicePtr& target, VanyxBLEScanHandlerKind handler);
  // Connects one system-connected peripheral to read its advertisement; `callback` gets the peripheral and
  // no error once its advertisement is stored on it, or 101 when it was tried less than 1 s ago.
  void connectSystemPairBLE(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                            std::function<void(const std::shared_ptr<VanyxBLEPeripheral>&,
                                               const std::optional<VanyxError>&)> callback);
  // YES when the identifier was tried less than 1 s ago; records the time in every case.
  bool isRefuseConnect(const std::string& identifier);
  void resetConnectingPeripheral(const std::string& identifier);

  // ---- app state ----
  void enterFrontDesk();
  void enterBackground();

  // ---- discovery and resolution ----
  void startScanPeripheral(VanyxBLEPeripheralCallback handler, VanyxBLEBeaconWiFiHandler bwHandler = nullptr);
  // De-duplication, then the long form with no target and fromSystemBLE off.
  void handlerPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, bool needConnect,
                         VanyxBLEScanHandlerKind handler);
  // Session resolution and hand-off (no de-duplication).
  void handlerPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, bool needConnect,
                         const VanyxBLEDevicePtr& advInfo, VanyxBLEScanHandlerKind handler, bool fromSystemBLE);

  // ---- advertisement cache ----
  // The key bytes of an advertisement: the manufacturer data, then the A201 service data (protocol
  // version 3) or the FD50 service data (4 and above); absent parts count as empty.
  static Bytes advertisementKeyBytes(const BleAdvertisementData& advertisement, int32_t protocolVersion);
  bool exitCacheAdv(const Bytes& keyBytes, const std::string& uuid);
  void addAdvManuDataDictWithData(const Bytes& keyBytes, const std::string& uuid);
  void removeAdvManuDataArrayWithUUID(const std::string& uuid);
  void removeAllAdvManuDataDict();
  size_t advCacheSize() const { return advCache_.size(); }

  // ---- agent events ----
  void onCentralDidUpdateState(bool poweredOn) override;
  void onCentralDidDisconnectFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                            const std::optional<VanyxError>& error) override;
  void onModifyPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                          const std::vector<std::shared_ptr<BleService>>& invalidated) override;

 private:
  VanyxBLEScan();
  void observeAppState();
  // Stores the connect handler, arms the 40 s guard, discovers for the target and runs a system pass. A
  // request still pending is ended first: its caller fails with 100 "VANYX_BLE_CONFIG_CANCEL".
  void scanAndConnect(const VanyxBLEDevicePtr& target, VanyxBLEScanDeviceHandler handler, VanyxFailureError failure);
  void handleDiscovered(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::optional<VanyxError>& error,
                        const VanyxBLEPeripheralCallback& handler);
  void runScanPlugins(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::optional<VanyxError>& error);
  void handleBeaconWiFiFrame(const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame);
  void runSystemPass(const VanyxBLEDevicePtr& target, VanyxBLEScanHandlerKind handler);
  void onSystemPairAnswer(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::optional<VanyxError>& error,
                          int64_t startTimeMs, const VanyxBLEDevicePtr& target, VanyxBLEScanHandlerKind handler);
  // The session of a v4+ device rebuilt when its manufacturer or FD50 data changed since it was resolved.
  VanyxBLEDevicePtr replacedWhenAdvertChanged(const VanyxBLEDevicePtr& known,
                                              const std::shared_ptr<VanyxBLEPeripheral>& peripheral);
  void rememberAdvertOf(const std::string& uuid, const std::shared_ptr<VanyxBLEPeripheral>& peripheral);
  void handOff(const VanyxBLEDevicePtr& device, bool willRestoreState, VanyxBLEScanHandlerKind handler);
  void stopConnectGuard();

  std::shared_ptr<VanyxSystemDeviceLogService> logEventService_;
  VanyxBLEScanAdvCache advCache_;
  // The manufacturer and FD50 data each v4+ session was last resolved with (bounded like the cache).
  VanyxBLEScanAdvCache resolvedAdverts_;
  ObserverToken activeObserver_;
  ObserverToken backgroundObserver_;

  mutable std::mutex mutex_;  // guards everything below
  std::weak_ptr<VanyxBLEScanDelegate> delegate_;
  std::shared_ptr<VanyxBWAdvHelper> bwAdvHelper_;
  std::shared_ptr<VanyxBLEAgent> agent_;
  std::vector<std::string> service_;
  std::optional<BleScanOptions> options_;
  bool listening_ = false;
  bool listeningNeedConnect_ = true;
  VanyxBLEScanDeviceHandler scanHandler_;
  VanyxBLEBeaconWiFiHandler bwHandler_;
  VanyxBLEScanDeviceHandler connectHandler_;
  // The pending scan-and-connect's failure block, kept so that a newer request ending it can tell its caller.
  VanyxFailureError connectFailure_;
  std::shared_ptr<VanyxBLEGCDTimer> connectScanTimer_;
  std::shared_ptr<VanyxBLEGCDTimer> scanScheduleTimer_;
  std::map<std::string, double> connectingPeripheral_;  // identifier -> seconds since 1970 of the last try
  bool connectingSystemDevice_ = false;
  VanyxBLEDevicePtr devInfo_;  // target of the pending system pass
  VanyxBLEScanHandlerKind handler_ = VanyxBLEScanHandlerKind::scanHandler;
};

}  // namespace vanyx
