// VanyxMeshAdvertisingPeripheralManager: the phone's side of beacon-mesh pairing and recovery on the air.
// It serves the waiting devices in turn every 0.3 s (their two packages through the sub-package
// advertising manager, or an extra package written to a connected relay node), scans every advert for the
// devices' answers, hears the same answers from the relay's notifications, and announces each answered
// device once to every scanning SIG mesh manager. Its owner (the task manager) hears of devices served for
// 6 s without an answer. Everything runs on the main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/delayed_calls.h"
#include "mesh/beacon/service/mesh_beacon_mesh_advertising_task.h"
#include "mesh/beacon/service/mesh_sub_package_advertising_manager.h"
#include "mesh/beacon/service/mesh_task.h"
#include "platform/bluetooth/ble_central_manager.h"
#include "platform/bluetooth/ble_peripheral.h"

namespace vanyx {

class VanyxMeshBeaconAdverstingQuickFrame;

inline constexpr std::string_view kVanyxSearchedPairedBeaconMeshDevice = "kVanyxSearchedPairedBeaconMeshDevice";
inline constexpr std::string_view kVanyxBeaconMeshRelayService = "fd50";
inline constexpr std::string_view kVanyxBeaconMeshRelayWriteCharacteristic = "00000001-0000-1001-8001-00805F9B07D0";
inline constexpr std::string_view kVanyxBeaconMeshRelayNotifyCharacteristic = "00000002-0000-1001-8001-00805F9B07D0";

class VanyxMeshAdvertisingPeripheralManagerDelegate {
 public:
  virtual ~VanyxMeshAdvertisingPeripheralManagerDelegate() = default;
  // A device was served for 6 s without an answer and has left the rotation.
  virtual void beaconMeshTaskTimeout(const std::string& /*mac*/) {}
};

class VanyxMeshAdvertisingPeripheralManager : public BleCentralManagerDelegate,
                                              public BlePeripheralDelegate,
                                              public std::enable_shared_from_this<VanyxMeshAdvertisingPeripheralManager> {
 public:
  static std::shared_ptr<VanyxMeshAdvertisingPeripheralManager> create();
  ~VanyxMeshAdvertisingPeripheralManager() override;

  void startAdvertising(const std::shared_ptr<VanyxMeshTask>& task);
  void appendTask(const std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask>& task);
  void startTask();
  void changeTask();
  void stopAdvertising(const std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask>& task);
  void deviceHasPaird(const std::string& mac);
  // Stops the rotation; lists, tasks and the relay stay.
  void stopAdvertise();
  // Back to the state after creation; the relay candidates are tried from the first again.
  void stopAndReset();
  void startListen();
  bool isconnected() const { return isConnect_; }
  void writeData(const Bytes& package);
  void connectNode(const std::shared_ptr<BlePeripheral>& peripheral);
  void switchToNextP();

  void setDelegate(std::weak_ptr<VanyxMeshAdvertisingPeripheralManagerDelegate> delegate) { delegate_ = std::move(delegate); }

  // One relay frame around a 50-byte extra package (80 bytes) or any other package (the recovery form).
  static Bytes relayFrame(const Bytes& package, int64_t sn);
  // The device frame a relay notification carries (bytes 21 to 46 of 49 bytes or more), or none.
  static std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> frameOfRelayNotification(const Bytes& value);

  // An answer frame heard by scan or notification: checked, decrypted where it must be, announced once.
  void handleAnswerFrame(const std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>& frame, bool byNotification);

  // For tests.
  std::vector<std::string> waitingList() const { return waitingList_; }
  int64_t taskIndex() const { return taskIndex_; }
  int64_t sn() const { return sn_; }
  int64_t retryCount() const { return retryCount_; }
  bool isDiscovery() const { return isDiscovery_; }
  size_t relayCandidateCount() const { return beaconPerList_.size(); }

  // ---- platform events ----
  void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                 const BleAdvertisementData& advertisement, int rssi) override;
  void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral) override;
  void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                      const VanyxError&) override;
  void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                   const std::optional<VanyxError>&) override;
  void peripheralDidDiscoverServices(const std::shared_ptr<BlePeripheral>& peripheral,
                                     const std::optional<VanyxError>& error) override;
  void peripheralDidDiscoverCharacteristics(const std::shared_ptr<BlePeripheral>& peripheral,
                                            const std::shared_ptr<BleService>& service,
                                            const std::optional<VanyxError>& error) override;
  void peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                const std::shared_ptr<BleCharacteristic>& characteristic, const Bytes& value) override;

 private:
  VanyxMeshAdvertisingPeripheralManager() = default;
  void ensureCentral();
  void announce(const std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame>& frame);
  std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask> taskFor(const std::string& mac) const;
  void taskTimedOut(const std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask>& task);

  std::map<std::string, std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask>> advertisingTaskList_;
  std::vector<std::string> waitingList_;
  std::shared_ptr<BleCentralManager> centralManager_;
  std::shared_ptr<BlePeripheral> connectPeripheral_;
  std::shared_ptr<BleCharacteristic> writeCharac_;
  bool isConnect_ = false;
  int64_t sn_ = 1;
  std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask> currentTask_;
  std::vector<std::shared_ptr<BlePeripheral>> beaconPerList_;
  std::vector<std::string> successBeaconMac_;
  std::vector<std::string> recoverBeaconMac_;
  int64_t taskIndex_ = 0;
  std::unique_ptr<VanyxMeshSubPackageAdvertisingManager> subPackageManager_;
  int64_t retryCount_ = 0;
  bool isDiscovery_ = false;
  bool taskTimerRunning_ = false;
  std::vector<std::string> scannedDevice_;
  std::weak_ptr<VanyxMeshAdvertisingPeripheralManagerDelegate> delegate_;
  DelayedCalls timers_;  // "task" (0.3 s rotation) and "connect" (10 s)
};

}  // namespace vanyx
