// VanyxMeshSubPackageAdvertisingManager: puts 26-byte beacon-mesh packages on air through the advertising
// scheduler, as thirteen 16-bit service UUIDs with the identifier "BeaconMesh": alternating the two packages
// of the current device task every 0.2 s (level 1, 0.3 s each), or one package once for 10 s (level 2).
// Used on the main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/platform/peripheral_advertising_manager.h"
#include "foundation/bytes.h"
#include "foundation/delayed_calls.h"
#include "mesh/beacon/service/mesh_beacon_mesh_advertising_task.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBeaconMeshAdvertiseIdentifier = "BeaconMesh";

class VanyxMeshSubPackageAdvertisingManager {
 public:
  VanyxMeshSubPackageAdvertisingManager();

  // Makes the task current; starts the 0.2 s alternation (first package at the first tick) when it is not
  // running. A change while it runs keeps the package index: the next tick sends the new task's package of
  // the index that was due.
  void changeAndStartTask(std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask> task);
  // One tick: advertises the next package of the current task (nothing without one).
  void sendPacket();
  // Ends the alternation, forgets the task and cancels the scheduler's "BeaconMesh" requests of the
  // normal list (a one-shot of sendData); a level-1 package on air runs out its 0.3 s.
  void stop();
  // Advertises the 26-byte package once for 10 s at level 2, and makes later control adverts of
  // VanyxBeaconAdvService stay on air 10 s.
  void sendData(const Bytes& data);
  // Withdraws the one-shot: cancels the scheduler's "BeaconMesh" requests of the normal list (the
  // alternating level-1 packages and a level-0 advert of that name are not in it) and forgets the package.
  void stopSend();

  // The thirteen four-digit UUID texts of a 26-byte package (second byte first); none for another length.
  static std::optional<std::vector<std::string>> assembledAdverstingDictForData(const std::optional<Bytes>& data);

  bool isBroadcasting() const;
  int64_t packageIndex() const { return packageIndex_; }
  const std::optional<Bytes>& lastSendData() const { return sendData_; }
  const VanyxAdvertiseRequestPtr& currentRequest() const { return currentRequest_; }

 private:
  VanyxAdvertiseRequestPtr requestFor(const std::optional<Bytes>& package) const;

  std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask> currentTask_;
  int64_t packageIndex_ = 0;  // 0: pacakge1 next; 1: package2 next
  std::optional<Bytes> sendData_;
  VanyxAdvertiseRequestPtr currentRequest_;
  DelayedCalls broadcastTimer_;
};

}  // namespace vanyx
