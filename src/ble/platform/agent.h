// VanyxBLEAgent: every BLE feature's handle on Bluetooth. Bound to the shared central manager of its agent
// key, it scans with a filter, connects with the lookup of a target service and characteristic and with
// retries, reads, writes and subscribes by UUID text, disconnects, and passes power-state, disconnect and
// services-changed events on to its own delegates (VanyxBLEAgentDelegate), on the main queue.
//
// An agent is released like any object: the central holds it weakly, and a released agent hears nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ble/platform/central_manager.h"
#include "foundation/executor.h"
#include "foundation/notification_center.h"

namespace vanyx {

using VanyxBLEPeripheralCallback =
    std::function<void(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::optional<VanyxError>& error)>;

// The agent's delegates; every operation optional, called on the main queue.
class VanyxBLEAgentDelegate {
 public:
  virtual ~VanyxBLEAgentDelegate() = default;
  virtual void onCentralDidUpdateState(bool /*poweredOn*/) {}
  // 5 powered on, 4 off (also undetermined, resetting, unsupported), 3 unauthorized.
  virtual void onBLECentralDidUpdateState(int /*state*/) {}
  virtual void onCentralDidDisconnecteFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>&) {}
  virtual void onCentralDidDisconnectFromPeripheral(const std::shared_ptr<VanyxBLEPeripheral>&,
                                                    const std::optional<VanyxError>&) {}
  virtual void onModifyPeripheral(const std::shared_ptr<VanyxBLEPeripheral>&,
                                  const std::vector<std::shared_ptr<BleService>>& /*invalidated*/) {}
};

// One pending connect or disconnect request of a peripheral.
struct VanyxBLEConnectionModel {
  std::shared_ptr<VanyxBLEPeripheral> peripheral;  // set at creation, never changed
  std::string targetService;
  std::string targetCharac;  // empty: every characteristic is discovered
  // Every caller waiting for this request; a second request for the same peripheral joins the first.
  std::vector<VanyxBLEPeripheralCallback> connectionCallbacks;
  std::vector<VanyxBLEPeripheralCallback> disconnectCallbacks;
  int64_t reconnectCount = 0;    // retries left
  double reconnectTimeout = 0;   // seconds per attempt when retrying; 0: no retry mode
  uint64_t attempt = 0;          // the current attempt; answers of an earlier one are stale
  bool settingUp = false;        // the link of the current attempt is up and discovery runs
};

class VanyxBLEAgent : public VanyxBLECentralManagerSessionDelegate,
                      public VanyxBLECentralManagerDiscoveryDelegate,
                      public std::enable_shared_from_this<VanyxBLEAgent> {
 public:
  static constexpr int32_t kRoleDiscovery = 0x01;
  static constexpr int32_t kRoleSession = 0x10;

  // Role 1: discovery only; 16: session only; anything else: both.
  static std::shared_ptr<VanyxBLEAgent> initWithType(int32_t role, std::shared_ptr<VanyxBLECentralManager> central);
  ~VanyxBLEAgent() override;
  VanyxBLEAgent(const VanyxBLEAgent&) = delete;
  VanyxBLEAgent& operator=(const VanyxBLEAgent&) = delete;

  int32_t role() const { return role_; }
  const std::shared_ptr<VanyxBLECentralManager>& cManager() const { return central_; }
  bool isPoweredOn() const { return central_->isPoweredOn(); }
  bool isBackground() const;

  // Delegates are held weakly, each once, called in order of registration.
  void addDelegate(const std::shared_ptr<VanyxBLEAgentDelegate>& delegate);
  void removeDelegate(const VanyxBLEAgentDelegate* delegate);

  // ---- scanning (shared with every agent of the key: the last request decides, a stop stops all) ----
  void discoverServiceUUID(std::optional<std::vector<std::string>> serviceUUIDs, std::optional<BleScanOptions> options,
                           VanyxBLEScanFilter filter, VanyxBLEPeripheralCallback completion);
  void discoverWithScanFilter(VanyxBLEScanFilter filter, VanyxBLEPeripheralCallback completion) {
    discoverServiceUUID(std::nullopt, std::nullopt, std::move(filter), std::move(completion));
  }
  void startScan();
  void stopDiscovering();
  std::vector<std::shared_ptr<VanyxBLEPeripheral>> retrieveConnectedPeripheralsWithServices(
      const std::vector<BleUuid>& services) {
    return central_->retrieveConnectedPeripheralsWithServices(services);
  }
  void cleanScanedCache(std::string_view serviceUuid) { central_->cleanScanedCache(serviceUuid); }
  void cleanScanedCacheWithServices(const std::vector<BleUuid>& services) {
    central_->cleanScanedCacheWithServices(services);
  }

  // ---- sessions ----
  // Connects and finds the target characteristic in the target service (UUID text form, any case; an
  // empty characteristic discovers everything). Answered once: success, 399 for a missing peripheral, 398
  // when discovery fails or the target is not there, the disconnect's error when the link drops during
  // set-up, 400 on time-out, 450 when Bluetooth is off. With a time-out T above 0 in the foreground, up to
  // three attempts of T/3 each; in the background or without time-out, one attempt.
  void connectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, std::string_view charactUUID,
                         std::string_view serviceUUID, double timeout, VanyxBLEPeripheralCallback completion);
  void connectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, std::string_view charactUUID,
                         std::string_view serviceUUID, VanyxBLEPeripheralCallback completion) {
    connectPeripheral(peripheral, charactUUID, serviceUUID, -1, std::move(completion));
  }
  // Drops a pending connect request (its callbacks are not called) and disconnects; the callback gets
  // (peripheral, none) at the next disconnect event.
  void disconnectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                            VanyxBLEPeripheralCallback completion, double timeout);
  void disconnectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) {
    disconnectPeripheral(peripheral, nullptr, -1);
  }

  // Read, write and notify act on the first matching characteristic. Not connected or no such
  // characteristic (or, for a write, an agent without the session role): write and read 401, notify 405,
  // at once. A failed write gives 403, a failed read 404,
  // an update carrying an error 405. A write without callback goes without response. Returns whether the
  // write was taken: one refused (not connected, no such characteristic, or the link's backlog full; with a
  // callback, it heard why) is lost unless its writer waits with whenWritable() and writes it again.
  [[nodiscard]] bool writeData(const Bytes& data, const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                               std::string_view charactUUID, std::string_view serviceUUID,
                               VanyxBLEWriteCallback completion);
  // `ready` runs once on `queue`: with no error as soon as a write to the characteristic would be taken again
  // (ble/platform/link_write_backlog.h), with 401 when it can not be (not connected, no such characteristic).
  void whenWritable(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, std::string_view charactUUID,
                    std::string_view serviceUUID, std::shared_ptr<Executor> queue, VanyxBLEWriteCallback ready);
  void readDataFromPeriphreral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, std::string_view charactUUID,
                               std::string_view serviceUUID, VanyxBLEDataCallback completion);
  void notifyData(bool on, const std::shared_ptr<VanyxBLEPeripheral>& peripheral, std::string_view charactUUID,
                  std::string_view serviceUUID, VanyxBLEDataCallback completion);
  void customNotifyData(bool on, const std::shared_ptr<VanyxBLEPeripheral>& peripheral, std::string_view charactUUID,
                        std::string_view serviceUUID, VanyxBLEDataCallback completion);

  // ---- as the central's delegate ----
  VanyxBLEScanFilter scanFilter() const override;
  void centralManagerDidUpdateState(VanyxBLECentralManager&, bool poweredOn) override;
  void centralManagerDidUpdateCentralState(VanyxBLECentralManager&, int state) override;
  void centralManagerDidDiscoverPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&,
                                           const BleAdvertisementData&, int rssi) override;
  void centralManagerDidModifyPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&,
                                         const std::vector<std::shared_ptr<BleService>>&) override;
  void centralManagerDidConnectPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&) override;
  void centralManagerDidDisconnectPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&,
                                             const std::optional<VanyxError>&) override;
  void centralManagerDidFailToConnectPeripheral(VanyxBLECentralManager&, const std::shared_ptr<VanyxBLEPeripheral>&,
                                                const VanyxError&) override;

 private:
  using ModelPtr = std::shared_ptr<VanyxBLEConnectionModel>;
  VanyxBLEAgent(int32_t role, std::shared_ptr<VanyxBLECentralManager> central);
  bool refusesRole(int32_t needed) const;
  std::vector<std::shared_ptr<VanyxBLEAgentDelegate>> delegateSnapshot() const;
  // What the set-up of one attempt looks for, taken from the request when the link came up.
  struct SetupTargets {
    std::string service;
    std::string charac;
  };
  void setUpConnection(const ModelPtr& model, uint64_t attempt, SetupTargets targets);
  void findTargetCharacteristic(const ModelPtr& model, uint64_t attempt, const VanyxBLEServiceList& services,
                                const SetupTargets& targets);
  void discoverEveryCharacteristic(const ModelPtr& model, uint64_t attempt, const VanyxBLEServiceList& services);
  // Ends the attempt when it is still the current one of a pending request; every later call is stale.
  void endAttempt(const ModelPtr& model, uint64_t attempt, const std::optional<VanyxError>& error);
  void handleCentralConnected(const ModelPtr& model, const std::optional<VanyxError>& error);
  void reconnectPeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral, double timeout);
  void reconnectLogEvent(double reconnectTimeout, int64_t reconnectCount, const std::optional<VanyxError>& error);
  void subscribe(bool on, bool custom, const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                 std::string_view charactUUID, std::string_view serviceUUID, VanyxBLEDataCallback completion);
  // The first characteristic matching both UUID texts (any case) on a connected peripheral, or none.
  std::shared_ptr<VanyxBLECharacteristic> targetCharacteristic(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                               std::string_view serviceUUID,
                                                               std::string_view charactUUID) const;

  const int32_t role_;
  const std::shared_ptr<VanyxBLECentralManager> central_;
  ObserverToken backgroundObserver_;
  ObserverToken foregroundObserver_;

  mutable std::mutex mutex_;  // guards everything below
  bool isBackground_ = false;
  std::vector<std::weak_ptr<VanyxBLEAgentDelegate>> delegates_;
  VanyxBLEScanFilter scanFilter_;
  VanyxBLEPeripheralCallback discoverCallback_;
  std::optional<std::vector<BleUuid>> scanUUIDs_;
  std::optional<BleScanOptions> scanOptions_;
  bool scanerRunning_ = false;
  std::map<std::string, ModelPtr> connectionSessions_;
  std::map<std::string, ModelPtr> disconnectionSessions_;
  std::set<std::string> connectedRecordList_;
};

// VanyxBLEAgentHub: one central manager per agent key for the life of the process, and a new agent bound to
// it for every request.
class VanyxBLEAgentHub {
 public:
  static VanyxBLEAgentHub& hub();
  // None for an empty key.
  std::shared_ptr<VanyxBLEAgent> getAgentWithAgentKey(std::string_view agentKey);
  // "FD50" and "A201", whatever the key.
  static std::vector<std::string> getServiceUUIDsWithAgentKey(std::string_view agentKey);
  // Forgets every central, so the next agents run on the radio installed now.
  void resetForTesting();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VanyxBLECentralManager>, std::less<>> centrals_;
};

}  // namespace vanyx
