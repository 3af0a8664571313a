// The sub-packet transmitters: a frame for one BLE device is cut into GATT-sized sub-packets on the way out
// and put together again on the way in. Two families: the plain one (20-byte sub-packets, a frame type in
// the first) for the Classic and Plus generations, and the sized one (the caller's packet size, up to 1024,
// a protocol version in the first) for the Security generation and the transfer services.
//
// First sub-packet: varint 0, varint frame length, type byte (high nibble type or version, low nibble the
// frame sequence number), payload. Later sub-packet n: varint n, payload. Results are VanyxFrameResult codes.
// Contexts are owned by the caller, carry one frame in one direction and are not guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ble/frame/frame_result.h"

namespace vanyx {

// Largest value a transmitter varint carries (4 bytes of 7 bits).
inline constexpr uint32_t kVanyxTrsmitrMaxVarint = 0x0FFFFFFF;
// Sub-packet size of the plain family.
inline constexpr uint32_t kVanyxTrsmitrPlainPacketSize = 20;
// Buffer size of the sized family, which bounds its packet size.
inline constexpr uint32_t kVanyxTrsmitrSizedBufferSize = 1024;
// The longest first-sub-packet header (1 + 4 + 1 bytes): a sized packet must be longer.
inline constexpr uint32_t kVanyxTrsmitrLongestFirstHeader = 6;

// Transmitter state values.
enum VanyxTrsmitrState : uint8_t {
  VanyxTrsmitrStateIdle = 0,
  VanyxTrsmitrStateFirstDone = 1,
  VanyxTrsmitrStateLaterDone = 2,
  VanyxTrsmitrStateComplete = 3,
};

// Plain-family context (zero-filled when made).
struct VanyxTrsmitrContext {
  uint32_t frame_total_len = 0;
  uint8_t frame_type = 0;
  uint8_t frame_seq = 0;
  uint8_t trsmitr_state = VanyxTrsmitrStateIdle;
  uint32_t subpkg_num = 0;
  uint32_t pkg_trsmitted = 0;
  // Encoder: header and payload of the current sub-packet; decoder: the payload taken from it.
  uint8_t subpkg_len = 0;
  uint8_t subpkg[kVanyxTrsmitrPlainPacketSize] = {};
};

// Sized-family context (zero-filled when made).
struct VanyxSecTrsmitrContext {
  uint32_t frame_total_len = 0;
  uint8_t frame_version = 0;
  uint8_t frame_seq = 0;
  uint8_t trsmitr_state = VanyxTrsmitrStateIdle;
  uint32_t subpkg_num = 0;
  uint32_t pkg_trsmitted = 0;
  uint32_t subpkg_len = 0;
  uint8_t subpkg[kVanyxTrsmitrSizedBufferSize] = {};
};

// ---- plain family ----
std::unique_ptr<VanyxTrsmitrContext> create_trsmitr_init();
// Clears the whole context (state idle).
void trsmitr_init(VanyxTrsmitrContext* context);
void delete_trsmitr(std::unique_ptr<VanyxTrsmitrContext>& context);
uint32_t get_trsmitr_frame_total_len(const VanyxTrsmitrContext& context);
uint8_t get_trsmitr_frame_type(const VanyxTrsmitrContext& context);
uint8_t get_trsmitr_frame_seq(const VanyxTrsmitrContext& context);
uint8_t get_trsmitr_subpkg_len(const VanyxTrsmitrContext& context);
const uint8_t* get_trsmitr_subpkg(const VanyxTrsmitrContext& context);

// Makes the next sub-packet of `frame` (the same bytes on every call of one frame; a frame starts when the
// context is idle and takes the next process-wide sequence number). Done: this was the last sub-packet;
// Continue: call again; InvalidArgument: no context, or other frame bytes than the frame started with;
// LengthError: the frame or the sub-packet count beyond kVanyxTrsmitrMaxVarint. The sub-packet to send is
// `subpkg` / `subpkg_len` after Done and Continue.
uint32_t trsmitr_send_pkg_encode(VanyxTrsmitrContext* context, uint8_t frameType, std::span<const uint8_t> frame);

// Takes one received sub-packet. Done: the frame is complete; Continue: more to come (a repeated sub-packet
// gives Continue with no payload); InvalidArgument: no context, a sub-packet over 20 bytes, shorter than its
// header, or with a varint over 4 bytes; LengthError: an announced frame length over `maxFrameLength`;
// OutOfOrder: a gap, a lower number, or a later sub-packet before any first one. The payload taken is in
// `subpkg` / `subpkg_len` after Done and Continue; after any other result the caller drops its partial
// frame and resets the context.
uint32_t trsmitr_recv_pkg_decode(VanyxTrsmitrContext* context, std::span<const uint8_t> subpackage,
                                 uint32_t maxFrameLength);

// ---- sized family ----
std::unique_ptr<VanyxSecTrsmitrContext> sec_create_trsmitr_init();
void sec_trsmitr_init(VanyxSecTrsmitrContext* context);
void sec_delete_trsmitr(std::unique_ptr<VanyxSecTrsmitrContext>& context);
uint32_t sec_get_trsmitr_frame_total_len(const VanyxSecTrsmitrContext& context);
uint8_t sec_get_trsmitr_frame_version(const VanyxSecTrsmitrContext& context);
uint8_t sec_get_trsmitr_frame_seq(const VanyxSecTrsmitrContext& context);
uint32_t sec_get_trsmitr_subpkg_len(const VanyxSecTrsmitrContext& context);
const uint8_t* sec_get_trsmitr_subpkg(const VanyxSecTrsmitrContext& context);

// As the plain encoder, with sub-packets of `packetSize` bytes; a packet size not above
// kVanyxTrsmitrLongestFirstHeader or above kVanyxTrsmitrSizedBufferSize is InvalidArgument.
uint32_t sec_trsmitr_send_pkg_encode(VanyxSecTrsmitrContext* context, uint8_t version,
                                     std::span<const uint8_t> frame, uint32_t packetSize);

// Where a new frame's sequence number comes from: a protocol that keeps a counter of its own passes it to
// the encoder below (the low nibble is used).
using VanyxTrsmitrFrameSeqSource = uint8_t (*)();
// The sized encoder with the sequence numbers from `takeFrameSeq` instead of the sized family's counter
// (none is InvalidArgument).
uint32_t sec_trsmitr_send_pkg_encode_with_seq(VanyxSecTrsmitrContext* context, uint8_t version,
                                              std::span<const uint8_t> frame, uint32_t packetSize,
                                              VanyxTrsmitrFrameSeqSource takeFrameSeq);

// As the plain decoder, with sub-packets of at most `maxSubpackageLength` bytes (never above the context's
// 1024-byte buffer).
uint32_t sec_trsmitr_recv_pkg_decode(VanyxSecTrsmitrContext* context, std::span<const uint8_t> subpackage,
                                     uint32_t maxSubpackageLength, uint32_t maxFrameLength);

}  // namespace vanyx
