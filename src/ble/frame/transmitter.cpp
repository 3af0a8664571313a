#include "ble/frame/transmitter.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/byte_reader.h"

namespace vanyx {
namespace {

// One sequence counter per family, shared by every device's write path: 0, 1, ..., 15, 0, ...
std::atomic<uint8_t> gTrsmitrPlainFrameSeq{0};
std::atomic<uint8_t> gTrsmitrSizedFrameSeq{0};

// The counter wraps at 256, a multiple of 16, so its low nibble runs 0..15 without a compare loop.
uint8_t takeTrsmitrFrameSeq(std::atomic<uint8_t>& counter) {
  return static_cast<uint8_t>(counter.fetch_add(1, std::memory_order_relaxed) & 0x0F);
}

size_t writeTrsmitrVarint(uint8_t* out, uint32_t value) {
  size_t length = 0;
  do {
    uint8_t group = value & 0x7F;
    value >>= 7;
    out[length++] = value != 0 ? static_cast<uint8_t>(group | 0x80) : group;
  } while (value != 0);
  return length;
}

// The shared encoder. `Nibble` is the context's frame type (plain) or frame version (sized) field;
// `takeSeq` gives a new frame its sequence number (each family keeps its own counter).
template <typename Context, uint8_t Context::*Nibble, typename TakeSeq>
uint32_t encodeTrsmitrSubpackage(Context* context, uint8_t nibble, std::span<const uint8_t> frame,
                                 uint32_t packetSize, const TakeSeq& takeSeq) {
  if (context == nullptr) return VanyxFrameResultInvalidArgument;
  if (frame.size() > kVanyxTrsmitrMaxVarint) return VanyxFrameResultLengthError;
  if (context->trsmitr_state == VanyxTrsmitrStateIdle) {
    context->frame_total_len = static_cast<uint32_t>(frame.size());
    context->*Nibble = nibble;
    context->frame_seq = static_cast<uint8_t>(takeSeq() & 0x0F);
    context->subpkg_num = 0;
    context->pkg_trsmitted = 0;
  }
  // Every call of one frame must pass the frame it started with: the offsets below index into it.
  if (frame.size() != context->frame_total_len || context->pkg_trsmitted > frame.size()) {
    return VanyxFrameResultInvalidArgument;
  }
  if (context->subpkg_num > kVanyxTrsmitrMaxVarint) return VanyxFrameResultLengthError;

  size_t header = writeTrsmitrVarint(context->subpkg, context->subpkg_num);
  if (context->subpkg_num == 0) {
    header += writeTrsmitrVarint(context->subpkg + header, context->frame_total_len);
    context->subpkg[header++] = static_cast<uint8_t>(((context->*Nibble & 0x0F) << 4) | (context->frame_seq & 0x0F));
  }
  const size_t unsent = frame.size() - context->pkg_trsmitted;
  const size_t payload = std::min(unsent, packetSize - header);
  if (payload > 0) std::memcpy(context->subpkg + header, frame.data() + context->pkg_trsmitted, payload);

  context->subpkg_len = static_cast<decltype(context->subpkg_len)>(header + payload);
  context->pkg_trsmitted += static_cast<uint32_t>(payload);
  context->trsmitr_state = context->subpkg_num == 0 ? VanyxTrsmitrStateFirstDone : VanyxTrsmitrStateLaterDone;
  if (context->pkg_trsmitted >= context->frame_total_len) {
    context->trsmitr_state = VanyxTrsmitrStateComplete;
    return VanyxFrameResultDone;
  }
  context->subpkg_num++;
  return VanyxFrameResultContinue;
}

template <typename Context, uint8_t Context::*Nibble>
void clearTrsmitrFrame(Context* context) {
  context->frame_total_len = 0;
  context->*Nibble = 0;
  context->frame_seq = 0;
  context->pkg_trsmitted = 0;
}

// The shared decoder; `subpackage` is already checked against the family's largest sub-packet.
template <typename Context, uint8_t Context::*Nibble>
uint32_t decodeTrsmitrSubpackage(Context* context, std::span<const uint8_t> subpackage, uint32_t maxFrameLength) {
  if (context->trsmitr_state == VanyxTrsmitrStateIdle) clearTrsmitrFrame<Context, Nibble>(context);
  ByteReader reader(subpackage);
  const auto number = reader.varint(4);
  if (!number) return VanyxFrameResultInvalidArgument;

  if (*number != 0) {
    // A later sub-packet needs a first one of the same frame before it.
    const bool frameOpen = context->trsmitr_state == VanyxTrsmitrStateFirstDone ||
                           context->trsmitr_state == VanyxTrsmitrStateLaterDone;
    if (!frameOpen) return VanyxFrameResultOutOfOrder;
    context->trsmitr_state = VanyxTrsmitrStateLaterDone;
    if (*number < context->subpkg_num) return VanyxFrameResultOutOfOrder;
    if (*number == context->subpkg_num) {  // a repeat: already taken
      context->subpkg_len = 0;
      return VanyxFrameResultContinue;
    }
    if (*number > static_cast<uint64_t>(context->subpkg_num) + 1) return VanyxFrameResultOutOfOrder;
    context->subpkg_num = static_cast<uint32_t>(*number);
  } else {
    // A first sub-packet starts a new frame, dropping any frame in progress.
    clearTrsmitrFrame<Context, Nibble>(context);
    context->trsmitr_state = VanyxTrsmitrStateFirstDone;
    context->subpkg_num = 0;
    const auto frameLength = reader.varint(4);
    const auto typeByte = reader.u8();
    if (!frameLength || !typeByte) {
      context->trsmitr_state = VanyxTrsmitrStateIdle;
      return VanyxFrameResultInvalidArgument;
    }
    if (*frameLength > maxFrameLength) {
      context->trsmitr_state = VanyxTrsmitrStateIdle;
      return VanyxFrameResultLengthError;
    }
    context->frame_total_len = static_cast<uint32_t>(*frameLength);
    context->*Nibble = static_cast<uint8_t>(*typeByte >> 4);
    context->frame_seq = static_cast<uint8_t>(*typeByte & 0x0F);
  }

  const size_t missing = context->frame_total_len - context->pkg_trsmitted;
  const size_t payload = std::min(missing, reader.remaining());
  const auto bytes = reader.span(payload);
  if (payload > 0) std::memcpy(context->subpkg, bytes->data(), payload);
  context->subpkg_len = static_cast<decltype(context->subpkg_len)>(payload);
  context->pkg_trsmitted += static_cast<uint32_t>(payload);
  if (context->pkg_trsmitted < context->frame_total_len) return VanyxFrameResultContinue;
  context->trsmitr_state = VanyxTrsmitrStateComplete;
  return VanyxFrameResultDone;
}

}  // namespace

// ---- plain family ----

std::unique_ptr<VanyxTrsmitrContext> create_trsmitr_init() { return std::make_unique<VanyxTrsmitrContext>(); }

void trsmitr_init(VanyxTrsmitrContext* context) {
  if (context != nullptr) *context = VanyxTrsmitrContext{};
}

void delete_trsmitr(std::unique_ptr<VanyxTrsmitrContext>& context) { context.reset(); }

uint32_t get_trsmitr_frame_total_len(const VanyxTrsmitrContext& context) { return context.frame_total_len; }
uint8_t get_trsmitr_frame_type(const VanyxTrsmitrContext& context) { return context.frame_type; }
uint8_t get_trsmitr_frame_seq(const VanyxTrsmitrContext& context) { return context.frame_seq; }
uint8_t get_trsmitr_subpkg_len(const VanyxTrsmitrContext& context) { return context.subpkg_len; }
const uint8_t* get_trsmitr_subpkg(const VanyxTrsmitrContext& context) { return context.subpkg; }

uint32_t trsmitr_send_pkg_encode(VanyxTrsmitrContext* context, uint8_t frameType, std::span<const uint8_t> frame) {
  return encodeTrsmitrSubpackage<VanyxTrsmitrContext, &VanyxTrsmitrContext::frame_type>(
      context, frameType, frame, kVanyxTrsmitrPlainPacketSize, [] { return takeTrsmitrFrameSeq(gTrsmitrPlainFrameSeq); });
}

uint32_t trsmitr_recv_pkg_decode(VanyxTrsmitrContext* context, std::span<const uint8_t> subpackage,
                                 uint32_t maxFrameLength) {
  if (context == nullptr || subpackage.size() > kVanyxTrsmitrPlainPacketSize) return VanyxFrameResultInvalidArgument;
  return decodeTrsmitrSubpackage<VanyxTrsmitrContext, &VanyxTrsmitrContext::frame_type>(context, subpackage,
                                                                                        maxFrameLength);
}

// ---- sized family ----

std::unique_ptr<VanyxSecTrsmitrContext> sec_create_trsmitr_init() {
  return std::make_unique<VanyxSecTrsmitrContext>();
}

void sec_trsmitr_init(VanyxSecTrsmitrContext* context) {
  if (context != nullptr) *context = VanyxSecTrsmitrContext{};
}

void sec_delete_trsmitr(std::unique_ptr<VanyxSecTrsmitrContext>& context) { context.reset(); }

uint32_t sec_get_trsmitr_frame_total_len(const VanyxSecTrsmitrContext& context) { return context.frame_total_len; }
uint8_t sec_get_trsmitr_frame_version(const VanyxSecTrsmitrContext& context) { return context.frame_version; }
uint8_t sec_get_trsmitr_frame_seq(const VanyxSecTrsmitrContext& context) { return context.frame_seq; }
uint32_t sec_get_trsmitr_subpkg_len(const VanyxSecTrsmitrContext& context) { return context.subpkg_len; }
const uint8_t* sec_get_trsmitr_subpkg(const VanyxSecTrsmitrContext& context) { return context.subpkg; }

uint32_t sec_trsmitr_send_pkg_encode(VanyxSecTrsmitrContext* context, uint8_t version,
                                     std::span<const uint8_t> frame, uint32_t packetSize) {
  return sec_trsmitr_send_pkg_encode_with_seq(context, version, frame, packetSize,
                                              [] { return takeTrsmitrFrameSeq(gTrsmitrSizedFrameSeq); });
}

uint32_t sec_trsmitr_send_pkg_encode_with_seq(VanyxSecTrsmitrContext* context, uint8_t version,
                                              std::span<const uint8_t> frame, uint32_t packetSize,
                                              VanyxTrsmitrFrameSeqSource takeFrameSeq) {
  if (packetSize <= kVanyxTrsmitrLongestFirstHeader || packetSize > kVanyxTrsmitrSizedBufferSize ||
      takeFrameSeq == nullptr) {
    return VanyxFrameResultInvalidArgument;
  }
  return encodeTrsmitrSubpackage<VanyxSecTrsmitrContext, &VanyxSecTrsmitrContext::frame_version>(
      context, version, frame, packetSize, takeFrameSeq);
}

uint32_t sec_trsmitr_recv_pkg_decode(VanyxSecTrsmitrContext* context, std::span<const uint8_t> subpackage,
                                     uint32_t maxSubpackageLength, uint32_t maxFrameLength) {
  if (context == nullptr || subpackage.size() > maxSubpackageLength ||
      subpackage.size() > kVanyxTrsmitrSizedBufferSize) {
    return VanyxFrameResultInvalidArgument;
  }
  return decodeTrsmitrSubpackage<VanyxSecTrsmitrContext, &VanyxSecTrsmitrContext::frame_version>(
      context, subpackage, maxFrameLength);
}

}  // namespace vanyx
