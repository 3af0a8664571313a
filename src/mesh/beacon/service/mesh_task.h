// VanyxMeshTask: one beacon-mesh device's pairing or recovery work, the plain record that the task manager
// schedules and from which the packages and the advertising task are built. It holds the device's cloud
// values (node id, pair key, publish address) as they arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {

class VanyxBLEPeripheral;
class VanyxMeshBeaconAdverstingQuickFrame;
struct VanyxSmartSIGMeshDiscoverDeviceInfo;

inline constexpr uint64_t kVanyxMeshTaskTypeDeviceInfo = 0;
inline constexpr uint64_t kVanyxMeshTaskTypeQuickFrame = 1;

struct VanyxMeshTask {
  VanyxMeshTask() = default;
  // Made from the device's unprovisioned advert: taskType 1.
  static std::shared_ptr<VanyxMeshTask> initWithQuickFrame(std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> frame);
  // Made from a discovered-device record: taskType 0 (never scheduled).
  static std::shared_ptr<VanyxMeshTask> initWithMeshInfo(std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> info);

  // The quick frame's MAC (12 lower-case hex digits); empty without a frame.
  std::string mac() const;

  bool canRecover = false;       // a recovery task (also left set after a failed recovery became a pairing)
  bool isSendAdvertise = false;  // the cloud values arrived; advertised or about to be
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  uint64_t taskType = kVanyxMeshTaskTypeQuickFrame;
  std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> quickFrame;
  std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> deviceInfo;
  std::string nodeId;   // four lower-case hex digits
  std::string pairKey;  // hex text of the 16-byte AES key
  std::optional<Bytes> localId;                 // publish address, 2 bytes big-endian
  std::optional<int64_t> pubaddressResult;      // the raw publish-address allocation
  std::optional<Bytes> unicastAddr;             // 2 bytes big-endian
  std::optional<Bytes> orginData;               // the encrypted request package (44, 43 or 19 bytes)
  int64_t retryTimes = 0;                       // fetch cycles without a node id
  std::optional<Bytes> recoverNodeId;           // the device's existing unicast address (2 bytes)
  std::optional<Bytes> nid;                     // NID of the mesh's network key (1 byte)
  std::optional<BleAdvertisementData> resetAdvertiseData;  // the unbind advert: 13 service UUIDs
};

}  // namespace vanyx
