// VanyxBLEDualModeBTModel: what a dual-mode device says of its classic Bluetooth side, read from its answer
// to the dual-mode information command.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

// The command that asks a dual-mode device for its classic Bluetooth side.
inline constexpr uint64_t kVanyxBLEDualModeBTInfoCommand = 0x60;

struct VanyxBLEDualModeBTModel {
  std::string deviceName;        // classic name, UTF-8
  std::string deviceMacAddress;  // 12 upper-case hex digits, most significant byte first
  int64_t state = 0;             // 0 to 2
  bool supportCTKD = false;
  bool bond = false;

  // Reads the reply: byte 0 unread, the address (6 bytes, least significant first), the CTKD and bond bits,
  // the state (values above 2 read as 0), a name length and the name. A field past the end of the data is
  // left empty; a name whose length runs past the end gives no name.
  static VanyxBLEDualModeBTModel initWithData(const Bytes& data);
};

}  // namespace vanyx
