// VanyxBLEMeshCommand: one command into the vendor mesh, built into the plaintext command frame for the GATT
// channel (sequence bytes, a zero integrity code, destination, opcode, pcc, parameters) or into the raw hex
// form for the gateway path. The frame counters are process-wide and guarded by one lock, so frames built on
// any thread never share a cmdIndex. Also here: the command table and the nonces of both frame directions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx {

enum VanyxBLEMeshCommandType : uint64_t {
  VanyxBLEMeshCommandTypeSetAddress = 170,
  VanyxBLEMeshCommandTypeEditGroup = 171,
  VanyxBLEMeshCommandTypeGetGroups = 172,
  VanyxBLEMeshCommandTypeKickOut = 173,
  VanyxBLEMeshCommandTypeGetGroupMembers = 174,
  VanyxBLEMeshCommandTypeGetAuthKey = 175,
  VanyxBLEMeshCommandTypeOnOff = 176,
  VanyxBLEMeshCommandTypeGetStatusAll = 177,
  VanyxBLEMeshCommandTypeLightColor = 179,
  VanyxBLEMeshCommandTypeLightMode = 180,
  VanyxBLEMeshCommandTypeSwitchState = 181,
  VanyxBLEMeshCommandTypeSetCountdown = 182,
  VanyxBLEMeshCommandTypeGetCountdown = 183,
  VanyxBLEMeshCommandTypeSetAlarm = 185,
  VanyxBLEMeshCommandTypeGetSensorState = 186,
  VanyxBLEMeshCommandTypeSetLightScene = 187,
  VanyxBLEMeshCommandTypeGetLightScene = 188,
  VanyxBLEMeshCommandTypeTimeSync = 189,
  VanyxBLEMeshCommandTypeSetTimer = 190,
  VanyxBLEMeshCommandTypeGetTimer = 191,
};

// Notification opcodes read by the pairing parser and the manager.
inline constexpr uint8_t kVanyxBLEMeshOpcodeAuthKeyChunk = 0xDF;
inline constexpr uint8_t kVanyxBLEMeshOpcodeAddressReply = 0xE1;

// A frame on the air holds 20 bytes; parameters beyond the tenth entry are refused.
inline constexpr size_t kVanyxBLEMeshFrameSize = 20;
inline constexpr size_t kVanyxBLEMeshMaxParams = 10;

class VanyxBLEMeshCommand {
 public:
  uint64_t commandType = 0;
  std::string pcc;  // four hex digits, a space between the two bytes allowed
  uint32_t address = 0;  // only the low 16 bits are sent
  bool isGroup = false;
  std::vector<std::string> dataParams;  // hex texts, one or more bytes each
  std::string logDescription;

  // The plaintext frame (10 bytes plus the parameter bytes), advancing the process-wide counters; none, with
  // the counters untouched, when dataParams holds more than 10 entries.
  std::optional<Bytes> command() const;
  // The raw form: destination, opcode and pcc texts, then each parameter, separated by single spaces. Never
  // encrypted; the counters stay as they are. Empty when dataParams holds more than 10 entries.
  std::string raw() const;
  // The opcode of commandType as two lower-case hex digits.
  std::string commandString() const { return opcodeString(commandType); }

  static std::string opcodeString(uint64_t commandType);
  // The destination text "%02x %02x": a group low byte first, a node high byte first.
  static std::string destinationString(uint32_t address, bool isGroup);

  // The counters as they stand (cmdIndex, sn1, sn2), for tests; 0xFFFFFFFF each before the first frame.
  static std::array<uint32_t, 3> countersForTesting();
  // Back to the state before the first frame of the process.
  static void resetCountersForTesting();
  // Sets the counters as if frames had been built (test only: to reach the wrap of cmdIndex).
  static void setCountersForTesting(uint32_t cmdIndex, uint32_t sn1, uint32_t sn2);
};

// A node type as the pcc text of a pairing command: bits 8-15, then bits 0-7, as four lower-case hex digits.
std::string vanyxsdk_vendorMeshPccText(uint32_t type);

// The 8-byte nonce of a command frame: mac bits 24-31, 16-23, 8-15, 0-7, then 01, then frame bytes 0-2.
std::array<uint8_t, 8> vanyxsdk_vendorMeshCommandNonce(uint32_t mac, const uint8_t* frame);
// The 8-byte nonce of a notification: mac bits 24-31, 16-23, 8-15, then frame bytes 0-4.
std::array<uint8_t, 8> vanyxsdk_vendorMeshNotificationNonce(uint32_t mac, const uint8_t* frame);

}  // namespace vanyx
