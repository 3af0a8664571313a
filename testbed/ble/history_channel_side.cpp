#include "testbed/ble/history_channel_side.h"

#include <zlib.h>

#include <array>

#include "testbed/ble/security_ble_device.h"

namespace vanyx::testbed {

namespace {

const Bytes kHistoryMarker{0x5A, 0x56};

void historyPut32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t historyCrc(const Bytes& data) {
  return static_cast<uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

Bytes historyFrame(uint8_t code, const Bytes& data) {
  Bytes frame{code};
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

}  // namespace

std::shared_ptr<HistoryChannelSide> HistoryChannelSide::attach(SecurityBleDevice& device, Layout layout) {
  std::shared_ptr<HistoryChannelSide> side(new HistoryChannelSide(device, layout));
  device.addService(serviceUuid())
      .addCharacteristic(serviceUuid(), side->writeUuid(), kBlePropertyWrite | kBlePropertyWriteWithoutResponse)
      .addCharacteristic(serviceUuid(), side->notifyUuid(), kBlePropertyNotify);
  device.publish();
  std::weak_ptr<HistoryChannelSide> weak = side;
  device.setExtraWriteHandler([weak, uuid = side->writeUuid()](const BleUuid& characteristic, const Bytes& value) {
    if (characteristic != uuid) return;
    if (auto self = weak.lock()) self->onPhoneWrite(value);
  });
  return side;
}

BleUuid HistoryChannelSide::writeUuid() const {
  return BleUuid::from16(layout_ == Layout::session ? 0x2B23 : 0x2B11);
}

BleUuid HistoryChannelSide::notifyUuid() const {
  return BleUuid::from16(layout_ == Layout::session ? 0x2B24 : 0x2B10);
}

Bytes HistoryChannelSide::header(const std::vector<std::pair<uint8_t, Bytes>>& entries) {
  Bytes body;
  for (const auto& [type, value] : entries) {
    body.push_back(type);
    body.push_back(static_cast<uint8_t>(value.size()));
    body.insert(body.end(), value.begin(), value.end());
  }
  Bytes packet{0xAA, 0xBB, 0xCC, 0xDD};
  const uint32_t n = static_cast<uint32_t>(body.size());
  for (int shift = 0; shift < 32; shift += 8) packet.push_back(static_cast<uint8_t>(n >> shift));
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

std::pair<uint8_t, Bytes> HistoryChannelSide::descriptors(const std::vector<std::array<uint8_t, 3>>& list) {
  Bytes value;
  for (const auto& d : list) value.insert(value.end(), d.begin(), d.end());
  return {0x01, value};
}

void HistoryChannelSide::setTransferPV0(Bytes headerPacket, Bytes data, size_t packetSize) {
  std::lock_guard lock(mutex_);
  version_ = 0;
  packets_ = {std::move(headerPacket)};
  for (size_t at = 0; at < data.size(); at += packetSize) {
    packets_.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + packetSize));
  }
}

void HistoryChannelSide::setTransferPV1(Bytes headerPacket, std::vector<Bytes> packets) {
  std::lock_guard lock(mutex_);
  version_ = 1;
  packets_ = {std::move(headerPacket)};
  for (auto& p : packets) packets_.push_back(std::move(p));
}

void HistoryChannelSide::setMode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

void HistoryChannelSide::setFault(Fault fault, size_t packet) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  faultPacket_ = packet;
}

void HistoryChannelSide::setChunkSize(size_t size) {
  std::lock_guard lock(mutex_);
  chunkSize_ = size;
}

std::vector<Bytes> HistoryChannelSide::phoneFrames() const {
  std::lock_guard lock(mutex_);
  return phoneFrames_;
}

size_t HistoryChannelSide::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

bool HistoryChannelSide::subscribed() const { return device_.isSubscribed(notifyUuid()); }

void HistoryChannelSide::send(const Bytes& frame) { device_.notify(serviceUuid(), notifyUuid(), frame); }

void HistoryChannelSide::onPhoneWrite(const Bytes& value) {
  if (value.empty()) return;
  Mode mode;
  {
    std::lock_guard lock(mutex_);
    phoneFrames_.push_back(value);
    mode = mode_;
  }
  const uint8_t code = value[0];
  if (code == 0x00) {
    {
      std::lock_guard lock(mutex_);
      ++launches_;
      if (mode == Mode::busyOnce) mode_ = Mode::transfer;
    }
    Bytes start{0x00, 0x00, 0x02, 0x00};  // buffer of 512 bytes
    switch (mode) {
      case Mode::silent:
        return;
      case Mode::noData:
        start[1] = 0x01;
        send(historyFrame(0x01, start));
        return;
      case Mode::busyOnce:
        start[1] = 0x02;
        send(historyFrame(0x01, start));
        return;
      case Mode::transfer:
        break;
    }
    bool chunkFirst = false;
    {
      std::lock_guard lock(mutex_);
      start[0] = version_;
      running_ = true;
      next_ = 0;
      chunkFirst = fault_ == Fault::chunkBeforeHead;
    }
    send(historyFrame(0x01, start));
    if (chunkFirst) send(historyFrame(0x04, Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    sendPacket(0);
    return;
  }
  if (code == 0x06) {
    size_t next = 0;
    bool end = false;
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      next = ++next_;
      // A skipped packet is left out of the numbering's run, not of the transfer's end.
      if (fault_ == Fault::skipPacket && next == faultPacket_ && next + 1 < packets_.size()) next = ++next_;
      end = next >= packets_.size();
    }
    if (end) {
      sendEnd();
    } else {
      sendPacket(next);
    }
    return;
  }
  if (code == 0x08) {
    Fault fault;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      fault = fault_;
    }
    send(historyFrame(0x0A, fault == Fault::fStopFailure ? Bytes{0x5A, 0x57} : kHistoryMarker));
  }
}

void HistoryChannelSide::sendPacket(size_t index) {
  Bytes packet;
  Fault fault;
  size_t chunk;
  {
    std::lock_guard lock(mutex_);
    packet = packets_[index];
    fault = index == faultPacket_ ? fault_ : Fault::none;
    chunk = chunkSize_;
  }
  const uint16_t number = static_cast<uint16_t>(index);
  send(historyFrame(0x04, Bytes{0x55, 0xAA, 0x5A, 0xA5, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)}));
  if (fault != Fault::packetWithoutData) {
    for (size_t at = 0; at < packet.size(); at += chunk) {
      send(historyFrame(0x04, Bytes(packet.begin() + at, packet.begin() + std::min(packet.size(), at + chunk))));
    }
  }
  const uint16_t named = fault == Fault::wrongPacketNumber ? 0x7777 : number;
  uint16_t length = static_cast<uint16_t>(packet.size());
  if (fault == Fault::wrongLength) ++length;
  uint32_t crc = historyCrc(packet);
  if (fault == Fault::wrongCrc) crc ^= 0x1;
  Bytes validation{static_cast<uint8_t>(named >> 8), static_cast<uint8_t>(named), static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length)};
  historyPut32(validation, crc);
  send(historyFrame(0x05, validation));
}

void HistoryChannelSide::sendEnd() {
  Bytes all;
  Fault fault;
  {
    std::lock_guard lock(mutex_);
    fault = fault_;
    for (size_t i = 0; i < packets_.size(); ++i) {
      if (fault_ == Fault::skipPacket && i == faultPacket_) continue;
      if (fault_ == Fault::packetWithoutData && i == faultPacket_) continue;
      all.insert(all.end(), packets_[i].begin(), packets_[i].end());
    }
  }
  uint32_t total = static_cast<uint32_t>(all.size());
  if (fault == Fault::wrongTotalLength) total += 3;
  uint32_t crc = historyCrc(all);
  if (fault == Fault::wrongTotalCrc) crc ^= 0x80;
  Bytes end;
  historyPut32(end, total);
  historyPut32(end, crc);
  send(historyFrame(0x07, end));
}

}  // namespace vanyx::testbed
