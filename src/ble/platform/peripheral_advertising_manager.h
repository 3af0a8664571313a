// VanyxSmartPeripheralAdvertisingManager: the one scheduler of the phone's advertising radio. Features hand
// it requests with a level and a duration; it interleaves them (time-critical level 0 first, emergencies of
// level 1 at once, normal levels 2 and 3 in turn), advertises each for its time and stops when nothing is
// left. Its state lives on the main queue: calls from other threads hop there (a query waits for it).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ble/platform/advertise_request.h"
#include "foundation/delayed_calls.h"
#include "foundation/ble_gcd_timer.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx {

using VanyxAdvertiseRequestPtr = std::shared_ptr<const VanyxBaseBLEPeripheralAdvertiseRequest>;

class VanyxSmartPeripheralAdvertisingManager {
 public:
  static VanyxSmartPeripheralAdvertisingManager& sharedInstance();
  VanyxSmartPeripheralAdvertisingManager();

  // Queues or starts the request by level: 0 time-critical, 1 emergency (at once; dropped while a
  // time-critical task waits), 2 normal (appended), 3 normal (first in line); other levels are dropped.
  void startAdvertise(VanyxAdvertiseRequestPtr request, uint64_t level, double seconds);
  // True when a normal task's request has the same identifier.
  bool checkRequestWillAdvertising(const VanyxBaseBLEPeripheralAdvertiseRequest& request);
  // Removes the normal tasks of that identifier; what is on air ends only when it was one of them.
  void cancelAdvertisingWithIdentifier(const std::string& identifier);
  // Removes the tasks (either list) of these very requests; what is on air ends only when it was one of them.
  void cancelAdvertiseWithServerList(const std::vector<VanyxAdvertiseRequestPtr>& requests);
  // Empties the normal list and ends an emergency on air; a time-critical task on air keeps its time.
  void cancelAllAdvertiseTask();

  // Forgets every task and makes a new peripheral manager on the radio installed now, for tests.
  void resetForTesting();

 private:
  class PlatformBridge;
  using TaskPtr = std::shared_ptr<VanyxBaseBLEAdvertiseTask>;

  // Everything below runs on the main queue.
  void submitOnMain(const TaskPtr& task);
  void startEmergencyAdvertise(const TaskPtr& task);
  void suspendNoramlTask();
  void checkRemainTasking();
  void resetTimer();
  void startCheckTimer(double seconds);
  void advertise(const VanyxBaseBLEPeripheralAdvertiseRequest& request, const char* kind);
  // The list task on air: a marked head while no emergency is on air; none otherwise.
  TaskPtr taskOnAir() const;
  void endIfOnAirWasRemoved(const TaskPtr& onAir);
  void onPlatformState();

  std::shared_ptr<PlatformBridge> bridge_;
  std::shared_ptr<BlePeripheralManager> manger_;
  bool isReadyToAdvertise_ = false;
  bool isEmergenceyAdvertising_ = false;
  std::deque<TaskPtr> advertiseTask_;  // normal list
  std::deque<TaskPtr> t0Task_;         // time-critical list
  std::shared_ptr<VanyxBaseBLEGCDTimer> advertiseTimer_;
  DelayedCalls retry_;  // the one 0.5 s retry chain while not ready
};

}  // namespace vanyx
