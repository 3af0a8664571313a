// VanyxBLEBeaconManager: listens to the DP adverts of beacon-capable BLE devices of the current home. It
// scans through the shared beacon scan bridge (restarted every 8 s), finds each advert's device by uuid or
// by mac, keeps the device's beacon online flag with a 30 s heartbeat, decrypts and decodes the DPs of the
// advert's FD50 service data, checks them against the schema and reports them through a report service per
// device (the device cache, then the beacon cloud report with the frame counter as serial number).
//
// Replay: an encrypted advert is taken only when its frame counter is above the last one taken from that
// device in this run; the mark is forgotten when the heartbeat sets the device offline and when the phone
// connects to it. Once an encrypted advert of a device was taken, its plain adverts are dropped.
//
// Threads: timers and the bridge's callbacks run on the main queue; every public member is safe from any
// thread (the state is guarded by the manager's lock, never held while calling out).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ble/scanner/smart_ble_beacon_scan_bridge.h"
#include "foundation/dispatch.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEGCDTimer;
class VanyxBLEReportService;
class VanyxSmartDeviceModel;
struct FrameControlModel;

// Seconds: the delay before listening starts, the scan restart, the heartbeat and the listened device's
// time-out.
inline constexpr double kVanyxBeaconStartDelay = 0.5;
inline constexpr double kVanyxBeaconScanRestart = 8.0;
inline constexpr double kVanyxBeaconHeartbeat = 30.0;
inline constexpr double kVanyxBeaconListenTimeout = 30.0;
// The capability index of beacon DP adverts.
inline constexpr int64_t kVanyxBeaconCapabilityIndex = 2;

// Runs the block at once on the main thread, else asynchronously on the main queue.
void VanyxBleBeaconAsyncOnMainQueue(Task block);

class VanyxBLEBeaconManager : public VanyxSmartBLEBeaconScanDelegate,
                              public std::enable_shared_from_this<VanyxBLEBeaconManager> {
 public:
  // The one manager, made on first use (the BLE module makes it at start-up).
  static std::shared_ptr<VanyxBLEBeaconManager> shared();
  ~VanyxBLEBeaconManager() override;

  // After 0.5 s: the heartbeat for every beacon-capable home device and the scan (restarted every 8 s);
  // with no such device, an error log and nothing else.
  void startBleBeaconListening();
  // Ends the timers (a start still in its delay too) and the scan.
  void stopBleBeaconListening();
  // Listening with the device's 30 s time-out (cancelled by its advert); only for a beacon-capable device.
  void startBleBeaconListeningWithDeviceId(const std::string& devId);
  void stopBleBeaconListeningWithDeviceId(const std::string& devId);
  // Bluetooth off sets every beacon-capable home device offline.
  void centralManagerDidUpdatePowerState(bool poweredOn) override;
  // The phone is about to connect to the device: the heartbeat ends and the device's replay mark goes.
  void invalidateHeartbeatForConnection(const std::string& devId);

  // One advert (the bridge's callback; open for tests).
  void handleAdvert(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const VanyxBLEDevicePtr& session);
  // The DPs of one FD50 service data (hex text) of the device; answers what was reported (none: nothing).
  std::optional<Value> reportDpData(const std::string& serviceDataHex, const FrameControlModel& control,
                                    const std::string& devId, uint64_t advIDType);

  bool isBeaconCapabilitySupportForDevice(const std::optional<std::string>& devId) const;
  bool hasBleBeaconDevices() const;
  std::string listenedDeviceId() const;
  // Forgets everything and stops (tests).
  void resetForTesting();

 private:
  VanyxBLEBeaconManager() = default;
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> beaconDevices() const;
  std::optional<std::string> identify(const VanyxBLEDevicePtr& session) const;
  void startScanningWithTimer(double interval);
  void startScanning();
  void scheduleHeartBeatTimerForAllBleBeaconDevices();
  void refreshOnlineStatusForDeviceIfAvaliable(const std::string& devId);
  void resetHeartBeatTimerForDevice(const std::string& devId);
  void setOfflineAfter5SecondsForDevice(const std::string& devId);
  void updateDpData(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::string& devId);
  std::shared_ptr<VanyxBLEReportService> reportServiceOfDeviceId(const std::string& devId);
  void setBeaconOnline(const std::string& devId, bool online);

  mutable std::mutex mutex_;  // guards everything below
  std::shared_ptr<VanyxBLEGCDTimer> beaconScanTimer_;
  std::shared_ptr<VanyxBLEGCDTimer> bleBeaconRepeatTimer_;
  std::shared_ptr<VanyxBLEGCDTimer> heartbeatTimer_;
  std::shared_ptr<VanyxBLEGCDTimer> timeoutTimer_;
  std::map<std::string, bool> headerBeatDict_;
  std::map<std::string, std::shared_ptr<VanyxBLEReportService>> reportServiceDict_;
  std::string listenedDeviceId_;
  bool bridgeAdopted_ = false;
  // Replay marks: the last frame counter taken per device, and devices whose encrypted adverts were taken.
  std::map<std::string, uint64_t> lastCounter_;
  std::set<std::string> encryptedSeen_;
};

}  // namespace vanyx
