#include "ble/extras/firmware/security_update_ota_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "ble/extras/firmware/ota_common.h"
#include "ble/frame/ble_checksum.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/scan/ble_common_method.h"
#include "ble/scanner/ble_scan.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "foundation/crypto/hash.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"

namespace vanyx {

namespace {

void secOtaPut16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void secOtaPut32(Bytes& out, uint32_t v) {
  secOtaPut16(out, v >> 16);
  secOtaPut16(out, v & 0xFFFF);
}

std::string secOtaLower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::shared_ptr<VanyxBLESecurityUpdateOTAService> VanyxBLESecurityUpdateOTAService::create() {
  std::shared_ptr<VanyxBLESecurityUpdateOTAService> service(new VanyxBLESecurityUpdateOTAService());
  service->observeBackground();
  return service;
}

// The observer token goes with the service.
VanyxBLESecurityUpdateOTAService::~VanyxBLESecurityUpdateOTAService() = default;

void VanyxBLESecurityUpdateOTAService::observeBackground() {
  if (vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central")) return;
  std::weak_ptr<VanyxBLESecurityUpdateOTAService> weak = shared_from_this();
  backgroundObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(UIApplicationDidEnterBackgroundNotification), [weak](const Notification&) {
        if (auto self = weak.lock()) self->cancelOTAWithEnterBackground();
      });
}

std::optional<Bytes> VanyxBLESecurityUpdateOTAService::getOtaFileInfoData(const Bytes& otaData, const std::string& pid,
                                                                          uint32_t otaType,
                                                                          const std::string& otaVersion) {
  auto version = vanyxBLEOTAVersionBytes(otaVersion);
  if (!version) return std::nullopt;
  Bytes info = VanyxBLECommonMethod::otaTypeData(otaType);
  const std::string shortPid = vanyxOtaFirstCharacters(pid, 8);
  info.insert(info.end(), shortPid.begin(), shortPid.end());
  info.insert(info.end(), version->begin(), version->end());
  const Bytes md5 = vanyxsdk_md5Data(otaData);
  info.insert(info.end(), md5.begin(), md5.end());
  secOtaPut32(info, static_cast<uint32_t>(otaData.size()));
  secOtaPut32(info, VanyxBLEUtils::crc32(otaData));
  return info;
}

void VanyxBLESecurityUpdateOTAService::sendCommand(uint64_t type, const Bytes& payload,
                                                   std::function<void(const Bytes&)> answer,
                                                   std::function<void()> failed) {
  std::string uuid;
  {
    std::lock_guard lock(mutex_);
    uuid = devUUID_;
  }
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    failed();
    return;
  }
  Bytes data = commandPrefix();
  data.insert(data.end(), payload.begin(), payload.end());
  // A stage the device never answers ends after a bound wait instead of holding the update for ever.
  config->publishCommandWithDeviceInfo(
      device, type, data, kVanyxBLEOTAStageTimeout, [answer = std::move(answer)](const Bytes& reply) { answer(reply); },
      [failed = std::move(failed)](const VanyxError&) { failed(); });
}

void VanyxBLESecurityUpdateOTAService::startOTAWithUUID(const std::string& uuid, const std::string& pid,
                                                        const Bytes& otaData, uint32_t otaType,
                                                        const std::string& otaVersion,
                                                        const VanyxBLEOTAReqModel& reqModel,
                                                        const std::optional<Bytes>& nodeInfoData,
                                                        VanyxBLEOTABoolSuccess success,
                                                        VanyxBLEOTAOptionalFailure failure) {
  {
    std::lock_guard lock(mutex_);
    otaType_ = otaType;
    otaVersion_ = otaVersion;
    devUUID_ = uuid;
    otaFailure_ = failure;
    isOTA_ = false;
  }
  if (pid.empty()) {
    if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAPidErrorCode, kVanyxBLEOTAPidErrorMessage));
    return;
  }
  auto info = getOtaFileInfoData(otaData, pid, otaType, otaVersion);
  if (!info) {
    if (failure) failure(std::nullopt);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    md5HexStr_ = vanyxsdk_md5String(otaData);
    reqModel_ = reqModel;
    packetSize_ = reqModel.packetSize;
  }
  keepNodeInfo(nodeInfoData);
  std::weak_ptr<VanyxBLESecurityUpdateOTAService> weak = shared_from_this();
  sendCommand(
      fileInfoCommand(), *info,
      [weak, otaData, success, failure](const Bytes& answer) {
        if (auto self = weak.lock()) self->takeFileInfoAnswer(answer, otaData, success, failure);
      },
      [failure] {
        if (failure) failure(std::nullopt);
      });
}

void VanyxBLESecurityUpdateOTAService::takeFileInfoAnswer(const Bytes& answer, const Bytes& otaData,
                                                          const VanyxBLEOTABoolSuccess& success,
                                                          const VanyxBLEOTAOptionalFailure& failure) {
  const auto model = VanyxBLEOTAResponse::secretModelWithFileInfoData(answer, isFitting());
  {
    std::lock_guard lock(mutex_);
    infoModel_ = model;
  }
  if (model.state != 0) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[blekit] security ota file info refused, state {}", model.state);
    stopOTAWithError();
    if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAFileCheckFailCode, kVanyxBLEOTAFileCheckFailMessage));
    return;
  }
  if (!verifyUpdateFileInfo(otaData)) {
    if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAFileCheckFailCode, kVanyxBLEOTAFileCheckFailMessage));
    return;
  }
  std::string uuid;
  {
    std::lock_guard lock(mutex_);
    uuid = devUUID_;
  }
  sendOTATransformOffsetWithUUID(uuid, success, [failure](const std::optional<VanyxError>&) {
    if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAOffsetIndexFailCode, kVanyxBLEOTAOffsetIndexFailMessage));
  });
}

bool VanyxBLESecurityUpdateOTAService::verifyUpdateFileInfo(const Bytes& otaData) {
  std::lock_guard lock(mutex_);
  if (!infoModel_) return false;
  deviceDataOffset_ = 0;
  const int64_t stored = infoModel_->storageFileLength;
  if (stored > 0 && static_cast<uint64_t>(stored) <= otaData.size() && infoModel_->storageFileCRC32) {
    const Bytes prefix(otaData.begin(), otaData.begin() + static_cast<std::ptrdiff_t>(stored));
    const std::string crc = fmt::format("{:08x}", VanyxBLEUtils::crc32(prefix));
    if (crc == secOtaLower(*infoModel_->storageFileCRC32)) deviceDataOffset_ = stored;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] security ota device holds {} bytes, proposed offset {}", stored,
             deviceDataOffset_);
  return true;
}

void VanyxBLESecurityUpdateOTAService::sendOTATransformOffsetWithUUID(const std::string&,
                                                                      VanyxBLEOTABoolSuccess success,
                                                                      VanyxBLEOTAOptionalFailure failure) {
  Bytes payload;
  uint8_t typeByte = 0;
  {
    std::lock_guard lock(mutex_);
    typeByte = VanyxBLECommonMethod::otaTypeUint8(otaType_);
    payload.push_back(typeByte);
    secOtaPut32(payload, static_cast<uint32_t>(deviceDataOffset_));
  }
  std::weak_ptr<VanyxBLESecurityUpdateOTAService> weak = shared_from_this();
  const bool fitting = isFitting();
  sendCommand(
      offsetCommand(), payload,
      [weak, typeByte, fitting, success](const Bytes& reply) {
        auto self = weak.lock();
        if (!self) return;
        Bytes answer = reply;
        if (fitting) {
          const size_t n = answer.size() > 1 ? answer[1] : 0;
          answer = answer.size() > n + 2 ? Bytes(answer.begin() + static_cast<std::ptrdiff_t>(n + 2), answer.end())
                                         : Bytes{};
        }
        bool granted = !answer.empty() && answer[0] == typeByte;
        {
          std::lock_guard lock(self->mutex_);
          self->dataOffset_ = 0;
          if (granted) {
            for (size_t i = 1; i <= 4; ++i) {
              self->dataOffset_ = (self->dataOffset_ << 8) | (i < answer.size() ? answer[i] : 0);
            }
          }
        }
        if (success) success(granted);
      },
      [weak, failure] {
        if (auto self = weak.lock()) self->stopOTAWithError();
        if (failure) failure(std::nullopt);
      });
}

int32_t VanyxBLESecurityUpdateOTAService::startOTA(const Bytes& otaData) {
  std::lock_guard lock(mutex_);
  if (packetSize_ == 0) packetSize_ = reqModel_.packetSize;
  const auto offset = static_cast<size_t>(std::max<int64_t>(0, dataOffset_));
  otaData_ = offset < otaData.size() ? Bytes(otaData.begin() + static_cast<std::ptrdiff_t>(offset), otaData.end())
                                     : Bytes{};
  location_ = 0;
  number_ = vanyxOtaPacketCount(otaData_.size(), packetSize_);
  return vanyxOtaPacketCount(otaData.size(), packetSize_);
}

int32_t VanyxBLESecurityUpdateOTAService::getStorageLength() {
  std::lock_guard lock(mutex_);
  if (dataOffset_ <= 0 || packetSize_ <= 0) return 0;
  return static_cast<int32_t>(dataOffset_ / packetSize_);
}

std::optional<Bytes> VanyxBLESecurityUpdateOTAService::getSubPack() {
  std::lock_guard lock(mutex_);
  if (location_ >= number_ || packetSize_ <= 0) return std::nullopt;
  const size_t from = static_cast<size_t>(location_) * static_cast<size_t>(packetSize_);
  const size_t n = std::min(static_cast<size_t>(packetSize_), otaData_.size() - from);
  Bytes packet;
  packet.reserve(7 + n);
  packet.push_back(VanyxBLECommonMethod::otaTypeUint8(otaType_));
  secOtaPut16(packet, static_cast<uint32_t>(location_));
  secOtaPut16(packet, static_cast<uint32_t>(n));
  secOtaPut16(packet, OTACalcCRC(otaData_.data() + from, static_cast<int32_t>(n)));
  packet.insert(packet.end(), otaData_.begin() + static_cast<std::ptrdiff_t>(from),
                otaData_.begin() + static_cast<std::ptrdiff_t>(from + n));
  ++location_;
  return packet;
}

void VanyxBLESecurityUpdateOTAService::stopOTA() {
  std::lock_guard lock(mutex_);
  number_ = 0;
  otaData_.clear();
  dataOffset_ = 0;
  isOTA_ = false;
}

bool VanyxBLESecurityUpdateOTAService::isOTA() const {
  std::lock_guard lock(mutex_);
  return isOTA_;
}

void VanyxBLESecurityUpdateOTAService::setIsOTA(bool isOTA) {
  std::lock_guard lock(mutex_);
  isOTA_ = isOTA;
}

void VanyxBLESecurityUpdateOTAService::stopOTAWithError() {
  std::string uuid;
  {
    std::lock_guard lock(mutex_);
    uuid = devUUID_;
  }
  // An entry without a value cannot be posted: no uuid, no notification.
  if (!uuid.empty()) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLSecretEDeviceOTAStatusEnd, Value(),
                                                        Value{{"uuid", uuid}});
  }
  stopOTA();
}

void VanyxBLESecurityUpdateOTAService::cancelOTAWithEnterBackground() {
  std::string uuid;
  VanyxBLEOTAOptionalFailure failure;
  {
    std::lock_guard lock(mutex_);
    uuid = devUUID_;
    if (isOTA_) failure = otaFailure_;
  }
  if (!uuid.empty()) {
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLSecretEDeviceOTAStatusEnd, Value(),
                                                        Value{{"uuid", uuid}});
  }
  if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAFileCheckFailCode, kVanyxBLEOTAFileCheckFailMessage));
  stopOTA();
}

int64_t VanyxBLESecurityUpdateOTAService::deviceDataOffset() const {
  std::lock_guard lock(mutex_);
  return deviceDataOffset_;
}
int64_t VanyxBLESecurityUpdateOTAService::dataOffset() const {
  std::lock_guard lock(mutex_);
  return dataOffset_;
}
int32_t VanyxBLESecurityUpdateOTAService::packetSize() const {
  std::lock_guard lock(mutex_);
  return packetSize_;
}
std::string VanyxBLESecurityUpdateOTAService::md5HexStr() const {
  std::lock_guard lock(mutex_);
  return md5HexStr_;
}

// ---- accessory ----

std::shared_ptr<VanyxBLEFittingSecurityOTAService> VanyxBLEFittingSecurityOTAService::create() {
  std::shared_ptr<VanyxBLEFittingSecurityOTAService> service(new VanyxBLEFittingSecurityOTAService());
  service->observeBackground();
  return service;
}

void VanyxBLEFittingSecurityOTAService::keepNodeInfo(const std::optional<Bytes>& nodeInfo) {
  std::lock_guard lock(nodeMutex_);
  nodeInfoData_ = nodeInfo.value_or(Bytes{});
}

Bytes VanyxBLEFittingSecurityOTAService::nodeInfoData() const {
  std::lock_guard lock(nodeMutex_);
  return nodeInfoData_;
}

std::optional<Bytes> VanyxBLEFittingSecurityOTAService::getSubPack() {
  auto packet = VanyxBLESecurityUpdateOTAService::getSubPack();
  if (!packet) return packet;
  Bytes out = nodeInfoData();
  out.insert(out.end(), packet->begin(), packet->end());
  return out;
}

}  // namespace vanyx
