// The history-data side of a simulated Security device: its GATT service 0x1920, in the layout the device's
// session finds (2B23 write, 2B24 notify) or the one the phone finds on its own (2B11 write, 2B10 notify).
// Asked to start, it sends a transfer built from a header and records, packet by packet (head, data chunks,
// validation), waiting for the phone's answer to each, then the transport end and, once answered, the
// F-Stop. Written from the protocol description: its own framing and zlib's CRC-32. Switches make it have
// no data, be busy, stay silent, or spoil one packet or the transfer's totals.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_gatt.h"

namespace vanyx::testbed {

class SecurityBleDevice;

class HistoryChannelSide : public std::enable_shared_from_this<HistoryChannelSide> {
 public:
  enum class Layout { session, ownDiscovery };
  enum class Mode { transfer, noData, busyOnce, silent };
  // What goes wrong with one packet or with the totals.
  enum class Fault {
    none,
    packetWithoutData,   // the packet's head and validation, no data
    wrongPacketNumber,   // its validation names a packet never sent
    wrongLength,
    wrongCrc,
    wrongTotalLength,
    wrongTotalCrc,
    chunkBeforeHead,     // a data chunk before the transfer's first head
    fStopFailure,
    skipPacket,          // the packet is not sent at all (its number is missing)
  };

  // Adds the service to `device` and takes the phone's writes to its write characteristic.
  static std::shared_ptr<HistoryChannelSide> attach(SecurityBleDevice& device, Layout layout);

  // A header packet: "AABBCCDD", the body length (4 bytes, little-endian), the entries (type, length, value).
  static Bytes header(const std::vector<std::pair<uint8_t, Bytes>>& entries);
  // A header entry of DP descriptors (id, type, length each).
  static std::pair<uint8_t, Bytes> descriptors(const std::vector<std::array<uint8_t, 3>>& list);

  // The next transfer: version 0 (the header, then `data` cut into packets of `packetSize` bytes) or
  // version 1 (the header, then one packet per entry of `packets`).
  void setTransferPV0(Bytes headerPacket, Bytes data, size_t packetSize);
  void setTransferPV1(Bytes headerPacket, std::vector<Bytes> packets);
  void setMode(Mode mode);
  // The fault, on the packet of that number (1-based among the data packets; ignored by the totals faults).
  void setFault(Fault fault, size_t packet = 1);
  // The chunk size of the packets' data (default 16).
  void setChunkSize(size_t size);

  // The phone's frames, oldest first (launch 00, packet results 06, transfer result 08, mandatory 09).
  std::vector<Bytes> phoneFrames() const;
  size_t launches() const;
  bool subscribed() const;

  BleUuid writeUuid() const;
  BleUuid notifyUuid() const;
  static BleUuid serviceUuid() { return BleUuid::from16(0x1920); }

  // The phone's write (called by the device).
  void onPhoneWrite(const Bytes& value);

 private:
  HistoryChannelSide(SecurityBleDevice& device, Layout layout) : device_(device), layout_(layout) {}
  void send(const Bytes& frame);
  void sendPacket(size_t index);
  void sendEnd();

  SecurityBleDevice& device_;
  const Layout layout_;
  mutable std::mutex mutex_;
  Mode mode_ = Mode::transfer;
  Fault fault_ = Fault::none;
  size_t faultPacket_ = 1;
  size_t chunkSize_ = 16;
  uint8_t version_ = 0;
  std::vector<Bytes> packets_;  // packet 0 is the header
  size_t next_ = 0;             // the packet whose answer is awaited
  bool running_ = false;
  std::vector<Bytes> phoneFrames_;
  size_t launches_ = 0;
};

}  // namespace vanyx::testbed
