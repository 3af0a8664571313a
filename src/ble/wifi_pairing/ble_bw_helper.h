// VanyxBLEBWHelper: batch pairing of beacon-Wi-Fi devices through a master. It collects the beacon-Wi-Fi
// discovery frames the BLE manager's scan hands it and asks the cloud to authorise them in batches (MAC,
// random and signature of each frame); it keeps the devices the multi-pairing object appends; when no master
// is known it pairs the first pending device alone through the BLE Wi-Fi activator so that it becomes the
// first; each new master (a beacon-Wi-Fi device just paired and online) receives the next batch of up to 32
// pending devices (15 when a device's frame carries a security level) as a protocol-63 message.
//
// One process-wide object; every entry may be called from any thread. Discovery and authorisation state is
// guarded by one lock, the pending devices and masters by another; timers run on the main queue on the
// SDK's clock. A stop starts a new run: late cloud answers and delayed sends of the previous one are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/delayed_calls.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxBLEBeaconWiFiAdvFrame;
class VanyxSmartBLEWifiConfiguration;
class VanyxSmartDeviceModel;
class VanyxSmartRequest;

// The device-message protocol of the batch message.
inline constexpr int64_t kVanyxBLEBWBatchProtocol = 63;
inline constexpr size_t kVanyxBLEBWBatchSize = 32;
inline constexpr size_t kVanyxBLEBWSecureBatchSize = 15;
// A burst of this many discoveries is sent for authorisation at once.
inline constexpr size_t kVanyxBLEBWFlushCount = 5;

class VanyxBLEBWHelper : public std::enable_shared_from_this<VanyxBLEBWHelper> {
 public:
  using DeviceCallback = std::function<void(const std::shared_ptr<VanyxBLEAdvModel>&)>;

  static VanyxBLEBWHelper& sharedInstance();
  static std::shared_ptr<VanyxBLEBWHelper> shared();

  // A beacon-Wi-Fi discovery frame (command 00). A frame whose MAC was already sent with the same random is
  // not sent again; the frames seen within 1 s of the first go to the cloud together, 5 at once.
  void discoveryBWDevice(const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame);
  // The run's configuration; unless a first-master attempt was made in this run, starts one.
  void setConfig(std::shared_ptr<VanyxSmartBLEWifiConfiguration> config);
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config() const;
  // Pending batch devices (each object once, in append order).
  void appendTalvexDevice(const std::shared_ptr<VanyxBLEAdvModel>& device);
  // Whether the device was still pending (and is no longer).
  bool removeTalvexDevice(const std::shared_ptr<VanyxBLEAdvModel>& device);
  // Runs once per batch for each device a master accepted (after the first successful publication).
  void setDevDidStartCallback(DeviceCallback callback);
  // Hands back a device that cannot go in a batch (the cloud did not authorise it) to ordinary pairing.
  void setDegradeCallback(DeviceCallback callback);
  // When no master is known to the device cache, pairs the first pending device alone through the BLE Wi-Fi
  // activator; its failure (the activator's error report) runs this again for the next one.
  void checkMaster();
  // Sends the next batch to `master` (none: only the 2 s pending loop is started).
  void startActTalvexWithMaster(const std::shared_ptr<VanyxSmartDeviceModel>& master);
  // Ends the run: pending devices, masters, discoveries and authorisations are forgotten; the security
  // configurations, frames and callbacks are kept.
  void stop();
  // Up to `count` devices from the front of the pending list, taken out of it.
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> splitTalvexDevicesWithCount(int32_t count);

  // Security-configuration failures retried per run, 2 s apart (default 3); then the next discovery asks again.
  void setRcsRetryLimit(int limit) { rcsRetryLimit_ = limit; }

  // ---- state, for tests ----
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> talvexDevices() const;
  size_t masterCount() const;
  bool masterActing() const;
  Value rcs() const;
  Value bwConfigInfos() const;
  std::map<std::string, std::string> authedDevs() const;
  void resetForTesting();

  // The "devs" entry and security level of one authorised device, and the batch message (pure, for tests and
  // the fuzz target): `entry` without "uuid", plus "sl" (0 without a frame) and "mac" (with a frame only).
  static Value devsEntryOf(const Value& entry, const std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>& frame);
  static Value batchMessage(const std::string& token, const Value& devs, const Value& rcs);
  // The authorised entries of an answer of "m.vanyx.fa.config.batch.get": {mac: entry} for each MAC of
  // `macs` whose entry is a dictionary; ignores anything else.
  static std::map<std::string, Value> authorisedEntriesOf(const Value& answer, const std::set<std::string>& macs);

  VanyxBLEBWHelper();
  ~VanyxBLEBWHelper();

 private:
  void getRcs();
  void flushBwList();
  void batchAuthWithList(const Value& list, uint64_t generation);
  void checkPendingList(uint64_t generation);
  void sendBatch(uint64_t generation, const std::shared_ptr<VanyxSmartDeviceModel>& master, const Value& message,
                 std::shared_ptr<std::vector<std::shared_ptr<VanyxBLEAdvModel>>> accepted,
                 std::shared_ptr<std::atomic<bool>> started);
  bool current(uint64_t generation) const { return generation == generation_.load(); }

  std::atomic<uint64_t> generation_{1};
  std::atomic<int> rcsRetryLimit_{3};
  std::shared_ptr<VanyxSmartRequest> request_;

  // ---- discovery and authorisation (bwLock_) ----
  mutable std::mutex bwLock_;
  bool rcsReq_ = false;
  int rcsFailures_ = 0;
  Value rcs_ = Value::object();
  std::map<std::string, Value> bwConfigInfos_;                                   // mac -> entry
  std::map<std::string, std::string> authedDevs_;                                // mac -> random
  std::set<std::string> macList_;
  Value bwList_ = Value::array();                                                // {"mac","random","sign"}
  bool bwTimerArmed_ = false;
  std::map<std::string, std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>> frameDict_;  // mac -> frame
  std::map<std::string, std::shared_ptr<VanyxBLEBeaconWiFiAdvFrame>> frameMap_;   // uuid -> frame

  // ---- pending devices, masters, run (talvexLock_) ----
  mutable std::mutex talvexLock_;
  std::vector<std::shared_ptr<VanyxBLEAdvModel>> talvexDevices_;
  std::map<std::string, std::shared_ptr<VanyxSmartDeviceModel>> masterList_;  // devId -> master
  bool masterActing_ = false;
  bool isLooping_ = false;
  std::shared_ptr<VanyxSmartBLEWifiConfiguration> config_;
  DeviceCallback devDidStartCallback_;
  DeviceCallback degradeCallback_;

  DelayedCalls delayed_;
};

}  // namespace vanyx
