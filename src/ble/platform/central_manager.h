// VanyxBLECentralManager: one platform central per agent key, shared by every agent of that key. It wraps
// each peripheral it meets (one VanyxBLEPeripheral per identifier), keeps the discovered, connecting and
// connected lists, runs the connect, disconnect and scan time-outs on the SDK clock, follows the power state,
// takes over peripherals handed back by state restoration and passes every event on to its discovery and
// session delegates on the main queue. Delegates are held weakly: an agent that is released stops hearing.
//
// Threads: requests may come from any thread; platform events and every delegate call run on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/platform/ble_peripheral.h"
#include "foundation/delayed_calls.h"
#include "platform/bluetooth/ble_central_manager.h"

namespace vanyx {

class VanyxBLECentralManager;

// A filter on adverts: (advertisement, RSSI) → keep.
using VanyxBLEScanFilter = std::function<bool(const BleAdvertisementData& advertisement, int rssi)>;

// What the manager tells its session delegates; every call on the main queue.
class VanyxBLECentralManagerSessionDelegate {
 public:
  virtual ~VanyxBLECentralManagerSessionDelegate() = default;
  virtual void centralManagerDidConnectPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&) {}
  virtual void centralManagerDidDisconnectPeripheral(VanyxBLECentralManager&,
                                                     const std::shared_ptr<VanyxBLEPeripheral>&,
                                                     const std::optional<VanyxError>&) {}
  virtual void centralManagerDidFailToConnectPeripheral(VanyxBLECentralManager&,
                                                        const std::shared_ptr<VanyxBLEPeripheral>&,
                                                        const VanyxError&) {}
};

// What the manager tells its discovery delegates; every call on the main queue.
class VanyxBLECentralManagerDiscoveryDelegate {
 public:
  virtual ~VanyxBLECentralManagerDiscoveryDelegate() = default;
  virtual void centralManagerDidUpdateState(VanyxBLECentralManager&, bool /*poweredOn*/) {}
  // 5 powered on, 4 off (also undetermined, resetting, unsupported), 3 unauthorized.
  virtual void centralManagerDidUpdateCentralState(VanyxBLECentralManager&, int /*state*/) {}
  virtual void centralManagerDidDiscoverPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&,
                                                   const BleAdvertisementData&, int /*rssi*/) {}
  virtual void centralManagerDidModifyPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&,
                                                 const std::vector<std::shared_ptr<BleService>>& /*invalidated*/) {}
  // Read for every advert before the discovery call; none keeps every advert.
  virtual VanyxBLEScanFilter scanFilter() const { return {}; }
};

class VanyxBLECentralManager : public std::enable_shared_from_this<VanyxBLECentralManager> {
 public:
  // Makes the platform central on the installed radio, delivering on the main queue. The key "BLE_SIGEL"
  // asks for state restoration when the host declares the "bluetooth-central" background mode.
  static std::shared_ptr<VanyxBLECentralManager> initWithAgentKey(std::string agentKey);
  ~VanyxBLECentralManager();
  VanyxBLECentralManager(const VanyxBLECentralManager&) = delete;
  VanyxBLECentralManager& operator=(const VanyxBLECentralManager&) = delete;

  const std::string& agentKey() const { return agentKey_; }
  const std::shared_ptr<BleCentralManager>& cbManager() const { return cbManager_; }
  bool isPoweredOn() const;
  std::shared_ptr<VanyxBLEPeripheral> findPeripheral(const std::shared_ptr<BlePeripheral>& peripheral) const;
  bool shouldAutoDiscoveryWhenCenteralPoweredOn() const;
  void setShouldAutoDiscoveryWhenCenteralPoweredOn(bool on);

  // ---- connection ----
  void addConnectionDelegate(const std::shared_ptr<VanyxBLECentralManagerSessionDelegate>& delegate);
  void removeConnectionDelegate(const VanyxBLECentralManagerSessionDelegate* delegate);
  // Connects with transport bridging asked for; a time-out of 0 or below arms no timer.
  void connectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, double timeout);
  void connectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                         std::optional<BleConnectOptions> options, double timeout);
  void disconnectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, double timeout);
  void disconnectAllPeripherals();
  void cancelConnectionTimer(const std::shared_ptr<VanyxBLEPeripheral>& peripheral);
  void markPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, bool isConnected);
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> connectingPeripherals() const;
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> connectedPeripherals() const;

  // ---- discovery ----
  void addDiscoveryDelegate(const std::shared_ptr<VanyxBLECentralManagerDiscoveryDelegate>& delegate);
  void removeDiscoveryDelegate(const VanyxBLECentralManagerDiscoveryDelegate* delegate);
  // Stores the request and scans now when powered on (a time-out above 0 stops it then); the stored
  // request also starts at a later power-on when auto-discovery is set.
  void scanForPeripheralsWithServices(std::optional<std::vector<BleUuid>> services,
                                      std::optional<BleScanOptions> options, double timeout);
  void scanForPeripherals(double timeout) { scanForPeripheralsWithServices(std::nullopt, std::nullopt, timeout); }
  void startScan();
  // Stops the shared scan for every agent of the key.
  void stopScan();
  void handleStatePowerOn();
  void handleStatePowerOff();
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> retrieveConnectedPeripheralsWithServices(
      const std::vector<BleUuid>& services);
  std::vector<std::shared_ptr<BlePeripheral>> retrievePeripheralsWithIdentifiers(
      const std::vector<std::string>& identifiers);
  std::shared_ptr<VanyxBLEPeripheral> addPeripheralToDiscoveryList(const std::shared_ptr<BlePeripheral>& peripheral,
                                                                   const std::optional<BleAdvertisementData>& advert,
                                                                   int rssi, bool isWillRestoreState = false);
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> discoveredDevices() const;
  void cleanScanedCache();
  // Empty text: everything; else the entries whose advertisement carries service data for that UUID.
  void cleanScanedCache(std::string_view serviceUuid);
  // Empty list: everything; else the entries advertising one of the services.
  void cleanScanedCacheWithServices(const std::vector<BleUuid>& services);
  // Milliseconds since 1970 now.
  static int64_t lastScanTime();

  // ---- platform events (the manager raises the connection ones itself for time-outs and refusals) ----
  void centralManagerDidConnect(const std::shared_ptr<BlePeripheral>& peripheral);
  void centralManagerDidDisconnect(const std::shared_ptr<BlePeripheral>& peripheral,
                                   const std::optional<VanyxError>& error);
  void centralManagerDidFailToConnect(const std::shared_ptr<BlePeripheral>& peripheral, const VanyxError& error);
  void centralManagerDidUpdateState();
  void centralManagerDidDiscover(const std::shared_ptr<BlePeripheral>& peripheral,
                                 const BleAdvertisementData& advertisement, int rssi);
  void centralManagerWillRestoreState(const BleRestoredState& state);
  void restoreStatePeripherals();

 private:
  using SessionCall = std::function<void(VanyxBLECentralManagerSessionDelegate&)>;
  using DiscoveryCall = std::function<void(VanyxBLECentralManagerDiscoveryDelegate&)>;
  class PlatformBridge;

  explicit VanyxBLECentralManager(std::string agentKey);
  void postToSessionDelegates(SessionCall call);
  void postToDiscoveryDelegates(DiscoveryCall call);
  std::vector<std::shared_ptr<VanyxBLECentralManagerDiscoveryDelegate>> discoveryDelegates();
  void waitForConnectableState(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                               std::optional<BleConnectOptions> options, MonoTime waitStart);
  void startPlatformConnect(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                            const std::optional<BleConnectOptions>& options);
  void removeFromSessionLists(const std::string& identifier);
  void removeDiscovered(const std::function<bool(const VanyxBLEPeripheral&)>& matches);

  const std::string agentKey_;
  std::shared_ptr<PlatformBridge> bridge_;
  std::shared_ptr<BleCentralManager> cbManager_;
  DelayedCalls timers_;  // connect, disconnect, wait and scan time-outs, on the main queue

  mutable std::mutex delegatesMutex_;
  std::vector<std::weak_ptr<VanyxBLECentralManagerDiscoveryDelegate>> discoveryDelegates_;
  std::vector<std::weak_ptr<VanyxBLECentralManagerSessionDelegate>> connectionDelegates_;

  mutable std::mutex discoveredMutex_;
  std::map<std::string, std::shared_ptr<VanyxBLEPeripheral>> discoveredList_;

  mutable std::mutex pAddLock_;  // connecting and connected lists
  std::map<std::string, std::shared_ptr<VanyxBLEPeripheral>> connectingList_;
  std::map<std::string, std::shared_ptr<VanyxBLEPeripheral>> connectedList_;

  mutable std::mutex scanMutex_;  // the stored scan request, restoration and auto-discovery
  std::optional<std::vector<BleUuid>> serviceUUIDs_;
  std::optional<BleScanOptions> options_;
  std::optional<std::vector<std::shared_ptr<BlePeripheral>>> willRestoreStatePeripherals_;
  bool shouldAutoDiscovery_ = false;
};

}  // namespace vanyx
