// The frame reader of a pairing TLS session: the device's 0x6699 LAN frames come as a byte stream whose
// chunks carry no boundaries (one frame over several reads, several frames in one read). Frames are cut
// by their length field, each is decoded and handed out exactly once, and reset() forgets any partial
// frame when the session ends.
#pragma once

#include <vector>

#include "foundation/bytes.h"
#include "lan/lan_frame_cutter.h"
#include "lan/socket_read_model.h"

namespace vanyx {

class VanyxPairingTLSFrameReader {
 public:
  // Appends one received chunk; answers the read models of every frame it completed, in order. Frames
  // that do not decode yield nothing.
  std::vector<VanyxSmartSocketReadModel> append(const Bytes& chunk);
  void reset() { cutter_.clear(); }
  size_t bufferedBytes() const { return cutter_.bufferedBytes(); }

 private:
  lan::LanFrameCutter cutter_{lan::LanFrameFamily::Gcm};
};

}  // namespace vanyx
