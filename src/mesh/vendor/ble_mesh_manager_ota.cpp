// The vendor mesh manager's firmware update of the node the phone is logged in to. Every wait (the packet
// pacing, the restart, the login and the revision read) is a timer on the SDK clock on the main queue, so
// nothing blocks a queue and the manual clock drives the whole update under test.
#include <fmt/format.h>

#include "account/smart_user.h"
#include "ble/platform/ble_peripheral.h"
#include "device/firmware_progress_notifications.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/ble_mesh_model.h"
#include "device_model/records/device_model.h"
#include "device_model/records/vendor_mesh_node_id.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/sdk_log_utils.h"
#include "mesh/vendor/ble_mesh_manager.h"
#include "mesh/vendor/smart_user_ble_mesh.h"

namespace vanyx {

namespace {

constexpr size_t kVmeshOtaChunk = 16;
constexpr double kVmeshOtaPacketWaitSeconds = 0.06;
constexpr double kVmeshOtaPauseSeconds = 0.02;
constexpr double kVmeshOtaRestartSeconds = 15;
constexpr double kVmeshOtaLoginWaitSeconds = 10;
constexpr double kVmeshOtaReadSeconds = 2;
constexpr double kVmeshOtaPollSeconds = 0.1;
constexpr std::string_view kVmeshOtaReconnectEvent = "vanyx_z4fmjx9co2sishnkk6u347swzlvy1vac";

std::shared_ptr<VanyxSmartBleMeshModel> vmeshOtaMeshModel() { return meshModel(VanyxSmartUser::sharedInstance()); }

}  // namespace

uint16_t VanyxBLEMeshManager::crc16(const uint8_t* bytes, int64_t length) {
  uint16_t crc = 0xFFFF;
  if (!bytes || length <= 0) return crc;
  for (int64_t i = 0; i < length; ++i) {
    uint8_t data = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ data) & 1) != 0;
      crc >>= 1;
      if (mix) crc ^= 0xA001;
      data >>= 1;
    }
  }
  return crc;
}

Bytes VanyxBLEMeshManager::firmwarePacket(int64_t index, const Bytes& chunk) {
  Bytes packet;
  packet.reserve(chunk.size() + 4);
  packet.push_back(static_cast<uint8_t>(index & 0xFF));
  packet.push_back(static_cast<uint8_t>((index >> 8) & 0xFF));
  packet.insert(packet.end(), chunk.begin(), chunk.end());
  const uint16_t crc = crc16(packet.data(), static_cast<int64_t>(packet.size()));
  packet.push_back(static_cast<uint8_t>(crc & 0xFF));
  packet.push_back(static_cast<uint8_t>(crc >> 8));
  return packet;
}

std::optional<std::string> VanyxBLEMeshManager::firmwareVersionOfRevision(const Bytes& revision) {
  // Characters, not bytes: a multi-byte UTF-8 character counts once.
  std::string version;
  size_t characters = 0;
  for (size_t i = 0; i < revision.size() && characters < 3;) {
    const uint8_t lead = revision[i];
    size_t width = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (width == 0 || i + width > revision.size()) return std::nullopt;  // no UTF-8 text
    for (size_t k = 1; k < width; ++k)
      if ((revision[i + k] & 0xC0) != 0x80) return std::nullopt;
    version.append(reinterpret_cast<const char*>(revision.data() + i), width);
    i += width;
    ++characters;
  }
  if (characters < 3) return std::nullopt;
  return version;
}

void VanyxBLEMeshManager::sendOTAPackWithAddress(int64_t address, const std::string& version, const Bytes& otaData,
                                                 VanyxSuccessHandler success, std::function<void()> failure) {
  timers_.cancel("ota");
  otaLocation_ = 0;
  otaNumber_ = static_cast<int64_t>((otaData.size() + kVmeshOtaChunk - 1) / kVmeshOtaChunk);
  otaData_ = otaData;
  upgradeType_ = 2;
  otaUpdateAddress_ = address;
  otaExpectedVersion_ = version;
  // A version read for an earlier update must not stand for this one.
  otaVersion_.clear();
  otaSuccess_ = std::move(success);
  otaFailure_ = std::move(failure);
  otaAwaitingReady_ = false;
  if (selectedPeripheral_) {
    if (auto peripheral = selectedPeripheral_->device()) {
      std::weak_ptr<VanyxBLEMeshManager> weak = weak_from_this();
      // Called on the Bluetooth thread: it only hands the signal to the main queue.
      peripheral->setReadyToSendWriteWithoutResponseBlock([weak](const std::shared_ptr<BlePeripheral>&) {
        mainQueue()->async([weak] {
          if (auto self = weak.lock()) self->otaReadyToSend();
        });
      });
    }
  }
  otaStep();
}

void VanyxBLEMeshManager::sendSubPack(const Bytes& chunk) {
  if (!isLogin_ || !isPoweredOn()) return;
  const Bytes packet = firmwarePacket(otaPackIndex_, chunk);
  channel()->writeBuffer(packet.data(), packet.size(), false, kVanyxBLEMeshIndexOta, nullptr);
  ++otaPackIndex_;
}

void VanyxBLEMeshManager::otaStep() {
  if (!isLogin_ || !isPoweredOn()) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "firmware update: link lost at packet {} of {}", otaLocation_,
               otaNumber_);
    if (isPoweredOn())
      handleOTAFailure(otaUpdateAddress_);
    else
      otaFinish(false);
    return;
  }
  const int64_t location = otaLocation_;
  const size_t start = static_cast<size_t>(location) * kVmeshOtaChunk;
  const size_t length = location == otaNumber_ ? 0 : std::min(kVmeshOtaChunk, otaData_.size() - start);
  sendSubPack(Bytes(otaData_.begin() + static_cast<std::ptrdiff_t>(start),
                    otaData_.begin() + static_cast<std::ptrdiff_t>(start + length)));
  const bool counted = location != 0 || location + 1 == otaNumber_ || location == otaNumber_;
  double pause = 0;
  if (counted && location % 5 == 0) pause = kVmeshOtaPauseSeconds;
  if (counted && location % 60 == 0) {
    const int64_t progress = otaNumber_ == 0 ? 100 : location * 100 / otaNumber_;
    VanyxSDKNotification::vanyxsdk_postNotificationName("kNotificationBLEUpgradeProgress", Value(progress));
    VanyxSDKNotification::vanyxsdk_postNotificationName(
        kNotificationMeshUpgradeProgressInfo,
        Value{{"nodeId", fmt::format("{}", otaUpdateAddress_ / 256)}, {"progress", progress}});
  }
  if (location == otaNumber_) {
    otaData_.clear();
    readFirmwareFeature();
    upgradeType_ = 3;
    timers_.perform("ota", secondsToDuration(kVmeshOtaRestartSeconds), [this] { otaAfterTransfer(); });
    return;
  }
  ++otaLocation_;
  if (pause > 0) {
    timers_.perform("ota", secondsToDuration(pause), [this] { otaAwaitReady(); });
    return;
  }
  otaAwaitReady();
}

void VanyxBLEMeshManager::otaAwaitReady() {
  // Packets go without response: the next one leaves when the link is ready for it, or after 60 ms.
  otaAwaitingReady_ = true;
  timers_.perform("ota", secondsToDuration(kVmeshOtaPacketWaitSeconds), [this] {
    otaAwaitingReady_ = false;
    otaStep();
  });
}

void VanyxBLEMeshManager::otaReadyToSend() {
  if (upgradeType_ != 2 || !otaAwaitingReady_) return;
  otaAwaitingReady_ = false;
  timers_.cancel("ota");
  otaStep();
}

void VanyxBLEMeshManager::otaLinkLost() {
  if (upgradeType_ != 2 || (!otaSuccess_ && !otaFailure_)) return;
  timers_.cancel("ota");
  upgradeType_ = 0;
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "firmware update: link lost at packet {} of {}", otaLocation_,
             otaNumber_);
  if (isPoweredOn())
    handleOTAFailure(otaUpdateAddress_);
  else
    otaFinish(false);
}

void VanyxBLEMeshManager::otaAfterTransfer() {
  auto record = vmeshOtaMeshModel();
  // The revision read at the end packet is the old firmware's: only a read after the restart counts.
  otaVersion_.clear();
  if (record)
    startScanWithName(record->code(), record->password(), false, 0, static_cast<uint32_t>(otaUpdateAddress_));
  otaWaitForTarget(0);
}

void VanyxBLEMeshManager::otaWaitForTarget(double waited) {
  const bool onTarget = isLogin_ && selectedPeripheral_ && selectedPeripheral_->address() == otaUpdateAddress_;
  if (!onTarget && waited < kVmeshOtaLoginWaitSeconds) {
    timers_.perform("ota", secondsToDuration(kVmeshOtaPollSeconds),
                    [this, waited] { otaWaitForTarget(waited + kVmeshOtaPollSeconds); });
    return;
  }
  readFirmwareFeature();
  timers_.perform("ota", secondsToDuration(kVmeshOtaReadSeconds), [this] { otaDecide(); });
}

void VanyxBLEMeshManager::otaDecide() {
  const bool onTarget = isLogin_ && selectedPeripheral_ && selectedPeripheral_->address() == otaUpdateAddress_;
  if (onTarget && !otaVersion_.empty() && otaVersion_ == otaExpectedVersion_) {
    otaFinish(true);
    return;
  }
  if (!isLogin_) {
    handleOTAFailure(otaUpdateAddress_);
    return;
  }
  otaFinish(false);
}

void VanyxBLEMeshManager::handleOTAFailure(int64_t address) {
  auto record = vmeshOtaMeshModel();
  if (record) startScanWithName(record->code(), record->password(), false, 0, 0);
  otaRecoveryWait(address, 0);
}

void VanyxBLEMeshManager::otaRecoveryWait(int64_t address, double waited) {
  if (isLogin_) {
    otaReconnectEventAddress(address, waited, "success", std::nullopt);
    otaFinish(false);
    return;
  }
  if (waited >= kVmeshOtaLoginWaitSeconds) {
    otaReconnectEventAddress(address, kVmeshOtaLoginWaitSeconds, "failure", std::string("ota_reconnect_timeout"));
    otaFinish(false);
    return;
  }
  timers_.perform("ota", secondsToDuration(kVmeshOtaPollSeconds),
                  [this, address, waited] { otaRecoveryWait(address, waited + kVmeshOtaPollSeconds); });
}

void VanyxBLEMeshManager::otaReconnectEventAddress(int64_t address, double, const std::string& result,
                                                   const std::optional<std::string>& errorMsg) {
  Value attributes{{"type", "ota_reconnect"}, {"errorCode", "blemesh_ota_reconnect"}, {"result", result}};
  auto record = vmeshOtaMeshModel();
  const int64_t homeId = record ? record->homeId() : 0;
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList()) {
    if (!device || device->deviceType() != 6 || device->homeId() != homeId) continue;
    const auto nodeAddress = vanyxVendorMeshAddressOfRecordId(device->nodeId());
    if (!nodeAddress || *nodeAddress != address) continue;
    attributes["pid"] = device->productId();
    break;
  }
  if (errorMsg) attributes["resultErrorCode"] = *errorMsg;
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kVmeshOtaReconnectEvent, attributes);
}

void VanyxBLEMeshManager::readFirmwareFeature() {
  if (!isLogin_) return;
  channel()->read(kVanyxBLEMeshIndexOta, [this](const Bytes& value, const std::optional<VanyxError>& error) {
    if (error) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "firmware revision read failed: {}", error->code);
      return;
    }
    didReadFirmware(value);
  });
}

void VanyxBLEMeshManager::didReadFirmware(const Bytes& revision) {
  // A revision too short to compare leaves no version, so it never matches.
  otaVersion_ = firmwareVersionOfRevision(revision).value_or(std::string());
  if (auto d = delegate_.lock()) d->notifyFirmwareWithVersion(std::string(revision.begin(), revision.end()));
}

void VanyxBLEMeshManager::otaFinish(bool success) {
  timers_.cancel("ota");
  otaAwaitingReady_ = false;
  auto done = std::exchange(otaSuccess_, nullptr);
  auto failed = std::exchange(otaFailure_, nullptr);
  if (success) {
    if (done) done();
  } else if (failed) {
    failed();
  }
}

}  // namespace vanyx
