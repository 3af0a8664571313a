// VanyxMeshDeviceCacheService: the bridge from mesh reports, which name a device only by its node address,
// to the device cache. It finds the cached device by mesh id, device type and address, validates and merges
// the reported DPs, keeps each device's mesh-Bluetooth online flag, and announces every change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device_model/records/schema_model.h"
#include "device_model/records/vendor_mesh_node_id.h"  // kVanyxDeviceTypeVendorMesh
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartDeviceModel;

class VanyxMeshDeviceCacheService {
 public:
  // The address a cached device answers to: a SIG mesh node id as hex ("0a01" is 0x0A01); a vendor-mesh
  // node id as its decimal node byte times 256 ("10" is 0x0A00). None when the node id does not read.
  static std::optional<uint32_t> nodeAddressOfDevice(const VanyxSmartDeviceModel& device);

  // The first device of the mesh of that type and address gets the report (none: no effect).
  static void updateMeshDeviceDpsByDeviceAddress(uint32_t address, const Value& dps, const std::string& meshId,
                                                 uint64_t deviceType);
  // The same, then the device's mesh-Bluetooth online flag becomes `isOnline`.
  static void updateMeshDeviceDpsByDeviceAddress(uint32_t address, const Value& dps, const std::string& meshId,
                                                 bool isOnline, uint64_t deviceType);
  // Every device of the mesh goes offline on mesh Bluetooth: for the vendor mesh all of them, otherwise all
  // but the low-power nodes.
  static void updateMeshSubDeviceOffline(const std::string& meshId, uint64_t deviceType);
  // For SIG mesh and vendor-mesh devices: when the flag changes, an analytics entry (2 online, 3 offline),
  // the flag, then "kNotificationGatewayInfoUpdate" and "kNotificationDeviceOnlineUpdate".
  static void updateMeshSubDevice(const std::shared_ptr<VanyxSmartDeviceModel>& device, bool isMeshOnline);
  // SIG mesh devices: the report is validated against the schema and dropped whole when any DP is unknown;
  // vendor-mesh devices: only the DPs the device already holds are taken. Changes are merged and announced
  // with "kNotificationMeshDeviceDpsChange".
  static void filterDpsAndNotifyUpdateByDps(const Value& dps, const std::shared_ptr<VanyxSmartDeviceModel>& device);
  static void gatewayInfoUpdate(const std::string& devId);
  static void onlineStateUpdate(const std::string& devId);
  // The DPs that have a schema. When any was removed or the report was empty, logs and sets `error` (when
  // given) to the general 1507 "dp_data_illegal".
  static Value filter(const Value& dps, const std::string& devId, const VanyxSmartSchemaModelList& schemaArray,
                      std::optional<VanyxError>* error = nullptr);
  static std::shared_ptr<const VanyxSmartSchemaModel> getSchemaModel(const std::string& dpId,
                                                                     const VanyxSmartSchemaModelList& schemaArray);
};

}  // namespace vanyx
