// The secure mesh firmware update's frames, below its protocol: the frame body (sn, ack, command, length,
// data, CRC-16), its AES-128-CBC encryption under a key chosen by the secret type, the code-to-type table
// of the node's answers, and the mesh entry points of the sized sub-packet transmitter, which keep a
// frame sequence counter of their own. Pure functions of bytes, but the counter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ble/frame/transmitter.h"
#include "foundation/bytes.h"

namespace vanyx {

inline constexpr std::string_view kVanyxMeshSecureOTAService = "FD50";
inline constexpr std::string_view kVanyxMeshSecureOTAWriteCharacteristic = "00000001-0000-1001-8001-00805F9B07D0";
inline constexpr std::string_view kVanyxMeshSecureOTANotifyCharacteristic = "00000002-0000-1001-8001-00805F9B07D0";

// Security flags (the first frame byte): plain, or encrypted under the device key (4) or the device key
// and the node's `srand` (5).
inline constexpr uint8_t kVanyxMeshSecretPlain = 0x00;
inline constexpr uint8_t kVanyxMeshSecretDeviceKey = 0x04;
inline constexpr uint8_t kVanyxMeshSecretDeviceKeyAndSrand = 0x05;
// The version nibble the update puts in every first sub-packet.
inline constexpr uint8_t kVanyxMeshSecureProtocolVersion = 2;
// The longest frame the node's notifications are put together into.
inline constexpr uint32_t kVanyxMeshSecureMaxFrameLength = 1 << 20;

// ---- the mesh transmitter: the sized family's encoder and decoder with a sequence counter of its own ----
using SecTrsmitrProc = VanyxSecTrsmitrContext;
std::unique_ptr<SecTrsmitrProc> sec_create_trsmitr_init_mesh();
void sec_trsmitr_init_mesh(SecTrsmitrProc* state);
void sec_delete_trsmitr_mesh(std::unique_ptr<SecTrsmitrProc>& state);
uint32_t sec_get_trsmitr_frame_total_len_mesh(const SecTrsmitrProc& state);
uint8_t sec_get_trsmitr_frame_version_mesh(const SecTrsmitrProc& state);
uint8_t sec_get_trsmitr_frame_seq_mesh(const SecTrsmitrProc& state);
const uint8_t* sec_get_trsmitr_subpkg_mesh(const SecTrsmitrProc& state);
uint32_t sec_get_trsmitr_subpkg_meshlen_mesh(const SecTrsmitrProc& state);
// Builds the next sub-packet of `frame` of at most `maxLength` bytes (20 when 0). Results: 0 the frame is
// out, 3 more to come, 1 a missing state or a length the sub-packets cannot be cut to, 2 a frame or
// sub-packet number above 0x0FFFFFFF.
uint32_t sec_trsmitr_send_pkg_encode_mesh(SecTrsmitrProc* state, uint8_t version, std::span<const uint8_t> frame,
                                          uint32_t maxLength);
// Takes one sub-packet of at most `maxLength` bytes: 0 the frame is complete, 3 more to come (a repeat adds
// nothing), 1 a missing state or a sub-packet too long or too short, 2 a frame too long, 4 out of order.
uint32_t sec_trsmitr_recv_pkg_decode_mesh(SecTrsmitrProc* state, std::span<const uint8_t> subpackage,
                                          uint32_t maxLength);
// The process-wide counter: frames 1 to 16 carry 0 to 15, every later frame 0 (it stops, it does not wrap).
uint8_t sec_take_frame_seq_mesh();
// Back to the launch state (module reset, tests).
void sec_reset_frame_seq_mesh();

// ---- frames ----
// The 16-byte key of a secret type: the MD5 digest of the device key (4) or of the device key followed by
// `srand` (5); none for another type.
std::optional<Bytes> vanyxsdk_meshSecureFrameKey(uint8_t secretType, const Bytes& deviceKey, const Bytes& srand);
// The plain frame body: sn, ack, code, data length (big-endian), data and the CRC-16 of all before it.
Bytes vanyxsdk_meshSecureFrameBody(uint32_t sn, uint32_t ack, uint16_t code, const Bytes& data);
// The frame the phone sends: the secret type, the 16-byte IV and the AES-128-CBC cipher text of the body
// padded with zero bytes to a whole number of blocks and then by one more block of zeros. None for a key
// or IV that is not 16 bytes.
std::optional<Bytes> vanyxsdk_meshSecureFrameSeal(uint8_t secretType, const Bytes& key, const Bytes& iv,
                                                  const Bytes& body);

// The node's answer codes mapped to the type numbers the protocol dispatches by (0 for a code not listed).
uint32_t vanyxsdk_meshSecureCodeToType(uint16_t code);

struct VanyxMeshSecureFrame {
  uint32_t sn = 0;
  uint32_t ack = 0;
  uint16_t code = 0;
  uint32_t type = 0;
  Bytes data;
};
// Why a received frame was dropped.
enum class VanyxMeshSecureDrop { none, empty, unknownFlag, noKey, badCipherLength, shortBody, truncatedBody, badCrc };
// Opens a frame the node sent: the flag picks the key (`key4` for 4, `key5` for 5; a plain frame needs
// none), the IV is read from the frame. None, with the reason in `why`, for a frame that does not open, is
// shorter than its length field says (14 + n bytes) or fails its CRC.
std::optional<VanyxMeshSecureFrame> vanyxsdk_meshSecureFrameOpen(const Bytes& frame, const Bytes& key4,
                                                                 const Bytes& key5,
                                                                 VanyxMeshSecureDrop* why = nullptr);

}  // namespace vanyx
