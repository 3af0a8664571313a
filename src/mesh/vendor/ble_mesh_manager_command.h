// The vendor mesh manager's fixed commands: each builds one command frame for a node or group and queues it
// (sendCommand); and the same commands as short byte strings for a gateway (lower-case hex, no separators:
// destination, opcode, pcc field and parameters), which send nothing. `type` is the node's product category
// code (four hex digits), the command's pcc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vanyx {

class VanyxBLEMeshManager;

// --- commands (queued) ---
void setLightModelWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type, bool isGroup,
                              const std::vector<std::string>& param);
void getSensorStateWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::vector<int64_t>& dps,
                               const std::string& type);
void handleGroupWithDeviceAddress(VanyxBLEMeshManager& manager, uint32_t deviceAddress, const std::string& type,
                                  uint32_t groupAddress, bool isAdd);
void addDeviceAddress(VanyxBLEMeshManager& manager, uint32_t deviceAddress, const std::string& type,
                      uint32_t groupAddress);
void deleteDeviceAddress(VanyxBLEMeshManager& manager, uint32_t deviceAddress, const std::string& type,
                         uint32_t groupAddress);
void deleteGroupAddress(VanyxBLEMeshManager& manager, uint32_t groupAddress, const std::string& type);
void getGroupAddressWithDeviceAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type);
void getDevicesAddressWithGroupAddress(VanyxBLEMeshManager& manager, uint32_t groupAddress, const std::string& type);
void kickoutLightWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type);
void getDeviceStatusAllWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type);
void getDeviceCountdownWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type);
void getLightSceneModelWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type);
// The device ids of the current home's mesh devices (types 6 and 12, not virtual) whose pcc equals a vendor
// id, or, for an id beginning "FF"/"ff" of at least four characters, ends with its third and fourth
// characters; once per match, in cache order.
std::vector<std::string> findAllDevicesByVendorIdArray(VanyxBLEMeshManager& manager,
                                                       const std::vector<std::string>& vendorIds);

// --- byte strings (not sent); an unreadable `type` reads as 0 ---
std::string rawDataDeleteGroupAddress(uint32_t groupAddress, const std::string& type);
std::string rawDataDeleteDeviceAddress(uint32_t deviceAddress, uint32_t groupAddress, const std::string& type);
std::string rawDataAddDeviceAddress(uint32_t deviceAddress, uint32_t groupAddress, const std::string& type);
std::string rawDataKickoutLightWithAddress(uint32_t address, const std::string& type);
std::string rawDataGetStatusAllWithAddress(uint32_t address, const std::string& type);
std::string rawDataCountDownWithAddress(uint32_t address, const std::string& type);
// The raw form of the group-members query command.
std::string rawDataGetDevicesAddressWithGroupAddress(uint32_t groupAddress, const std::string& type);

}  // namespace vanyx
