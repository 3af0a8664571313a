#include "mesh/sig_manager/ota/mesh_security_ota_service.h"

#include <algorithm>
#include <cmath>

#include "ble/extras/firmware/ota_common.h"
#include "ble/platform/agent.h"
#include "ble/platform/ble_characteristic.h"
#include "ble/platform/ble_peripheral.h"
#include "device/firmware_progress_notifications.h"
#include "foundation/byte_reader.h"
#include "foundation/crypto/crc.h"
#include "foundation/crypto/hash.h"
#include "foundation/gcc12_copy_warnings.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"
#include "foundation/redact.h"
#include "mesh/sig_manager/ota/mesh_ota_packets.h"
#include "mesh/sig_manager/ota/mesh_ota_service.h"
#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"
#include "platform/system/app_lifecycle.h"

namespace vanyx {
namespace {

constexpr std::string_view kSecureLog = kVanyxSmartBLEMeshKitLogModule;

bool sameUuidText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Two bytes as a dotted version, each byte as its decimal number.
std::string secureOtaDotted(const Bytes& data, size_t at) {
  return std::to_string(data[at]) + "." + std::to_string(data[at + 1]);
}

}  // namespace

Bytes vanyxsdk_meshSecureOTAFileInfo(const Bytes& image, const std::string& pid) {
  Bytes info{0x00};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  info.insert(info.end(), pid.begin(), pid.end());
  VANYX_GCC12_COPY_WARNINGS_ON
  info.insert(info.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  const Bytes md5 = vanyxsdk_md5Data(image);
  info.insert(info.end(), md5.begin(), md5.end());
  const uint32_t length = static_cast<uint32_t>(image.size());
  const uint32_t crc = vanyxsdk_crc32(image);
  for (int s = 24; s >= 0; s -= 8) info.push_back(static_cast<uint8_t>(length >> s));
  for (int s = 24; s >= 0; s -= 8) info.push_back(static_cast<uint8_t>(crc >> s));
  return info;
}

Bytes vanyxsdk_meshSecureOTAPacket(uint16_t index, const Bytes& chunk) {
  const uint16_t length = static_cast<uint16_t>(chunk.size());
  const uint16_t crc = chunk.empty() ? 0xFFFF : VanyxSIG_OTACalcCRC(chunk);
  Bytes packet{0x00,
               static_cast<uint8_t>(index >> 8),
               static_cast<uint8_t>(index),
               static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length),
               static_cast<uint8_t>(crc >> 8),
               static_cast<uint8_t>(crc)};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  packet.insert(packet.end(), chunk.begin(), chunk.end());
  VANYX_GCC12_COPY_WARNINGS_ON
  return packet;
}

VanyxMeshSecurityOTAService::VanyxMeshSecurityOTAService(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                                                         const std::shared_ptr<VanyxBLEAgent>& agent,
                                                         std::string devKey, std::string pid, Bytes otaData)
    : peripheral_(peripheral),
      agent_(agent),
      writeService_(VanyxSIGMeshWriteService::create()),
      notifyService_(VanyxSIGMeshSecurityNotifyService::create()),
      queue_(DispatchQueue::create("sss")),
      timeouts_(mainQueue()),
      devKey_(std::move(devKey)),
      pid_(std::move(pid)),
      image_(std::move(otaData)),
      otaData_(image_),
      imageLength_(image_.size()) {}

std::shared_ptr<VanyxMeshSecurityOTAService> VanyxMeshSecurityOTAService::initWithPeripheral(
    const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::shared_ptr<VanyxBLEAgent>& agent,
    std::string targetNodeDevKey, std::string pid, Bytes otaData) {
  std::shared_ptr<VanyxMeshSecurityOTAService> service(new VanyxMeshSecurityOTAService(
      peripheral, agent, std::move(targetNodeDevKey), std::move(pid), std::move(otaData)));
  size_t mtu = 20;
  if (peripheral) {
    if (auto platform = peripheral->cbPeripheral()) mtu = platform->maximumWriteValueLength(BleWriteType::withoutResponse);
  }
  service->notifyService_->setMtuLength(static_cast<uint32_t>(mtu));
  service->notifyService_->setDelegate(service);
  std::weak_ptr<VanyxBLEPeripheral> weakPeripheral = peripheral;
  service->writeService_->setConnectionCheck([weakPeripheral] {
    auto p = weakPeripheral.lock();
    return p && p->isConnected();
  });
  if (!vanyxsdk_meshOTAHostKeepsBluetoothInBackground()) {
    auto* raw = service.get();  // the tokens go before the service does
    service->enterBackground_ = NotificationCenter::defaultCenter().addObserver(
        std::string(UIApplicationDidEnterBackgroundNotification), [raw](const Notification&) { raw->setBackgroudMode(true); });
    service->enterForeground_ = NotificationCenter::defaultCenter().addObserver(
        std::string(UIApplicationWillEnterForegroundNotification),
        [raw](const Notification&) { raw->setBackgroudMode(false); });
  }
  return service;
}

VanyxMeshSecurityOTAService::~VanyxMeshSecurityOTAService() {
  enterBackground_.reset();
  enterForeground_.reset();
  timeouts_.cancelAll();
  std::lock_guard lock(mutex_);
  ackTimer_.cancel();
}

bool VanyxMeshSecurityOTAService::peripheralConnected() const {
  auto p = peripheral();
  return p && p->isConnected();
}

std::string VanyxMeshSecurityOTAService::otaTargetNodeId() const {
  std::lock_guard lock(mutex_);
  return otaTargetNodeId_;
}
void VanyxMeshSecurityOTAService::setOtaTargetNodeId(std::string nodeId) {
  std::lock_guard lock(mutex_);
  otaTargetNodeId_ = std::move(nodeId);
}
uint32_t VanyxMeshSecurityOTAService::sn() const {
  std::lock_guard lock(mutex_);
  return sn_;
}
uint32_t VanyxMeshSecurityOTAService::packetSize() const {
  std::lock_guard lock(mutex_);
  return packetSize_;
}
int64_t VanyxMeshSecurityOTAService::dataOffset() const {
  std::lock_guard lock(mutex_);
  return dataOffset_;
}
int64_t VanyxMeshSecurityOTAService::deviceDataOffset() const {
  std::lock_guard lock(mutex_);
  return deviceDataOffset_;
}
std::string VanyxMeshSecurityOTAService::md5HexStr() const {
  std::lock_guard lock(mutex_);
  return md5HexStr_;
}

Bytes VanyxMeshSecurityOTAService::deviceKeyBytes() const { return vanyxsdk_dataFromHexString(devKey_); }

Bytes VanyxMeshSecurityOTAService::devKeyAndSRand() const {
  Bytes material = deviceKeyBytes();
  std::lock_guard lock(mutex_);
  material.insert(material.end(), srand_.begin(), srand_.end());
  return material;
}

void VanyxMeshSecurityOTAService::prepare() {
  auto p = peripheral();
  if (!p || !p->isConnected()) return;
  for (const auto& service : p->services()) {
    if (!service || !sameUuidText(service->UUIDString(), kVanyxMeshSecureOTAService)) continue;
    for (const auto& characteristic : service->characteristics()) {
      if (characteristic && sameUuidText(characteristic->UUIDString(), kVanyxMeshSecureOTAWriteCharacteristic)) {
        std::lock_guard lock(mutex_);
        writeCharacteristic_ = characteristic;
      }
    }
  }
  auto agent = agent_.lock();
  if (!agent) return;
  std::weak_ptr<VanyxSIGMeshSecurityNotifyService> notify = notifyService_;
  agent->notifyData(true, p, kVanyxMeshSecureOTANotifyCharacteristic, kVanyxMeshSecureOTAService,
                    [notify](const Bytes& data, const std::optional<VanyxError>& error) {
                      if (error) return;
                      if (auto n = notify.lock()) n->addNotifyData(data);
                    });
}

void VanyxMeshSecurityOTAService::startOtaWithSuccess(std::function<void()> success, std::function<void()> failure) {
  bool haveCharacteristic = false;
  {
    std::lock_guard lock(mutex_);
    success_ = std::move(success);
    failure_ = std::move(failure);
    haveCharacteristic = writeCharacteristic_ != nullptr;
  }
  if (!peripheralConnected()) return otaFailed();
  if (!haveCharacteristic) {
    VANYX_LOGW(kSecureLog, "peripheral not found the write charac");
    return otaFailed();
  }
  std::weak_ptr<VanyxMeshSecurityOTAService> weak = weak_from_this();
  timeouts_.perform("start", kFirstCommandDelay, [weak] {
    if (auto self = weak.lock()) self->sendGetDevInfo();
  });
}

// ---- frames ----

void VanyxMeshSecurityOTAService::publishCommand(uint32_t code, const Bytes& data, uint8_t secretType) {
  const Bytes material = secretType == kVanyxMeshSecretDeviceKey ? deviceKeyBytes() : devKeyAndSRand();
  const Bytes key = vanyxsdk_md5Data(material);
  auto request = std::make_shared<VanyxSIGMeshRequest>();
  uint32_t sn = 0;
  uint32_t ack = 0;
  {
    std::lock_guard lock(mutex_);
    sn = ++sn_;
    ack = ack_;
    request->writeCharacteristic = writeCharacteristic_;
  }
  auto p = peripheral();
  request->secType = code;
  request->bleProtocolV = kVanyxMeshSecureProtocolVersion;
  request->time = Clock::wallSecondsSince1970();
  size_t maximum = 20;
  if (p) {
    if (auto platform = p->cbPeripheral()) maximum = platform->maximumWriteValueLength(BleWriteType::withoutResponse);
    request->uuid = p->UUIDString();  // the disconnect notification names the peripheral
  }
  request->packageSize = static_cast<int64_t>(maximum);
  request->secretKey = vanyxsdk_hexString(key);
  request->secretType = secretType;
  // A fresh IV per frame, carried in the frame: the node reads it from there.
  const Bytes iv = vanyxsdk_randomBytes(16);
  auto frame = vanyxsdk_meshSecureFrameSeal(secretType, key, iv,
                                            vanyxsdk_meshSecureFrameBody(sn, ack, static_cast<uint16_t>(code), data));
  if (!frame) return;
  request->data = std::move(*frame);
  writeService_->addRequest(std::move(request));
}

void VanyxMeshSecurityOTAService::didNotifyData(const Bytes& frame) {
  VANYX_LOGD(kSecureLog, "BLE SECRET ==> didNotifySecurityData {}", frame.size());
  const Bytes key4 = vanyxsdk_md5Data(deviceKeyBytes());
  const Bytes key5 = vanyxsdk_md5Data(devKeyAndSRand());
  VANYX_LOGD(kSecureLog, "BLE SECRET ==> decryptSecretKey  {}", vanyxsdk_redactSecret(vanyxsdk_hexString(key5)));
  VanyxMeshSecureDrop why = VanyxMeshSecureDrop::none;
  const auto opened = vanyxsdk_meshSecureFrameOpen(frame, key4, key5, &why);
  if (!opened) {
    switch (why) {
      case VanyxMeshSecureDrop::unknownFlag:
        VANYX_LOGW(kSecureLog, "BLE SECRET ==>  invaild {}", frame.empty() ? 0 : frame[0]);
        break;
      case VanyxMeshSecureDrop::badCrc:
        VANYX_LOGE(kSecureLog, "BLE SECRET ==> SEC BLE crc check failure!!!!");
        break;
      case VanyxMeshSecureDrop::truncatedBody:
        VANYX_LOGW(kSecureLog, "BLE SECRET ==> decryptData shorter than its length field, dropped");
        break;
      default:
        VANYX_LOGW(kSecureLog, "BLE SECRET ==> decryptData length wrong!!!");
        break;
    }
    return;
  }
  VANYX_LOGD(kSecureLog, "BLE SECRET ==> crc ok, sn {}, ack {}, length {}", opened->sn, opened->ack,
             opened->data.size());
  recevicedData(opened->data, opened->type);
}

// ---- commands ----

void VanyxMeshSecurityOTAService::sendGetDevInfo() {
  publishCommand(VanyxMeshSecureOTADevInfo, {}, kVanyxMeshSecretDeviceKey);
  setTimeoutHandler(kVanyxSecQueryDevInfoTimeout);
}
void VanyxMeshSecurityOTAService::otaStart() {
  publishCommand(VanyxMeshSecureOTAStart, {}, kVanyxMeshSecretDeviceKeyAndSrand);
  setTimeoutHandler(kVanyxSecOTAStartTimeout);
}
void VanyxMeshSecurityOTAService::sendOtaFileInfoData() {
  Bytes image;
  {
    std::lock_guard lock(mutex_);
    image = otaData_;
    md5HexStr_ = vanyxsdk_md5String(image);
  }
  publishCommand(VanyxMeshSecureOTAFileInfo, vanyxsdk_meshSecureOTAFileInfo(image, pid_), kVanyxMeshSecretDeviceKeyAndSrand);
  setTimeoutHandler(kVanyxSecOTAInfoTimeout);
}
void VanyxMeshSecurityOTAService::sendOtaOffset() {
  uint32_t offset = 0;
  {
    std::lock_guard lock(mutex_);
    offset = static_cast<uint32_t>(deviceDataOffset_);
  }
  Bytes data{0x00};
  for (int s = 24; s >= 0; s -= 8) data.push_back(static_cast<uint8_t>(offset >> s));
  publishCommand(VanyxMeshSecureOTAOffset, data, kVanyxMeshSecretDeviceKeyAndSrand);
  setTimeoutHandler(kVanyxSecOTAOffsetTimeout);
}
void VanyxMeshSecurityOTAService::sendOtaPackData(const Bytes& packet) {
  publishCommand(VanyxMeshSecureOTAData, packet, kVanyxMeshSecretDeviceKeyAndSrand);
}
void VanyxMeshSecurityOTAService::sendOtaEnd() {
  publishCommand(VanyxMeshSecureOTAEnd, Bytes{0x00}, kVanyxMeshSecretDeviceKeyAndSrand);
  setTimeoutHandler(kVanyxSecOTAEndTimeout);
}

void VanyxMeshSecurityOTAService::setTimeoutHandler(std::string_view name) {
  std::weak_ptr<VanyxMeshSecurityOTAService> weak = weak_from_this();
  std::string key(name);
  timeouts_.perform(key, kResponseTimeout, [weak, key] {
    if (auto self = weak.lock()) self->handleActionTimeout(key);
  });
}
void VanyxMeshSecurityOTAService::cancelTimeoutHandler(std::string_view name) { timeouts_.cancel(name); }

void VanyxMeshSecurityOTAService::handleActionTimeout(const std::string& name) {
  VANYX_LOGW(kSecureLog, "otaFailed don't received {} response", name);
  otaFailed();
}

// ---- answers ----

void VanyxMeshSecurityOTAService::recevicedData(const Bytes& data, uint32_t type) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;  // a late or repeated answer after the outcome
  }
  switch (type) {
    case VanyxMeshSecureOTADevInfo:
      cancelTimeoutHandler(kVanyxSecQueryDevInfoTimeout);
      return getSecurityDevInfo(data);
    case VanyxMeshSecureOTAStart:
      cancelTimeoutHandler(kVanyxSecOTAStartTimeout);
      return startAnswer(data);
    case VanyxMeshSecureOTAFileInfo:
      cancelTimeoutHandler(kVanyxSecOTAInfoTimeout);
      return fileInfoAnswer(data);
    case VanyxMeshSecureOTAOffset:
      cancelTimeoutHandler(kVanyxSecOTAOffsetTimeout);
      return offsetAnswer(data);
    case VanyxMeshSecureOTAData: {
      // A truncated acknowledgement counts as a refusal.
      const bool good = data.size() >= 2 && data[1] == 0;
      std::weak_ptr<VanyxMeshSecurityOTAService> weak = weak_from_this();
      queue_->async([weak, good] {
        if (auto self = weak.lock()) self->dataAcknowledged(good);
      });
      return;
    }
    case VanyxMeshSecureOTAEnd:
      VANYX_LOGI(kSecureLog, "[ota] sigmesh end ack: {}", vanyxsdk_hexString(data));
      cancelTimeoutHandler(kVanyxSecOTAEndTimeout);
      return endAnswer(data);
    default:
      return;  // the other types are not the update's
  }
}

void VanyxMeshSecurityOTAService::getSecurityDevInfo(const Bytes& data) {
  if (data.size() < 46) return otaFailed();
  const std::string flag = std::to_string((data[4] >> 1) & 1);
  const std::string bleType = std::to_string(data[4] & 1);
  {
    std::lock_guard lock(mutex_);
    srand_.assign(data.begin() + 6, data.begin() + 12);
    authKey_.assign(data.begin() + 14, data.begin() + 46);
  }
  VANYX_LOGI(kSecureLog, "getSecurityDevInfo sv: {}, pv: {}, flag: {}, bleType: {}, srand: {}, authKey: {}",
             secureOtaDotted(data, 0), secureOtaDotted(data, 2), flag, bleType,
             vanyxsdk_hexString(Bytes(data.begin() + 6, data.begin() + 12)),
             vanyxsdk_redactSecret(vanyxsdk_hexString(Bytes(data.begin() + 14, data.begin() + 46))));
  otaStart();
}

void VanyxMeshSecurityOTAService::startAnswer(const Bytes& data) {
  // A start answer too short for the fields it is read for, or one that names a packet size of 0, cannot
  // cut the image: the transfer ends.
  if (data.size() < 3) return otaFailed();
  uint32_t size = kDefaultPacketSize;
  if (data[2] == 0) {
    if (data.size() < 9) return otaFailed();
    size = static_cast<uint32_t>((data[7] << 8) | data[8]);
    size_t maximum = 0;
    if (auto p = peripheral()) {
      if (auto platform = p->cbPeripheral()) maximum = platform->maximumWriteValueLength(BleWriteType::withoutResponse);
    }
    VANYX_LOGI(kSecureLog, "----- maximumWriteValueLengthForType {} ---- {}", maximum, size);
    if (size == 0) return otaFailed();
  }
  {
    std::lock_guard lock(mutex_);
    packetSize_ = size;
  }
  sendOtaFileInfoData();
}

void VanyxMeshSecurityOTAService::fileInfoAnswer(const Bytes& data) {
  if (data.size() < 10) return otaFailed();
  const uint8_t status = data[1];
  if (status == 1) {
    VANYX_LOGW(kSecureLog,
               "BLE SECRET ==>【=====》 BLE SECRET OTA 2.0 upgrade fail BLE device upgrade file information ack：the "
               "device's pid is not same as the file");
    return otaFailed();
  }
  if (status != 0) return otaFailed();
  ByteReader reader(std::span(data.data() + 2, 8));
  const int32_t stored = *reader.i32be();
  const uint32_t storedCrc = *reader.u32be();
  const int64_t length = std::max<int32_t>(stored, 0);
  VANYX_LOGI(kSecureLog, "[ota] sigmesh storage file: {}", length);
  {
    std::lock_guard lock(mutex_);
    if (static_cast<int64_t>(image_.size()) >= length) {
      const uint32_t crc = vanyxsdk_crc32(std::span(image_.data(), static_cast<size_t>(length)));
      if (crc == storedCrc) {
        deviceDataOffset_ = length;
      } else {
        deviceDataOffset_ = 0;
        VANYX_LOGW(kSecureLog, "【=====》 BLE SECRET OTA 2.0 upgrade fail reason : APP：crc32 error");
      }
    } else {
      deviceDataOffset_ = 0;
    }
  }
  VANYX_LOGI(kSecureLog, "BLE SECRET ==>【=====》 file information check success");
  sendOtaOffset();
}

void VanyxMeshSecurityOTAService::offsetAnswer(const Bytes& data) {
  if (data.size() < 5) return otaFailed();
  if (data[0] != 0) {
    VANYX_LOGW(kSecureLog,
               "BLE SECRET ==>【=====》 BLE SECRET OTA 2.0 upgrade fail,reason : BLE upgrade file initial transmission "
               "offset fail");
    {
      std::lock_guard lock(mutex_);
      dataOffset_ = 0;
    }
    return otaFailed();
  }
  const int64_t offset = (static_cast<int64_t>(data[1]) << 24) | (data[2] << 16) | (data[3] << 8) | data[4];
  {
    std::lock_guard lock(mutex_);
    // An offset past the image's end cannot be right: nothing of the image would be sent.
    if (offset > static_cast<int64_t>(imageLength_)) {
      VANYX_LOGW(kSecureLog, "BLE SECRET ==> offset {} beyond the image ({} bytes)", offset, imageLength_);
      dataOffset_ = 0;
    } else {
      dataOffset_ = offset;
    }
  }
  if (offset > static_cast<int64_t>(imageLength_)) return otaFailed();
  VANYX_LOGI(kSecureLog, "BLE SECRET ==>【=====》  BLE upgrade file initial transmission offset success, offset is {}",
             offset);
  startSendOtaData();
}

void VanyxMeshSecurityOTAService::endAnswer(const Bytes& data) {
  if (data == Bytes{0x00, 0x00}) return succeed();
  otaFailed();
}

// ---- the data phase ----

void VanyxMeshSecurityOTAService::startSendOtaData() {
  int64_t offset = 0;
  {
    std::lock_guard lock(mutex_);
    offset = dataOffset_;
    if (static_cast<int64_t>(image_.size()) <= offset) {
      VANYX_LOGI(kSecureLog, "BLE SECRET ==>【======== ota data len <= offset: {}, {}", image_.size(), offset);
    }
  }
  if (static_cast<int64_t>(imageLength_) <= offset) {
    postProgress(100);
    std::weak_ptr<VanyxMeshSecurityOTAService> weak = weak_from_this();
    queue_->async([weak] {
      if (auto self = weak.lock()) self->sendOtaEnd();
    });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Cut from the whole image, so that a repeated offset answer cannot cut the part again.
    otaData_.assign(image_.begin() + offset, image_.end());
    number_ = static_cast<uint32_t>((otaData_.size() + packetSize_ - 1) / packetSize_);
    location_ = 0;
    total_ = (imageLength_ + packetSize_ - 1) / packetSize_;
    p_ = static_cast<uint64_t>(offset) / packetSize_;
    lastProgress_ = 0;
    sending_ = true;
  }
  std::weak_ptr<VanyxMeshSecurityOTAService> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->sendNextPacket();
  });
}

std::optional<Bytes> VanyxMeshSecurityOTAService::getSubPack() {
  // Called with mutex_ held.
  if (location_ >= number_) return std::nullopt;
  const size_t start = static_cast<size_t>(location_) * packetSize_;
  const size_t length = std::min<size_t>(packetSize_, otaData_.size() - start);
  const Bytes chunk(otaData_.begin() + start, otaData_.begin() + start + length);
  Bytes packet = vanyxsdk_meshSecureOTAPacket(static_cast<uint16_t>(location_), chunk);
  ++location_;
  VANYX_LOGD(kSecureLog, "BLE SECRET ==>pack: {} -- {} bytes", location_, packet.size());
  return packet;
}

// One turn of the data loop (on "sss"): the next packet goes out and the loop waits for its
// acknowledgement, at most 5 s.
void VanyxMeshSecurityOTAService::sendNextPacket() {
  std::optional<Bytes> packet;
  uint64_t round = 0;
  {
    std::lock_guard lock(mutex_);
    if (!sending_) return;
    packet = getSubPack();
  }
  if (!packet) return otaFailed();
  if (backgroudMode()) {
    VANYX_LOGW(kSecureLog, "----------ota fail has anthor pack");
    return otaFailed();
  }
  if (!peripheralConnected()) {
    setIsDisconnect(true);
    VANYX_LOGW(kSecureLog, "----------ota fail with disconnect and has anthor pack");
    return otaFailed();
  }
  VANYX_LOGD(kSecureLog, "BLE SECRET ==>【======== waiting for next ota data packet");
  {
    std::lock_guard lock(mutex_);
    round = ++ackRound_;
    std::weak_ptr<VanyxMeshSecurityOTAService> weak = weak_from_this();
    ackTimer_ = queue_->after(kResponseTimeout, [weak, round] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard inner(self->mutex_);
        if (!self->sending_ || self->ackRound_ != round) return;
      }
      VANYX_LOGW(kSecureLog, "----------ota fail has anthor pack");
      self->otaFailed();
    });
  }
  sendOtaPackData(*packet);
  VANYX_LOGD(kSecureLog, "BLE SECRET ==>【======== waiting ota ing");
}

void VanyxMeshSecurityOTAService::dataAcknowledged(bool good) {
  std::optional<Bytes> next;
  double progress = 0;
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    if (!sending_) return;
    ackTimer_.cancel();
    ++ackRound_;
    if (!good) {
      sending_ = false;
    } else {
      const bool more = location_ < number_;
      progress = std::min(100.0, static_cast<double>(static_cast<float>(p_ * 100.0 / static_cast<double>(total_))));
      if (lastProgress_ == 0 || progress == 100 || progress - lastProgress_ >= 1) {
        lastProgress_ = progress;
        post = true;
      }
      if (!more) {
        sending_ = false;
      } else {
        ++p_;
        next = Bytes{};
      }
    }
  }
  if (!good) {
    if (isDisconnect()) {
      VANYX_LOGW(kSecureLog, "----------ota fail with disconnect and has anthor pack");
    } else {
      VANYX_LOGW(kSecureLog, "----------ota fail has anthor pack");
    }
    return otaFailed();
  }
  if (post) postProgress(progress);
  if (next) return sendNextPacket();
  VANYX_LOGI(kSecureLog, "----------ota success, reconnect.");
  sendOtaEnd();
}

void VanyxMeshSecurityOTAService::postProgress(double progress) {
  const std::string nodeId = otaTargetNodeId();
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationBLEUpgradeProgress, Value(progress));
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMeshUpgradeProgressInfo,
                                                      Value{{"nodeId", nodeId}, {"progress", progress}});
}

// ---- outcome ----

void VanyxMeshSecurityOTAService::succeed() {
  std::function<void()> success;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    success = std::exchange(success_, nullptr);
    failure_ = nullptr;
  }
  timeouts_.cancelAll();
  if (success) success();
}

void VanyxMeshSecurityOTAService::otaFailed() {
  stopOTA();
  std::function<void()> failure;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    failure = std::exchange(failure_, nullptr);
    success_ = nullptr;
  }
  timeouts_.cancelAll();
  if (failure) failure();
}

void VanyxMeshSecurityOTAService::stopOTA() {
  std::lock_guard lock(mutex_);
  number_ = 0;
  location_ = 0;
  otaData_.clear();
  dataOffset_ = 0;
  sending_ = false;
  ackTimer_.cancel();
}

}  // namespace vanyx
