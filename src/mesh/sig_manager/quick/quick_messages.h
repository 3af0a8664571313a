// The vendor messages of quick (batch) provisioning, both ways: builders of the parameters the phone sends
// to a batch of factory-fresh devices, and checked readers of the devices' answers. Every quick message is
// an access message with a three-byte opcode of company 0x07D0 (the message byte, then D0 07).
//
// An incoming message reaches the readers as one byte string: the source address (2 bytes, big-endian as
// in the network PDU), the 3 opcode bytes, then the parameters. Each reader checks the length and the fixed
// bytes of its catalogue entry before it reads a field and answers nothing for a short or malformed message,
// so a caller drops it without changing a device's marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

// Opcodes (the access-layer number; the bytes on the air are the same digits).
inline constexpr uint32_t kQuickOpFetchLocalAddress = 0xC0D007;   // phone → all: who is there, at which address
inline constexpr uint32_t kQuickOpLocalAddress = 0xC1D007;        // device → phone: its current address and MAC
inline constexpr uint32_t kQuickOpDistributeAddress = 0xC2D007;   // phone → device: its new unicast address
inline constexpr uint32_t kQuickOpAddressAck = 0xC3D007;          // device → phone: address taken
inline constexpr uint32_t kQuickOpDistributeKeys = 0xC4D007;      // phone → all: the mesh's keys and IV index
inline constexpr uint32_t kQuickOpConfirmReceiveKey = 0xC5D007;   // phone → all / device: did the keys arrive
inline constexpr uint32_t kQuickOpConfirmStatus = 0xC6D007;       // device → phone: keys taken (+ recover result)
inline constexpr uint32_t kQuickOpDelayUpdateTime = 0xC7D007;     // phone → all: switch to the real keys after
inline constexpr uint32_t kQuickOpSetGroupAddress = 0xC9D007;     // phone → device: its group address
inline constexpr uint32_t kQuickOpGroupAddressStatus = 0xCDD007;  // device → phone: group address result
inline constexpr uint32_t kQuickOpRecover = 0xE0D007;             // phone → device: go back to a former address

inline constexpr std::string_view kQuickAllNodesAddress = "FFFF";

// Failures of one device of a batch, in kVanyxMeshNodeErrorDomain ("com.vanyx.meshnode").
enum VanyxQuickProvisionError : int64_t {
  VanyxQuickErrorAddressTimeout = 802,      // "retry time out and device no response"
  VanyxQuickErrorRecoverFailed = 803,       // "comfirm receive result: 2"
  VanyxQuickErrorConfirmKeyTimeout = 804,   // "comfirm receive key"
  VanyxQuickErrorLocalAddressEmpty = 805,   // a step-0 answer too short to name a device
  VanyxQuickErrorConnectTimeout = 807,      // no connection within 31 s (no message)
  VanyxQuickErrorDisconnect = 808,          // "device disconnect"
  VanyxQuickErrorGroupIdRequest = 809,      // "request group address fail"
  VanyxQuickErrorGroupAddress = 810,        // "add group address errorCode:xx" / "... device not response"
};

inline constexpr std::string_view kQuickErrorAddressTimeoutMessage = "retry time out and device no response";
inline constexpr std::string_view kQuickErrorConfirmKeyTimeoutMessage = "comfirm receive key";
inline constexpr std::string_view kQuickErrorLocalAddressEmptyMessage =
    "[QUICK ACTIVATOR]:local address recived data is nil";
inline constexpr std::string_view kQuickErrorDisconnectMessage = "device disconnect";
inline constexpr std::string_view kQuickErrorGroupIdRequestMessage = "request group address fail";
inline constexpr std::string_view kQuickErrorGroupNoResponseMessage = "add group address fail: device not response";
// "comfirm receive result: <r>" for a confirmation with recover result r.
std::string quickRecoverFailedMessage(int64_t result);
// "add group address errorCode:" and the device's result byte as 2 lowercase hex digits.
std::string quickGroupRefusedMessage(uint8_t result);

// Group addresses are the cloud's local group id offset into the group range.
inline constexpr uint32_t kQuickGroupAddressBase = 0x4000;
// The mesh category extension bits a device reports with its address acknowledgement.
inline constexpr uint16_t kQuickCategoryGroupBit = 0x0004;    // takes a group address in the group step
inline constexpr uint16_t kQuickCategoryRecoverBit = 0x0080;  // can be put back at a former address

// ---- Parameters the phone sends ----

// Fetch local address, to FFFF: FF FF 10 00 (fixed bytes whose meaning the devices know).
Bytes quickFetchLocalAddressParameters();
// Distribute address: the 6 MAC bytes, the new unicast address little-endian, 01. Nothing for a MAC that is
// not 12 hex digits.
std::optional<Bytes> quickDistributeAddressParameters(std::string_view macHex, uint16_t unicastAddress);
// Recover: 01, the NID, the former unicast address little-endian.
Bytes quickRecoverParameters(uint8_t nid, uint16_t formerAddress);
// Distribute keys, to FFFF (44 bytes): network key (16), key index (2, as the mesh state holds it), flags
// (1), IV index (4), FF FF, 00 00 00, application key (16). Nothing when a field has the wrong length.
std::optional<Bytes> quickDistributeKeysParameters(const Bytes& netKey, const Bytes& keyIndex, const Bytes& flags,
                                                   const Bytes& ivIndex, const Bytes& appKey);
// Set group address: 86 02 and the group address big-endian.
Bytes quickSetGroupAddressParameters(uint16_t groupAddress);
// Delay update time, to FFFF: 500 ms for a batch of one device, else 2000 ms, little-endian.
Bytes quickDelayUpdateTimeParameters(size_t batchSize);

// ---- Answers the devices send (the whole byte string: source, opcode, parameters) ----

// Step 0: 13 bytes or more; the opcode is not checked (devices answer the fetch from different firmware).
struct QuickLocalAddressAnswer {
  std::string localAddress;  // the source address, 4 lowercase hex digits
  std::string mac;           // parameter bytes 0-5, 12 lowercase hex digits
};
std::optional<QuickLocalAddressAnswer> parseQuickLocalAddressAnswer(const Bytes& message);

// Step 1: C3 D0 07, 18 bytes or more, method byte 0 or 1.
struct QuickAddressAck {
  std::string nodeId;                   // parameter bytes 0-1 read little-endian, 4 lowercase hex digits
  uint8_t method = 0;                   // 0 or 1 ("isFK")
  std::string productId;                // parameter bytes 3-10 as hex text (logged only)
  std::string versionHex;               // parameter bytes 11-12 as hex text ("3130")
  std::string firmwareVersion;          // the same two bytes as characters joined by "." ("1.0")
  std::optional<uint16_t> categoryExt;  // parameter bytes 13-14 big-endian, when present
  std::string categoryHex() const;      // "%04x" of categoryExt, "0000" when absent
};
std::optional<QuickAddressAck> parseQuickAddressAck(const Bytes& message);

// Step 3: C6 D0 07, 5 bytes or more.
struct QuickConfirmStatus {
  std::string nodeId;                   // the source address, 4 lowercase hex digits
  std::optional<uint8_t> recoverResult;  // parameter byte 1: 0 recovered, 2 failed, others no recovery
};
std::optional<QuickConfirmStatus> parseQuickConfirmStatus(const Bytes& message);

// Group step: CD D0 07, 8 bytes or more, parameter bytes 0-1 = 86 01.
struct QuickGroupAddressStatus {
  std::string nodeId;  // the source address, 4 lowercase hex digits
  uint8_t result = 0;  // 00 success, any other value the device's failure code
  bool success() const { return result == 0; }
};
std::optional<QuickGroupAddressStatus> parseQuickGroupAddressStatus(const Bytes& message);

// The opcode of an incoming message (bytes 2-4), when it has one.
std::optional<uint32_t> quickMessageOpcode(const Bytes& message);

// Version text of the acknowledgement's version hex: every two hex digits become the character they encode,
// joined with "." ("3130" gives "1.0"). Empty for text that is not whole hex bytes.
std::string quickVersionFromHex(std::string_view versionHex);

}  // namespace vanyx
