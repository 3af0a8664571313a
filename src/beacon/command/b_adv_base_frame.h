// The header byte every quick-beacon frame begins with (set-network flag, header command, ttl), and the
// header-command constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace vanyx {

// Header commands, as the four base-2 digits of header bits 6-3.
inline constexpr std::string_view VanyxQuickBeaconCmdByAddress = "0001";   // one device
inline constexpr std::string_view VanyxQuickBeaconCmdByGroup = "0010";     // a group address
inline constexpr std::string_view VanyxQuickBeaconCmdActivatePub = "0010";  // with the set-network flag: pairing
inline constexpr std::string_view VanyxQuickBeaconCmdIdentifyPub = "0100";  // declared; no operation sends it

class VanyxBAdvBaseFrame {
 public:
  VanyxBAdvBaseFrame() = default;
  explicit VanyxBAdvBaseFrame(uint8_t header)
      : head(header), bSetNetwork(static_cast<uint8_t>(header >> 7)), command(static_cast<uint8_t>((header >> 3) & 0x0F)) {}
  // Reads the first byte of a frame given as hex text; an empty text gives all fields 0.
  static VanyxBAdvBaseFrame initWithServices(std::string_view hex);

  uint8_t head = 0;
  uint8_t bSetNetwork = 0;  // bit 7
  uint8_t command = 0;      // bits 6-3
};

}  // namespace vanyx
