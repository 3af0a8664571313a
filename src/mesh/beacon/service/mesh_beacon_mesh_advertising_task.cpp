#include "mesh/beacon/service/mesh_beacon_mesh_advertising_task.h"

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/text_util.h"
#include "mesh/sig/mesh_beacon_adversting_quick_frame.h"

namespace vanyx {

namespace {

bool isMacHex(const std::string& mac) {
  if (mac.size() != 12) return false;
  for (char c : mac) {
    if (vanyxsdk_hexDigitValue(c) < 0) return false;
  }
  return true;
}

Bytes withHeader(uint8_t header, const Bytes& mac, const Bytes& payload) {
  Bytes out{header};
  out.insert(out.end(), mac.begin(), mac.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

std::shared_ptr<VanyxMeshTask> VanyxMeshTask::initWithQuickFrame(std::shared_ptr<VanyxMeshBeaconAdverstingQuickFrame> frame) {
  auto task = std::make_shared<VanyxMeshTask>();
  task->quickFrame = std::move(frame);
  task->taskType = kVanyxMeshTaskTypeQuickFrame;
  return task;
}

std::shared_ptr<VanyxMeshTask> VanyxMeshTask::initWithMeshInfo(std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> info) {
  auto task = std::make_shared<VanyxMeshTask>();
  task->deviceInfo = std::move(info);
  task->taskType = kVanyxMeshTaskTypeDeviceInfo;
  return task;
}

std::string VanyxMeshTask::mac() const { return quickFrame ? quickFrame->mac : std::string(); }

VanyxMeshBeaconMeshAdvertisingTask::VanyxMeshBeaconMeshAdvertisingTask(Bytes originData, std::shared_ptr<VanyxMeshTask> meshTask)
    : task(std::move(meshTask)), advertisingData(std::move(originData)) {
  createPackage();
}

void VanyxMeshBeaconMeshAdvertisingTask::createPackage() {
  const std::string mac = task ? task->mac() : std::string();
  if (!isMacHex(mac)) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[Beacon Mesh]: No package for a task without a device MAC");
    return;
  }
  const size_t length = advertisingData.size();
  if (length >= kVanyxMeshBeaconPairingPayloadLength) {
    const Bytes first(advertisingData.begin(), advertisingData.begin() + 22);
    const Bytes second(advertisingData.begin() + 22, advertisingData.begin() + 44);
    pacakge1 = generateSubPackage(first, true, mac);
    package2 = generateSubPackage(second, false, mac);
  } else if (length == kVanyxMeshBeaconExtraPayloadLength) {
    extraPackage = generateExtraPackage(advertisingData, mac);
  } else if (length == kVanyxMeshBeaconRecoveryPayloadLength) {
    pacakge1 = generateRecoveryPackage(advertisingData, mac);
    package2 = pacakge1;
    extraPackage = pacakge1;
  } else {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[Beacon Mesh]: No package for a payload of {} bytes", length);
  }
}

Bytes VanyxMeshBeaconMeshAdvertisingTask::generateSubPackage(const Bytes& part, bool willAppend, const std::string& macHex) {
  Bytes out = generateMacHeader(willAppend, macHex);
  out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes VanyxMeshBeaconMeshAdvertisingTask::generateMacHeader(bool willAppend, const std::string& macHex) {
  const uint8_t header = willAppend ? kVanyxMeshBeaconHeaderFirstPackage : kVanyxMeshBeaconHeaderLastPackage;
  return withHeader(header, vanyxsdk_dataFromHexString(subStringForMac(macHex)), {});
}

std::string VanyxMeshBeaconMeshAdvertisingTask::subStringForMac(const std::string& macHex) {
  if (macHex.size() < 6) return {};
  return macHex.substr(macHex.size() - 6);
}

Bytes VanyxMeshBeaconMeshAdvertisingTask::generateRecoveryPackage(const Bytes& payload, const std::string& macHex) {
  return withHeader(kVanyxMeshBeaconHeaderRecovery, vanyxsdk_dataFromHexString(macHex), payload);
}

Bytes VanyxMeshBeaconMeshAdvertisingTask::generateExtraPackage(const Bytes& payload, const std::string& macHex) {
  return withHeader(kVanyxMeshBeaconHeaderExtraPackage, vanyxsdk_dataFromHexString(macHex), payload);
}

}  // namespace vanyx
