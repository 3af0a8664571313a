#include "ble/extras/firmware/update_ota_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "ble/extras/firmware/ota_common.h"
#include "ble/frame/ble_utils.h"
#include "ble/frame/frame_result.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/session/base_new_config.h"
#include "foundation/crypto/aes.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/time_util.h"
#include "platform/bluetooth/ble_gatt.h"
#include "platform/bluetooth/ble_peripheral.h"
#include "platform/system/app_lifecycle.h"
#include "platform/system/host_app.h"

namespace vanyx {

namespace {

constexpr uint64_t kStdOtaFileInfoPlain = 13;
constexpr uint64_t kStdOtaFileInfoEncrypted = 14;
constexpr uint64_t kStdOtaFileInfoPlainKeyed = 15;
constexpr uint64_t kStdOtaOffset = 16;

void stdOtaPutLe16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void stdOtaPutLe32(Bytes& out, uint32_t v) {
  stdOtaPutLe16(out, v & 0xFFFF);
  stdOtaPutLe16(out, v >> 16);
}

uint32_t stdOtaReadLe32(const Bytes& data, size_t at) {
  if (data.size() < at + 4) return 0;
  return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 | uint32_t{data[at + 3]} << 24;
}

std::string stdOtaUpper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The device's encrypted form of a payload: its lower-case hex text, one zero byte, AES-128-ECB under the key.
std::optional<Bytes> stdOtaSeal(const Bytes& plain, const std::string& keyHex) {
  const std::string text = vanyxsdk_hexString(plain);
  Bytes ascii(text.begin(), text.end());
  ascii.push_back(0x00);
  return vanyxsdk_aes128EncryptWithKeyData(ascii, vanyxsdk_dataFromHexString(keyHex));
}

bool stdOtaPeripheralConnected(const std::shared_ptr<VanyxBLECharacteristic>& characteristic) {
  if (!characteristic) return false;
  auto service = characteristic->cbCharacteristic()->service();
  auto peripheral = service ? service->peripheral() : nullptr;
  return peripheral && peripheral->state() == BlePeripheralState::connected;
}

}  // namespace

VanyxBLEUpdateOTAService& VanyxBLEUpdateOTAService::sharedInstance() {
  static NeverDestroyed<VanyxBLEUpdateOTAService> service;
  return *service;
}

VanyxBLEUpdateOTAService::VanyxBLEUpdateOTAService() : writeTrsmitrProc_(create_trsmitr_init()) {
  std::random_device random;
  queueName_ = fmt::format("com.vanyx.kVPOTAWriteQueueName.{:.0f}.{}", vanyxsdk_serverTimeIntervalSince1970(),
                           std::uniform_int_distribution<unsigned long>(0, 10000)(random));
  writeQueue_ = DispatchQueue::create(queueName_);
  // The host's background modes are read when the app goes to the background, so a host that declares
  // them after start-up is heard.
  backgroundObserver_ = NotificationCenter::defaultCenter().addObserver(
      std::string(UIApplicationDidEnterBackgroundNotification), [this](const Notification&) {
        if (vanyxsdk_hostDeclaresBackgroundMode("bluetooth-central")) return;
        stopOTAWithEnterBackground();
      });
}

void VanyxBLEUpdateOTAService::setSessionKeyHex(std::string keyHex) {
  std::lock_guard lock(mutex_);
  sessionKeyHex_ = std::move(keyHex);
}

Bytes VanyxBLEUpdateOTAService::getOtaFileInfoData(const Bytes& otaData, const std::string& pid) {
  Bytes info;
  const std::string shortPid = vanyxOtaFirstCharacters(pid, 8);
  info.insert(info.end(), shortPid.begin(), shortPid.end());
  info.insert(info.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  const Bytes md5 = vanyxsdk_md5Data(otaData);
  info.insert(info.end(), md5.begin(), md5.end());
  stdOtaPutLe32(info, static_cast<uint32_t>(otaData.size()));
  stdOtaPutLe32(info, VanyxBLEUtils::crc32(otaData));
  info.insert(info.end(), 16, 0x00);
  Bytes out;
  stdOtaPutLe32(out, static_cast<uint32_t>(info.size() * 2));
  stdOtaPutLe32(out, VanyxBLEUtils::crc32(info));
  out.insert(out.end(), info.begin(), info.end());
  return out;
}

void VanyxBLEUpdateOTAService::startOTAWithUUID(const std::string& uuid, const std::string& pid, const Bytes& otaData,
                                                const VanyxBLEOTAReqModel& reqModel, VanyxBLEOTABoolSuccess success,
                                                VanyxBLEOTAOptionalFailure failure) {
  uint64_t generation = 0;
  std::string keyHex;
  {
    std::lock_guard lock(mutex_);
    uuid_ = uuid;
    isEndingOTA_ = false;
    infoModel_.reset();
    deviceDataOffset_ = 0;
    dataOffset_ = 0;
    ackSuccess_ = nullptr;
    generation = ++generation_;
    keyHex = sessionKeyHex_;
  }
  // Writes left behind by an update that a dropped link ended belong to that update, not to this one.
  writeQueue_->async([this] { dropWrites(); });
  if (pid.empty()) {
    if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAPidErrorCode, kVanyxBLEOTAPidErrorMessage));
    return;
  }
  const Bytes info = getOtaFileInfoData(otaData, pid);
  uint64_t type = kStdOtaFileInfoPlain;
  Bytes payload = info;
  const bool keyed = reqModel.otaEncryptId == 1 || reqModel.otaEncryptId == 2;
  if (keyed && reqModel.otaEncryption == 1) {
    auto sealed = stdOtaSeal(info, keyHex);
    if (!sealed) {
      if (failure) failure(std::nullopt);
      return;
    }
    payload = std::move(*sealed);
    type = kStdOtaFileInfoEncrypted;
  } else if (keyed && reqModel.otaEncryption == 2) {
    type = kStdOtaFileInfoPlainKeyed;
  }
  {
    std::lock_guard lock(mutex_);
    md5HexStr_ = vanyxsdk_md5String(otaData);
    reqModel_ = reqModel;
    packetSize_ = reqModel.packetSize;
  }
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  auto config = device ? std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(device->configManager()) : nullptr;
  if (!config) {
    if (failure) failure(std::nullopt);
    return;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] standard ota file info as command {} ({} bytes)", type,
             payload.size());
  auto answered = [this, generation, otaData, success, failure](const Bytes& answer) {
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_) return;
    }
    takeFileInfoAnswer(answer, otaData, success, failure);
  };
  auto failed = [failure](const VanyxError&) {
    if (failure) failure(std::nullopt);
  };
  if (type == kStdOtaFileInfoPlain) {
    config->publishCommandWithDeviceInfo(device, type, payload, kVanyxBLEOTAStageTimeout, std::move(answered),
                                         std::move(failed));
    return;
  }
  // Frame types 209 and 210 do not fit the 4-bit type of a Classic sub-packet, so the device answers every
  // form of the file information as frame type 13: the answer is awaited there.
  config->addCMDTokenWithDeviceInfo(device, kStdOtaFileInfoPlain, payload, kVanyxBLEOTAStageTimeout,
                                    std::move(answered), failed);
  config->publishCommandWithDeviceInfo(device, type, payload, 0, false, nullptr, [config, failed](const VanyxError& e) {
    config->removeCMDTokenWithType(kStdOtaFileInfoPlain);
    failed(e);
  });
}

void VanyxBLEUpdateOTAService::takeFileInfoAnswer(const Bytes& answer, const Bytes& otaData,
                                                  const VanyxBLEOTABoolSuccess& success,
                                                  const VanyxBLEOTAOptionalFailure& failure) {
  const auto model = VanyxBLEOTAResponse::modelWithFileInfoData(answer);
  std::string uuid;
  {
    std::lock_guard lock(mutex_);
    infoModel_ = model;
    uuid = uuid_;
  }
  if (model.state != 0) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[blekit] standard ota file info refused, state {}", model.state);
    stopOTAWithError();
    if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAFileCheckFailCode, kVanyxBLEOTAFileCheckFailMessage));
    return;
  }
  if (!verifyUpdateFileInfo(otaData)) {
    if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAFileCheckFailCode, kVanyxBLEOTAFileCheckFailMessage));
    return;
  }
  sendOTATransformOffsetWithUUID(uuid, success, [failure](const std::optional<VanyxError>&) {
    if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAOffsetIndexFailCode, kVanyxBLEOTAOffsetIndexFailMessage));
  });
}

bool VanyxBLEUpdateOTAService::verifyUpdateFileInfo(const Bytes& otaData) {
  bool whole = false;
  {
    std::lock_guard lock(mutex_);
    if (!infoModel_) return false;
    const auto& model = *infoModel_;
    const std::string echo = model.fileInfoString.value_or(std::string());
    const Bytes echoBytes = vanyxsdk_dataFromHexString(echo);
    const std::string crc = fmt::format("{:08X}", VanyxBLEUtils::crc32(echoBytes));
    whole = model.fileInfoLength * 2 == static_cast<int64_t>(echo.size()) && model.fileInfoCRC32 &&
            stdOtaUpper(*model.fileInfoCRC32) == crc;
    if (whole) {
      deviceDataOffset_ = 0;
      const int64_t stored = model.storageFileLength;
      if (stored > 0 && static_cast<uint64_t>(stored) <= otaData.size() && model.storageFileMd5 &&
          *model.storageFileMd5 == md5HexStr_ && model.storageFileCRC32) {
        const Bytes prefix(otaData.begin(), otaData.begin() + static_cast<std::ptrdiff_t>(stored));
        if (stdOtaUpper(*model.storageFileCRC32) == fmt::format("{:08X}", VanyxBLEUtils::crc32(prefix))) {
          deviceDataOffset_ = stored;
        }
      }
      VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] standard ota device holds {} bytes, proposed offset {}",
                 model.storageFileLength, deviceDataOffset_);
    }
  }
  if (!whole) {
    VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[blekit] standard ota file info echo is not whole");
    stopOTAWithError();
  }
  return whole;
}

void VanyxBLEUpdateOTAService::sendOTATransformOffsetWithUUID(const std::string& uuid, VanyxBLEOTABoolSuccess success,
                                                              VanyxBLEOTAOptionalFailure failure) {
  Bytes payload;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    stdOtaPutLe32(payload, static_cast<uint32_t>(deviceDataOffset_));
    generation = generation_;
  }
  payload.insert(payload.end(), 12, 0x00);
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  auto config = device ? device->configManager() : nullptr;
  if (!config) {
    stopOTAWithError();
    if (failure) failure(std::nullopt);
    return;
  }
  config->publishCommandWithDeviceInfo(
      device, kStdOtaOffset, payload, kVanyxBLEOTAStageTimeout,
      [this, generation, success](const Bytes& answer) {
        const bool granted = !answer.empty() && answer[0] == 0x00;
        {
          std::lock_guard lock(mutex_);
          if (generation != generation_) return;
          dataOffset_ = granted ? stdOtaReadLe32(answer, 1) : 0;
        }
        if (success) success(granted);
      },
      [this, failure](const VanyxError&) {
        stopOTAWithError();
        if (failure) failure(std::nullopt);
      });
}

int32_t VanyxBLEUpdateOTAService::startOTA(const Bytes& otaData) {
  std::lock_guard lock(mutex_);
  if (packetSize_ == 0) packetSize_ = reqModel_.packetSize;
  const size_t offset = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(dataOffset_, 0)), otaData.size());
  otaData_.assign(otaData.begin() + static_cast<std::ptrdiff_t>(offset), otaData.end());
  location_ = 0;
  number_ = vanyxOtaPacketCount(otaData_.size(), packetSize_);
  return vanyxOtaPacketCount(otaData.size(), packetSize_);
}

std::optional<Bytes> VanyxBLEUpdateOTAService::getSubPack() {
  std::lock_guard lock(mutex_);
  if (location_ >= number_ || packetSize_ <= 0) return std::nullopt;
  const size_t start = static_cast<size_t>(location_) * static_cast<size_t>(packetSize_);
  if (start >= otaData_.size()) return std::nullopt;
  const size_t length = std::min(static_cast<size_t>(packetSize_), otaData_.size() - start);
  const Bytes chunk(otaData_.begin() + static_cast<std::ptrdiff_t>(start),
                    otaData_.begin() + static_cast<std::ptrdiff_t>(start + length));
  Bytes packet;
  packet.reserve(8 + length);
  stdOtaPutLe16(packet, static_cast<uint32_t>(location_));
  stdOtaPutLe16(packet, static_cast<uint32_t>(length));
  stdOtaPutLe32(packet, VanyxBLEUtils::crc32(chunk));
  packet.insert(packet.end(), chunk.begin(), chunk.end());
  ++location_;
  return packet;
}

int32_t VanyxBLEUpdateOTAService::getStorageLength() {
  std::lock_guard lock(mutex_);
  if (dataOffset_ <= 0 || packetSize_ <= 0) return 0;
  return static_cast<int32_t>(dataOffset_ / packetSize_);
}

void VanyxBLEUpdateOTAService::stopOTA() {
  std::shared_ptr<VanyxBLECharacteristic> notify;
  {
    std::lock_guard lock(mutex_);
    number_ = 0;
    otaData_.clear();
    dataOffset_ = 0;
    isEndingOTA_ = false;
    ackSuccess_ = nullptr;
    notify = std::move(notifyCharacteristic_);
    notifyCharacteristic_ = nullptr;
  }
  if (notify) notify->customNotifyValue(false, nullptr);
}

void VanyxBLEUpdateOTAService::setIsEndingOTA(bool ending) {
  std::lock_guard lock(mutex_);
  isEndingOTA_ = ending;
}

bool VanyxBLEUpdateOTAService::isEndingOTA() const {
  std::lock_guard lock(mutex_);
  return isEndingOTA_;
}

bool VanyxBLEUpdateOTAService::endAnswerIsSuccess(const Bytes& notification) {
  const std::string hex = stdOtaUpper(vanyxsdk_hexString(notification));
  return hex.starts_with("0001F") || (hex.size() > 6 && hex.substr(6) == "00");
}

void VanyxBLEUpdateOTAService::handleWriteWithData(const Bytes& data, uint8_t type,
                                                   const std::shared_ptr<VanyxBLECharacteristic>& writeCharacteristic,
                                                   const std::shared_ptr<VanyxBLECharacteristic>& notifyCharacteristic,
                                                   VanyxBLEOTANotifySuccess success, VanyxFailureError failure) {
  WriteRequest request;
  std::shared_ptr<VanyxBLECharacteristic> notify;
  bool switchOn = false;
  {
    std::lock_guard lock(mutex_);
    if (notifyCharacteristic) holdingNotifyCharacteristic_ = notifyCharacteristic;
    request.data = data;
    if (reqModel_.otaEncryptId == 2 && reqModel_.otaEncryption == 1) {
      auto sealed = stdOtaSeal(data, sessionKeyHex_);
      if (!sealed) {
        if (failure) failure(vanyxBLEOTAError(kVanyxBLEOTAFailureCode, kVanyxBLEOTAFailureMessage));
        return;
      }
      request.data = std::move(*sealed);
    }
    request.uuid = uuid_;
    request.type = type;
    request.characteristic = writeCharacteristic;
    request.time = vanyxsdk_serverTimeIntervalSince1970();
    notify = notifyCharacteristic ? notifyCharacteristic : holdingNotifyCharacteristic_;
    ackSuccess_ = std::move(success);
    // Switched on once per characteristic: the handler stays for the packets that follow.
    switchOn = notify && notify != notifyCharacteristic_;
    notifyCharacteristic_ = notify;
  }
  if (switchOn) {
    std::weak_ptr<VanyxBLECharacteristic> weakNotify = notify;
    notify->notifyValue(true, [this, weakNotify](const Bytes& value, const std::optional<VanyxError>& error) {
      if (error || value.empty()) return;
      onNotification(weakNotify.lock(), value);
    });
  }
  addRequest(std::move(request));
}

void VanyxBLEUpdateOTAService::onNotification(const std::shared_ptr<VanyxBLECharacteristic>& from,
                                              const Bytes& value) {
  VanyxBLEOTANotifySuccess ack;
  bool ending = false;
  std::string uuid;
  {
    std::lock_guard lock(mutex_);
    if (!from || from != notifyCharacteristic_) return;
    ending = isEndingOTA_;
    uuid = uuid_;
    ack = ackSuccess_;
  }
  if (!ending) {
    if (ack) ack(value);
    return;
  }
  const bool ok = endAnswerIsSuccess(value);
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] standard ota end answer: {}", ok ? "success" : "failure");
  Value info{{"status", ok ? 1 : 0}};
  if (!uuid.empty()) info["uuid"] = uuid;
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEDeviceOTAStatus, Value(), std::move(info));
}

void VanyxBLEUpdateOTAService::addRequest(WriteRequest request) {
  writeQueue_->async([this, request = std::move(request)]() mutable {
    queueList_.push_back(std::move(request));
    handleWriteRequest();
  });
}

void VanyxBLEUpdateOTAService::dropWrites() {
  queueList_.clear();
  writing_.reset();
  refused_.reset();
  ++writeEpoch_;  // a wait for room of the dropped writes finds nothing to resume
}

void VanyxBLEUpdateOTAService::handleWriteRequest() {
  while (writing_ || !queueList_.empty()) {
    if (!writing_) {
      writing_ = std::move(queueList_.front());
      queueList_.pop_front();
      trsmitr_init(writeTrsmitrProc_.get());
    }
    WriteRequest& request = *writing_;
    bool last = refusedIsLast_;
    Bytes subpacket;
    if (refused_) {
      subpacket = std::move(*refused_);
      refused_.reset();
    } else {
      const uint32_t result = trsmitr_send_pkg_encode(writeTrsmitrProc_.get(), request.type, request.data);
      if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) {
        writing_.reset();
        continue;
      }
      const auto& context = *writeTrsmitrProc_;
      subpacket.assign(context.subpkg, context.subpkg + context.subpkg_len);
      last = result == VanyxFrameResultDone;
    }
    if (request.characteristic && !request.characteristic->writeData(subpacket, nullptr) &&
        stdOtaPeripheralConnected(request.characteristic)) {
      // The link's backlog is full: this sub-packet goes again once it has room, and nothing overtakes it.
      refused_ = std::move(subpacket);
      refusedIsLast_ = last;
      request.characteristic->whenWritable(writeQueue_, [this, epoch = writeEpoch_](const std::optional<VanyxError>&) {
        // A link that dropped meanwhile is found below, as after any write.
        if (epoch == writeEpoch_) handleWriteRequest();
      });
      return;
    }
    if (!stdOtaPeripheralConnected(request.characteristic)) {
      VANYX_LOGW(kVanyxSmartBLEKitLogModule, "[blekit] standard ota link dropped while writing");
      const std::string uuid = request.uuid;
      writing_.reset();
      refused_.reset();
      stopOTA();
      postStatusEnd(uuid, nullptr);
      return;
    }
    if (last) writing_.reset();
  }
}

void VanyxBLEUpdateOTAService::postStatusEnd(const std::string& uuid,
                                             const std::shared_ptr<VanyxBLECharacteristic>& notify) {
  // An entry without a value cannot be posted: absent ones are left out.
  Notification notification;
  notification.name = std::string(kNotificationBLEDeviceOTAStatusEnd);
  notification.userInfo = Value::object();
  if (!uuid.empty()) notification.userInfo["uuid"] = uuid;
  if (notify) notification.userInfoObjects[std::string(kVanyxBLEOTAStatusEndNotifyKey)] = notify;
  VanyxSDKNotification::post(std::move(notification));
}

void VanyxBLEUpdateOTAService::stopOTAWithError() {
  std::string uuid;
  std::shared_ptr<VanyxBLECharacteristic> notify;
  {
    std::lock_guard lock(mutex_);
    uuid = uuid_;
    notify = notifyCharacteristic_ ? notifyCharacteristic_ : holdingNotifyCharacteristic_;
  }
  postStatusEnd(uuid, notify);
  stopOTA();
}

void VanyxBLEUpdateOTAService::stopOTAWithEnterBackground() {
  std::string uuid;
  std::shared_ptr<VanyxBLECharacteristic> notify;
  {
    std::lock_guard lock(mutex_);
    uuid = uuid_;
    notify = notifyCharacteristic_ ? notifyCharacteristic_ : holdingNotifyCharacteristic_;
  }
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] standard ota stopped: the app went to the background");
  postStatusEnd(uuid, notify);
  stopOTA();
}

int64_t VanyxBLEUpdateOTAService::deviceDataOffset() const {
  std::lock_guard lock(mutex_);
  return deviceDataOffset_;
}

int64_t VanyxBLEUpdateOTAService::dataOffset() const {
  std::lock_guard lock(mutex_);
  return dataOffset_;
}

int32_t VanyxBLEUpdateOTAService::packetSize() const {
  std::lock_guard lock(mutex_);
  return packetSize_;
}

std::string VanyxBLEUpdateOTAService::uuid() const {
  std::lock_guard lock(mutex_);
  return uuid_;
}

void VanyxBLEUpdateOTAService::resetForTesting() {
  {
    std::lock_guard lock(mutex_);
    number_ = 0;
    location_ = 0;
    packetSize_ = 0;
    isEndingOTA_ = false;
    sessionKeyHex_.clear();
    notifyCharacteristic_ = nullptr;
    holdingNotifyCharacteristic_ = nullptr;
    otaData_.clear();
    md5HexStr_.clear();
    reqModel_ = VanyxBLEOTAReqModel{};
    infoModel_.reset();
    deviceDataOffset_ = 0;
    dataOffset_ = 0;
    uuid_.clear();
    ackSuccess_ = nullptr;
    ++generation_;
  }
  writeQueue_->sync([this] { dropWrites(); });
}

size_t VanyxBLEUpdateOTAService::queuedWrites() {
  size_t count = 0;
  writeQueue_->sync([this, &count] { count = queueList_.size(); });
  return count;
}

}  // namespace vanyx
