#include "testbed/ble/firmware_targets.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vanyx::testbed {

namespace {

uint32_t fwGet16(const Bytes& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
uint32_t fwGet32(const Bytes& b, size_t at) { return (fwGet16(b, at) << 16) | fwGet16(b, at + 2); }
void fwPut16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void fwPut32(Bytes& out, uint32_t v) {
  fwPut16(out, v >> 16);
  fwPut16(out, v & 0xFFFF);
}

constexpr uint16_t kFwRequest = 0x000C;
constexpr uint16_t kFwEnd = 0x0010;
constexpr uint16_t kFwChildRequest = 0x0080;
constexpr uint16_t kFwChildEnd = 0x0084;

}  // namespace

uint16_t firmwareCrc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

uint32_t firmwareCrc32(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

Bytes firmwareMd5(const Bytes& data) {
  Bytes digest(16);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

// ---- the security target ----

SecurityFirmwareTarget::SecurityFirmwareTarget(std::optional<Bytes> childNodeId) : childNodeId_(std::move(childNodeId)) {}

void SecurityFirmwareTarget::setSwitches(Switches switches) {
  std::lock_guard lock(mutex_);
  switches_ = std::move(switches);
}
void SecurityFirmwareTarget::setStoredPrefix(Bytes prefix) {
  std::lock_guard lock(mutex_);
  stored_ = std::move(prefix);
}
void SecurityFirmwareTarget::setDropLink(std::function<void()> dropLink) {
  std::lock_guard lock(mutex_);
  dropLink_ = std::move(dropLink);
}

Bytes SecurityFirmwareTarget::header() const {
  if (!childNodeId_) return {};
  Bytes h{0x00, static_cast<uint8_t>(childNodeId_->size())};
  h.insert(h.end(), childNodeId_->begin(), childNodeId_->end());
  return h;
}

void SecurityFirmwareTarget::fault(std::string text) { faults_.push_back(std::move(text)); }

std::optional<Bytes> SecurityFirmwareTarget::body(const Bytes& payload) {
  const Bytes h = header();
  if (payload.size() < h.size() || !std::equal(h.begin(), h.end(), payload.begin())) {
    fault("child header missing or wrong");
    return std::nullopt;
  }
  return Bytes(payload.begin() + static_cast<std::ptrdiff_t>(h.size()), payload.end());
}

std::optional<Bytes> SecurityFirmwareTarget::reply(Stage stage, Bytes answer) {
  if (switches_.silentAt.count(stage)) return std::nullopt;
  Bytes out = header();
  out.insert(out.end(), answer.begin(), answer.end());
  return out;
}

std::optional<std::optional<Bytes>> SecurityFirmwareTarget::answer(uint16_t type, const Bytes& payload) {
  const uint16_t first = isChild() ? kFwChildRequest : kFwRequest;
  const uint16_t last = isChild() ? kFwChildEnd : kFwEnd;
  if (type < first || type > last) return std::nullopt;
  const auto stage = static_cast<Stage>(type - first);
  std::function<void()> drop;
  std::optional<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    auto command = body(payload);
    if (!command) return std::optional<Bytes>();
    const Bytes& b = *command;
    switch (stage) {
      case Stage::request: {
        ++requests_;
        if (b.size() != 1) fault("request payload is not one OTA type byte");
        otaType_ = b.empty() ? 0 : b[0];
        Bytes proper{static_cast<uint8_t>(switches_.refuse ? 0x01 : 0x00), switches_.otaVersion,
                     static_cast<uint8_t>(switches_.wrongOtaType ? otaType_ ^ 0xFF : otaType_), 0, 0, 0, 0};
        fwPut16(proper, switches_.packetSize);
        out = reply(stage, proper);
        break;
      }
      case Stage::fileInfo: {
        if (b.size() < 29 || b.size() > 37) {
          fault("file information of a wrong length");
          out = reply(stage, {otaType_, 0x05});
          break;
        }
        if (b[0] != otaType_) fault("file information names another OTA type");
        const size_t pidLength = b.size() - 29;
        pid_.assign(b.begin() + 1, b.begin() + 1 + static_cast<std::ptrdiff_t>(pidLength));
        size_t at = 1 + pidLength;
        version_.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        md5_.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 20));
        length_ = fwGet32(b, at + 20);
        crc_ = fwGet32(b, at + 24);
        haveFileInfo_ = true;
        Bytes proper{otaType_, switches_.fileInfoState};
        const Bytes prefix = stored_.size() <= length_ ? stored_ : Bytes{};
        fwPut32(proper, static_cast<uint32_t>(prefix.size()));
        // The stored prefix's CRC-32 goes least significant byte first.
        const uint32_t crc = firmwareCrc32(prefix);
        for (int i = 0; i < 4; ++i) proper.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        const Bytes md5 = firmwareMd5(prefix);
        proper.insert(proper.end(), md5.begin(), md5.end());
        out = reply(stage, proper);
        break;
      }
      case Stage::offset: {
        if (b.size() != 5) fault("offset payload is not type and 4 bytes");
        if (!b.empty() && b[0] != otaType_) fault("offset names another OTA type");
        proposed_ = b.size() >= 5 ? fwGet32(b, 1) : 0;
        if (proposed_ > stored_.size()) {
          fault("proposed offset past the stored prefix");
          proposed_ = 0;
        }
        granted_ = switches_.offsetPastEnd ? length_ + 16 : proposed_;
        image_.assign(stored_.begin(), stored_.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(granted_, stored_.size())));
        nextIndex_ = 0;
        Bytes proper{static_cast<uint8_t>(switches_.offsetNotGranted ? otaType_ ^ 0xFF : otaType_)};
        fwPut32(proper, granted_);
        out = reply(stage, proper);
        break;
      }
      case Stage::data: {
        if (b.size() < 7) {
          fault("packet shorter than its header");
          out = reply(stage, {otaType_, 0x01});
          break;
        }
        const uint32_t index = fwGet16(b, 1);
        const uint32_t length = fwGet16(b, 3);
        const uint16_t crc = static_cast<uint16_t>(fwGet16(b, 5));
        indices_.push_back(index);
        if (b[0] != otaType_) fault("packet names another OTA type");
        if (index != nextIndex_) fault("packet index " + std::to_string(index) + " where " + std::to_string(nextIndex_) + " was due");
        if (length != b.size() - 7) fault("packet length field differs from its chunk");
        if (length > switches_.packetSize) fault("packet longer than the packet size");
        if (crc != firmwareCrc16(b.data() + 7, b.size() - 7)) fault("packet CRC-16 wrong");
        if (switches_.dropLinkAtPacket == index) {
          drop = dropLink_;
          break;
        }
        if (switches_.silentAtPacket == index) break;
        if (switches_.badAckAt == index) {
          out = reply(stage, {otaType_, 0x01});
          break;
        }
        image_.insert(image_.end(), b.begin() + 7, b.end());
        stored_ = image_;
        ++nextIndex_;
        out = reply(stage, {otaType_, 0x00});
        break;
      }
      case Stage::end: {
        ++ends_;
        if (b.size() != 1 || b[0] != otaType_) fault("end payload is not the OTA type byte");
        endConfirmed_ = haveFileInfo_ && image_.size() == length_ && firmwareCrc32(image_) == crc_ && firmwareMd5(image_) == md5_;
        if (!endConfirmed_) fault("image does not match the file information");
        Bytes proper = switches_.endAnswer ? *switches_.endAnswer : Bytes{otaType_, static_cast<uint8_t>(endConfirmed_ ? 0x00 : 0x01)};
        out = reply(stage, proper);
        break;
      }
    }
  }
  if (drop) drop();
  return out;
}

Bytes SecurityFirmwareTarget::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}
bool SecurityFirmwareTarget::endConfirmed() const {
  std::lock_guard lock(mutex_);
  return endConfirmed_;
}
std::vector<std::string> SecurityFirmwareTarget::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}
std::vector<uint32_t> SecurityFirmwareTarget::packetIndices() const {
  std::lock_guard lock(mutex_);
  return indices_;
}
size_t SecurityFirmwareTarget::packetCount() const {
  std::lock_guard lock(mutex_);
  return indices_.size();
}
uint32_t SecurityFirmwareTarget::grantedOffset() const {
  std::lock_guard lock(mutex_);
  return granted_;
}
uint32_t SecurityFirmwareTarget::proposedOffset() const {
  std::lock_guard lock(mutex_);
  return proposed_;
}
std::string SecurityFirmwareTarget::fileInfoPid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}
Bytes SecurityFirmwareTarget::fileInfoVersion() const {
  std::lock_guard lock(mutex_);
  return version_;
}
uint32_t SecurityFirmwareTarget::fileInfoLength() const {
  std::lock_guard lock(mutex_);
  return length_;
}
size_t SecurityFirmwareTarget::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
size_t SecurityFirmwareTarget::ends() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

// ---- the version-one target ----

void VersionOneFirmwareTarget::setSwitches(Switches switches) {
  std::lock_guard lock(mutex_);
  switches_ = switches;
}
void VersionOneFirmwareTarget::setEmit(std::function<void(const Bytes&)> emit) {
  std::lock_guard lock(mutex_);
  emit_ = std::move(emit);
}
void VersionOneFirmwareTarget::fault(std::string text) { faults_.push_back(std::move(text)); }

void VersionOneFirmwareTarget::takeWrite(const Bytes& value) {
  std::function<void(const Bytes&)> emit;
  Bytes answer;
  {
    std::lock_guard lock(mutex_);
    if (value.size() == 20) {
      const uint32_t index = fwGet16(value, 0);
      if (index != (nextIndex_ & 0xFFFF)) fault("packet index " + std::to_string(index) + " out of order");
      if (firmwareCrc16(value.data() + 2, 16) != fwGet16(value, 18)) fault("packet CRC-16 wrong");
      data_.insert(data_.end(), value.begin() + 2, value.begin() + 18);
      times_.push_back(Clock::monotonicNow());
      ++nextIndex_;
      return;
    }
    if (value.size() != 16 || value[0] != 0xAA || value[1] != 0x55 || value[2] != 0xFF || value[3] != 0x00) {
      fault("write of neither a packet nor the end packet");
      return;
    }
    const uint32_t count = fwGet16(value, 4);
    const uint32_t length = fwGet32(value, 6);
    const uint32_t crc = fwGet32(value, 10);
    bool ok = true;
    if (firmwareCrc16(value.data(), 14) != fwGet16(value, 14)) ok = false, fault("end packet CRC-16 wrong");
    if (count != (nextIndex_ & 0xFFFF)) ok = false, fault("end packet counts other packets than were sent");
    if (length > data_.size() || data_.size() - length >= 16) {
      ok = false;
      fault("end packet length does not fit the packets");
    } else {
      image_.assign(data_.begin(), data_.begin() + length);
      if (std::any_of(data_.begin() + length, data_.end(), [](uint8_t b) { return b != 0xFF; })) {
        ok = false;
        fault("last packet not filled with FF");
      }
      if (firmwareCrc32(image_) != crc) ok = false, fault("image CRC-32 differs from the end packet");
    }
    endConfirmed_ = ok;
    if (switches_.silentEnd) return;
    answer = Bytes{0xAA, 0x55, 0xFF, static_cast<uint8_t>(ok && !switches_.negativeEnd ? 0x01 : 0x00)};
    emit = emit_;
  }
  if (emit) emit(answer);
}

Bytes VersionOneFirmwareTarget::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}
bool VersionOneFirmwareTarget::endConfirmed() const {
  std::lock_guard lock(mutex_);
  return endConfirmed_;
}
std::vector<std::string> VersionOneFirmwareTarget::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}
std::vector<MonoTime> VersionOneFirmwareTarget::packetTimes() const {
  std::lock_guard lock(mutex_);
  return times_;
}
size_t VersionOneFirmwareTarget::packets() const {
  std::lock_guard lock(mutex_);
  return nextIndex_;
}

}  // namespace vanyx::testbed
