#include "mesh/vendor/ble_mesh_manager_command.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "account/smart_user.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "foundation/hex.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/smart_user_ble_mesh.h"

namespace vanyx {

namespace {

void vmeshQueue(VanyxBLEMeshManager& manager, uint64_t commandType, uint32_t address, const std::string& type,
                std::vector<std::string> params, bool isGroup = false) {
  auto command = std::make_shared<VanyxBLEMeshCommand>();
  command->commandType = commandType;
  command->address = address;
  command->pcc = type;
  command->isGroup = isGroup;
  command->dataParams = std::move(params);
  manager.sendCommand(command);
}

uint16_t vmeshTypeValue(const std::string& type) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(type.data(), type.data() + type.size(), value, 16);
  (void)end;
  return ec == std::errc() ? static_cast<uint16_t>(value) : 0;
}

std::string vmeshBigEndian(uint32_t v) { return fmt::format("{:02x}{:02x}", (v >> 8) & 0xFF, v & 0xFF); }
std::string vmeshLittleEndian(uint32_t v) { return fmt::format("{:02x}{:02x}", v & 0xFF, (v >> 8) & 0xFF); }

}  // namespace

void setLightModelWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type, bool isGroup,
                              const std::vector<std::string>& param) {
  vmeshQueue(manager, VanyxBLEMeshCommandTypeLightMode, address, type, param, isGroup);
}

void getSensorStateWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::vector<int64_t>& dps,
                               const std::string& type) {
  std::vector<std::string> params{"10"};
  for (int64_t dp : dps) params.push_back(fmt::format("{:02x}", dp & 0xFF));
  vmeshQueue(manager, VanyxBLEMeshCommandTypeGetSensorState, address, type, std::move(params));
}

void handleGroupWithDeviceAddress(VanyxBLEMeshManager& manager, uint32_t deviceAddress, const std::string& type,
                                  uint32_t groupAddress, bool isAdd) {
  vmeshQueue(manager, VanyxBLEMeshCommandTypeEditGroup, deviceAddress, type,
             {isAdd ? "01" : "00", fmt::format("{:02x}", groupAddress & 0xFF),
              fmt::format("{:02x}", (groupAddress >> 8) & 0xFF)});
}

void addDeviceAddress(VanyxBLEMeshManager& manager, uint32_t deviceAddress, const std::string& type,
                      uint32_t groupAddress) {
  handleGroupWithDeviceAddress(manager, deviceAddress, type, groupAddress, true);
}

void deleteDeviceAddress(VanyxBLEMeshManager& manager, uint32_t deviceAddress, const std::string& type,
                         uint32_t groupAddress) {
  handleGroupWithDeviceAddress(manager, deviceAddress, type, groupAddress, false);
}

void deleteGroupAddress(VanyxBLEMeshManager& manager, uint32_t groupAddress, const std::string& type) {
  handleGroupWithDeviceAddress(manager, 0xFFFF, type, groupAddress, false);
}

void getGroupAddressWithDeviceAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type) {
  vmeshQueue(manager, VanyxBLEMeshCommandTypeGetGroups, address, type, {"10", "01"});
}

void getDevicesAddressWithGroupAddress(VanyxBLEMeshManager& manager, uint32_t groupAddress, const std::string& type) {
  vmeshQueue(manager, VanyxBLEMeshCommandTypeGetGroupMembers, groupAddress, type,
             {"ff", "ff", fmt::format("{:04x}", groupAddress & 0xFFFF)});
}

void kickoutLightWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type) {
  vmeshQueue(manager, VanyxBLEMeshCommandTypeKickOut, address, type, {"00"});
}

void getDeviceStatusAllWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type) {
  vmeshQueue(manager, VanyxBLEMeshCommandTypeGetStatusAll, address, type, {"10"});
}

void getDeviceCountdownWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type) {
  vmeshQueue(manager, VanyxBLEMeshCommandTypeGetCountdown, address, type, {"10", "01"});
}

void getLightSceneModelWithAddress(VanyxBLEMeshManager& manager, uint32_t address, const std::string& type) {
  vmeshQueue(manager, VanyxBLEMeshCommandTypeGetLightScene, address, type, {"10", "01", "ff"});
}

std::vector<std::string> findAllDevicesByVendorIdArray(VanyxBLEMeshManager&, const std::vector<std::string>& vendorIds) {
  std::vector<std::string> out;
  auto model = meshModel(VanyxSmartUser::sharedInstance());
  if (!model) return out;
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(model->homeId())) {
    if (!device || (device->deviceType() != 6 && device->deviceType() != 12)) continue;
    const std::string pcc = device->pcc();
    const bool isVirtual = device->gwType() == "v";
    for (const auto& v : vendorIds) {
      const bool wildcard = v.rfind("FF", 0) == 0 || v.rfind("ff", 0) == 0;
      bool match = false;
      if (!wildcard) {
        match = pcc == v;
      } else {
        if (v.size() < 4) continue;
        match = pcc.size() >= 2 && pcc.compare(pcc.size() - 2, 2, v, 2, 2) == 0;
      }
      if (match && !isVirtual) out.push_back(device->devId());
    }
  }
  return out;
}

std::string rawDataDeleteGroupAddress(uint32_t groupAddress, const std::string& type) {
  return "ffffd7" + vmeshBigEndian(vmeshTypeValue(type)) + "00" + vmeshLittleEndian(groupAddress);
}

std::string rawDataDeleteDeviceAddress(uint32_t deviceAddress, uint32_t groupAddress, const std::string& type) {
  return vmeshBigEndian(deviceAddress) + "d7" + vmeshBigEndian(vmeshTypeValue(type)) + "00" +
         vmeshLittleEndian(groupAddress);
}

std::string rawDataAddDeviceAddress(uint32_t deviceAddress, uint32_t groupAddress, const std::string& type) {
  return vmeshBigEndian(deviceAddress) + "d7" + vmeshBigEndian(vmeshTypeValue(type)) + "01" +
         vmeshLittleEndian(groupAddress);
}

std::string rawDataKickoutLightWithAddress(uint32_t address, const std::string& type) {
  return vmeshBigEndian(address) + "e3" + vmeshBigEndian(vmeshTypeValue(type)) + "00";
}

std::string rawDataGetStatusAllWithAddress(uint32_t address, const std::string& type) {
  return vmeshBigEndian(address) + "da" + vmeshBigEndian(vmeshTypeValue(type)) + "10";
}

std::string rawDataCountDownWithAddress(uint32_t address, const std::string& type) {
  return vmeshBigEndian(address) + "ea" + vmeshBigEndian(vmeshTypeValue(type)) + "1001";
}

std::string rawDataGetDevicesAddressWithGroupAddress(uint32_t groupAddress, const std::string& type) {
  VanyxBLEMeshCommand command;
  command.commandType = VanyxBLEMeshCommandTypeGetGroupMembers;
  command.address = groupAddress;
  command.pcc = type;
  command.dataParams = {"ff", "ff", fmt::format("{:04x}", groupAddress & 0xFFFF)};
  return command.raw();
}

}  // namespace vanyx
