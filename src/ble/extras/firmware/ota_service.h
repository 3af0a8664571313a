// VanyxBLEOTAService: the packets of the oldest firmware-update generation. The image is cut into 20-byte
// packets (index, 16 image bytes filled with FF, CRC-16 of those 16 bytes) and closed by a 16-byte end packet
// (AA 55 FF 00, packet count, image length, CRC-32 of the image, CRC-16). One process-wide instance; a start
// replaces the image and counters.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "foundation/bytes.h"

namespace vanyx {

inline constexpr size_t kVanyxBLEVersionOneChunk = 16;
inline constexpr size_t kVanyxBLEVersionOnePacket = 20;
inline constexpr size_t kVanyxBLEVersionOneEndPacket = 16;

class VanyxBLEOTAService {
 public:
  static VanyxBLEOTAService& sharedInstance();
  VanyxBLEOTAService() = default;

  // Keeps the image; answers its packet count (length / 16, rounded up).
  int32_t startOTA(const Bytes& otaData);
  // The next packet, none once all are taken.
  std::optional<Bytes> getSubPack();
  // The end packet of the kept image, counting the packets taken so far.
  Bytes getStopOTAData() const;
  void stopOTA();

  // A packet of `image` by index, and the end packet of `image` after `count` packets: what the instance
  // builds, for callers that hold their own image.
  static Bytes packetAt(const Bytes& image, int32_t index);
  static Bytes endPacket(const Bytes& image, int32_t count);

 private:
  mutable std::mutex mutex_;
  int32_t number_ = 0;
  int32_t location_ = 0;
  Bytes otaData_;
};

}  // namespace vanyx
