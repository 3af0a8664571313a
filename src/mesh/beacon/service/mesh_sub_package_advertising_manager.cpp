#include "mesh/beacon/service/mesh_sub_package_advertising_manager.h"

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/beacon/service/beacon_adv_service.h"
#include "mesh/sig/mesh_beacon_crc8.h"

namespace vanyx {

namespace {

constexpr const char* kBroadcastKey = "broadcast";
constexpr double kBroadcastInterval = 0.2;
constexpr uint64_t kEmergencyLevel = 1;
constexpr uint64_t kNormalLevel = 2;
// A package stays on air until the next tick replaces it; its time reaches past that tick.
constexpr double kPackageTime = 0.30000000000000004;
constexpr double kOneShotTime = 10.0;

}  // namespace

VanyxMeshSubPackageAdvertisingManager::VanyxMeshSubPackageAdvertisingManager() : broadcastTimer_(mainQueue()) {}

bool VanyxMeshSubPackageAdvertisingManager::isBroadcasting() const {
  return broadcastTimer_.pendingCount(kBroadcastKey) > 0;
}

void VanyxMeshSubPackageAdvertisingManager::changeAndStartTask(std::shared_ptr<VanyxMeshBeaconMeshAdvertisingTask> task) {
  currentTask_ = std::move(task);
  if (isBroadcasting()) return;
  packageIndex_ = 0;
  broadcastTimer_.performRepeating(kBroadcastKey, secondsToDuration(kBroadcastInterval), mainQueue(),
                                   [this] { sendPacket(); });
}

void VanyxMeshSubPackageAdvertisingManager::sendPacket() {
  if (!currentTask_) return;
  const std::optional<Bytes>& package = packageIndex_ == 1 ? currentTask_->package2 : currentTask_->pacakge1;
  packageIndex_ = packageIndex_ == 1 ? 0 : 1;
  currentRequest_ = requestFor(package);
  VanyxSmartPeripheralAdvertisingManager::sharedInstance().startAdvertise(currentRequest_, kEmergencyLevel, kPackageTime);
}

void VanyxMeshSubPackageAdvertisingManager::stop() {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[Beacon Mesh]: Stop Send Package1");
  broadcastTimer_.cancel(kBroadcastKey);
  currentTask_.reset();
  VanyxSmartPeripheralAdvertisingManager::sharedInstance().cancelAdvertisingWithIdentifier(
      std::string(kVanyxBeaconMeshAdvertiseIdentifier));
}

void VanyxMeshSubPackageAdvertisingManager::sendData(const Bytes& data) {
  sendData_ = data;
  VanyxBeaconAdvService::sharedInstance().setAdvDuration(kOneShotTime);
  currentRequest_ = requestFor(data);
  VanyxSmartPeripheralAdvertisingManager::sharedInstance().startAdvertise(currentRequest_, kNormalLevel, kOneShotTime);
}

void VanyxMeshSubPackageAdvertisingManager::stopSend() {
  VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[Beacon Mesh]: Stop pacage 2");
  VanyxSmartPeripheralAdvertisingManager::sharedInstance().cancelAdvertisingWithIdentifier(
      std::string(kVanyxBeaconMeshAdvertiseIdentifier));
  sendData_.reset();
}

std::optional<std::vector<std::string>> VanyxMeshSubPackageAdvertisingManager::assembledAdverstingDictForData(
    const std::optional<Bytes>& data) {
  if (!data || data->size() != kVanyxBeaconFrameLength) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(kVanyxBeaconFrameUuidCount);
  for (size_t offset = 0; offset < kVanyxBeaconFrameLength; offset += 2) {
    const uint8_t pair[2] = {(*data)[offset], (*data)[offset + 1]};
    texts.push_back(dataTransfromBigOrSmall(hexStringFromData(pair)));
  }
  return texts;
}

VanyxAdvertiseRequestPtr VanyxMeshSubPackageAdvertisingManager::requestFor(const std::optional<Bytes>& package) const {
  auto request = std::make_shared<VanyxBaseBLEPeripheralAdvertiseRequest>();
  request->identifier = std::string(kVanyxBeaconMeshAdvertiseIdentifier);
  // A package that is not 26 bytes gives a request without UUIDs, which still takes its turn.
  if (auto texts = assembledAdverstingDictForData(package)) {
    for (auto& text : *texts) request->serviceUUIDs.emplace_back(std::move(text));
  }
  return request;
}

}  // namespace vanyx
