// VanyxNodeManager: the relay channel's record of the other phones (nodes): which nodes reach which devices
// directly, when each node was last heard, and the master heartbeat this phone sends while it reaches a
// relay device itself. Every operation may be called from any thread; results are copies.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"

namespace vanyx {

class VanyxGCDTimer;

class VanyxNodeManager {
 public:
  using DeviceSet = std::set<std::string>;
  // A node silent for longer than this (strictly) is timed out.
  static constexpr Duration kNodeSilenceLimit = std::chrono::seconds(70);
  static constexpr double kMasterBeatInterval = 30.0;

  // `heartbeat` runs on the main queue at every master tick.
  explicit VanyxNodeManager(std::function<void()> heartbeat);
  ~VanyxNodeManager();

  // Records `nodeId` as reaching `devId` (isCloud: the cloud relay's map, else the local one).
  void addDevice(const std::string& devId, const std::string& nodeId, bool isCloud);
  // The nodes that reach `devId`; empty when not recorded.
  DeviceSet getNodeListWithDevId(const std::string& devId, bool isCloud) const;
  // The devices behind `nodeId`.
  DeviceSet getDevIdWithNodeId(const std::string& nodeId, bool isCloud) const;
  DeviceSet getAllDevicesWithisCloud(bool isCloud) const;
  bool containWithDevId(const std::string& devId, bool isCloud) const;
  // Removes the node from every device; a device left with no node is removed.
  void removeNodeId(const std::string& nodeId, bool isCloud);
  // Removes the device with every node behind it.
  void removeNodeWithDevId(const std::string& devId, bool isCloud);
  // Empties the chosen map and every last-heard time.
  void removeAllDevicesWihtIsCloud(bool isCloud);

  // Last-heard times; an empty node id is ignored.
  void addLastUpdateDateWithNodeId(const std::string& nodeId);
  void removeUpdateLastDateWithNodeId(const std::string& nodeId);
  void removeAllUpdateLastDate();
  // The nodes last heard more than 70 s ago (exactly 70 s is not yet a time-out). Entries stay.
  std::vector<std::string> checkMasterPhoneTimeOut() const;

  // Sends one heartbeat at once and then every 30 s; a second start only logs.
  void startMasterBeatTimer();
  void stopMasterBeatTimer();
  bool isTimerRunning() const;

 private:
  using DeviceMap = std::map<std::string, DeviceSet>;
  DeviceMap& mapFor(bool isCloud) { return isCloud ? mqttDevMap_ : localDevMap_; }
  const DeviceMap& mapFor(bool isCloud) const { return isCloud ? mqttDevMap_ : localDevMap_; }
  void timerForMasterHeartBeat();

  const std::function<void()> heartbeat_;
  mutable std::mutex lock_;
  DeviceMap localDevMap_;
  DeviceMap mqttDevMap_;
  std::map<std::string, MonoTime> nodeLastUpdateMap_;
  std::shared_ptr<VanyxGCDTimer> timerMaster_;
  bool isTimerRunning_ = false;
};

}  // namespace vanyx
