// VanyxMeshBeaconMeshAdvertisingTask: one device's advertising work, the encrypted request payload cut into
// the phone's packages: two 26-byte sub-packages from a 44-byte payload, a 50-byte extra package (written
// through a relay node) from 43 bytes, and one 26-byte recovery package, used for all three, from 19 bytes.
#pragma once

#include <memory>
#include <optional>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "mesh/beacon/service/mesh_task.h"

namespace vanyx {

inline constexpr size_t kVanyxMeshBeaconPairingPayloadLength = 44;
inline constexpr size_t kVanyxMeshBeaconExtraPayloadLength = 43;
inline constexpr size_t kVanyxMeshBeaconRecoveryPayloadLength = 19;
inline constexpr size_t kVanyxMeshBeaconExtraPackageLength = 50;

class VanyxMeshBeaconMeshAdvertisingTask {
 public:
  // Stores the payload and the task, then builds the packages from the payload's length (createPackage).
  // Payloads of other lengths than 44 (or more, cut to 44), 43 and 19 bytes, and a task whose quick frame
  // has no 12-digit MAC, build no package: a device could read none of them.
  VanyxMeshBeaconMeshAdvertisingTask(Bytes originData, std::shared_ptr<VanyxMeshTask> task);

  // True when the task has something to put on air or through a relay.
  bool hasPackage() const { return pacakge1 || extraPackage; }

  std::optional<Bytes> pacakge1;
  std::optional<Bytes> package2;
  std::optional<Bytes> extraPackage;
  std::shared_ptr<VanyxMeshTask> task;
  Bytes advertisingData;
  std::optional<MonoTime> sendTime;  // when the task was first served

  // The package builders. `macHex` is the device's MAC as 12 hex digits.
  // 0x48 (more follows) or 0x50 (last part), the MAC's last three bytes, the part.
  static Bytes generateSubPackage(const Bytes& part, bool willAppend, const std::string& macHex);
  static Bytes generateMacHeader(bool willAppend, const std::string& macHex);
  // The last six hex digits of the MAC (its last three bytes); empty for a shorter text.
  static std::string subStringForMac(const std::string& macHex);
  // 0x60, the six MAC bytes, the 19-byte payload.
  static Bytes generateRecoveryPackage(const Bytes& payload, const std::string& macHex);
  // 0x68, the six MAC bytes, the 43-byte payload.
  static Bytes generateExtraPackage(const Bytes& payload, const std::string& macHex);

 private:
  void createPackage();
};

}  // namespace vanyx
