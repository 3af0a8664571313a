#include "mesh/vendor/dps/ble_mesh_dps_hub.h"

#include <charconv>

#include <fmt/format.h>

#include "account/smart_user.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "mesh/sig_manager/mesh_device_cache_service.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/dps/ble_mesh_actuator_dp.h"
#include "mesh/vendor/dps/ble_mesh_electrician_dp.h"
#include "mesh/vendor/dps/ble_mesh_light_dp.h"
#include "mesh/vendor/smart_ble_mesh.h"
#include "mesh/vendor/smart_user_ble_mesh.h"

namespace vanyx {

namespace {

constexpr uint64_t kVmeshHubDeviceType = 6;

std::optional<uint32_t> vmeshParse(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A node's id (one or two hex digits) gives its address, the node byte times 256; "ffff" names every node;
// a group is named by its address in decimal. Anything else (such as a node's address in decimal) names
// nothing, rather than some other node.
std::optional<uint32_t> vmeshDestination(const std::string& nodeId, bool isGroup) {
  if (isGroup) {
    auto value = vmeshParse(nodeId, 10);
    if (!value || *value > 0xFFFF) return std::nullopt;
    return value;
  }
  if (nodeId == "ffff" || nodeId == "FFFF") return 0xFFFF;
  if (nodeId.size() > 2) return std::nullopt;
  auto value = vmeshParse(nodeId, 16);
  if (!value || *value == 0) return std::nullopt;
  return *value << 8;
}

std::string vmeshCurrentMeshId() {
  auto record = meshModel(VanyxSmartUser::sharedInstance());
  return record ? record->meshId() : std::string();
}

}  // namespace

VanyxBLEMeshDPSHub& VanyxBLEMeshDPSHub::sharedInstance() {
  static NeverDestroyed<VanyxBLEMeshDPSHub> hub;
  return *hub;
}

VanyxBLEMeshDPSHub::VanyxBLEMeshDPSHub() {
  deviceDPS_.push_back(std::make_unique<VanyxBLEMeshBaseDeviceDP>());
  deviceDPS_.push_back(std::make_unique<VanyxBLEMeshLightDP>());
  deviceDPS_.push_back(std::make_unique<VanyxBLEMeshElectricianDP>());
  deviceDPS_.push_back(std::make_unique<VanyxBLEMeshActuatorDP>());
  deviceDPS_.push_back(std::make_unique<VanyxBLEMeshSensorDP>());
}

std::optional<std::string> VanyxBLEMeshDPSHub::checkPcc(const Value& dps) const {
  for (const auto& codec : deviceDPS_)
    if (codec->validateDP(dps)) return productStr(codec->product());
  return std::nullopt;
}

std::optional<std::string> VanyxBLEMeshDPSHub::productStr(uint32_t product) {
  switch (product) {
    case kVanyxBLEMeshProductLight:
    case kVanyxBLEMeshProductElectrician:
    case kVanyxBLEMeshProductSensor:
    case kVanyxBLEMeshProductBase:
    case kVanyxBLEMeshProductActuator:
      return fmt::format("{:02x}", product);
    default:
      return std::nullopt;
  }
}

const VanyxBLEMeshBaseDeviceDP* VanyxBLEMeshDPSHub::codecForProduct(uint32_t product) const {
  for (const auto& codec : deviceDPS_)
    if (codec->product() == product) return codec.get();
  return nullptr;
}

VanyxBLEMeshCommandPtr VanyxBLEMeshDPSHub::commandWithNodeId(const std::string& nodeId, const std::string& pcc,
                                                             const Value& dps, bool isGroup) const {
  const VanyxBLEMeshBaseDeviceDP* codec = nullptr;
  for (const auto& candidate : deviceDPS_)
    if (candidate->validateDP(dps)) {
      codec = candidate.get();
      break;
    }
  if (!codec) return nullptr;
  auto destination = vmeshDestination(nodeId, isGroup);
  if (!destination) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "no command: node id {} does not read", nodeId);
    return nullptr;
  }
  auto command = codec->toCommand(dps);
  if (!command) return nullptr;
  command->pcc = pcc;
  command->address = *destination;
  command->isGroup = isGroup;
  return command;
}

void VanyxBLEMeshDPSHub::sendCommandWithNodeId(const std::string& nodeId, const std::string& pcc, const Value& dps,
                                               bool isGroup) {
  if (auto command = commandWithNodeId(nodeId, pcc, dps, isGroup)) VanyxBLEMeshManager::sharedInstance().sendCommand(command);
}

void VanyxBLEMeshDPSHub::sendRawWithNodeId(const std::string& nodeId, const std::string& pcc, const Value& dps,
                                           bool isGroup) {
  auto command = commandWithNodeId(nodeId, pcc, dps, isGroup);
  if (!command) return;
  auto current = mesh(VanyxSmartUser::sharedInstance());
  if (!current) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Send raw error: no current mesh");
    return;
  }
  const std::string raw = command->raw();
  current->publishRawDataWithRaw(
      raw, pcc, [raw] { VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "Send raw: {}", raw); },
      [](const VanyxError& error) {
        VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "Send raw error: {} {}", error.code, error.message);
      });
}

void VanyxBLEMeshDPSHub::parseReceivedData(const Bytes& frame) {
  if (frame.size() < kVanyxBLEMeshFrameSize) return;
  const auto* codec = codecForProduct(frame[9]);
  if (!codec) return;
  auto model = codec->parseDataToDP(frame);
  if (!model || model->dps.empty()) return;
  VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(model->address, model->dps, vmeshCurrentMeshId(),
                                                                  kVmeshHubDeviceType);
}

void VanyxBLEMeshDPSHub::parseReceivedOnlineStateData(const Bytes& frame, uint32_t product, bool isFirst) {
  const auto* codec = codecForProduct(product);
  if (!codec) return;
  auto model = codec->parseOnlineStateDataToDP(frame, isFirst);
  if (!model) return;
  VanyxMeshDeviceCacheService::updateMeshDeviceDpsByDeviceAddress(model->address, model->dps, vmeshCurrentMeshId(),
                                                                  model->isOnline, kVmeshHubDeviceType);
}

void VanyxBleMeshParseService::parseReceivedDataWithBytes(const Bytes& frame) {
  VanyxBLEMeshDPSHub::sharedInstance().parseReceivedData(frame);
}

void VanyxBleMeshParseService::parseReceivedOnlineStateDataWithBytes(const Bytes& frame) {
  if (frame.size() < kVanyxBLEMeshFrameSize) return;
  auto first = getModelByAddress(frame[10]);
  auto second = getModelByAddress(frame[14]);
  auto& hub = VanyxBLEMeshDPSHub::sharedInstance();
  if (first) {
    const uint32_t type = bigType(*first);
    if (type == 0) return;
    hub.parseReceivedOnlineStateData(frame, type, true);
  }
  if (second) {
    const uint32_t type = bigType(*second);
    if (type != 0) hub.parseReceivedOnlineStateData(frame, type, false);
  }
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxBleMeshParseService::getModelByAddress(uint32_t nodeByte) {
  if (nodeByte == 0 || nodeByte > 0xFF) return nullptr;
  auto record = meshModel(VanyxSmartUser::sharedInstance());
  if (!record) return nullptr;
  // Only this mesh's own vendor records: a SIG mesh node "0005" or another mesh's node 5 of the home is not it.
  const std::string meshId = record->meshId();
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getDeviceListWithHomeId(record->homeId()))
    if (device && vanyxVendorMeshRecordIsNode(*device, meshId, nodeByte)) return device;
  return nullptr;
}

uint32_t VanyxBleMeshParseService::bigType(const VanyxSmartDeviceModel& device) {
  const std::string pcc = device.pcc();
  if (pcc.size() < 4) return 0;
  return vmeshParse(pcc.substr(2, 2), 16).value_or(0);
}

}  // namespace vanyx
