#include "ble/extras/firmware/ota_service.h"

#include <algorithm>
#include <cstring>

#include "ble/frame/ble_checksum.h"
#include "ble/frame/ble_utils.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

void otaOnePut16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void otaOnePut32(Bytes& out, uint32_t v) {
  otaOnePut16(out, v >> 16);
  otaOnePut16(out, v & 0xFFFF);
}

}  // namespace

VanyxBLEOTAService& VanyxBLEOTAService::sharedInstance() {
  static NeverDestroyed<VanyxBLEOTAService> instance;
  return instance.get();
}

int32_t VanyxBLEOTAService::startOTA(const Bytes& otaData) {
  std::lock_guard lock(mutex_);
  otaData_ = otaData;
  const auto length = static_cast<int64_t>(static_cast<int32_t>(otaData.size()));
  number_ = static_cast<int32_t>((std::max<int64_t>(length, 0) + 15) / 16);
  location_ = 0;
  return number_;
}

Bytes VanyxBLEOTAService::packetAt(const Bytes& image, int32_t index) {
  Bytes packet(kVanyxBLEVersionOnePacket, 0xFF);
  packet[0] = static_cast<uint8_t>(index >> 8);
  packet[1] = static_cast<uint8_t>(index);
  const size_t from = static_cast<size_t>(index) * kVanyxBLEVersionOneChunk;
  if (from < image.size()) {
    const size_t n = std::min(kVanyxBLEVersionOneChunk, image.size() - from);
    std::memcpy(packet.data() + 2, image.data() + from, n);
  }
  const uint16_t crc = OTACalcCRC(packet.data() + 2, static_cast<int32_t>(kVanyxBLEVersionOneChunk));
  packet[18] = static_cast<uint8_t>(crc >> 8);
  packet[19] = static_cast<uint8_t>(crc);
  return packet;
}

Bytes VanyxBLEOTAService::endPacket(const Bytes& image, int32_t count) {
  Bytes end{0xAA, 0x55, 0xFF, 0x00};
  otaOnePut16(end, static_cast<uint32_t>(count));
  otaOnePut32(end, static_cast<uint32_t>(image.size()));
  otaOnePut32(end, VanyxBLEUtils::crc32(image));
  otaOnePut16(end, OTACalcCRC(end.data(), static_cast<int32_t>(end.size())));
  return end;
}

std::optional<Bytes> VanyxBLEOTAService::getSubPack() {
  std::lock_guard lock(mutex_);
  if (location_ >= number_) return std::nullopt;
  return packetAt(otaData_, location_++);
}

Bytes VanyxBLEOTAService::getStopOTAData() const {
  std::lock_guard lock(mutex_);
  return endPacket(otaData_, location_);
}

void VanyxBLEOTAService::stopOTA() {
  std::lock_guard lock(mutex_);
  number_ = 0;
  location_ = 0;
  otaData_.clear();
}

}  // namespace vanyx
