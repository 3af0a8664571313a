/*
 * Builds each command as hex text and turns it into bytes as the last step. command() takes its
 * leading bytes from one process-wide counter record under a lock, adds destination, opcode, pcc
 * and parameters, and passes the text to vmeshTextToBytes. raw() joins the same tail without
 * touching the counters and returns it as text. The nonce functions read the first bytes of a
 * frame, so the frame has to exist before its nonce.
 */
#include "mesh/vendor/command/ble_mesh_command.h"

#include <fmt/format.h>

#include <cctype>
#include <mutex>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/random.h"

namespace vanyx {

namespace {

// Drawn counters start between 1 and 254, so this value cannot be mistaken for a drawn one.
constexpr uint32_t kVmeshUnset = 0xFFFFFFFF;

struct VmeshFrameCounters {
  std::mutex mutex;
  uint32_t cmdIndex = kVmeshUnset;
  uint32_t sn1 = kVmeshUnset;
  uint32_t sn2 = kVmeshUnset;
};

// The static is initialised once even when two threads make the first call together, and it is not
// destroyed at exit, so a late caller still finds a live mutex.
VmeshFrameCounters& vmeshCounters() {
  static VmeshFrameCounters* counters = new VmeshFrameCounters();  // lives for the process
  return *counters;
}

// The Part's step 7: lower-case, skip everything that is not a hex digit, one byte per remaining pair.
Bytes vmeshTextToBytes(const std::string& text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    // std::tolower is undefined for negative values, which a plain char may hold, hence the cast
    // to unsigned char first.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f')) digits.push_back(lower);
  }
  return vanyxsdk_dataFromHexString(digits);
}

}  // namespace

// Several types share an opcode, so the type cannot be recovered from it. A type without a case,
// 170 among them, gets "e0".
std::string VanyxBLEMeshCommand::opcodeString(uint64_t commandType) {
  switch (commandType) {
    case 171: return "d7";
    case 172: return "dd";
    case 173: return "e3";
    case 174: return "e0";
    case 175: return "cf";
    case 176: return "d0";
    case 177: return "da";
    case 178: return "d2";
    case 179:
    case 180:
    case 181: return "e2";
    case 182: return "d2";
    case 183:
    case 184: return "ea";
    case 185: return "d2";
    case 186: return "ea";
    case 187: return "f2";
    case 188: return "ea";
    case 189: return "f4";
    case 190: return "e2";
    case 191: return "ea";
    default: return "e0";
  }
}

std::string VanyxBLEMeshCommand::destinationString(uint32_t address, bool isGroup) {
  const unsigned low = address & 0xFF, high = (address >> 8) & 0xFF;
  // Group 0x8001 becomes "01 80", node 0x0005 becomes "00 05".
  return isGroup ? fmt::format("{:02x} {:02x}", low, high) : fmt::format("{:02x} {:02x}", high, low);
}

std::optional<Bytes> VanyxBLEMeshCommand::command() const {
  // The check comes before the counters, so a refused command uses up no index. It counts entries:
  // ten one-byte entries give 10 + 10 = 20 bytes.
  if (dataParams.size() > kVanyxBLEMeshMaxParams) {
    VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "mesh command {} refused: {} parameters", logDescription,
               dataParams.size());
    return std::nullopt;
  }
  std::string text;
  {
    auto& counters = vmeshCounters();
    std::lock_guard lock(counters.mutex);
    // cmdIndex alone tells whether all three counters have been drawn; afterwards only cmdIndex
    // moves.
    if (counters.cmdIndex == kVmeshUnset) {
      counters.cmdIndex = vanyxsdk_randomUInt32() % 253 + 1;
      counters.sn1 = vanyxsdk_randomUInt32() % 254 + 1;
      counters.sn2 = vanyxsdk_randomUInt32() % 254 + 1;
    }
    // The wrap happens before use: after 253 (fd) the stored 254 becomes 1, so 254 itself is not
    // sent.
    if (counters.cmdIndex == 254) counters.cmdIndex = 1;
    // Reading the counters here and advancing them below must stay under one lock, or two threads
    // could send the same cmdIndex. The "00 00" holds bytes 3-4 open for the integrity code.
    text = fmt::format("{:02x} {:02x} {:02x} 00 00 {} {} {}", counters.sn1 & 0xFF, counters.sn2 & 0xFF,
                       counters.cmdIndex & 0xFF, destinationString(address, isGroup), commandString(), pcc);
    ++counters.cmdIndex;
  }
  for (const auto& param : dataParams) text += " " + param;
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "mesh command {} : {}", text, logDescription);
  return vmeshTextToBytes(text);
}

std::string VanyxBLEMeshCommand::raw() const {
  if (dataParams.size() > kVanyxBLEMeshMaxParams) return {};
  std::string text = fmt::format("{} {} {}", destinationString(address, isGroup), commandString(), pcc);
  for (const auto& param : dataParams) text += " " + param;
  return text;
}

std::array<uint32_t, 3> VanyxBLEMeshCommand::countersForTesting() {
  auto& counters = vmeshCounters();
  std::lock_guard lock(counters.mutex);
  return {counters.cmdIndex, counters.sn1, counters.sn2};
}

void VanyxBLEMeshCommand::resetCountersForTesting() { setCountersForTesting(kVmeshUnset, kVmeshUnset, kVmeshUnset); }

void VanyxBLEMeshCommand::setCountersForTesting(uint32_t cmdIndex, uint32_t sn1, uint32_t sn2) {
  auto& counters = vmeshCounters();
  std::lock_guard lock(counters.mutex);
  counters.cmdIndex = cmdIndex;
  counters.sn1 = sn1;
  counters.sn2 = sn2;
}

std::string vanyxsdk_vendorMeshPccText(uint32_t type) {
  return fmt::format("{:02x}{:02x}", (type >> 8) & 0xFF, type & 0xFF);
}

// Reads three frame bytes. With mac 0x11223344 and a frame starting aa bb cc the nonce is 11 22 33
// 44 01 aa bb cc.
std::array<uint8_t, 8> vanyxsdk_vendorMeshCommandNonce(uint32_t mac, const uint8_t* frame) {
  return {static_cast<uint8_t>(mac >> 24), static_cast<uint8_t>(mac >> 16), static_cast<uint8_t>(mac >> 8),
          static_cast<uint8_t>(mac), 0x01, frame[0], frame[1], frame[2]};
}

// Reads five frame bytes and leaves out the lowest mac byte, which makes room for them in the
// eight.
std::array<uint8_t, 8> vanyxsdk_vendorMeshNotificationNonce(uint32_t mac, const uint8_t* frame) {
  return {static_cast<uint8_t>(mac >> 24), static_cast<uint8_t>(mac >> 16), static_cast<uint8_t>(mac >> 8),
          frame[0], frame[1], frame[2], frame[3], frame[4]};
}

}  // namespace vanyx
